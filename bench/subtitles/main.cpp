// Subtitle tab cost: a 2-hour recording with 2,000 subtitle lines in SubtitleReviewPanel on a real
// orvanta.db under a private X server. Measures setRecording, one playback position every 100 ms
// over 60 s of positions (the worst single update and the total), one edit and its save, and, in
// the same run, Subtitle::findByRecording alone on the same database. A 10 ms heartbeat on the GUI
// thread records the worst delay over the whole run. Prints each figure, then "ratio: X" with
// X = the database read / setRecording (the share of setRecording that is the read).

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseTestSupport.h"
#include "database/Recording.h"
#include "database/Subtitle.h"
#include "support/GuiHeartbeat.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"
#include "ui/cut/SubtitleReviewPanel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <cstdio>

using namespace orvanta;

namespace
{

constexpr int kLines = 2000;
constexpr qint64 kStepMs = 3600; // 2,000 lines over two hours

double msSince(const QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    test::TestEnv env;
    test::XvfbServer xvfb;
    QString error;
    if (!env.isValid() || !xvfb.start(&error)) {
        std::fprintf(stderr, "bench_subtitles: %s\n", qPrintable(error));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    Singleton<ConfigManager>::instance().load(env.root() + QStringLiteral("/config.ini"));
    QTemporaryDir dir;
    if (!test::openFreshDatabase(dir)) {
        std::fprintf(stderr, "bench_subtitles: no database\n");
        return 1;
    }
    database::Recording recording;
    recording.filePath = dir.filePath(QStringLiteral("two-hours.mp4"));
    recording.fileName = QStringLiteral("two-hours.mp4");
    QList<database::Subtitle::Item> items;
    for (int i = 0; i < kLines; ++i)
        items.append({ i * kStepMs, i * kStepMs + kStepMs - 400,
            QStringLiteral("第 %1 句：这是一条长度适中的字幕，讲解录屏时一句话大概这么长。").arg(i + 1), {} });
    if (!recording.store() || database::Subtitle::insertBatch(recording.id, items, "bench") != kLines) {
        std::fprintf(stderr, "bench_subtitles: seeding failed\n");
        return 1;
    }

    QWidget window;
    window.resize(900, 700);
    auto* panel = new SubtitleReviewPanel(&window);
    panel->resize(900, 700);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "bench_subtitles: window never shown\n");
        return 1;
    }

    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    QTest::qWait(100);

    QElapsedTimer timer;
    timer.start();
    panel->setRecording(recording.id);
    const double setRecordingMs = msSince(timer);
    QTest::qWait(100);

    double worstPositionMs = 0;
    double positionsMs = 0;
    for (qint64 ms = 0; ms < 60000; ms += 100) {
        timer.restart();
        panel->setPlaybackPosition(ms);
        const double one = msSince(timer);
        positionsMs += one;
        worstPositionMs = qMax(worstPositionMs, one);
        QCoreApplication::processEvents();
    }
    QTest::qWait(100);

    auto* table = panel->findChild<QTableWidget*>(QStringLiteral("subtitleReviewTable"));
    timer.restart();
    table->item(1, 1)->setText(QStringLiteral("改过的一句"));
    panel->findChild<QPushButton*>(QStringLiteral("subtitleReviewSaveButton"))->click();
    const double editSaveMs = msSince(timer);
    QTest::qWait(100);

    timer.restart();
    const QList<database::Subtitle> rows = database::Subtitle::findByRecording(recording.id);
    const double readMs = msSince(timer);
    QTest::qWait(50);
    heartbeat.stop();

    std::printf("lines: %d (read back %d)\n", kLines, int(rows.size()));
    std::printf("setRecording: %.1f ms\n", setRecordingMs);
    std::printf("positions: %d, worst %.3f ms, total %.1f ms\n", 600, worstPositionMs, positionsMs);
    std::printf("edit and save: %.1f ms\n", editSaveMs);
    std::printf("Subtitle::findByRecording: %.1f ms\n", readMs);
    std::printf("worst heartbeat delay: %lld ms\n", heartbeat.worstDelayMs());
    std::printf("ratio: %.3f\n", setRecordingMs > 0 ? readMs / setRecordingMs : 0.0);
    return 0;
}
