/*
 * Builds a grid that shows two kinds of toggle in the same four states, plus one switch marked for
 * keyboard focus. A shared state table and a row template keep the two kinds comparable, column by
 * column.
 */
#include "GalleryPages.h"

#include "ui/kit/PillToggle.h"
#include "ui/kit/ToggleSwitch.h"

#include <QGridLayout>
#include <QLabel>
#include <QWidget>

namespace orvanta::gallery
{

namespace
{

struct State {
    const char* probe;
    const char* text;
    bool checked;
    bool enabled;
};

const State kStates[] = {
    { "off", "关", false, true },
    { "on", "开", true, true },
    { "off-disabled", "关 · 禁用", false, false },
    { "on-disabled", "开 · 禁用", true, false },
};

// Works for any widget type with setChecked and setEnabled. It fills two grid rows, toggles in
// `row` and captions in `row + 1`, so callers must step by two.
template <typename Toggle> void addRow(QGridLayout* grid, int row, const char* kind, const QString& title)
{
    grid->addWidget(new QLabel(title), row, 0);
    int column = 1;
    for (const State& s : kStates) {
        auto* toggle = new Toggle;
        toggle->setChecked(s.checked);
        toggle->setEnabled(s.enabled);
        // Kind and state join into the probe name, for example "probe-pill-on-disabled".
        toggle->setObjectName(QStringLiteral("probe-%1-%2").arg(QLatin1String(kind), QLatin1String(s.probe)));
        grid->addWidget(toggle, row, column, Qt::AlignLeft);
        grid->addWidget(caption(QString::fromUtf8(s.text)), row + 1, column, Qt::AlignLeft);
        ++column;
    }
}

} // namespace

QWidget* buildSwitchesPage()
{
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(24, 24, 24, 24);
    grid->setHorizontalSpacing(32);
    grid->setVerticalSpacing(8);
    addRow<ToggleSwitch>(grid, 0, "switch", QStringLiteral("ToggleSwitch"));
    addRow<PillToggle>(grid, 2, "pill", QStringLiteral("PillToggle"));

    // The focus ring shows on a switch that has the keyboard focus.
    auto* focused = new ToggleSwitch;
    focused->setChecked(true);
    focused->setObjectName(QStringLiteral("probe-switch-focused"));
    focused->setProperty("galleryFocus", true);
    // Column 0 holds the titles and columns 1 to 4 the states, so 5 is the first free one. A fifth
    // state in the table would collide with it.
    grid->addWidget(focused, 0, 5, Qt::AlignLeft);
    grid->addWidget(caption(QStringLiteral("开 · 键盘焦点")), 1, 5, Qt::AlignLeft);

    grid->setColumnStretch(6, 1);
    grid->setRowStretch(4, 1);
    return page;
}

} // namespace orvanta::gallery
