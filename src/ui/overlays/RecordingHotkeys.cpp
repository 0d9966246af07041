/*
 * Turns key presses during a recording into Qt signals, one per action, by two paths that meet in
 * the same signals. The constructor links each platform hotkey to its signal, arm() registers the
 * keys and disarm() gives them back. trigger() is the other path: it compares a key sequence
 * handed in by a window with the same key texts that arm() registers. Both paths are governed by
 * one armed flag, and both get their keys from sequenceFor() through hudkeys::active().
 */
#include "RecordingHotkeys.h"

#include "HudKeys.h"
#include "platform/x11/InputFactories.h"

#include <QKeySequence>

namespace orvanta {

using services::RecordingState;

namespace {

using Signal = void (RecordingHotkeys::*)();

// Null comes back only for a value outside the enum; both callers pass values from allActions(). A
// new action needs a case here and in sequenceFor(), an entry in allActions() and a larger
// kActionCount.
Signal signalFor(RecordingHotkeys::Action action)
{
    switch (action) {
    case RecordingHotkeys::Action::Pause:
        return &RecordingHotkeys::pauseRequested;
    case RecordingHotkeys::Action::Mark:
        return &RecordingHotkeys::markRequested;
    case RecordingHotkeys::Action::Annotate:
        return &RecordingHotkeys::annotateRequested;
    case RecordingHotkeys::Action::Cut:
        return &RecordingHotkeys::cutRequested;
    case RecordingHotkeys::Action::Highlight:
        return &RecordingHotkeys::highlightRequested;
    case RecordingHotkeys::Action::CaptionToggle:
        return &RecordingHotkeys::captionToggleRequested;
    }
    return nullptr;
}

} // namespace

RecordingHotkeys::RecordingHotkeys(Factory factory, QObject* parent) : QObject(parent)
{
    if (!factory)
        return;
    for (const Action action : allActions()) {
        // The enum value is the array index, so the values must stay within 0 to kActionCount - 1.
        std::unique_ptr<platform::IGlobalHotkey>& hotkey = m_hotkeys[int(action)];
        hotkey = factory();
        if (hotkey)
            connect(hotkey.get(), &platform::IGlobalHotkey::triggered, this, signalFor(action));
    }
}

RecordingHotkeys::RecordingHotkeys(QObject* parent)
    : RecordingHotkeys([] { return platform::createGlobalHotkey(nullptr); }, parent)
{
}

RecordingHotkeys::~RecordingHotkeys()
{
    disarm();
    // From the last action to the first.
    for (int i = kActionCount - 1; i >= 0; --i)
        m_hotkeys[i].reset();
}

QList<RecordingHotkeys::Failure> RecordingHotkeys::arm()
{
    QList<Failure> failures;
    if (m_armed)
        return failures;
    // Set before the registrations, whatever their outcome, so a key that failed to register still
    // works through trigger().
    m_armed = true;
    for (const Action action : allActions()) {
        const std::unique_ptr<platform::IGlobalHotkey>& hotkey = m_hotkeys[int(action)];
        if (!hotkey)
            continue;
        const QString text = hudkeys::active(sequenceFor(action));
        QString error;
        if (!hotkey->registerHotkey(QKeySequence(text), &error))
            failures.append(Failure{action, text, error});
    }
    return failures;
}

void RecordingHotkeys::disarm()
{
    if (!m_armed)
        return;
    m_armed = false;
    // This also reaches hotkeys whose registration failed in arm().
    for (const std::unique_ptr<platform::IGlobalHotkey>& hotkey : m_hotkeys) {
        if (hotkey)
            hotkey->unregisterHotkey();
    }
}

bool RecordingHotkeys::trigger(const QKeySequence& pressed)
{
    if (!m_armed)
        return false;
    // The platform hotkeys are not consulted, so an action without one still responds. If two
    // actions shared a key, only the earlier one in allActions() would fire.
    for (const Action action : allActions()) {
        if (QKeySequence(hudkeys::active(sequenceFor(action)), QKeySequence::PortableText) == pressed) {
            emit(this->*signalFor(action))();
            return true;
        }
    }
    return false;
}

bool RecordingHotkeys::shouldBeArmed(RecordingState state)
{
    return state == RecordingState::Recording || state == RecordingState::Paused;
}

const char* RecordingHotkeys::sequenceFor(Action action)
{
    switch (action) {
    case Action::Pause:
        return hudkeys::kPause;
    case Action::Mark:
        return hudkeys::kMark;
    case Action::Annotate:
        return hudkeys::kAnnotate;
    case Action::Cut:
        return hudkeys::kCut;
    case Action::Highlight:
        return hudkeys::kHighlight;
    case Action::CaptionToggle:
        return hudkeys::kCaption;
    }
    return "";
}

QList<RecordingHotkeys::Action> RecordingHotkeys::allActions()
{
    return {Action::Pause, Action::Mark, Action::Annotate, Action::Cut, Action::Highlight, Action::CaptionToggle};
}

bool RecordingHotkeys::isSupported() const
{
    for (const std::unique_ptr<platform::IGlobalHotkey>& hotkey : m_hotkeys) {
        if (hotkey)
            return true;
    }
    return false;
}

bool RecordingHotkeys::isRegistered(Action action) const
{
    const int index = int(action);
    // The range is tested before the array is read: a cast value of 6 gives false instead of
    // reading past the end.
    return index >= 0 && index < kActionCount && m_hotkeys[index] && m_hotkeys[index]->isRegistered();
}

} // namespace orvanta
