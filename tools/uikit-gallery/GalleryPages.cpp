#include "GalleryPages.h"

namespace orvanta::gallery
{

QList<GalleryPage> galleryPages()
{
    return {
        { QStringLiteral("palette"), QStringLiteral("色板"), buildPalettePage },
        { QStringLiteral("widgets"), QStringLiteral("控件"), buildWidgetsPage },
        { QStringLiteral("icons"), QStringLiteral("图标"), buildIconsPage },
        { QStringLiteral("brand"), QStringLiteral("品牌"), buildBrandPage },
    };
}

} // namespace orvanta::gallery
