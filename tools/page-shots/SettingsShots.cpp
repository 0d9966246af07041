// The settings window's pages for page-shots, one state per page. The window reads the
// credential store, so these states bring a private session bus with a keyring; it restyles on a
// theme change, so the dark pictures show the same window in the other theme.
#include "PageShots.h"
#include "support/SecretWait.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "ui/settings/SettingsView.h"

#include <QLabel>

namespace orvanta::pageshots::settingsshots {
namespace {

    const QSize kWindowSize(1240, 860);

    // The hooks as the main window gives them, without touching the real autostart or hotkeys.
    GeneralSettingsHooks hooks(const QString& startStop)
    {
        GeneralSettingsHooks h;
        h.readAutostart = [](QObject*, std::function<void(bool, const QString&)> done) { done(true, {}); };
        h.setAutostartEnabled = [](bool, QString*) { return true; };
        h.applyStartStopHotkey = [](const QKeySequence&, QString*) { return true; };
        h.startStopHotkeyText = [] { return QString(); };
        h.startStopHotkey = [startStop] { return QKeySequence(startStop, QKeySequence::PortableText); };
        return h;
    }

    QWidget* settings(SettingsView::Group group)
    {
        keyringReady();
        auto& config = Singleton<ConfigManager>::instance();
        test::storeSecret(QStringLiteral("dashscope/api_key"), QStringLiteral("sk-shots-0123456789"));
        test::storeSecret(QStringLiteral("aliyun/access_key_id"), QStringLiteral("LTAI5tShotsKeyId"));
        config.setValue(QStringLiteral("recording/lastActiveEncoderName"), QStringLiteral("libx264"));
        // A combination long enough that its navigation line is cut with an ellipsis.
        const QString startStop = group == SettingsView::Group::Hotkeys ? QStringLiteral("Ctrl+Alt+Shift+Meta+F12")
                                                                        : QStringLiteral("Ctrl+Shift+R");
        config.setValue(QStringLiteral("hotkeys/startStop"), startStop);
        auto* view = new SettingsView;
        view->setGeneralHooks(hooks(startStop));
        view->setAsrReadyProvider([] { return false; });
        view->setCurrentGroup(group);
        view->resize(kWindowSize);
        // The credential labels once the keyring has answered (its reads run on a worker).
        waitUntil([view] {
            for (QLabel* label : view->findChildren<QLabel*>()) {
                if (label->text() == QStringLiteral("检测中…"))
                    return false;
            }
            return true;
        }, 30000);
        return view;
    }

    bool add(const char* state, SettingsView::Group group)
    {
        return PageShots::add(QStringLiteral("settings"), QLatin1String(state), [group](const QString&) { return settings(group); });
    }

    const bool registered = add("general", SettingsView::Group::General) && add("recording", SettingsView::Group::Recording)
        && add("hotkeys", SettingsView::Group::Hotkeys) && add("subtitle", SettingsView::Group::Subtitle)
        && add("voice", SettingsView::Group::Voice) && add("mcp", SettingsView::Group::Mcp)
        && add("style", SettingsView::Group::Style) && add("about", SettingsView::Group::About);

} // namespace
} // namespace orvanta::pageshots::settingsshots
