// The batch progress panel under a steady stream of status updates: 100 a second for 10 s,
// each to one row of the batch (stages cycling, messages changing), then the end of the batch,
// on a private X server with the panel shown and a 10 ms heartbeat on the GUI thread. Once
// with 10 rows, once with 1,000. Prints the p50 and p99 cost of updateItem and the worst
// heartbeat delay of each run; the last line is "ratio: X" = p50 with 10 rows / p50 with
// 1,000 rows (an update should cost the same whatever the batch size). Not a test.
#include "support/GuiHeartbeat.h"
#include "support/XvfbServer.h"
#include "ui/speech/BatchAsrProgressPanel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace orvanta;
using services::asr::BatchAsrItemStatus;
using services::asr::BatchAsrStage;

namespace {

constexpr int kUpdatesPerSecond = 100;
constexpr int kSeconds = 10;

struct Figures {
    double p50Ms = 0;
    double p99Ms = 0;
    qint64 heartbeatMs = 0;
    double finishMs = 0;
};

BatchAsrItemStatus statusFor(int tick, int rows)
{
    static const BatchAsrStage stages[] = { BatchAsrStage::Preflight, BatchAsrStage::Extracting,
        BatchAsrStage::Recognizing, BatchAsrStage::Writing, BatchAsrStage::Done, BatchAsrStage::Failed };
    BatchAsrItemStatus s;
    s.recordingId = tick % rows + 1;
    s.stage = stages[tick % 6];
    s.extractProgress = (tick % 100) / 100.0;
    s.segmentIndex = tick % 4;
    s.segmentCount = 4;
    s.segmentProgress = (tick % 10) / 10.0;
    s.audioMs = 60000 + tick * 17;
    s.sentencesWritten = tick % 50;
    s.srtExported = tick % 2 == 0;
    s.message = QStringLiteral("第 %1 次更新的消息").arg(tick);
    return s;
}

Figures run(int rows)
{
    BatchAsrProgressPanel panel;
    QList<BatchAsrProgressPanel::Entry> entries;
    for (int i = 1; i <= rows; ++i)
        entries.append({ i, QStringLiteral("录制 %1").arg(i) });
    panel.startBatch(entries, false);
    panel.show();
    QEventLoop settle;
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();

    std::vector<double> costs;
    costs.reserve(kUpdatesPerSecond * kSeconds);
    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    QEventLoop loop;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1000 / kUpdatesPerSecond);
    int tick = 0;
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        const BatchAsrItemStatus status = statusFor(tick++, rows);
        QElapsedTimer timer;
        timer.start();
        panel.updateItem(status);
        costs.push_back(timer.nsecsElapsed() / 1e6);
        if (tick == kUpdatesPerSecond * kSeconds)
            loop.quit();
    });
    ticker.start();
    loop.exec();
    ticker.stop();
    QElapsedTimer finish;
    finish.start();
    panel.setFinished(services::asr::BatchAsrSummary());
    Figures figures;
    figures.finishMs = finish.nsecsElapsed() / 1e6;
    QTimer::singleShot(100, &settle, &QEventLoop::quit);
    settle.exec();
    figures.heartbeatMs = heartbeat.worstDelayMs();
    std::sort(costs.begin(), costs.end());
    figures.p50Ms = costs[costs.size() / 2];
    figures.p99Ms = costs[std::min(costs.size() - 1, costs.size() * 99 / 100)];
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    test::XvfbServer xvfb;
    QString error;
    if (!xvfb.start(&error)) {
        std::fprintf(stderr, "bench_speechui: %s\n", qPrintable(error));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const Figures small = run(10);
    const Figures large = run(1000);
    for (const auto& [rows, f] : { std::pair { 10, small }, std::pair { 1000, large } }) {
        std::printf("rows %d: updateItem p50 %.3f ms, p99 %.3f ms; setFinished %.1f ms; heartbeat worst %lld ms\n",
            rows, f.p50Ms, f.p99Ms, f.finishMs, static_cast<long long>(f.heartbeatMs));
    }
    std::printf("ratio: %.2f\n", large.p50Ms > 0 ? small.p50Ms / large.p50Ms : 0.0);
    return 0;
}
