/*
 * Builds the page of standard Qt widgets, grouped into sections that each return one widget for
 * the page grid to place and own. Samples are named "probe-..." so that their rectangles can be
 * reported. States that need help at picture time are only marked with a property (galleryHover,
 * galleryFocus, galleryToolTip), and the code that takes the pictures acts on the mark. Other
 * states, such as pressed, checked or disabled, are set here directly.
 */
#include "GalleryPages.h"

#include "ui/kit/UiStyle.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace orvanta::gallery
{

namespace
{

// The index is cast to ButtonRole, so the order must follow that enum; otherwise a button's label
// and probe name would tell of another role than the one it wears.
const char* const kRoles[] = { "primary", "secondary", "ghost", "danger", "record" };
// The index is cast to ButtonSize in the same way. The loops use the literal counts 5 and 4, so a
// new entry in either table needs its loop bound changed as well.
const char* const kSizes[] = { "small", "medium", "large", "xlarge" };

// Lays out one row per role and one column per size, with a disabled medium button in a fifth
// column. Row 5 below holds the primary variants and a plain button.
QWidget* buttonsSection()
{
    auto* box = new QGroupBox(QStringLiteral("按钮"));
    auto* grid = new QGridLayout(box);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    for (int role = 0; role < 5; ++role) {
        for (int size = 0; size < 4; ++size) {
            auto* button = new QPushButton(QStringLiteral("%1 按钮").arg(QLatin1String(kRoles[role])));
            button->setObjectName(
                QStringLiteral("probe-button-%1-%2").arg(QLatin1String(kRoles[role]), QLatin1String(kSizes[size])));
            UiStyle::applyButtonRole(button, ButtonRole(role), ButtonSize(size));
            grid->addWidget(button, role, size, Qt::AlignLeft | Qt::AlignVCenter);
        }
        // Has no object name, so it is in the picture but not among the probes.
        auto* disabled = new QPushButton(QStringLiteral("禁用"));
        UiStyle::applyButtonRole(disabled, ButtonRole(role), ButtonSize::Medium);
        disabled->setEnabled(false);
        grid->addWidget(disabled, role, 4, Qt::AlignLeft | Qt::AlignVCenter);
    }
    // The order must match PrimaryButtonVariant, because the index is cast to it below.
    const char* const variants[] = { "regular", "compact", "dialog" };
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    for (int v = 0; v < 3; ++v) {
        auto* button = new QPushButton(QStringLiteral("主按钮 %1").arg(QLatin1String(variants[v])));
        button->setObjectName(QStringLiteral("probe-primary-%1").arg(QLatin1String(variants[v])));
        // `v` is captured by value because the callback can run again after the loop has ended.
        UiStyle::bindStyleSheet(button, [v] { return UiStyle::primaryButtonStyleSheet(PrimaryButtonVariant(v)); });
        row->addWidget(button);
    }
    // Gets no role and no style sheet of its own, so it shows how an ordinary push button looks
    // under the application's theme.
    auto* plain = new QPushButton(QStringLiteral("默认按钮"));
    plain->setObjectName(QStringLiteral("probe-button-plain"));
    row->addWidget(plain);
    row->addStretch();
    // Roles take rows 0 to 4, so this row is the sixth and spans all five columns. One more role
    // would need it moved down.
    grid->addLayout(row, 5, 0, 1, 5);
    return box;
}

// Stacks one sample of each input control. Values are fixed so that pictures taken at different
// times can be compared.
QWidget* inputsSection()
{
    auto* box = new QGroupBox(QStringLiteral("输入"));
    auto* layout = new QVBoxLayout(box);
    auto* edit = new QLineEdit;
    edit->setPlaceholderText(QStringLiteral("输入文字"));
    edit->setObjectName(QStringLiteral("probe-lineedit"));
    auto* focused = new QLineEdit(QStringLiteral("有焦点的输入框"));
    focused->setObjectName(QStringLiteral("probe-lineedit-focused"));
    // Only a mark: the focus is given when the picture is taken, since one widget at a time can
    // hold it.
    focused->setProperty("galleryFocus", true);
    auto* disabled = new QLineEdit(QStringLiteral("禁用"));
    disabled->setEnabled(false);
    auto* combo = new QComboBox;
    combo->setObjectName(QStringLiteral("probe-combo"));
    combo->addItems({ QStringLiteral("整个屏幕"), QStringLiteral("选择区域"), QStringLiteral("单个窗口") });
    auto* spin = new QSpinBox;
    spin->setObjectName(QStringLiteral("probe-spin"));
    spin->setRange(1, 120);
    spin->setValue(30);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(QStringLiteral("probe-slider"));
    slider->setRange(0, 100);
    slider->setValue(40);
    // The casts give the braced list a single element type; with mixed pointer types the loop
    // would not compile.
    for (QWidget* w : { static_cast<QWidget*>(edit), static_cast<QWidget*>(focused), static_cast<QWidget*>(disabled),
             static_cast<QWidget*>(combo), static_cast<QWidget*>(spin), static_cast<QWidget*>(slider) })
        layout->addWidget(w);
    return box;
}

// Buttons and controls as they look under the mouse, pressed and with the keyboard focus.
QWidget* statesSection()
{
    // Row 0 holds the hover samples, row 1 the pressed ones and row 2 those with focus and the
    // tool tip. `column` counts the roles and ends at 4, the column used for the check box, the
    // line edit and the tool tip anchor.
    auto* box = new QGroupBox(QStringLiteral("状态"));
    auto* grid = new QGridLayout(box);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    // Pairs each name with its enum value, so the order here is free, unlike in kRoles.
    const struct {
        const char* role;
        ButtonRole value;
    } roles[] = { { "primary", ButtonRole::Primary }, { "secondary", ButtonRole::Secondary },
        { "ghost", ButtonRole::Ghost }, { "danger", ButtonRole::Danger } };
    int column = 0;
    for (const auto& r : roles) {
        auto* hover = new QPushButton(QStringLiteral("悬停 %1").arg(QLatin1String(r.role)));
        hover->setObjectName(QStringLiteral("probe-hover-%1").arg(QLatin1String(r.role)));
        // The picture code sets the under-mouse attribute on widgets with this mark. In the
        // interactive window the sample looks normal until the real pointer is over it.
        hover->setProperty("galleryHover", true);
        UiStyle::applyButtonRole(hover, r.value, ButtonSize::Medium);
        grid->addWidget(hover, 0, column, Qt::AlignLeft);
        auto* pressed = new QPushButton(QStringLiteral("按下 %1").arg(QLatin1String(r.role)));
        pressed->setObjectName(QStringLiteral("probe-pressed-%1").arg(QLatin1String(r.role)));
        // setDown changes the look only; it emits neither pressed nor clicked, and the button
        // stays down until it is used.
        pressed->setDown(true);
        UiStyle::applyButtonRole(pressed, r.value, ButtonSize::Medium);
        grid->addWidget(pressed, 1, column, Qt::AlignLeft);
        ++column;
    }
    auto* hoverCheck = new QCheckBox(QStringLiteral("悬停复选框"));
    hoverCheck->setObjectName(QStringLiteral("probe-hover-check"));
    hoverCheck->setProperty("galleryHover", true);
    grid->addWidget(hoverCheck, 0, column, Qt::AlignLeft);
    auto* hoverEdit = new QLineEdit(QStringLiteral("悬停输入框"));
    hoverEdit->setObjectName(QStringLiteral("probe-hover-lineedit"));
    hoverEdit->setProperty("galleryHover", true);
    grid->addWidget(hoverEdit, 1, column);

    auto* focusedCombo = new QComboBox;
    focusedCombo->setObjectName(QStringLiteral("probe-focused-combo"));
    focusedCombo->addItems({ QStringLiteral("有焦点的下拉框"), QStringLiteral("其他") });
    focusedCombo->setProperty("galleryFocus", true);
    // Spans columns 0 and 1; the spin box and the button then take 2 and 3, which leaves 4 for the
    // tool tip anchor.
    grid->addWidget(focusedCombo, 2, 0, 1, 2);
    auto* focusedSpin = new QSpinBox;
    focusedSpin->setObjectName(QStringLiteral("probe-focused-spin"));
    focusedSpin->setRange(0, 99);
    focusedSpin->setValue(12);
    focusedSpin->setProperty("galleryFocus", true);
    grid->addWidget(focusedSpin, 2, 2);
    auto* focusedButton = new QPushButton(QStringLiteral("有焦点的按钮"));
    focusedButton->setObjectName(QStringLiteral("probe-focused-button"));
    focusedButton->setProperty("galleryFocus", true);
    UiStyle::applyButtonRole(focusedButton, ButtonRole::Secondary, ButtonSize::Medium);
    grid->addWidget(focusedButton, 2, 3, Qt::AlignLeft);
    // The tool tip shows to the right of its anchor, in the free end of this box.
    auto* tipAnchor = new QLabel(QStringLiteral("悬停显示提示"));
    tipAnchor->setObjectName(QStringLiteral("probe-tooltip-anchor"));
    tipAnchor->setToolTip(QStringLiteral("这是一条提示"));
    // The picture code shows a single tool tip per page, for the last widget with this mark, so a
    // second anchor would take the place of this one.
    tipAnchor->setProperty("galleryToolTip", true);
    grid->addWidget(tipAnchor, 2, column, Qt::AlignLeft);
    // Column 5 is empty and takes the spare width, which keeps the samples to the left.
    grid->setColumnStretch(column + 1, 1);
    return box;
}

// Puts six check boxes in column 0 and four radio buttons in column 1, covering their states both
// enabled and disabled.
QWidget* choicesSection()
{
    auto* box = new QGroupBox(QStringLiteral("选择"));
    auto* grid = new QGridLayout(box);
    const struct {
        const char* name;
        Qt::CheckState state;
        bool enabled;
    } checks[] = { { "unchecked", Qt::Unchecked, true }, { "checked", Qt::Checked, true },
        { "indeterminate", Qt::PartiallyChecked, true }, { "unchecked-disabled", Qt::Unchecked, false },
        { "checked-disabled", Qt::Checked, false }, { "indeterminate-disabled", Qt::PartiallyChecked, false } };
    int row = 0;
    for (const auto& c : checks) {
        auto* check = new QCheckBox(QString::fromLatin1(c.name));
        check->setObjectName(QStringLiteral("probe-check-%1").arg(QLatin1String(c.name)));
        // Only the partly checked samples have the third state; a click on the others switches
        // between checked and unchecked.
        check->setTristate(c.state == Qt::PartiallyChecked);
        check->setCheckState(c.state);
        check->setEnabled(c.enabled);
        grid->addWidget(check, row++, 0);
    }
    const struct {
        const char* name;
        bool checked;
        bool enabled;
    } radios[] = { { "unchecked", false, true }, { "checked", true, true }, { "unchecked-disabled", false, false },
        { "checked-disabled", true, false } };
    // Starts again at the top, so that the radio buttons stand beside the check boxes.
    row = 0;
    for (const auto& r : radios) {
        auto* radio = new QRadioButton(QString::fromLatin1(r.name));
        radio->setObjectName(QStringLiteral("probe-radio-%1").arg(QLatin1String(r.name)));
        radio->setAutoExclusive(false); // each keeps its own state
        radio->setChecked(r.checked);
        radio->setEnabled(r.enabled);
        grid->addWidget(radio, row++, 1);
    }
    return box;
}

QWidget* listsSection()
{
    auto* tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("probe-tabs"));
    auto* list = new QListWidget;
    list->setObjectName(QStringLiteral("probe-list"));
    // Twelve items give the list more rows than a short tab page shows. The day is padded to two
    // digits, so item 3 ends in "03".
    for (int i = 1; i <= 12; ++i)
        list->addItem(QStringLiteral("录制 %1 · 2026-03-%2").arg(i).arg(i, 2, 10, QLatin1Char('0')));
    // Rows count from 0, so the second item is the selected one.
    list->setCurrentRow(1);
    auto* table = new QTableWidget(8, 3);
    table->setObjectName(QStringLiteral("probe-table"));
    table->setHorizontalHeaderLabels({ QStringLiteral("名称"), QStringLiteral("时长"), QStringLiteral("大小") });
    table->verticalHeader()->hide();
    for (int r = 0; r < 8; ++r) {
        table->setItem(r, 0, new QTableWidgetItem(QStringLiteral("作品 %1").arg(r + 1)));
        // Both numbers use the row, so row 3 reads "03:23". The pattern keeps two digits only
        // while the row is below 10.
        table->setItem(r, 1, new QTableWidgetItem(QStringLiteral("0%1:2%2").arg(r).arg(r)));
        // Row 3 gives 12 * 4, so "48 MB".
        table->setItem(r, 2, new QTableWidgetItem(QStringLiteral("%1 MB").arg(12 * (r + 1))));
    }
    // The first tab added becomes the current one, so the list is what shows at the start.
    tabs->addTab(list, QStringLiteral("列表"));
    tabs->addTab(table, QStringLiteral("表格"));
    tabs->addTab(new QWidget, QStringLiteral("其他"));
    tabs->setMinimumHeight(220);
    return tabs;
}

// Shows both scroll bars by placing content larger than a small area of fixed size.
QWidget* scrollSection()
{
    auto* area = new QScrollArea;
    area->setObjectName(QStringLiteral("probe-scrollarea"));
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    for (int i = 1; i <= 20; ++i)
        layout->addWidget(new QLabel(QStringLiteral("滚动内容第 %1 行 · 一段较长的文字使水平滚动条出现").arg(i)));
    // Called once the layout is filled, so the content already has its full size hint. The area is
    // not set to resize its widget, so the content keeps that size and scrolls.
    area->setWidget(content);
    area->setFixedSize(260, 150);
    return area;
}

QWidget* menuSection()
{
    // A real menu, embedded as a child so the page picture shows it.
    auto* menu = new QMenu;
    // Replaces the popup flag that QMenu sets for itself; with it the menu would remain a separate
    // window and be absent from the page's picture.
    menu->setWindowFlags(Qt::Widget);
    menu->setObjectName(QStringLiteral("probe-menu"));
    menu->addAction(QStringLiteral("打开文件夹"));
    // Kept so that it can be made the active entry once the menu is filled.
    QAction* selected = menu->addAction(QStringLiteral("重命名"));
    menu->addAction(QStringLiteral("导出"))->setEnabled(false);
    menu->addSeparator();
    // The submenu belongs to the menu and is never opened here; it gives the entry its arrow.
    menu->addMenu(QStringLiteral("更多"))->addAction(QStringLiteral("复制路径"));
    // Draws the entry as highlighted without a pointer or a key press.
    menu->setActiveAction(selected);
    return menu;
}

} // namespace

// Uses three columns. The button and state sections span them all, then inputs, choices and a side
// column share row 2, and the lists and the calendar share row 3.
QWidget* buildWidgetsPage()
{
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setSpacing(16);
    grid->addWidget(buttonsSection(), 0, 0, 1, 3);
    grid->addWidget(statesSection(), 1, 0, 1, 3);
    grid->addWidget(inputsSection(), 2, 0);
    grid->addWidget(choicesSection(), 2, 1);
    // Stacks the menu above the scroll area in one grid cell; the stretch after them keeps both at
    // the top.
    auto* side = new QVBoxLayout;
    side->addWidget(menuSection(), 0, Qt::AlignLeft);
    side->addWidget(scrollSection());
    side->addStretch();
    grid->addLayout(side, 2, 2);
    grid->addWidget(listsSection(), 3, 0, 1, 2);
    auto* calendar = new QCalendarWidget;
    calendar->setObjectName(QStringLiteral("probe-calendar"));
    // A fixed date, so the month on show does not depend on the day the gallery is run.
    calendar->setSelectedDate(QDate(2026, 3, 12));
    grid->addWidget(calendar, 3, 2);
    // The empty row 4 takes the spare height and leaves the sections at their own size.
    grid->setRowStretch(4, 1);
    return page;
}

} // namespace orvanta::gallery
