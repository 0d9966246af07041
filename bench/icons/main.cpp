// The cost of painting an 18 px SVG icon: the first paint of a kind in a colour (the file is
// parsed) against later paints (the parsed icon is reused). Prints figures; not a test.
#include "ui/kit/IconFactory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <utility>

using namespace orvanta;

namespace
{

constexpr int kFirsts = 200; // distinct colours, each parsed once
constexpr int kLater = 5000;

double paintMicros(QImage& target, IconFactory::Kind kind, const QColor& color)
{
    QElapsedTimer timer;
    QPainter painter(&target);
    timer.start();
    IconFactory::renderIconInto(painter, kind, color, QRectF(0, 0, 18, 18));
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

    // A simple icon and an intricate one.
    for (const auto& [kind, name] : { std::pair { IconFactory::Plus, "plus" }, std::pair { IconFactory::Settings, "settings" } }) {
        double first = 0;
        for (int i = 0; i < kFirsts; ++i)
            first += paintMicros(target, kind, QColor::fromRgb(i, 255 - i, 64));
        const QColor ink(0x16, 0x18, 0x1D);
        paintMicros(target, kind, ink);
        double later = 0;
        for (int i = 0; i < kLater; ++i)
            later += paintMicros(target, kind, ink);
        std::printf("svg icon 18 px (%s): first paint %.1f us (mean of %d colours), later paints %.1f us (mean of %d)\n",
            name, first / kFirsts, kFirsts, later / kLater, kLater);
    }
    return 0;
}
