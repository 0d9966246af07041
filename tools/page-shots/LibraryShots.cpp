// The works library's states for page-shots: the grid empty, with three works, a search without
// a match, a filter tab and the trash toast; the trash page empty and with two rows. Each state
// has a database of its own in the seeded data folder, so the states never see each other's rows.
#include "PageShots.h"
#include "SeededData.h"

#include "core/Singleton.h"
#include "database/Chapter.h"
#include "database/DatabaseManager.h"
#include "database/MigrationRunner.h"
#include "database/Recording.h"
#include "database/RecordingMark.h"
#include "library/WorksCatalog.h"
#include "tutorial/TutorialStore.h"
#include "ui/library/LibraryView.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>

namespace orvanta::pageshots::libraryshots {
namespace {

    const QSize kPageSize(1240, 860);

    struct SeededWork {
        const char* title;
        QColor colour;
        qint64 durationMs;
    };

    QString shotsRoot(const QString& dataDir)
    {
        return dataDir + QStringLiteral("/library-shots");
    }

    QString tutorialsRoot(const QString& dataDir)
    {
        return shotsRoot(dataDir) + QStringLiteral("/recordings/tutorials");
    }

    // A tutorial video of four voiced steps whose steps 2 and 4 need a retake, a recording with two
    // marks and an imported video without any.
    QList<int> seedThreeWorks(const QString& dataDir)
    {
        const QString root = tutorialsRoot(dataDir);
        services::tutorial::TutorialStore store(root);
        services::tutorial::CreateParams params;
        params.title = QStringLiteral("Alpha demo");
        for (const char* title : { "打开设置", "找到外观", "切换深色模式", "确认效果" })
            params.steps.append({ QString::fromUtf8(title), QStringLiteral("……"), {}, {}, {} });
        std::optional<services::tutorial::Tutorial> tutorial = store.create(params);
        if (!tutorial)
            return {};
        for (int i = 0; i < tutorial->steps.size(); ++i)
            tutorial->steps[i].voice = services::tutorial::StepVoice { QStringLiteral("voice/s.wav"), 20750, 20, "h", "now" };
        tutorial->steps[1].status = services::tutorial::StepStatus::NeedsRetake;
        tutorial->steps[3].status = services::tutorial::StepStatus::NeedsRetake;
        store.save(*tutorial);

        const QString recordings = shotsRoot(dataDir) + QStringLiteral("/recordings");
        const int alpha = seedLibraryWork(shotsRoot(dataDir), root + QStringLiteral("/%1/build/final.mp4").arg(tutorial->id),
            QStringLiteral("Alpha demo"), QColor(0x2E, 0x9E, 0x5B), 83000, QStringLiteral("tutorial"));
        const int beta = seedLibraryWork(shotsRoot(dataDir), recordings + QStringLiteral("/Orvanta_beta.mp4"),
            QStringLiteral("Beta"), QColor(0x7B, 0x4F, 0xC9), 1834000, QStringLiteral("fullscreen"));
        database::RecordingMark::insertBatch(beta, QList<qint64> { 12000, 64000 });
        const int gamma = seedLibraryWork(shotsRoot(dataDir), recordings + QStringLiteral("/Gamma clip.mp4"),
            QStringLiteral("Gamma clip：一个很长很长的标题，用来看卡片怎样把放不下的部分收成省略号"),
            QColor(0x2B, 0x6C, 0xB0), 3725000, QStringLiteral("region"), QStringLiteral("imported"));
        return { alpha, beta, gamma };
    }

    // The page reads the catalog on a worker thread: waits for the works and their cards.
    void waitForWorks(LibraryView* view)
    {
        QElapsedTimer clock;
        clock.start();
        while (view->slicesPending() && clock.elapsed() < 10000) {
            QEventLoop loop;
            QTimer::singleShot(10, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }

    LibraryView* page(const QString& dataDir)
    {
        auto* view = new LibraryView;
        view->resize(kPageSize);
        const QString root = tutorialsRoot(dataDir);
        view->tutorialsRootFn = [root] { return root; };
        return view;
    }

    // A page on a fresh database of its own, seeded with the three works when `seeded`.
    LibraryView* seededPage(const QString& dataDir, const QString& state, bool seeded, QList<int>* ids = nullptr)
    {
        if (!openStateDatabase(shotsRoot(dataDir), state))
            return nullptr;
        const QList<int> made = seeded ? seedThreeWorks(dataDir) : QList<int>();
        if (ids)
            *ids = made;
        LibraryView* view = page(dataDir);
        view->reload();
        waitForWorks(view);
        return view;
    }

    const bool registered = [] {
        PageShots::add(QStringLiteral("library"), QStringLiteral("empty"),
            [](const QString& dataDir) -> QWidget* { return seededPage(dataDir, QStringLiteral("empty"), false); });
        PageShots::add(QStringLiteral("library"), QStringLiteral("three-works"),
            [](const QString& dataDir) -> QWidget* { return seededPage(dataDir, QStringLiteral("three-works"), true); });
        PageShots::add(QStringLiteral("library"), QStringLiteral("search-no-match"), [](const QString& dataDir) -> QWidget* {
            LibraryView* view = seededPage(dataDir, QStringLiteral("search-no-match"), true);
            if (view)
                view->setSearchText(QStringLiteral("zzz"));
            return view;
        });
        PageShots::add(QStringLiteral("library"), QStringLiteral("filter-tab"), [](const QString& dataDir) -> QWidget* {
            LibraryView* view = seededPage(dataDir, QStringLiteral("filter-tab"), true);
            if (view)
                view->setFilter(services::library::WorkFilter::Recordings);
            return view;
        });
        // The toast needs the page's own size, so the work goes to the trash once it is shown.
        PageShots::add(
            QStringLiteral("library"), QStringLiteral("toast"),
            [](const QString& dataDir) -> QWidget* { return seededPage(dataDir, QStringLiteral("toast"), true); },
            [](QWidget* built) {
                auto* view = static_cast<LibraryView*>(built);
                const QList<int> ids = view->visibleWorkIds();
                if (!ids.isEmpty())
                    view->moveToTrash(ids.last());
                waitForWorks(view);
            });
        PageShots::add(QStringLiteral("trash"), QStringLiteral("empty"), [](const QString& dataDir) -> QWidget* {
            LibraryView* view = seededPage(dataDir, QStringLiteral("trash-empty"), true);
            if (view)
                view->showTrash(true);
            return view;
        });
        PageShots::add(QStringLiteral("trash"), QStringLiteral("two-rows"), [](const QString& dataDir) -> QWidget* {
            QList<int> ids;
            LibraryView* view = seededPage(dataDir, QStringLiteral("trash-two-rows"), true, &ids);
            if (!view)
                return nullptr;
            for (const int id : ids.mid(1))
                services::library::trashWork(id);
            view->reload();
            waitForWorks(view);
            view->showTrash(true);
            return view;
        });
        return true;
    }();

} // namespace
} // namespace orvanta::pageshots::libraryshots
