/*
 * Builds two gallery pages: a numbered grid of the icon kinds and a page of brand marks and app
 * logos. Grid icons go through iconLabel, which paints them again in the new ink when the theme
 * changes, while brand pictures go through pixmapLabel, which sets a finished pixmap once. Both
 * give their labels probe names that include the kind, size or variant.
 */
#include "GalleryPages.h"

#include "ui/kit/IconFactory.h"
#include "ui/kit/UiStyle.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace orvanta::gallery
{

namespace
{

// Indexed by the numeric value of IconFactory::Kind, so the order must follow that enum. The grid
// loop reads it unchecked from 0 up to Bot: a name out of place captions the wrong icon, and a
// missing one would make the loop read past the end. A kind added after Bot also needs the loop's
// bound and the stretch row below moved on.
const char* const kKindNames[] = {
    "AppLogo",
    "CircleDot",
    "Folder",
    "Languages",
    "Search",
    "SlidersHorizontal",
    "ListOrdered",
    "ChevronDown",
    "Minus",
    "Square",
    "Copy",
    "X",
    "Calendar",
    "CalendarDays",
    "Star",
    "Trash",
    "Tag",
    "Plus",
    "Monitor",
    "Crop",
    "AppWindow",
    "Library",
    "Settings",
    "Mic",
    "Volume",
    "Video",
    "Captions",
    "WandSparkles",
    "Scissors",
    "Sparkles",
    "Keyboard",
    "ShieldCheck",
    "Key",
    "Info",
    "Palette",
    "ArrowLeft",
    "Edit",
    "Download",
    "Duplicate",
    "PlayFilled",
    "PauseFilled",
    "CircleCheck",
    "ChevronRight",
    "Bookmark",
    "FileText",
    "FolderOpen",
    "Eye",
    "SelectArea",
    "ZoomOut",
    "ZoomIn",
    "SunMoon",
    "Ban",
    "Pause",
    "Play",
    "Stop",
    "Mark",
    "Cut",
    "Highlight",
    "Annotate",
    "LiveCaptions",
    "Dismiss",
    "Grip",
    "House",
    "Film",
    "Plug",
    "Sun",
    "Moon",
    "Flag",
    "Hand",
    "Terminal",
    "Bot",
};

// The icon of one kind in the palette's ink, redrawn on every theme change.
QLabel* iconLabel(IconFactory::Kind kind, int size)
{
    // The same lambda does the first painting and the later ones. It asks for the pixmap at the
    // label's device pixel ratio, so the icon stays sharp on a scaled screen while the label keeps
    // its logical size.
    auto* label = new QLabel;
    label->setFixedSize(size, size);
    const auto paint = [label, kind, size] {
        const QIcon icon = IconFactory::make(kind, UiStyle::color(UiStyle::palette().ink), size);
        label->setPixmap(icon.pixmap(QSize(size, size), label->devicePixelRatioF()));
    };
    paint();
    UiStyle::onThemeChanged(label, paint);
    return label;
}

// Shows a ready pixmap at its logical size: 128 device pixels at ratio 2 give a label 64 wide.
// Nothing here repaints it on a theme change.
QLabel* pixmapLabel(const QPixmap& pixmap, const QString& probe)
{
    auto* label = new QLabel;
    label->setObjectName(probe);
    label->setPixmap(pixmap);
    label->setFixedSize(pixmap.deviceIndependentSize().toSize());
    return label;
}

} // namespace

QWidget* buildIconsPage()
{
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(24, 24, 24, 24);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(12);
    const int columns = 8;
    // Kinds fill the grid row by row. Kind 9, for example, gets the probe "probe-icon-9" and lands
    // in row 9 / 8 = 1, column 9 % 8 = 1.
    for (int kind = 0; kind <= IconFactory::Bot; ++kind) {
        auto* cell = new QWidget;
        auto* layout = new QVBoxLayout(cell);
        layout->setContentsMargins(4, 4, 4, 4);
        QLabel* icon = iconLabel(IconFactory::Kind(kind), 28);
        icon->setObjectName(QStringLiteral("probe-icon-%1").arg(kind));
        layout->addWidget(icon, 0, Qt::AlignHCenter);
        layout->addWidget(
            caption(QStringLiteral("%1 %2").arg(kind).arg(QLatin1String(kKindNames[kind]))), 0, Qt::AlignHCenter);
        grid->addWidget(cell, kind / columns, kind % columns);
    }
    // The empty row after the last icons takes all spare height, so the cells stay packed at the
    // top. With Bot at 70, its index in the name table, the last icons are in row 8 and the
    // stretch is on row 9.
    grid->setRowStretch(IconFactory::Bot / columns + 1, 1);
    return page;
}

QWidget* buildBrandPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    auto* marks = new QHBoxLayout;
    // Each size is drawn on its own by brandMark rather than scaled from one picture, so the small
    // marks can be judged as they really come out.
    for (const int size : { 16, 20, 24, 28, 32, 48, 64, 120 }) {
        auto* column = new QVBoxLayout;
        column->addWidget(pixmapLabel(IconFactory::brandMark(size, IconFactory::brandPlate(),
                                          IconFactory::brandForeground(), IconFactory::brandPlateAlt()),
                              QStringLiteral("probe-brand-%1").arg(size)),
            0, Qt::AlignHCenter | Qt::AlignBottom);
        column->addWidget(caption(QStringLiteral("%1 px").arg(size)), 0, Qt::AlignHCenter);
        marks->addLayout(column);
    }
    marks->addStretch();
    layout->addWidget(caption(QStringLiteral("品牌标志（各尺寸）")));
    layout->addLayout(marks);

    auto* variants = new QHBoxLayout;
    variants->addWidget(
        pixmapLabel(IconFactory::brandMark(64, IconFactory::brandPlateRecording(), IconFactory::brandMarkRecording()),
            QStringLiteral("probe-brand-recording")));
    // Leaving out the alternate plate colour that the marks above pass gives the variant without a
    // gradient.
    variants->addWidget(
        pixmapLabel(IconFactory::brandMark(64, IconFactory::brandPlate(), IconFactory::brandForeground()),
            QStringLiteral("probe-brand-flat")));
    variants->addWidget(
        pixmapLabel(IconFactory::withDevBadge(IconFactory::appLogo(64)), QStringLiteral("probe-brand-dev")));
    variants->addWidget(pixmapLabel(IconFactory::appLogo(64), QStringLiteral("probe-app-logo")));
    variants->addStretch();
    layout->addWidget(caption(QStringLiteral("录制中 · 无渐变 · 开发版角标 · appLogo")));
    layout->addLayout(variants);

    auto* icons = new QHBoxLayout;
    const QIcon logo = IconFactory::appLogoIcon();
    // The sizes come from the icon itself, so the row follows whatever appLogoIcon holds. The
    // probe name uses the width alone, so it is unique only while no two sizes share a width.
    for (const QSize& size : logo.availableSizes()) {
        icons->addWidget(
            pixmapLabel(logo.pixmap(size), QStringLiteral("probe-logo-icon-%1").arg(size.width())), 0, Qt::AlignBottom);
    }
    icons->addStretch();
    layout->addWidget(caption(QStringLiteral("appLogoIcon 的全部尺寸")));
    layout->addLayout(icons);
    layout->addStretch();
    return page;
}

} // namespace orvanta::gallery
