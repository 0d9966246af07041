#pragma once

#include <QKeySequence>
#include <QObject>
#include <QString>

namespace orvanta::platform {

// One system-wide key combination that fires while any application has the focus.
// Made by createGlobalHotkey (InputFactories.h). GUI thread only.
class IGlobalHotkey : public QObject {
    Q_OBJECT
public:
    explicit IGlobalHotkey(QObject* parent = nullptr) : QObject(parent) {}
    ~IGlobalHotkey() override = default;

    // Registers the first chord of `sequence`, replacing an earlier registration of this
    // object. On failure returns false with the reason in `error` (may be null).
    virtual bool registerHotkey(const QKeySequence& sequence, QString* error = nullptr) = 0;
    // Releases the registration; safe at any time.
    virtual void unregisterHotkey() = 0;
    virtual bool isRegistered() const = 0;
    // The registered sequence; empty when not registered.
    virtual QKeySequence currentShortcut() const = 0;

signals:
    // The combination was pressed (once per press: holding the keys does not repeat it).
    void triggered();
};

} // namespace orvanta::platform
