/*
 * Paints SVG icons in a given colour, reusing earlier work on the GUI thread. A paint that falls
 * on whole pixels copies a kept picture, which on a miss is drawn by a kept renderer, which on a
 * miss is parsed from the resource; other paints there go straight to the renderer, and other
 * threads parse one for the single call. The caches own their entries, so a pointer they hand out
 * holds only until the next insert or theme change and is used at once. Colour alpha stays out of
 * the caches and reaches the painter as opacity.
 */
#include "ui/kit/SvgIconRenderers.h"

#include "ui/kit/UiStyle.h"

#include <QCache>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <memory>

namespace orvanta::icons
{

namespace
{

constexpr int kMaxKept = 256;
constexpr int kMaxPictureBytes = 4 * 1024 * 1024;

std::unique_ptr<QSvgRenderer> parse(const char* name, const QColor& color)
{
    QFile file(QStringLiteral(":/icons/lucide/%1.svg").arg(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    QByteArray svg = file.readAll(); // a resource compiled into the program
    // The colour has to be in the text before parsing, since the renderer is built from these
    // bytes. name() gives it as #rrggbb, so alpha is lost here and renderSvgIcon() applies it.
    svg.replace("currentColor", color.name().toLatin1());
    auto renderer = std::make_unique<QSvgRenderer>(svg);
    return renderer->isValid() ? std::move(renderer) : nullptr;
}

// The GUI thread's renderers by file name and colour (without alpha), and the pictures they
// drew at whole-pixel sizes.
class KeptRenderers : public QObject
{
public:
    // Parented to the application, it is deleted along with it, which resets the QPointer in
    // keptRenderers().
    KeptRenderers()
        : QObject(QCoreApplication::instance())
        , m_renderers(kMaxKept)
        , m_pictures(kMaxPictureBytes)
    {
        UiStyle::onThemeChanged(this, [this] {
            m_renderers.clear();
            m_pictures.clear();
        });
    }

    QSvgRenderer* renderer(const char* name, const QColor& color)
    {
        const QString key = QLatin1String(name) + QLatin1Char(' ') + color.name();
        if (QSvgRenderer* kept = m_renderers.object(key))
            return kept;
        std::unique_ptr<QSvgRenderer> parsed = parse(name, color);
        QSvgRenderer* renderer = parsed.get();
        // The cache takes ownership at a cost of 1 per renderer and drops the least recently used
        // beyond 256. A failed parse is not kept, so the next call tries again.
        if (renderer)
            m_renderers.insert(key, parsed.release());
        return renderer;
    }

    // The icon drawn at `pixels`, or null when it cannot be read.
    const QImage* picture(const char* name, const QColor& color, const QSize& pixels)
    {
        const QString key = QLatin1String(name) + QLatin1Char(' ') + color.name() + QLatin1Char(' ')
            + QString::number(pixels.width()) + QLatin1Char('x') + QString::number(pixels.height());
        if (const QImage* kept = m_pictures.object(key))
            return kept;
        QSvgRenderer* svg = renderer(name, color);
        if (!svg)
            return nullptr;
        auto image = std::make_unique<QImage>(pixels, QImage::Format_ARGB32_Premultiplied);
        image->fill(Qt::transparent);
        {
            QPainter painter(image.get());
            painter.setRenderHint(QPainter::Antialiasing);
            svg->render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
        }
        const QImage* picture = image.get();
        const qsizetype bytes = image->sizeInBytes();
        // The cost is the picture's bytes: 16 x 16 pixels take 1024, and the largest size
        // coversWholePixels() lets through, 512 x 512, takes 1 MiB, so four of those fit. QCache
        // deletes an object that costs more than the whole budget, hence the cap and the null on
        // refusal.
        return m_pictures.insert(key, image.release(), int(std::min<qsizetype>(bytes, kMaxPictureBytes))) ? picture : nullptr;
    }

    int size() const { return m_renderers.size(); }

private:
    QCache<QString, QSvgRenderer> m_renderers;
    QCache<QString, QImage> m_pictures;
};

// Where the painter only moves things by whole pixels on a device of ratio 1, a picture drawn
// once at the rectangle's size is pixel for pixel what the renderer would draw there.
bool coversWholePixels(const QPainter& painter, const QRectF& rect, QSize* pixels)
{
    if (painter.deviceTransform().type() > QTransform::TxTranslate)
        return false;
    if (painter.device() && painter.device()->devicePixelRatioF() != 1.0)
        return false;
    // The corner counts as mapped to the device: a rectangle at 10.5 under a translation of 0.5
    // lands on 11 and passes. The tolerance absorbs floating-point error.
    const QPointF origin = painter.deviceTransform().map(rect.topLeft());
    const auto whole = [](qreal v) { return std::abs(v - std::round(v)) < 1e-6; };
    if (!whole(origin.x()) || !whole(origin.y()) || !whole(rect.width()) || !whole(rect.height()))
        return false;
    *pixels = QSize(int(std::round(rect.width())), int(std::round(rect.height())));
    return !pixels->isEmpty() && pixels->width() <= 512 && pixels->height() <= 512;
}

// Null off the GUI thread, and before the application object exists.
KeptRenderers* keptRenderers()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return nullptr;
    static QPointer<KeptRenderers> kept;
    if (!kept)
        kept = new KeptRenderers;
    return kept;
}

} // namespace

void renderSvgIcon(QPainter& painter, const char* name, const QColor& color, const QRectF& rect)
{
    std::unique_ptr<QSvgRenderer> own;
    QSvgRenderer* renderer = nullptr;
    KeptRenderers* kept = keptRenderers();
    QSize pixels;
    if (kept && coversWholePixels(painter, rect, &pixels)) {
        if (const QImage* picture = kept->picture(name, color, pixels)) {
            painter.setOpacity(painter.opacity() * color.alphaF());
            painter.drawImage(rect.topLeft(), *picture);
        }
        // Returns even without a picture: the icon could not be read then, and trying the renderer
        // below would fail too.
        return;
    }
    if (kept) {
        renderer = kept->renderer(name, color);
    } else {
        own = parse(name, color);
        renderer = own.get();
    }
    if (!renderer)
        return;
    painter.setOpacity(painter.opacity() * color.alphaF());
    renderer->render(&painter, rect);
}

int keptSvgRenderers()
{
    KeptRenderers* kept = keptRenderers();
    return kept ? kept->size() : 0;
}

} // namespace orvanta::icons
