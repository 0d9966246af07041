// The cost of rebuilding the control bar's shadow at its widest (a toast shown) at device
// pixel ratios 1, 1.5 and 2, against filling an image of the same size with one colour in the
// same run. Prints the median times; the last line is "ratio: X" = fill time / shadow time at
// ratio 2. Not a test.
#include "common/Rounds.h"
#include "ui/overlays/HudShadow.h"
#include "ui/overlays/RecordingControlOverlay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QWidget>

#include <cstdio>

using namespace orvanta;

namespace {

constexpr int kRounds = 40;

double millis(const QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    RecordingControlOverlay bar;
    bar.begin(QRect(0, 0, 1920, 1080));
    bar.showNotice(QStringLiteral("AI 正在录制"), QStringLiteral("按 Ctrl+Alt+Esc 或点「接管」"));
    QApplication::processEvents();
    const QSize size = bar.size();
    const QRectF shell = bar.dockRect().translated(-bar.pos());
    std::printf("bar %dx%d, pill %gx%g at (%g,%g)\n", size.width(), size.height(), shell.width(), shell.height(), shell.x(),
        shell.y());

    double shadowAt2 = 0;
    double fillAt2 = 0;
    for (const double dpr : { 1.0, 1.5, 2.0 }) {
        QList<double> shadow;
        QList<double> fill;
        for (int round = 0; round < kRounds; ++round) {
            QElapsedTimer timer;
            timer.start();
            const QImage mask = hudshadow::build(size, shell, dpr);
            shadow << millis(timer);
            QImage plain(mask.size(), QImage::Format_Alpha8);
            timer.restart();
            plain.fill(uint(round & 0xFF));
            fill << millis(timer);
        }
        const double s = bench::median(shadow);
        const double f = bench::median(fill);
        std::printf("ratio %.1f: %dx%d px, shadow rebuild %.3f ms, colour fill %.3f ms (medians of %d)\n", dpr,
            qRound(size.width() * dpr), qRound(size.height() * dpr), s, f, kRounds);
        if (dpr == 2.0) {
            shadowAt2 = s;
            fillAt2 = f;
        }
    }
    std::printf("ratio: %.4f\n", shadowAt2 > 0 ? fillAt2 / shadowAt2 : 0.0);
    return 0;
}
