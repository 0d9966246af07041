#include "ui/settings/StartStopKeyRules.h"

#include "ui/overlays/HudKeys.h"
#include "ui/settings/SettingsBuilders.h"

#include <QCoreApplication>

namespace orvanta::startstopkey {

namespace {

    QString tr(const char* text) { return QCoreApplication::translate("orvanta::SettingsView", text); }

    struct RecordingKey {
        const char* name;
        const char* key;
    };

    // The in-recording hotkeys, in the order a new start/stop combination is checked against.
    const RecordingKey kRecordingKeys[] = {
        { QT_TRANSLATE_NOOP("orvanta::SettingsView", "暂停 / 继续"), hudkeys::kPause },
        { QT_TRANSLATE_NOOP("orvanta::SettingsView", "章节点"), hudkeys::kMark },
        { QT_TRANSLATE_NOOP("orvanta::SettingsView", "剪掉刚才"), hudkeys::kCut },
        { QT_TRANSLATE_NOOP("orvanta::SettingsView", "精彩"), hudkeys::kHighlight },
        { QT_TRANSLATE_NOOP("orvanta::SettingsView", "绘图标注"), hudkeys::kAnnotate },
        { QT_TRANSLATE_NOOP("orvanta::SettingsView", "显示 / 隐藏实时字幕"), hudkeys::kCaption },
    };

    // Every key of the recording controls in both of its forms, the main window's shortcuts and
    // the kill switch's emergency stop: what advice never names.
    bool usedByTheProgram(const QKeySequence& sequence)
    {
        const char* const keys[]
            = { hudkeys::kStop, hudkeys::kPause, hudkeys::kMark, hudkeys::kCut, hudkeys::kHighlight, hudkeys::kAnnotate, hudkeys::kCaption };
        for (const char* key : keys) {
            if (sequence == QKeySequence(QString::fromLatin1(key), QKeySequence::PortableText)
                || sequence == QKeySequence(hudkeys::active(key), QKeySequence::PortableText))
                return true;
        }
        for (const char* other : { "Ctrl+,", "Ctrl+Q", "Ctrl+Alt+Esc" }) {
            if (sequence == QKeySequence(QString::fromLatin1(other), QKeySequence::PortableText))
                return true;
        }
        return false;
    }

    // Whether Shift alone would not do for the first key of `bare` (a key without modifiers):
    // its Shift combination is refused (Shift+Esc, Shift+Print), so the key needs Ctrl or Alt.
    bool needsMoreThanShift(const QKeySequence& bare);

    bool isArrow(int key) { return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down; }

    // Why the desktop or the X server keeps `chord` for itself; empty when they do not.
    QString ownedByTheDesktop(QKeyCombination chord, const QString& text)
    {
        const Qt::KeyboardModifiers all = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier;
        const Qt::KeyboardModifiers modifiers = chord.keyboardModifiers() & all;
        const int key = int(chord.key());
        const bool ctrlAlt = modifiers == (Qt::ControlModifier | Qt::AltModifier);
        const bool ctrlAltMaybeShift = ctrlAlt || modifiers == (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
        if (modifiers & Qt::MetaModifier)
            return tr("「%1」带 Meta（Super / 徽标键）：常见桌面把这类组合留给自己（启动器、窗口、工作区），不能用作热键").arg(text);
        if (ctrlAltMaybeShift && key == Qt::Key_Backspace)
            return tr("「%1」是 X 服务器的强制退出键（立即结束整个图形会话），不能用作热键").arg(text);
        if (ctrlAltMaybeShift && key == Qt::Key_Delete)
            return tr("「%1」是桌面的注销 / 关机键，不能用作热键").arg(text);
        if (ctrlAltMaybeShift && (isArrow(key) || key == Qt::Key_PageUp || key == Qt::Key_PageDown))
            return tr("「%1」是桌面切换工作区（或把窗口移到另一个工作区）的组合键，不能用作热键").arg(text);
        if (ctrlAlt && key == Qt::Key_L)
            return tr("「%1」是常见桌面的锁屏键，不能用作热键").arg(text);
        if (ctrlAlt && key == Qt::Key_T)
            return tr("「%1」是常见桌面打开终端的键，不能用作热键").arg(text);
        if (ctrlAlt && key == Qt::Key_D)
            return tr("「%1」是常见桌面的显示桌面键，不能用作热键").arg(text);
        if (ctrlAlt && key >= Qt::Key_F1 && key <= Qt::Key_F12)
            return tr("「%1」会切换到文本控制台，不能用作热键").arg(text);
        if (modifiers == Qt::ShiftModifier && key == Qt::Key_Print)
            return tr("「%1」是桌面的区域截图键，只带 Shift 不行，要带 Ctrl / Alt 之一").arg(text);
        if (modifiers == Qt::ShiftModifier && key == Qt::Key_Escape)
            return tr("「%1」会让其他程序收不到按着 Shift 时的 Esc（取消、退出），只带 Shift 不行，要带 Ctrl / Alt 之一").arg(text);
        return {};
    }

    bool needsMoreThanShift(const QKeySequence& bare)
    {
        if (bare.isEmpty())
            return false;
        return !refusal(QKeySequence(QKeyCombination(Qt::ShiftModifier, bare[0].key()))).isEmpty();
    }

} // namespace

QString refusal(const QKeySequence& sequence)
{
    if (sequence.isEmpty())
        return {};
    const QString text = sequence.toString(QKeySequence::PortableText);
    const bool hasModifier = text.contains(QLatin1String("Ctrl+")) || text.contains(QLatin1String("Alt+"))
        || text.contains(QLatin1String("Shift+")) || text.contains(QLatin1String("Meta+"));
    const hudkeys::OthersKey taken = hudkeys::takenFromOthers(sequence);
    if (!hasModifier) {
        // Shift would not do for a key other programs need, nor for one whose Shift combination
        // the rules below refuse (Esc, Print): the message says what would, and the page adds a
        // combination that works. The message never names a combination the rules then refuse.
        if (taken != hudkeys::OthersKey::None || needsMoreThanShift(sequence))
            return tr("「%1」没有修饰键，这个键要带 Ctrl / Alt 之一").arg(text);
        return tr("「%1」没有修饰键，全局热键至少要带 Ctrl / Alt / Shift 之一").arg(text);
    }
    if (taken == hudkeys::OthersKey::Character)
        return tr("「%1」会吞掉其他程序里的这个字符，字母、数字和符号键要带 Ctrl / Alt 之一").arg(text);
    if (taken == hudkeys::OthersKey::Editing)
        return tr("「%1」是其他程序常用的编辑键（换行、粘贴、删除、移动光标），只带 Shift 不行，要带 Ctrl / Alt 之一").arg(text);
    for (int i = 0; i < sequence.count(); ++i) {
        if (const QString owned = ownedByTheDesktop(sequence[i], text); !owned.isEmpty())
            return owned;
    }
    for (const RecordingKey& key : kRecordingKeys) {
        if (sequence == QKeySequence(hudkeys::active(key.key), QKeySequence::NativeText))
            return tr("与「%1」冲突（%2），换一个组合").arg(tr(key.name), settingsui::prettyKeys(text));
    }
    return {};
}

QList<QKeySequence> adviceCandidates(const QKeySequence& bare)
{
    QList<QKeySequence> candidates;
    const Qt::KeyboardModifiers modifierKeys = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier;
    if (bare.isEmpty() || (bare[0].keyboardModifiers() & modifierKeys)
        || (hudkeys::takenFromOthers(bare) == hudkeys::OthersKey::None && !needsMoreThanShift(bare)))
        return candidates;
    const Qt::Key key = bare[0].key();
    const Qt::KeyboardModifiers tries[] = {
        Qt::ControlModifier | Qt::AltModifier,
        Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier,
        Qt::AltModifier | Qt::ShiftModifier,
        Qt::ControlModifier | Qt::ShiftModifier,
    };
    for (const Qt::KeyboardModifiers modifiers : tries) {
        const QKeySequence candidate(QKeyCombination(modifiers, key));
        if (!usedByTheProgram(candidate) && refusal(candidate).isEmpty())
            candidates << candidate;
    }
    return candidates;
}

QString refusalWithAdvice(const QString& refused, const QKeySequence& example)
{
    return tr("%1，例如 %2").arg(refused, example.toString(QKeySequence::PortableText));
}

} // namespace orvanta::startstopkey
