// The cut review panel on a two-hour talk (2,400 subtitle lines, 20,000 timed words, 400 cuts) on
// a private X server with the program's theme: binding the recording, one N key on the decision
// list while the transcript page shows (verdict, figures, timeline, filter, transcript colours),
// a repaint of the transcript, and a scroll of the list from top to bottom, the last three with a
// 10 ms heartbeat on the GUI thread; one transcript deletion (the whole plan written as one step)
// and its undo; then the two database reads alone. Prints figures; the last line is "ratio: X" =
// the two reads / binding the recording. Not a test.
#include "support/GuiHeartbeat.h"
#include "support/XvfbServer.h"
#include "ui/cut/CutReviewFixtures.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "ui/cut/CutReviewPanel.h"
#include "ui/kit/AppTheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

#include <algorithm>
#include <cstdio>

using namespace orvanta;

namespace
{

double msSince(const QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    test::XvfbServer xvfb;
    QString error;
    if (!xvfb.start(&error)) {
        std::fprintf(stderr, "bench_cutreview: %s\n", qPrintable(error));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_cutreview: no temporary folder\n");
        return 1;
    }
    Singleton<ConfigManager>::instance().load(dir.filePath(QStringLiteral("config.ini")));
    applyAppTheme(app, QLocale());
    if (!test::openFreshDatabase(dir)) {
        std::fprintf(stderr, "bench_cutreview: no database\n");
        return 1;
    }
    const QString video = dir.filePath(QStringLiteral("talk.mp4"));
    const int id = test::storeReviewRecording(video, test::kLongDurationMs);
    if (id < 1 || !test::seedLongTalk(id)) {
        std::fprintf(stderr, "bench_cutreview: seeding failed\n");
        return 1;
    }

    CutReviewPanel panel;
    panel.resize(1280, 900);
    panel.show();
    if (!QTest::qWaitForWindowExposed(&panel)) {
        std::fprintf(stderr, "bench_cutreview: the panel was never shown\n");
        return 1;
    }
    auto* decisions = panel.findChild<QListWidget*>(QStringLiteral("cutEditorDecisionList"));
    auto* transcript = panel.findChild<QTextEdit*>(QStringLiteral("cutEditorTranscriptText"));

    QElapsedTimer timer;
    timer.start();
    panel.setRecording(id, test::kLongDurationMs, video);
    const double bindMs = msSince(timer);
    QCoreApplication::processEvents();
    const double bindSettledMs = msSince(timer);
    QTest::qWait(300);

    // The heartbeat covers the review itself; binding is one synchronous call, timed above.
    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    QTest::mouseClick(panel.findChild<QPushButton*>(QStringLiteral("cutEditorViewTranscriptButton")), Qt::LeftButton);
    decisions->setCurrentRow(1); // a rejected cut: N accepts it
    QTest::qWait(200);
    const qint64 switchDelay = heartbeat.worstDelayMs();
    heartbeat.start();
    timer.restart();
    QTest::keyClick(decisions, Qt::Key_N);
    const double keyMs = msSince(timer);
    QCoreApplication::processEvents();
    const double keySettledMs = msSince(timer);
    QTest::qWait(100);

    double repaintWorstMs = 0;
    double repaintTotalMs = 0;
    for (int i = 0; i < 10; ++i) {
        timer.restart();
        transcript->viewport()->repaint();
        const double ms = msSince(timer);
        repaintTotalMs += ms;
        repaintWorstMs = std::max(repaintWorstMs, ms);
    }

    const qint64 keyDelay = heartbeat.worstDelayMs();
    QTest::mouseClick(panel.findChild<QPushButton*>(QStringLiteral("cutEditorViewListButton")), Qt::LeftButton);
    QTest::qWait(200);
    heartbeat.start();
    QScrollBar* bar = decisions->verticalScrollBar();
    bar->setValue(bar->minimum());
    QCoreApplication::processEvents();
    int steps = 0;
    double stepWorstMs = 0;
    timer.restart();
    for (int value = bar->minimum(); value <= bar->maximum(); value += std::max(1, bar->pageStep() / 4)) {
        QElapsedTimer step;
        step.start();
        // Each step as a person scrolls: the new rows, the layout and the paint in the event loop.
        bar->setValue(value);
        QCoreApplication::processEvents();
        stepWorstMs = std::max(stepWorstMs, msSince(step));
        ++steps;
    }
    const double scrollMs = msSince(timer);
    QTest::qWait(50);
    heartbeat.stop();

    // A deletion in the transcript writes the whole plan (about 800 rows) and reloads the panel;
    // its undo writes the earlier plan back.
    QSignalSpy decided(&panel, &CutReviewPanel::editDecided);
    timer.restart();
    panel.onTranscriptDelete(1000000, 1000600);
    const double deleteMs = msSince(timer);
    QCoreApplication::processEvents();
    const double deleteSettledMs = msSince(timer);
    timer.restart();
    panel.findChild<QPushButton*>(QStringLiteral("cutEditorUndoButton"))->click();
    const double undoMs = msSince(timer);
    QCoreApplication::processEvents();
    const double undoSettledMs = msSince(timer);
    const int deleteSignals = int(decided.size());

    timer.restart();
    const auto cuts = database::CutDecision::findByRecording(id);
    const auto lines = database::Subtitle::findByRecording(id);
    const double readsMs = msSince(timer);

    std::printf("cutreview: 2-hour recording, %d subtitle lines, 20000 words, %d cut decisions (%d rows)\n",
        int(lines.size()), decisions->count(), int(cuts.size()));
    std::printf("setRecording: %.1f ms (with the events that follow: %.1f ms)\n", bindMs, bindSettledMs);
    std::printf("N key with the transcript page visible: %.2f ms (with the events that follow: %.2f ms)\n", keyMs,
        keySettledMs);
    std::printf("transcript repaint: mean %.2f ms, worst %.2f ms\n", repaintTotalMs / 10, repaintWorstMs);
    std::printf(
        "list scroll top to bottom: %d steps, %.1f ms in all, worst step %.2f ms\n", steps, scrollMs, stepWorstMs);
    std::printf("transcript deletion: %.1f ms (with the events that follow: %.1f ms); its undo: %.1f ms (%.1f ms); "
                "editDecided %d times\n",
        deleteMs, deleteSettledMs, undoMs, undoSettledMs, deleteSignals);
    std::printf("CutDecision::findByRecording + Subtitle::findByRecording: %.1f ms\n", readsMs);
    std::printf("GUI heartbeat, worst delay: showing the transcript page %lld ms, key and repaints %lld ms, "
                "scroll %lld ms\n",
        static_cast<long long>(switchDelay), static_cast<long long>(keyDelay),
        static_cast<long long>(heartbeat.worstDelayMs()));
    std::printf("worst GUI heartbeat delay: %lld ms\n",
        static_cast<long long>(std::max({ switchDelay, keyDelay, heartbeat.worstDelayMs() })));
    std::printf("ratio: %.4f\n", bindMs > 0 ? readsMs / bindMs : 0.0);
    return 0;
}
