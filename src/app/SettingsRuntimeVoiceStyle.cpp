#include "app/SettingsRuntimeVoiceStyle.h"

#include "core/Logger.h"
#include "core/PeerText.h"
#include "mcp/host/McpHost.h"
#include "mcp/server/McpEventBus.h"
#include "mcp/server/McpToolDispatcher.h"
#include "ui/main/MainWindow.h"
#include "ui/settings/AiRecordConsentDialog.h"
#include "ui/settings/StyleSettingsPage.h"
#include "ui/settings/VoicePreviewer.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>

#include <memory>
#include <utility>

namespace orvanta {

namespace {

    void installStyleRefresh(SettingsView* view, mcp::McpEventBus* bus)
    {
        QPointer<SettingsView> guarded(view);
        QObject::connect(bus, &mcp::McpEventBus::published, view, [bus, guarded](qint64 seq) {
            const QList<mcp::McpEvent> events = bus->eventsAfter(seq - 1, 1, nullptr, nullptr);
            for (const mcp::McpEvent& event : events) {
                if (event.seq != seq || event.type != QLatin1String("style_changed"))
                    continue;
                if (guarded && guarded->stylePage())
                    guarded->stylePage()->refresh();
            }
        });
    }

    // The open consent dialogs, one per bridge connection (the dispatcher asks once per connection).
    using ConsentDialogs = QHash<quint64, QPointer<AiRecordConsentDialog>>;

    void askForConsent(QPointer<MainWindow> window, const std::shared_ptr<ConsentDialogs>& dialogs,
        const mcp::CallContext& context, const mcp::ToolDecl& decl, mcp::McpToolDispatcher::ConsentAnswer done)
    {
        auto* dialog = new AiRecordConsentDialog(context.clientName, decl.name);
        dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        dialogs->insert(context.clientId, dialog);
        const quint64 clientId = context.clientId;
        QPointer<AiRecordConsentDialog> self(dialog);
        dialog->onAnswer = [done, window, dialogs, clientId, self](AiRecordConsentDialog::Answer answer) {
            if (dialogs->value(clientId) == self)
                dialogs->remove(clientId);
            if (done)
                done(answer == AiRecordConsentDialog::Answer::AllowOnce);
            if (answer != AiRecordConsentDialog::Answer::OpenSettings || !window)
                return;
            window->showNormal();
            window->raise();
            window->activateWindow();
            window->showSettingsPage(SettingsView::Group::Mcp);
        };
        // The name is the client's own choice: escaped and cut before it reaches the log.
        logInfo(QStringLiteral("McpConsent: %1 调 %2，「允许 AI 录屏」已关，弹窗询问")
                    .arg(peerTextForLog(context.clientName), peerTextForLog(decl.name)));
        // Above every window; a focused full-screen window lies above that layer, so the dialog
        // is also raised and activated.
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
    }

    void denyAll(const std::shared_ptr<ConsentDialogs>& dialogs)
    {
        const ConsentDialogs open = std::exchange(*dialogs, {});
        for (const QPointer<AiRecordConsentDialog>& dialog : open) {
            if (dialog)
                dialog->answer(AiRecordConsentDialog::Answer::Deny);
        }
    }

    // A question lives no longer than what it asks for: a connection that has gone takes its
    // dialog with it, and a program that ends (its window closed for good, or quit) answers every
    // open dialog "拒绝", so that none keeps the process running.
    void installConsentDialogs(MainWindow& window, mcp::McpToolDispatcher* dispatcher)
    {
        auto dialogs = std::make_shared<ConsentDialogs>();
        QPointer<MainWindow> guarded(&window);
        dispatcher->setConsentHandler([guarded, dialogs](const mcp::CallContext& context, const mcp::ToolDecl& decl,
                                          mcp::McpToolDispatcher::ConsentAnswer done) {
            askForConsent(guarded, dialogs, context, decl, std::move(done));
        });
        QObject::connect(dispatcher, &mcp::McpToolDispatcher::consentWithdrawn, dispatcher, [dialogs](quint64 clientId) {
            if (const QPointer<AiRecordConsentDialog> dialog = dialogs->take(clientId))
                dialog->answer(AiRecordConsentDialog::Answer::Deny);
        });
        QObject::connect(&window, &MainWindow::closed, dispatcher, [dialogs] { denyAll(dialogs); });
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, dispatcher, [dialogs] { denyAll(dialogs); });
        QObject::connect(dispatcher, &QObject::destroyed, [dialogs] { denyAll(dialogs); });
    }

} // namespace

void installVoiceAndStyleRuntime(MainWindow& window, mcp::McpHost& host)
{
    SettingsView* view = window.settings();
    if (!view)
        return;

    view->setStylesRoot(host.stylesRoot());
    if (host.bus)
        installStyleRefresh(view, host.bus);

    auto* previewer = new VoicePreviewer(&window);
    view->setVoicePreview([previewer](const VoicePreviewRequest& request, VoicePreviewer::Done done) {
        previewer->preview(request, std::move(done));
    });

    if (host.dispatcher)
        installConsentDialogs(window, host.dispatcher);
}

} // namespace orvanta
