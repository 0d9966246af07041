// The works library page on data folders of 1,000 and 5,000 recordings, each with a 960 × 540
// JPEG thumbnail on disk, on a private X server with the program's theme applied. In one run:
// the catalog's loadWorks alone on the same database (the reference), LibraryView::reload to the
// first painted grid (then until every card is built and pictured), one search keystroke at
// 5,000 works, and a scroll through the whole grid; each figure with the worst delay of a 10 ms
// heartbeat on the GUI thread during it; then the review page's loadWork of a composed two-hour
// tutorial work whose SRT has 2,000 cues, and one position update. The last line is "ratio: X" =
// loadWorks time / reload-to-first-paint time at 1,000 works. An argument N limits the library
// part to N works. Not a test.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseManager.h"
#include "database/MigrationRunner.h"
#include "library/WorksCatalog.h"
#include "common/EventLoop.h"
#include "support/GuiHeartbeat.h"
#include "support/LibraryFixture.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"
#include "ui/kit/AppTheme.h"
#include "ui/library/LibraryView.h"
#include "ui/library/ReviewFixtures.h"
#include "ui/library/ReviewView.h"
#include "ui/library/WorkCard.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace orvanta;
using orvanta::bench::waitFor;

namespace {

// Counted from nanoseconds so that fractions of a millisecond survive: 1,500,000 ns gives 1.5,
// where QElapsedTimer::elapsed() would give 1.
double msSince(const QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e6;
}

// Notes the first paint of any work card after arm().
class FirstCardPaint : public QObject {
public:
    // Call this right before the action to be timed: the flag stays set after a paint, so a card
    // painted earlier would otherwise end the wait at once.
    void arm() { m_painted = false; }
    bool painted() const { return m_painted; }

protected:
    // Installed on the application, so it sees events of other widgets too, each before its
    // receiver does. painted() therefore turns true as the first card's paint begins. Returning
    // false lets the event go on to the card.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_painted && event->type() == QEvent::Paint && qobject_cast<WorkCard*>(watched))
            m_painted = true;
        return false;
    }

private:
    bool m_painted = false;
};

// Counts the visible works whose card already holds a thumbnail. A work without a card yet gives a
// null pointer and adds 0, so this can be polled while the grid is still being built.
int picturedCards(const LibraryView& view)
{
    int n = 0;
    for (const int id : view.visibleWorkIds()) {
        const WorkCard* card = view.cardFor(id);
        n += card && !card->thumb->picture.isNull();
    }
    return n;
}

void print(const char* what, int works, double ms, qint64 worstBeatMs)
{
    std::printf("%-34s %5d works  %9.1f ms   worst heartbeat delay %4lld ms\n", what, works, ms, worstBeatMs);
    std::fflush(stdout);
}

bool openDatabase(const QString& path)
{
    // The manager is one shared instance and main opens a new database for each data folder, so it
    // is shut down before the next path. Migrations run only if the database opened.
    auto& manager = Singleton<database::DatabaseManager>::instance();
    manager.shutdown();
    return manager.initialize(path) && database::MigrationRunner::run(manager.diskDatabase());
}

// The two figures behind the final ratio, in milliseconds. firstPaintMs left at 0 tells main that
// 1,000 works were not measured.
struct Run {
    double loadWorksMs = 0;
    double firstPaintMs = 0;
};

// Expects the database of this folder to be open and seeded with exactly that many works, and
// firstPaint to be installed on the application already.
Run measure(int works, const QString& folder, FirstCardPaint& firstPaint)
{
    Run run;
    test::GuiHeartbeat heartbeat;

    // The reference: the catalog's listing alone, the better of three.
    double best = 1e9;
    qint64 worst = 0;
    for (int i = 0; i < 3; ++i) {
        heartbeat.start();
        QElapsedTimer timer;
        timer.start();
        const QList<services::library::WorkItem> listed = services::library::loadWorks(false, folder);
        // The smallest time is kept, being the one least disturbed by other load, while the
        // heartbeat keeps its largest delay over all three passes.
        best = std::min(best, msSince(timer));
        // loadWorks holds up this thread, so the event loop gets a turn before stop() to let an
        // overdue beat arrive.
        QCoreApplication::processEvents();
        heartbeat.stop();
        worst = std::max(worst, heartbeat.worstDelayMs());
        if (listed.size() != works)
            std::fprintf(stderr, "bench_library: %d works listed, %d expected\n", int(listed.size()), works);
    }
    run.loadWorksMs = best;
    LibraryView view;
    // The same folder loadWorks was given above, so both figures concern the same data.
    view.tutorialsRootFn = [folder] { return folder; };
    view.resize(1240, 860);
    view.show();
    // Waiting here keeps the cost of opening the window out of the reload time; a window that
    // isn't exposed would not be painted either.
    if (!QTest::qWaitForWindowExposed(&view))
        std::fprintf(stderr, "bench_library: the page was never shown\n");

    heartbeat.start();
    firstPaint.arm();
    QElapsedTimer timer;
    timer.start();
    // The timer runs on from here through the next three figures, so they are cumulative: each
    // includes the ones before it. The heartbeat also runs until the last card is pictured.
    view.reload();
    waitFor([&] { return firstPaint.painted(); }, 30000);
    run.firstPaintMs = msSince(timer);
    print("reload to first painted grid", works, run.firstPaintMs, heartbeat.worstDelayMs());
    waitFor([&] { return !view.slicesPending(); }, 600000);
    print("reload to every card built", works, msSince(timer), heartbeat.worstDelayMs());
    waitFor([&] { return picturedCards(view) == works; }, 600000);
    heartbeat.stop();
    print("reload to every card pictured", works, msSince(timer), heartbeat.worstDelayMs());

    if (works >= 5000) {
        auto* search = view.findChild<QLineEdit*>(QStringLiteral("librarySearch"));
        heartbeat.start();
        firstPaint.arm();
        timer.restart();
        QTest::keyClick(search, Qt::Key_7);
        // keyClick returns once the key event has been handled, so this is the work done directly
        // inside it. The painted-grid figure below includes this time.
        const double keyMs = msSince(timer);
        waitFor([&] { return firstPaint.painted(); }, 30000);
        heartbeat.stop();
        print("search keystroke (filter pass)", works, keyMs, heartbeat.worstDelayMs());
        print("search keystroke to painted grid", works, msSince(timer), heartbeat.worstDelayMs());
        // Restores the full grid and waits for its cards, so the scroll covers all works and not
        // just the matches.
        search->clear();
        waitFor([&] { return !view.slicesPending(); }, 60000);
    }

    QScrollBar* bar = view.findChild<QScrollArea*>(QStringLiteral("libraryScroll"))->verticalScrollBar();
    heartbeat.start();
    timer.restart();
    int steps = 0;
    // setValue clamps to the maximum, so the loop ends exactly there: with a maximum of 1000 the
    // bar goes 400, 800, 1000 in three steps. The maximum is read again at each step in case the
    // range changes.
    while (bar->value() < bar->maximum()) {
        bar->setValue(bar->value() + 400);
        // repaint() paints at once, whereas update() could merge several steps into one paint.
        view.repaint();
        QCoreApplication::processEvents();
        ++steps;
    }
    heartbeat.stop();
    std::printf("%-34s %5d works  %9.1f ms   worst heartbeat delay %4lld ms  (%d steps of 400 px, %.2f ms each)\n",
        "scroll through the grid", works, msSince(timer), heartbeat.worstDelayMs(), steps,
        steps ? msSince(timer) / steps : 0.0);
    std::fflush(stdout);
    return run;
}

// The review page on a composed tutorial work of two hours whose SRT beside the video has 2,000
// cues: loadWork, then one position update.
bool measureReview(const QString& folder)
{
    const QString root = folder + QStringLiteral("/tutorials");
    services::tutorial::TutorialStore store(root);
    const std::optional<services::tutorial::Tutorial> tutorial = test::makeReviewTutorial(store);
    if (!tutorial)
        return false;
    const QString video = root + QLatin1Char('/') + tutorial->id + QStringLiteral("/build/final.mp4");
    QString error;
    if (!QDir().mkpath(QFileInfo(video).path()) || !test::makeReviewVideo(video, 2, &error))
        return false;
    constexpr qint64 kTwoHours = 2LL * 3600 * 1000;
    QList<std::tuple<qint64, qint64, QString>> cues;
    // One cue every 3.6 s, each 3 s long, fills the two hours: 2000 × 3600 ms = 7,200,000 ms. The
    // last runs from 7,196,400 to 7,199,400.
    for (int i = 0; i < 2000; ++i)
        cues.append({ i * 3600LL, i * 3600LL + 3000, QStringLiteral("第 %1 句：先点左下角的齿轮，打开设置。").arg(i + 1) });
    if (!test::writeFile(QFileInfo(video).path() + QStringLiteral("/final.srt"), test::srtText(cues)))
        return false;
    // The two-hour length is passed to the row directly, not read from the video file.
    const int workId = test::addWorkRow(video, QStringLiteral("tutorial"), kTwoHours, QStringLiteral("打开深色模式"));
    if (workId < 0)
        return false;

    ReviewView view;
    view.tutorialsRootFn = [root] { return root; };
    view.resize(1240, 860);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return false;
    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    QElapsedTimer timer;
    timer.start();
    if (!view.loadWork(workId, false))
        return false;
    // Taken before events are processed, so work the page has queued for later shows only in the
    // heartbeat delay.
    const double loadMs = msSince(timer);
    QCoreApplication::processEvents();
    heartbeat.stop();
    print("ReviewView::loadWork (2,000 cues)", 1, loadMs, heartbeat.worstDelayMs());
    if (view.cues().size() != 2000)
        std::fprintf(stderr, "bench_library: %d cues read, 2000 expected\n", int(view.cues().size()));

    heartbeat.start();
    timer.restart();
    // 3,601,234 ms falls inside the cue with index 1000, which spans 3,600,000 to 3,603,000.
    view.seekTo(kTwoHours / 2 + 1234);
    const double seekMs = msSince(timer);
    QCoreApplication::processEvents();
    heartbeat.stop();
    print("ReviewView position update", 1, seekMs, heartbeat.worstDelayMs());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Declared before the application so that it is destroyed after it; the X server outlives its
    // client.
    test::XvfbServer xvfb;
    QString error;
    if (!xvfb.start(&error)) {
        std::fprintf(stderr, "bench_library: %s\n", qPrintable(error));
        return 1;
    }
    // QApplication picks its platform plugin while being constructed, so this must come first.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    test::TestEnv env;
    if (!env.isValid()) {
        std::fprintf(stderr, "bench_library: no temporary folder\n");
        return 1;
    }
    Singleton<ConfigManager>::instance().load(env.root() + QStringLiteral("/config.ini"));
    applyAppTheme(app, QLocale());
    FirstCardPaint firstPaint;
    app.installEventFilter(&firstPaint);

    Run atThousand;
    QList<int> sizes { 1000, 5000 };
    // toInt() gives 0 for text that isn't a number, so such an argument leaves both default sizes
    // in place.
    if (argc > 1 && QByteArray(argv[1]).toInt() > 0)
        sizes = { QByteArray(argv[1]).toInt() };
    for (const int works : sizes) {
        // Each size has its own folder and database, so the works of one run don't add to the
        // next.
        const QString folder = env.root() + QStringLiteral("/library-%1").arg(works);
        if (!QDir().mkpath(folder) || !openDatabase(folder + QStringLiteral("/orvanta.db"))
            || !test::seedRecordingsWithThumbnails(folder + QStringLiteral("/thumbnails"), works, &error)) {
            std::fprintf(stderr, "bench_library: cannot seed %d works: %s\n", works, qPrintable(error));
            return 1;
        }
        const Run run = measure(works, folder + QStringLiteral("/tutorials"), firstPaint);
        if (works == 1000)
            atThousand = run;
    }
    const QString reviewFolder = env.root() + QStringLiteral("/review");
    if (!QDir().mkpath(reviewFolder) || !openDatabase(reviewFolder + QStringLiteral("/orvanta.db"))
        || !measureReview(reviewFolder)) {
        std::fprintf(stderr, "bench_library: the review page could not be measured\n");
        return 1;
    }
    // Prints 0.000 when 1,000 works were not among the sizes. Otherwise a listing of 20 ms and a
    // first paint after 100 ms would give 0.200; a higher value means the page adds less on top of
    // the listing.
    std::printf("ratio: %.3f\n", atThousand.firstPaintMs > 0 ? atThousand.loadWorksMs / atThousand.firstPaintMs : 0.0);
    return 0;
}
