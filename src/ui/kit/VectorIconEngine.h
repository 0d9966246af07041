#pragma once

#include "ui/kit/IconFactory.h"

#include <QIconEngine>

namespace orvanta
{

// A QIcon engine that draws one icon kind from vectors at the size and scale asked for; it keeps
// no pixmaps. The mode and state never change the colour.
class VectorIconEngine : public QIconEngine
{
public:
    VectorIconEngine(IconFactory::Kind kind, const QColor& color);
    ~VectorIconEngine() override;

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;
    void virtual_hook(int id, void* data) override;

private:
    IconFactory::Kind m_kind;
    QColor m_color;
};

} // namespace orvanta
