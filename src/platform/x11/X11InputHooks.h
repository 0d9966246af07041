#pragma once

#include "platform/x11/InputHooks.h"

#include <QHash>

#include <memory>

namespace orvanta::platform {

class XiRawListener;

// Keyboard observation on X11: XInput2 raw key events of the root window, read on a
// connection and thread of the hook's own (named "KeyboardHookX11"), handed to the GUI
// thread by queued calls. Nothing is grabbed or swallowed. One installed instance per process.
// GUI thread only (the listener thread touches no member but its own).
class X11KeyboardHook : public IKeyboardHook {
    Q_OBJECT
public:
    explicit X11KeyboardHook(QObject* parent = nullptr);
    ~X11KeyboardHook() override;

    bool install(QString* error = nullptr) override;
    void uninstall() override;
    bool isInstalled() const override { return m_listener != nullptr; }

    // What the listener reports, on the GUI thread: a key (X keycode) went down or up.
    // A key already held down (auto-repeat) produces no event.
    void handleKeyDown(quint32 keycode, unsigned int virtualKey);
    void handleKeyUp(quint32 keycode, unsigned int virtualKey);

private:
    std::unique_ptr<XiRawListener> m_listener;
    quint64 m_generation = 0;
    QHash<quint32, unsigned int> m_held; // X keycode → virtual key, for the keys held down
    // Modifiers the server reported held when the listener started (Qt::KeyboardModifier
    // bits); each is dropped once a key of that modifier is seen going up. Together with the
    // keys seen going down since, this gives the modifier state in event order, without a
    // query racing each key press.
    int m_modifiersAtStart = 0;
};

// Mouse observation on X11: XInput2 raw button presses of the root window on the hook's own
// connection and thread ("MouseHookX11"); the pointer position is read when a press arrives.
// Buttons 1, 2, 3 are left, middle, right; 8 and 9 (the side buttons) are Other; the wheel
// (4 to 7) is not reported. One installed instance per process. GUI thread only.
class X11MouseHook : public IMouseHook {
    Q_OBJECT
public:
    explicit X11MouseHook(QObject* parent = nullptr);
    ~X11MouseHook() override;

    bool install(QString* error = nullptr) override;
    void uninstall() override;
    bool isInstalled() const override { return m_listener != nullptr; }

    // What the listener reports, on the GUI thread.
    void handleMouseDown(MouseClickInfo::Button button, const QPoint& pos);

private:
    std::unique_ptr<XiRawListener> m_listener;
    quint64 m_generation = 0;
};

} // namespace orvanta::platform
