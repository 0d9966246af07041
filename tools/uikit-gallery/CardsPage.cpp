/*
 * Builds the gallery page of sample setting cards, two side by side, filled with the controls a
 * settings row can hold. buildCardsPage makes a holder through cardsForTheme, which builds both
 * cards, and on each theme change it builds another holder and swaps it in for the old one.
 * Because the controls are made anew each time, a switch or slider moved by hand goes back to its
 * sample value after a theme change.
 */
#include "GalleryPages.h"

#include "ui/kit/PillToggle.h"
#include "ui/kit/SegmentedPicker.h"
#include "ui/kit/SettingCard.h"
#include "ui/kit/ToggleSwitch.h"
#include "ui/kit/UiStyle.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWidget>

namespace orvanta::gallery
{

namespace
{

// One default set of names shared by both cards and the inline box, so that styling by name sees
// them alike.
const SettingCardNames kNames;

// Cards take their colours once, when they are built: each theme gets its own card, and the
// page shows the one of the current theme.
SettingCard* recordingCard()
{
    auto* card = new SettingCard(nullptr, QStringLiteral("galleryRecordingCard"), kNames);
    // The card is already given a name of its own when it is built, so the probe name travels in
    // the property instead.
    card->setProperty("galleryProbe", QStringLiteral("probe-card"));
    card->addCap(IconFactory::Video, QStringLiteral("录制"));
    auto* reset = new QPushButton(QStringLiteral("恢复默认"));
    UiStyle::applyButtonRole(reset, ButtonRole::Ghost, ButtonSize::Small);
    card->addCapTrailing(reset);

    auto* mic = new ToggleSwitch;
    mic->setChecked(true);
    SettingRow* micRow = card->addRow(
        { IconFactory::Mic, QStringLiteral("麦克风"), QStringLiteral("录制时同时录下麦克风的声音"), mic, QString() });
    micRow->iconLabel()->setProperty("galleryProbe", QStringLiteral("probe-tile"));

    auto* autoStart = new PillToggle;
    autoStart->setChecked(true);
    autoStart->setProperty("galleryProbe", QStringLiteral("probe-card-pill"));
    card->addRow({ IconFactory::Sparkles, QStringLiteral("开机自启"), QString(), autoStart, QString() });

    auto* quality = new QComboBox;
    quality->addItems({ QStringLiteral("高"), QStringLiteral("标准"), QStringLiteral("节省空间") });
    card->addRow({ IconFactory::SlidersHorizontal, QStringLiteral("画质"), QString(), quality, QString() });

    auto* countdown = new QSpinBox;
    countdown->setRange(0, 10);
    countdown->setValue(3);
    auto* unit = new QLabel(QStringLiteral("秒"));
    // A row takes a single control, so the spin box and its unit label are first wrapped in one
    // inline box.
    card->addRow({ IconFactory::Calendar, QStringLiteral("倒计时"), QStringLiteral("开始录制前的等待"),
        makeSettingInlineBox({ countdown, unit }, kNames.inlineBox), QString() });

    card->addRow(
        { IconFactory::Video, QStringLiteral("帧率"), QString(), new SegmentedPicker({ 15, 30, 60 }), QString() });
    return card;
}

SettingCard* exportCard()
{
    auto* card = new SettingCard(nullptr, QStringLiteral("galleryExportCard"), kNames);
    card->addCap(IconFactory::Download, QStringLiteral("导出"));
    // Turns each value into its button text, so 5 is shown as "5 秒". The frame rate and resolution
    // pickers pass no such function.
    const auto seconds = [](int v) { return QStringLiteral("%1 秒").arg(v); };
    auto* picker = new SegmentedPicker({ 3, 5, 10 }, seconds);
    picker->setValue(5);
    card->addRow({ IconFactory::Scissors, QStringLiteral("片头时长"), QString(), picker, QString() });

    auto* disabled = new SegmentedPicker({ 720, 1080, 1440 });
    disabled->setValue(1080);
    // A value is chosen before the picker is disabled, so the sample shows how a selected segment
    // looks when it cannot be used.
    disabled->setEnabled(false);
    card->addRow({ IconFactory::Monitor, QStringLiteral("分辨率（不可用）"), QString(), disabled, QString() });

    auto* volume = new QSlider(Qt::Horizontal);
    volume->setRange(0, 100);
    volume->setValue(70);
    volume->setFixedWidth(150);
    volume->setProperty("galleryProbe", QStringLiteral("probe-card-slider"));
    card->addRow({ IconFactory::Volume, QStringLiteral("提示音音量"), QString(), volume, QString() });

    auto* danger = new QPushButton(QStringLiteral("清空回收站"));
    UiStyle::applyButtonRole(danger, ButtonRole::Danger, ButtonSize::Small);
    // The last field, left empty in the other rows, carries the palette's danger colour here. It
    // is read once, as the row is added, so a card kept across a theme change would still hold the
    // old colour.
    card->addRow({ IconFactory::Trash, QStringLiteral("回收站"), QStringLiteral("永久删除其中的作品"), danger,
        UiStyle::palette().danger });

    // Free-form content in the card's own layout; the marked button drops its frame.
    card->addCap(IconFactory::Info, QStringLiteral("说明"));
    auto* link = new QPushButton(QStringLiteral("透明按钮（markCardTransparent）"));
    markCardTransparent(link);
    card->addCapTrailing(link);
    auto* note = new QLabel(QStringLiteral("卡片里的自由内容：文字、按钮或表格，由调用者自己放入。"));
    note->setWordWrap(true);
    card->contentLayout()->addWidget(note);
    return card;
}

QWidget* cardsForTheme()
{
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(24);
    auto* left = recordingCard();
    left->setFixedWidth(440);
    auto* right = exportCard();
    right->setFixedWidth(440);
    // Top alignment lets each card keep its own height; without it the shorter one would be
    // stretched to match the taller. With the fixed widths and the gap the pair needs 440 + 24 +
    // 440 = 904 logical pixels.
    row->addWidget(left, 0, Qt::AlignTop);
    row->addWidget(right, 0, Qt::AlignTop);
    row->addStretch();
    return holder;
}

} // namespace

QWidget* buildCardsPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* current = cardsForTheme();
    layout->addWidget(current);
    layout->addStretch();
    // Cards are built again on a theme change, as a settings window rebuilds its pages.
    UiStyle::onThemeChanged(page, [layout, current]() mutable {
        // The callback owns its copy of `current`, and `mutable` lets it move that pointer on, so
        // the next theme change replaces the newest holder and not one already deleted.
        // replaceWidget keeps the place above the stretch.
        auto* next = cardsForTheme();
        layout->replaceWidget(current, next);
        // Leaving the layout does not unparent the old holder, so it would stay painted on the
        // page until it is deleted. Deletion waits for the event loop, which keeps the old
        // controls alive while the theme change is still being handled.
        current->hide();
        current->deleteLater();
        current = next;
    });
    return page;
}

} // namespace orvanta::gallery
