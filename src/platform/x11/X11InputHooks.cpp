#include "platform/x11/X11InputHooks.h"

#include "core/Logger.h"
#include "platform/x11/KeyNames.h"
#include "platform/x11/XiRawListener.h"

#include <QMetaObject>

namespace orvanta::platform {

namespace {

// The installed instance of each class (GUI thread only).
X11KeyboardHook* g_keyboardInstance = nullptr;
X11MouseHook* g_mouseInstance = nullptr;

// What an install that failed tells its caller, in the words a person reads; the hook's name
// and the X error code go to the log.
QString installFailure(const char* hook, const QString& what, quint32 code, const QString& reason)
{
    logWarning(QStringLiteral("%1 · 安装失败 · code=%2 · %3").arg(QLatin1String(hook)).arg(code).arg(reason));
    return QStringLiteral("无法监听%1：%2").arg(what, reason);
}

// The virtual keys of each modifier.
struct ModifierKeys {
    Qt::KeyboardModifier modifier;
    std::initializer_list<unsigned int> virtualKeys;
};
const ModifierKeys kModifierKeys[] = {{Qt::ControlModifier, {17, 162, 163}}, {Qt::ShiftModifier, {16, 160, 161}},
    {Qt::AltModifier, {18, 164, 165}}, {Qt::MetaModifier, {91, 92}}};

// The modifier a virtual key belongs to; 0 for other keys.
int modifierOf(unsigned int virtualKey)
{
    for (const ModifierKeys& m : kModifierKeys) {
        for (unsigned int vk : m.virtualKeys) {
            if (vk == virtualKey)
                return m.modifier;
        }
    }
    return 0;
}

} // namespace

// ---- keyboard ----

X11KeyboardHook::X11KeyboardHook(QObject* parent) : IKeyboardHook(parent) {}

X11KeyboardHook::~X11KeyboardHook() { uninstall(); }

bool X11KeyboardHook::install(QString* error)
{
    if (isInstalled())
        return true;
    if (g_keyboardInstance && g_keyboardInstance != this) {
        if (error)
            *error = QStringLiteral("已有其它键盘 hook 实例处于安装状态");
        return false;
    }
    const quint64 generation = ++m_generation;
    // The listener thread is joined before this object goes away, and a queued call to a
    // deleted object is dropped, so `self` is valid wherever it is used.
    X11KeyboardHook* self = this;
    XiRawListener::Callbacks callbacks;
    callbacks.key = [self, generation](quint32 keycode, quint32 base, quint32 shifted, bool down) {
        const unsigned int vk = virtualKeyForKeysyms(base, shifted);
        QMetaObject::invokeMethod(
            self,
            [self, generation, keycode, vk, down] {
                if (self->m_generation != generation || !self->isInstalled())
                    return; // from a listener that has been stopped since
                if (down)
                    self->handleKeyDown(keycode, vk);
                else
                    self->handleKeyUp(keycode, vk);
            },
            Qt::QueuedConnection);
    };
    quint32 code = 0;
    QString reason;
    m_listener = XiRawListener::start(XiRawListener::Kind::Keys, std::move(callbacks),
                                      QStringLiteral("KeyboardHookX11"), &code, &reason);
    if (!m_listener) {
        if (error)
            *error = installFailure("KeyboardHook", QStringLiteral("键盘"), code, reason);
        return false;
    }
    g_keyboardInstance = this;
    m_held.clear();
    m_modifiersAtStart = m_listener->modifiersAtStart();
    logInfo(QStringLiteral("KeyboardHook installed (WH_KEYBOARD_LL)"));
    return true;
}

void X11KeyboardHook::uninstall()
{
    if (m_listener) {
        m_listener.reset();
        ++m_generation;
        logInfo(QStringLiteral("KeyboardHook uninstalled"));
    }
    if (g_keyboardInstance == this)
        g_keyboardInstance = nullptr;
    m_held.clear();
    m_modifiersAtStart = 0;
}

void X11KeyboardHook::handleKeyUp(quint32 keycode, unsigned int virtualKey)
{
    if (!m_held.remove(keycode))
        m_modifiersAtStart &= ~modifierOf(virtualKey); // a key held since before the start
}

void X11KeyboardHook::handleKeyDown(quint32 keycode, unsigned int virtualKey)
{
    if (m_held.contains(keycode))
        return; // auto-repeat of a held key
    // The modifiers held before this key, as the key state reads at the moment of the press.
    int modifiers = m_modifiersAtStart;
    for (auto it = m_held.cbegin(); it != m_held.cend(); ++it)
        modifiers |= modifierOf(it.value());
    m_held.insert(keycode, virtualKey);

    KeyEventInfo info;
    info.virtualKey = virtualKey;
    info.label = keyLabelForVirtualKey(virtualKey);
    info.modifiers = modifiers;
    info.isModifierKey = isModifierVirtualKey(virtualKey);
    emit keyPressed(info);
}

// ---- mouse ----

X11MouseHook::X11MouseHook(QObject* parent) : IMouseHook(parent) {}

X11MouseHook::~X11MouseHook() { uninstall(); }

bool X11MouseHook::install(QString* error)
{
    if (isInstalled())
        return true;
    if (g_mouseInstance && g_mouseInstance != this) {
        if (error)
            *error = QStringLiteral("已有其它鼠标 hook 实例处于安装状态");
        return false;
    }
    const quint64 generation = ++m_generation;
    // The listener thread is joined before this object goes away, and a queued call to a
    // deleted object is dropped, so `self` is valid wherever it is used.
    X11MouseHook* self = this;
    XiRawListener::Callbacks callbacks;
    callbacks.button = [self, generation](int button, const QPoint& pos) {
        MouseClickInfo::Button which;
        switch (button) {
        case 1:
            which = MouseClickInfo::Left;
            break;
        case 2:
            which = MouseClickInfo::Middle;
            break;
        case 3:
            which = MouseClickInfo::Right;
            break;
        case 8:
        case 9:
            which = MouseClickInfo::Other;
            break;
        default:
            return; // the wheel (4 to 7) and buttons beyond the side buttons
        }
        QMetaObject::invokeMethod(
            self,
            [self, generation, which, pos] {
                if (self->m_generation != generation || !self->isInstalled())
                    return;
                self->handleMouseDown(which, pos);
            },
            Qt::QueuedConnection);
    };
    quint32 code = 0;
    QString reason;
    m_listener = XiRawListener::start(XiRawListener::Kind::Buttons, std::move(callbacks),
                                      QStringLiteral("MouseHookX11"), &code, &reason);
    if (!m_listener) {
        if (error)
            *error = installFailure("MouseHook", QStringLiteral("鼠标点击"), code, reason);
        return false;
    }
    g_mouseInstance = this;
    logInfo(QStringLiteral("MouseHook installed (WH_MOUSE_LL)"));
    return true;
}

void X11MouseHook::uninstall()
{
    if (m_listener) {
        m_listener.reset();
        ++m_generation;
        logInfo(QStringLiteral("MouseHook uninstalled"));
    }
    if (g_mouseInstance == this)
        g_mouseInstance = nullptr;
}

void X11MouseHook::handleMouseDown(MouseClickInfo::Button button, const QPoint& pos)
{
    MouseClickInfo info;
    info.pos = pos;
    info.button = button;
    emit mouseClicked(info);
}

} // namespace orvanta::platform
