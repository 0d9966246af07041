/*
 * Supplies the gallery's page table and the caption label its pages share. The table stores the
 * build functions without calling them, so asking for the list creates no widgets.
 */
#include "GalleryPages.h"

#include "ui/kit/UiStyle.h"

#include <QLabel>

namespace orvanta::gallery
{

QList<GalleryPage> galleryPages()
{
    return {
        { QStringLiteral("palette"), QStringLiteral("色板"), buildPalettePage },
        { QStringLiteral("widgets"), QStringLiteral("控件"), buildWidgetsPage },
        { QStringLiteral("icons"), QStringLiteral("图标"), buildIconsPage },
        { QStringLiteral("brand"), QStringLiteral("品牌"), buildBrandPage },
        { QStringLiteral("rail"), QStringLiteral("导航栏"), buildRailPage },
        { QStringLiteral("switches"), QStringLiteral("开关"), buildSwitchesPage },
        { QStringLiteral("cards"), QStringLiteral("设置卡片"), buildCardsPage },
        { QStringLiteral("paint"), QStringLiteral("绘制工具"), buildPaintPage },
    };
}

QLabel* caption(const QString& text)
{
    auto* label = new QLabel(text);
    // The style sheet is passed as a function, not a finished string, so the muted colour is
    // looked up again for each theme.
    UiStyle::bindStyleSheet(
        label, [] { return QStringLiteral("QLabel { color: %1; font-size: 11px; }").arg(UiStyle::palette().muted); });
    return label;
}

} // namespace orvanta::gallery
