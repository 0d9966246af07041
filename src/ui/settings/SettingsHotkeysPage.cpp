// The Hotkeys page: the global start/stop hotkey with its rebinding, the in-recording hotkeys
// (read-only, from the control bar's key table) and the main window's fixed shortcuts.
#include "ui/settings/SettingsView.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "fs/PoolJob.h"
#include "platform/x11/InputFactories.h"
#include "ui/kit/SettingCard.h"
#include "ui/kit/UiStyle.h"
#include "ui/overlays/HudKeys.h"
#include "ui/settings/HotkeyCaptureEdit.h"
#include "ui/settings/SettingsBuilders.h"
#include "ui/settings/StartStopKeyRules.h"

#include <QKeySequenceEdit>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvanta {

using namespace settingsui;

namespace {

    QLabel* namedKbd(const QString& text, const QString& name)
    {
        // The object name makes this key cap findable and tells it apart from the others on the
        // page.
        QLabel* kbd = makeKbd(text);
        kbd->setObjectName(name);
        return kbd;
    }

} // namespace

QWidget* SettingsView::buildHotkeysPage()
{
    QWidget* page = newPage();
    page->setObjectName(QStringLiteral("settingsHotkeysPage"));
    QVBoxLayout* column = makePageColumn(page);
    // The cards come from a separate method that takes the column and the parent, so it depends on
    // no particular page.
    addHotkeyCards(column, page);
    column->addStretch(1);
    return page;
}

void SettingsView::addHotkeyCards(QVBoxLayout* column, QWidget* parent)
{
    SettingCard* global = makeCard(parent, QStringLiteral("recordShortcutsCard"));
    global->addCap(IconFactory::Keyboard, tr("快捷键 · 全局（任意窗口生效）"));
    // The cap starts with the effective default; applyStartStopHotkey replaces it once another
    // combination has been registered.
    shortcutKeyStop = namedKbd(prettyKeys(defaultStartStopKeys()), QStringLiteral("shortcutKeyStop"));
    // Both pointers name one widget. The local keeps the derived type, which is needed to connect
    // combinationPressed, while the member is used as a plain key sequence edit.
    auto* capture = new HotkeyCaptureEdit;
    startStopHotkeyEdit = capture;
    startStopHotkeyEdit->setObjectName(QStringLiteral("startStopHotkeyEdit"));
    startStopHotkeyEdit->setFixedWidth(160);
    // An explicit hide() keeps the edit hidden when the page is shown, and makes isHidden() tell
    // whether a capture is running.
    startStopHotkeyEdit->hide();
    startStopHotkeyChangeButton = new QPushButton(tr("更改"));
    startStopHotkeyChangeButton->setObjectName(QStringLiteral("startStopHotkeyChangeButton"));
    startStopHotkeyChangeButton->setToolTip(tr("按下新的组合键（需含 Ctrl / Alt / Shift 之一）"));
    SettingRow* stopRow = addRow(global, IconFactory::CircleDot, tr("开始 / 停止录制"), tr("已注册全局热键，任意窗口按下均生效"),
        inlineBox({ shortcutKeyStop, startStopHotkeyEdit, startStopHotkeyChangeButton }));
    // The row's subtitle becomes the status line, where applyStartStopHotkey reports success,
    // refusal or failure.
    startStopHotkeyStatus = stopRow->subtitleLabel();
    startStopHotkeyStatus->setObjectName(QStringLiteral("startStopHotkeyStatus"));
    startStopHotkeyStatus->setTextFormat(Qt::PlainText);
    QKeySequenceEdit* edit = startStopHotkeyEdit;
    connect(startStopHotkeyChangeButton, &QPushButton::clicked, this, [edit] {
        // The old combination is cleared first, so that leaving the edit without pressing anything
        // yields an empty sequence, which changes nothing. The edit is shown before it gets the
        // focus, because a hidden widget cannot take it.
        edit->clear();
        edit->show();
        edit->setFocus(Qt::OtherFocusReason);
    });
    // Two signals lead here, a pressed combination and the end of editing. Whichever comes first
    // hides the edit and so turns the other into a no-op.
    const auto finishCapture = [this, edit] {
        // Hiding the edit takes its focus, and the edit then finishes once more: one capture
        // is applied once.
        if (edit->isHidden())
            return;
        // Before Qt 6.5 the edit takes up to four combinations: only the first one counts.
        const QKeySequence typed = edit->keySequence();
        // The sequence has been read by now. Hiding comes before applying, so a repeated finish
        // caused by the lost focus meets the hidden edit and returns.
        edit->hide();
        if (!typed.isEmpty())
            applyStartStopHotkey(QKeySequence(typed[0]));
    };
    // The capture ends with the one combination pressed, in the next turn: outside the edit's own
    // key handling.
    connect(capture, &HotkeyCaptureEdit::combinationPressed, this, finishCapture, Qt::QueuedConnection);
    connect(edit, &QKeySequenceEdit::editingFinished, this, finishCapture);
    addRow(global, IconFactory::PauseFilled, tr("暂停 / 继续"), tr("仅录制期间注册为全局热键，录制中任意窗口按下均生效"),
        namedKbd(prettyKeys(hudkeys::active(hudkeys::kPause)), QStringLiteral("shortcutKeyPause")));
    QLabel* showChip = makeChip(tr("未注册"), &Palette::muted, &Palette::surface2);
    showChip->setObjectName(QStringLiteral("shortcutKeyShowMainWindowChip"));
    addRow(global, IconFactory::Copy, tr("显示 / 隐藏主窗口"), tr("尚未注册全局热键 —— 目前只能双击托盘图标唤起主窗口"), showChip);
    column->addWidget(global);

    SettingCard* hud = makeCard(parent, QStringLiteral("recordingHudShortcutsCard"));
    hud->addCap(IconFactory::CircleDot, tr("快捷键 · 录制中（与悬浮条一致）"));
    auto* note = new QLabel(tr("这一组与录制悬浮条取自同一份键位表，当前为只读展示。"));
    note->setObjectName(QStringLiteral("settingsKeysReadOnlyNote"));
    note->setWordWrap(true);
    setLabelTone(note, &Palette::muted);
    markCardTransparent(note);
    hud->contentLayout()->addWidget(note);
    // One line of the table below. The titles and subtitles are only marked for translation there
    // and are translated in the loop; the key is a name from the HUD's key table.
    struct HudRow {
        const char* title;
        const char* subtitle;
        IconFactory::Kind icon;
        const char* capName;
        const char* key;
    };
    const HudRow hudRows[] = {
        { QT_TR_NOOP("章节点"), QT_TR_NOOP("标记新章节开始；仅录制期间注册为全局热键 %1"), IconFactory::Bookmark, "shortcutKeyMark", hudkeys::kMark },
        { QT_TR_NOOP("剪掉刚才"), QT_TR_NOOP("录后把刚才那句生成剪除候选，可在剪辑审核中取消；录制期间注册为全局热键 %1"),
            IconFactory::Scissors, "shortcutKeyCut", hudkeys::kCut },
        { QT_TR_NOOP("精彩"), QT_TR_NOOP("标记精彩片段；录制期间注册为全局热键 %1"), IconFactory::Star, "shortcutKeyHighlight", hudkeys::kHighlight },
        { QT_TR_NOOP("绘图标注"), QT_TR_NOOP("打开标注画布；仅录制期间注册为全局热键 %1"), IconFactory::Edit, "shortcutKeyAnnotate", hudkeys::kAnnotate },
        { QT_TR_NOOP("显示 / 隐藏实时字幕"), QT_TR_NOOP("收起字幕正文（顶行标记计数仍常驻）；录制期间注册为全局热键 %1"),
            IconFactory::Captions, "shortcutKeyCaption", hudkeys::kCaption },
    };
    for (const HudRow& row : hudRows) {
        // The placeholder %1 is filled after the translation, so translators see one fixed text
        // whatever the keys are. The subtitle shows the full active combination, while the cap
        // shows the glyph of the same key.
        addRow(hud, row.icon, tr(row.title), tr(row.subtitle).arg(prettyKeys(hudkeys::active(row.key))),
            namedKbd(hudkeys::glyphFor(row.key), QLatin1String(row.capName)));
    }
    column->addWidget(hud);

    SettingCard* window = makeCard(parent, QStringLiteral("mainWindowShortcutsCard"));
    window->addCap(IconFactory::Keyboard, tr("快捷键 · 主窗口（窗口聚焦时生效）"));
    // These two rows only display text; changing them does not change the shortcuts.
    addRow(window, IconFactory::Settings, tr("打开设置"), QString(), makeKbd(QStringLiteral("Ctrl + ,")));
    addRow(window, IconFactory::X, tr("退出应用"), QString(), makeKbd(QStringLiteral("Ctrl + Q")));
    column->addWidget(window);
}

// Works in a fixed order: check the rules, register through the hook, then save and show. Each
// failure returns before the configuration and the key cap are touched, so both keep naming the
// hotkey that was in force.
void SettingsView::applyStartStopHotkey(const QKeySequence& sequence)
{
    if (!startStopHotkeyStatus)
        return;
    QLabel* status = startStopHotkeyStatus;
    const auto report = [status](const QString& text, bool error) {
        // The tone is set on every report, so a success after a failure does not keep the warning
        // colour.
        setLabelTone(status, error ? &Palette::warning : &Palette::faint);
        status->setText(text);
    };
    // Counted up before any check, so every new attempt, successful or not, outdates advice still
    // being worked out for an earlier one.
    ++startStopAdviceRun;
    // The portable form does not depend on the system's language, so the stored text can be parsed
    // back under another one.
    const QString text = sequence.toString(QKeySequence::PortableText);
    if (const QString refused = startstopkey::refusal(sequence); !refused.isEmpty()) {
        report(refused, true);
        // The refusal is already on screen; the advice, if there is any, replaces it later.
        offerStartStopAdvice(sequence, refused);
        return;
    }
    if (!m_hooks.applyStartStopHotkey) {
        report(tr("当前构建没有接入改键"), true);
        return;
    }
    QString error;
    if (!m_hooks.applyStartStopHotkey(sequence, &error)) {
        // The platform's reason says what went wrong (a key another program holds, a key this
        // keyboard lacks).
        report(tr("「%1」注册失败：%2，已保持原热键").arg(prettyKeys(text), error.isEmpty() ? tr("系统拒绝") : error), true);
        return;
    }
    // Saved only after the registration succeeded, so a combination the system rejected is not
    // stored.
    Singleton<ConfigManager>::instance().setValue(QStringLiteral("hotkeys/startStop"), text);
    if (shortcutKeyStop)
        shortcutKeyStop->setText(prettyKeys(text));
    refreshNavSubtitles();
    report(tr("已改为 %1，任意窗口按下均生效").arg(prettyKeys(text)), false);
    showSavedHint();
    emit settingsApplied();
}

// Looks in the background for a combination that could be registered instead of the refused one
// and adds it to the refusal text. Without candidates the plain refusal stays.
void SettingsView::offerStartStopAdvice(const QKeySequence& bare, const QString& refused)
{
    const QList<QKeySequence> candidates = startstopkey::adviceCandidates(bare);
    if (candidates.isEmpty())
        return;
    // The number of this attempt is copied, to be compared when the answer arrives.
    const int run = startStopAdviceRun;
    // Each try waits on the X server: never on the GUI thread.
    fs::runOnPool(
        this,
        [candidates] {
            // The first candidate that can be grabbed wins, so the order of the list is the order
            // of preference. The list is captured by value, as the worker outlives this call.
            for (const QKeySequence& candidate : candidates) {
                if (platform::canGrabGlobalHotkey(candidate))
                    return candidate;
            }
            // An empty sequence stands for "none of them works".
            return QKeySequence();
        },
        [this, run, refused](const QKeySequence& works) {
            // If this attempt was number 4 and the user has since tried another combination, the
            // counter stands at 5 and the answer is dropped. Otherwise old advice would overwrite
            // the newer status.
            if (works.isEmpty() || startStopAdviceRun != run || !startStopHotkeyStatus)
                return;
            // Only the text changes; the warning tone set with the refusal stays.
            startStopHotkeyStatus->setText(startstopkey::refusalWithAdvice(refused, works));
        });
}

} // namespace orvanta
