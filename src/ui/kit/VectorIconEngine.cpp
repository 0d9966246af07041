/*
 * Backs a QIcon with IconFactory's drawing: a paint goes straight into the caller's painter, while
 * a pixmap request is rendered afresh at a device ratio. The kind and colour given at construction
 * are the whole state, so a clone needs nothing else.
 */
#include "ui/kit/VectorIconEngine.h"

#include <QGuiApplication>
#include <QPainter>

namespace orvanta
{

VectorIconEngine::VectorIconEngine(IconFactory::Kind kind, const QColor& color)
    : m_kind(kind)
    , m_color(color)
{
}

VectorIconEngine::~VectorIconEngine() = default;

void VectorIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State)
{
    if (painter)
        IconFactory::renderIconInto(*painter, m_kind, m_color, rect);
}

QSize VectorIconEngine::actualSize(const QSize& size, QIcon::Mode, QIcon::State)
{
    return size;
}

QPixmap VectorIconEngine::pixmap(const QSize& size, QIcon::Mode, QIcon::State)
{
    // Without an application object there is no ratio to ask for, and 1.0 is used.
    const double ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    return IconFactory::renderIconPixmap(m_kind, m_color, size, ratio);
}

QIconEngine* VectorIconEngine::clone() const
{
    return new VectorIconEngine(m_kind, m_color);
}

void VectorIconEngine::virtual_hook(int id, void* data)
{
    if (id == QIconEngine::ScaledPixmapHook && data) {
        // QIcon asks with the size already in device pixels (logical size times scale): render
        // exactly that many pixels, marked with the scale.
        auto* request = static_cast<QIconEngine::ScaledPixmapArgument*>(data);
        const double scale = request->scale > 0 ? request->scale : 1.0;
        // Dividing first keeps the scale from counting twice: 48 by 48 pixels at scale 2 are
        // passed as 24 by 24 at ratio 2.
        request->pixmap = IconFactory::renderIconPixmap(m_kind, m_color, QSizeF(request->size) / scale, scale);
        return;
    }
    QIconEngine::virtual_hook(id, data);
}

} // namespace orvanta
