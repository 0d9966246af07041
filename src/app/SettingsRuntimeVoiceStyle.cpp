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

#include <QPointer>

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

    void askForConsent(QPointer<MainWindow> window, const mcp::CallContext& context, const mcp::ToolDecl& decl,
        mcp::McpToolDispatcher::ConsentAnswer done)
    {
        auto* dialog = new AiRecordConsentDialog(context.clientName, decl.name);
        dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        dialog->onAnswer = [done, window](AiRecordConsentDialog::Answer answer) {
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

    if (host.dispatcher) {
        QPointer<MainWindow> guarded(&window);
        host.dispatcher->setConsentHandler(
            [guarded](const mcp::CallContext& context, const mcp::ToolDecl& decl,
                mcp::McpToolDispatcher::ConsentAnswer done) { askForConsent(guarded, context, decl, std::move(done)); });
    }
}

} // namespace orvanta
