#pragma once

#include <QKeySequence>
#include <QWidget>

#include <functional>

class QLabel;

namespace orvanta {

// What the settings page calls back into the program for its General and Hotkeys groups. Each
// member may be empty; the page checks a hook before calling it. The first two stay empty where
// autostart is not supported.
struct GeneralSettingsHooks {
    std::function<bool()> autostartEnabled;
    std::function<bool(bool on, QString* error)> setAutostartEnabled;
    std::function<bool(const QKeySequence& sequence, QString* error)> applyStartStopHotkey;
    // Why the global start/stop hotkey is not active; empty when it is.
    std::function<QString()> startStopHotkeyText;
    // The registered start/stop shortcut; empty when none.
    std::function<QKeySequence()> startStopHotkey;
};

// Page 2 of the main window. For now a page with its heading only; it already takes what the
// shell hands a settings page (the hooks, the speech-readiness callback, the group to show), so
// the full settings window takes its place without a change to the shell. GUI thread only.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    enum class Group { General = 0, Recording = 1, Hotkeys = 2, Subtitle = 3, Voice = 4, Mcp = 5, Style = 6, About = 7 };
    Q_ENUM(Group)

    explicit SettingsView(QWidget* parent = nullptr);

    // Re-reads the settings groups.
    void reload();
    // Selects a group; a value outside the groups is ignored.
    void setCurrentGroup(Group group);
    Group currentGroup() const { return m_group; }
    void setGeneralHooks(GeneralSettingsHooks hooks);
    const GeneralSettingsHooks& generalHooks() const { return m_hooks; }
    // Whether live speech recognition is usable; it gates the real-time subtitle switch.
    void setAsrReadyProvider(std::function<bool()> callback);
    bool asrReady() const { return m_asrReady && m_asrReady(); }

signals:
    // After the page has applied and saved its settings.
    void settingsApplied();

private:
    QLabel* m_heading = nullptr;
    Group m_group = Group::General;
    GeneralSettingsHooks m_hooks;
    std::function<bool()> m_asrReady;
};

} // namespace orvanta
