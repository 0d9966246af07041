#pragma once

#include "platform/x11/GlobalHotkey.h"

#include <QAbstractNativeEventFilter>
#include <QList>

namespace orvanta::platform {

// Global hotkey on X11: a passive key grab on the root window through Qt's own xcb
// connection (so the application must run on Qt's "xcb" platform), with the variants for
// CapsLock and NumLock, recognised in Qt's native event stream. Held keys fire once: X's
// auto-repeat presses are dropped until the key is released. A refused grab's reason is given
// in the user's words (another program holds the combination, ...); X's error code goes only
// to the log.
//
// GUI thread only, apart from the id counter, which is atomic.
class X11GlobalHotkey : public IGlobalHotkey, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit X11GlobalHotkey(QObject* parent = nullptr);
    ~X11GlobalHotkey() override;

    bool registerHotkey(const QKeySequence& sequence, QString* error = nullptr) override;
    void unregisterHotkey() override;
    bool isRegistered() const override { return m_registered; }
    QKeySequence currentShortcut() const override { return m_shortcut; }

    int hotkeyId() const { return m_id; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void releaseGrabs();

    const int m_id;
    bool m_registered = false;
    bool m_filterInstalled = false;
    QKeySequence m_shortcut;

    // The grab: X keycodes of the key, the modifier mask, and the lock masks ignored when
    // matching events.
    quint32 m_root = 0;
    QList<quint8> m_keycodes;
    quint16 m_modifiers = 0;
    quint16 m_lockMask = 0;

    // Auto-repeat suppression.
    bool m_held = false;
    quint32 m_lastReleaseTime = 0;
    quint8 m_lastReleaseKeycode = 0;
};

} // namespace orvanta::platform
