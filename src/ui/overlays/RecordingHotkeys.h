#pragma once

#include "platform/x11/GlobalHotkey.h"
#include "recorder/RecordingTypes.h"

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <memory>

namespace orvanta {

// The six system-wide hotkeys that act only while a recording runs or is paused. They are
// registered when the recording starts (arm) and released when it ends (disarm), so that
// outside a recording other programs can use the same combinations. Each hotkey only emits its
// signal. The start/stop hotkey is not one of them.
//
// GUI thread only; the platform hotkeys fire on that thread.
class RecordingHotkeys : public QObject {
    Q_OBJECT
public:
    enum class Action : int { Pause = 0, Mark = 1, Annotate = 2, Cut = 3, Highlight = 4, CaptionToggle = 5 };

    // A registration that failed: the action, the key text that was tried and the platform's reason.
    struct Failure {
        Action action = Action::Pause;
        QString sequence;
        QString error;
    };

    using Factory = std::function<std::unique_ptr<platform::IGlobalHotkey>()>;

    // One platform hotkey per action from `factory`; an empty factory or an empty result leaves
    // that action without a hotkey (it is then skipped, without a failure).
    explicit RecordingHotkeys(Factory factory, QObject* parent = nullptr);
    // The platform's own hotkeys (createGlobalHotkey).
    explicit RecordingHotkeys(QObject* parent = nullptr);
    ~RecordingHotkeys() override;

    // Registers every hotkey (in development mode as "Ctrl+Alt+Shift+" plus the last key) and
    // returns the ones that failed, in action order. A second arm() without disarm() does nothing
    // and returns nothing, even when registrations failed the first time.
    QList<Failure> arm();
    // Releases them; nothing happens when not armed.
    void disarm();
    bool isArmed() const { return m_armed; }

    // Recording and Paused.
    static bool shouldBeArmed(services::RecordingState state);
    // The hudkeys constant of an action; empty for any other value.
    static const char* sequenceFor(Action action);
    // Every action, in the order above.
    static QList<Action> allActions();

    // While armed, the action whose key is `pressed` emits its signal, as its hotkey would; false
    // when no armed action has that key. For a window that holds the keyboard, under which the
    // platform hotkeys do not fire.
    bool trigger(const QKeySequence& pressed);

    // At least one action has a platform hotkey.
    bool isSupported() const;
    bool isRegistered(Action action) const;

signals:
    void pauseRequested();
    void markRequested();
    void annotateRequested();
    void cutRequested();
    void highlightRequested();
    void captionToggleRequested();

private:
    static constexpr int kActionCount = 6;
    std::array<std::unique_ptr<platform::IGlobalHotkey>, kActionCount> m_hotkeys;
    bool m_armed = false;
};

} // namespace orvanta
