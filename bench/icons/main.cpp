// The cost of painting an 18 px SVG icon: the first paint of a kind in a colour (the file is
// parsed) against later paints (the parsed icon is reused). Prints figures; not a test.
#include "ui/kit/IconFactory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <cstdio>

using namespace orvanta;

namespace
{

constexpr int kFirsts = 200; // distinct colours, each parsed once
constexpr int kLater = 5000;

double paintMicros(QImage& target, const QColor& color)
{
    QElapsedTimer timer;
    QPainter painter(&target);
    timer.start();
    IconFactory::renderIconInto(painter, IconFactory::Settings, color, QRectF(0, 0, 18, 18));
    return timer.nsecsElapsed() / 1000.0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QImage target(18, 18, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::transparent);

    double first = 0;
    for (int i = 0; i < kFirsts; ++i)
        first += paintMicros(target, QColor::fromRgb(i, 255 - i, 64));
    const QColor ink(0x16, 0x18, 0x1D);
    paintMicros(target, ink);
    double later = 0;
    for (int i = 0; i < kLater; ++i)
        later += paintMicros(target, ink);

    std::printf("svg icon 18 px (settings): first paint %.1f us (mean of %d colours), later paints %.1f us "
                "(mean of %d)\n",
        first / kFirsts, kFirsts, later / kLater, kLater);
    return 0;
}
