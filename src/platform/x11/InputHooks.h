#pragma once

#include <QMetaType>
#include <QObject>
#include <QPoint>
#include <QString>

namespace orvanta::platform {

// One key press seen system-wide.
struct KeyEventInfo {
    unsigned int virtualKey = 0; // key code in the Windows virtual-key numbering (KeyNames.h); 0 for keys without one
    QString label;               // display name of the key alone; empty for keys without a name
    int modifiers = 0;           // Qt::KeyboardModifiers held before the press (Control, Shift, Alt, Meta)
    bool isModifierKey = false;  // the key itself is Shift, Ctrl, Alt or a Super/Windows key
};

// One mouse button press seen system-wide.
struct MouseClickInfo {
    enum Button { Left = 0, Right = 1, Middle = 2, Other = 3 };
    QPoint pos;            // pointer position on the X screen, physical pixels
    Button button = Left;
};

// System-wide observation of key presses (no auto-repeat). Only one installed instance per
// process. Made by createKeyboardHook (InputFactories.h). Create, install and connect on the
// GUI thread; keyPressed is emitted there.
class IKeyboardHook : public QObject {
    Q_OBJECT
public:
    explicit IKeyboardHook(QObject* parent = nullptr) : QObject(parent) {}
    ~IKeyboardHook() override = default;

    virtual bool install(QString* error = nullptr) = 0;
    virtual void uninstall() = 0;
    virtual bool isInstalled() const = 0;

signals:
    void keyPressed(orvanta::platform::KeyEventInfo info);
};

// System-wide observation of mouse button presses (left, right, middle and the two side
// buttons; not the wheel). Only one installed instance per process. Made by createMouseHook.
// GUI thread, as for IKeyboardHook.
class IMouseHook : public QObject {
    Q_OBJECT
public:
    explicit IMouseHook(QObject* parent = nullptr) : QObject(parent) {}
    ~IMouseHook() override = default;

    virtual bool install(QString* error = nullptr) = 0;
    virtual void uninstall() = 0;
    virtual bool isInstalled() const = 0;

signals:
    void mouseClicked(orvanta::platform::MouseClickInfo info);
};

} // namespace orvanta::platform

Q_DECLARE_METATYPE(orvanta::platform::KeyEventInfo)
Q_DECLARE_METATYPE(orvanta::platform::MouseClickInfo)
