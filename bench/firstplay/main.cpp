// The first play of a short real MP4 on the review page and on the recording detail page, each
// in a process of its own (the first play of the process pays for whatever the video path loads
// first), on a private X server with a private sound server and the program's theme. Each step
// (open, first play, pause, seek, play again, close) prints the worst delay of a 10 ms heartbeat
// on the GUI thread (how long the window stood still, less the time the thread waited for a
// CPU), the thread's own worst CPU time between two beats, and the delay's ratio to the 200 ms
// a play may hold the window. The last line of each page is "first play ratio: X". With the
// argument "review" or "detail" only that page runs, in this process. Not a test.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseManager.h"
#include "database/MigrationRunner.h"
#include "database/Recording.h"
#include "common/EventLoop.h"
#include "support/GuiHeartbeat.h"
#include "support/MediaFixture.h"
#include "support/PulseServer.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"
#include "ui/kit/AppTheme.h"
#include "ui/library/RecordingDetailView.h"
#include "ui/library/ReviewView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMediaPlayer>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <functional>
#include <memory>

using namespace orvanta;
using orvanta::bench::settle;
using orvanta::bench::waitFor;

namespace {

constexpr double kTargetMs = 200.0;

// Runs `action`, waits for `done` and lets the event loop run a while longer; prints the step's
// worst heartbeat and returns its delay.
qint64 step(const char* page, const char* what, const std::function<void()>& action,
    const std::function<bool()>& done, int quietMs = 1000)
{
    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    QElapsedTimer timer;
    timer.start();
    action();
    const bool reached = waitFor(done, 20000);
    const qint64 tookMs = timer.elapsed();
    settle(quietMs);
    heartbeat.stop();
    std::printf("%-7s %-11s %6lld ms%s   worst delay %5lld ms   worst busy %5lld ms   ratio %.2f\n", page, what,
        tookMs, reached ? "" : " (never reached)", heartbeat.worstDelayMs(), heartbeat.worstBusyMs(),
        double(heartbeat.worstDelayMs()) / kTargetMs);
    std::fflush(stdout);
    return heartbeat.worstDelayMs();
}

int addWork(const QString& video)
{
    database::Recording row;
    row.filePath = video;
    row.fileName = QStringLiteral("firstplay.mp4");
    row.captureMode = QStringLiteral("monitor");
    row.durationMs = 8000;
    row.fileSize = QFileInfo(video).size();
    return row.store() ? row.id : -1;
}

void printRatio(const char* page, qint64 firstPlay)
{
    std::printf("%-7s first play ratio: %.2f\n", page, double(firstPlay) / kTargetMs);
    std::fflush(stdout);
}

int benchReview(int work)
{
    auto view = std::make_unique<ReviewView>();
    view->resize(1330, 830);
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get()))
        return 1;
    settle(500);
    auto* play = view->findChild<QPushButton*>(QStringLiteral("reviewPlay"));
    step("review", "open", [&] { view->loadWork(work, false); }, [] { return true; });
    const qint64 first = step("review", "first play", [&] { play->click(); },
        [&] { return view->isPlaying() && view->positionMs() >= 1000; });
    step("review", "pause", [&] { play->click(); }, [&] { return !view->isPlaying(); });
    step("review", "seek", [&] { view->seekTo(4000); }, [&] { return view->positionMs() == 4000; });
    step("review", "play again", [&] { play->click(); },
        [&] { return view->isPlaying() && view->positionMs() >= 4500; });
    step("review", "close", [&] { view.reset(); }, [] { return true; });
    printRatio("review", first);
    return 0;
}

int benchDetail(int work)
{
    auto page = std::make_unique<RecordingDetailView>();
    page->resize(1330, 830);
    page->show();
    if (!QTest::qWaitForWindowExposed(page.get()))
        return 1;
    settle(500);
    const auto player = [&] { return page->findChild<QMediaPlayer*>(); };
    const auto playing = [&] { return player() && player()->playbackState() == QMediaPlayer::PlayingState; };
    const auto play = [&] { page->findChild<QPushButton*>(QStringLiteral("recordingDetailPlayButton"))->click(); };
    step("detail", "open", [&] { page->loadRecording(work, false); }, [] { return true; });
    const qint64 first = step("detail", "first play", play, [&] { return playing() && player()->position() >= 1000; });
    step("detail", "pause", play, [&] { return player()->playbackState() == QMediaPlayer::PausedState; });
    step("detail", "seek", [&] { page->previewSeekTo(4000); },
        [&] { return player()->playbackState() == QMediaPlayer::PausedState && player()->position() == 4000; });
    step("detail", "play again", play, [&] { return playing() && player()->position() >= 4500; });
    step("detail", "close", [&] { page.reset(); }, [] { return true; });
    printRatio("detail", first);
    return 0;
}

// Each page in a child of its own, so that both pay for the first play of a process.
int runChildren(const QString& program)
{
    int failures = 0;
    for (const char* page : { "review", "detail" }) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(program, { QString::fromLatin1(page) });
        if (!child.waitForFinished(300000) || child.exitCode() != 0) {
            std::fprintf(stderr, "bench_firstplay: the %s page's run failed\n", page);
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const QByteArray page = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (page != "review" && page != "detail") {
        QCoreApplication app(argc, argv);
        return runChildren(QCoreApplication::applicationFilePath());
    }
    test::TestEnv env;
    test::XvfbServer xvfb;
    QString error;
    if (!env.isValid() || !xvfb.start(&error)) {
        std::fprintf(stderr, "bench_firstplay: %s\n", qPrintable(error));
        return 1;
    }
    test::PulseServer pulse(env.root() + QStringLiteral("/pulse"));
    if (!pulse.start(&error)) {
        std::fprintf(stderr, "bench_firstplay: %s\n", qPrintable(error));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("ORVANTA_DEV", "1");
    QApplication app(argc, argv);
    Singleton<ConfigManager>::instance().load(env.root() + QStringLiteral("/config.ini"));
    Singleton<ConfigManager>::instance().setValue(QStringLiteral("privacy/localOnlyMode"), true);
    applyAppTheme(app, QLocale());

    // Eight seconds of 1280×720 at 30 fps with a tone, as a short screen recording.
    const QString video = env.root() + QStringLiteral("/firstplay.mp4");
    if (!test::makeMedia({ "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=8", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=48000:duration=8", "-c:v", "libx264", "-preset",
                             "ultrafast", "-pix_fmt", "yuv420p", "-g", "30", "-c:a", "aac", "-shortest" },
            video, &error)) {
        std::fprintf(stderr, "bench_firstplay: no video: %s\n", qPrintable(error));
        return 1;
    }
    auto& manager = Singleton<database::DatabaseManager>::instance();
    if (!manager.initialize(env.root() + QStringLiteral("/orvanta.db"))
        || !database::MigrationRunner::run(manager.diskDatabase())) {
        std::fprintf(stderr, "bench_firstplay: no database\n");
        return 1;
    }
    const int work = addWork(video);
    if (work < 0) {
        std::fprintf(stderr, "bench_firstplay: the work was not stored\n");
        return 1;
    }
    return page == "review" ? benchReview(work) : benchDetail(work);
}
