// The AI live view following a tutorial of 200 steps through one two-minute take: 120 model
// changes (the step's record start, an elapsed-time tick a second, its end), on a private X
// server with the view shown and the program's theme applied. A first take, not measured, fills
// the font and glyph caches as a running program has them; the measured take is a new live run
// on the same view. For each change it times the model and the view's re-render, alone and
// together with the event loop's work that follows (rows made in turns, layout and paint),
// while a 10 ms heartbeat runs on the GUI thread; then the same changes through the model
// alone. Prints figures; the last line is "ratio: X" = model-only time / view time. Not a test.
#include "support/AiLiveTake.h"
#include "support/GuiHeartbeat.h"
#include "support/XvfbServer.h"
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "ui/kit/AppTheme.h"
#include "ui/main/home/AiLiveView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>

using namespace orvanta;

namespace {

constexpr int kSteps = 200;

struct Figures {
    double totalMs = 0;
    double worstMs = 0;
    double firstMs = 0;
    int count = 0;

    void add(double ms)
    {
        if (count == 0)
            firstMs = ms;
        totalMs += ms;
        worstMs = std::max(worstMs, ms);
        ++count;
    }
    double meanMs() const { return count ? totalMs / count : 0; }
};

double msSince(const QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e6;
}

void withLookup(AiLiveModel& model, const LiveTutorial& tutorial)
{
    model.tutorialLookup = [tutorial](const QString& id, AiLiveModel::TutorialAnswer answer) {
        answer(id == tutorial.id ? std::optional<LiveTutorial>(tutorial) : std::nullopt);
    };
}

} // namespace

int main(int argc, char** argv)
{
    test::XvfbServer xvfb;
    QString error;
    if (!xvfb.start(&error)) {
        std::fprintf(stderr, "bench_ailive: %s\n", qPrintable(error));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QTemporaryDir config;
    if (!config.isValid()) {
        std::fprintf(stderr, "bench_ailive: no temporary folder\n");
        return 1;
    }
    Singleton<ConfigManager>::instance().load(config.filePath(QStringLiteral("config.ini")));
    applyAppTheme(app, QLocale());

    const LiveTutorial tutorial = test::voicedTutorial(kSteps);
    const QList<test::LiveChange> take = test::twoMinuteTake(tutorial.id, QStringLiteral("s100"));

    AiLiveModel model;
    withLookup(model, tutorial);
    AiLiveView view;
    view.setModel(&model);
    view.resize(1100, 720);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) {
        std::fprintf(stderr, "bench_ailive: the view was never shown\n");
        return 1;
    }
    QTest::qWait(100);

    // The warm-up take, on another step; its end clears the tutorial and with it the rows.
    double coldFirstMs = -1;
    for (const test::LiveChange& change : test::twoMinuteTake(tutorial.id, QStringLiteral("s7"))) {
        QElapsedTimer cold;
        cold.start();
        test::apply(model, change);
        if (coldFirstMs < 0)
            coldFirstMs = msSince(cold);
        QCoreApplication::processEvents();
    }
    model.dismiss();
    QTest::qWait(100);

    Figures rerender; // the model's change and the view's refresh
    Figures settled;  // and the layout and paint that follow in the event loop
    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    for (const test::LiveChange& change : take) {
        QElapsedTimer timer;
        timer.start();
        test::apply(model, change);
        rerender.add(msSince(timer));
        QCoreApplication::processEvents();
        settled.add(msSince(timer));
    }
    QTest::qWait(50);
    heartbeat.stop();

    AiLiveModel alone;
    withLookup(alone, tutorial);
    Figures modelOnly;
    for (const test::LiveChange& change : take) {
        QElapsedTimer timer;
        timer.start();
        test::apply(alone, change);
        modelOnly.add(msSince(timer));
    }

    std::printf("ailive: %d steps, %d model changes (record start, %d elapsed ticks, record done)\n", kSteps,
        int(take.size()), int(take.size()) - 2);
    std::printf("view re-render per change: mean %.3f ms, worst %.3f ms (first change, a new run: %.3f ms)\n",
        rerender.meanMs(), rerender.worstMs, rerender.firstMs);
    std::printf("(the warm-up's first change, with empty font caches: %.3f ms)\n", coldFirstMs);
    std::printf("view re-render with layout and paint: mean %.3f ms, worst %.3f ms (first change: %.3f ms)\n",
        settled.meanMs(), settled.worstMs, settled.firstMs);
    std::printf("model only per change: mean %.4f ms, worst %.4f ms\n", modelOnly.meanMs(), modelOnly.worstMs);
    std::printf("worst GUI heartbeat delay: %lld ms\n", static_cast<long long>(heartbeat.worstDelayMs()));
    std::printf("ratio: %.4f\n", rerender.totalMs > 0 ? modelOnly.totalMs / rerender.totalMs : 0.0);
    return 0;
}
