// The recording detail page's cut and summary tabs for page-shots: the "AI 剪辑" card, the card
// while a plan runs, the tab with the review panel, the boundary dialog and the re-analysis
// question over it, and the summary tab with a summary, chapters and eight keyframe cards. The
// page reads "orvanta.db" of the data folder, seeded here once, with a 10 s video made by the
// ffmpeg program. The running plan reads a named pipe that nothing writes to until the shot is
// done, so it stays running for both pictures.
#include "PageShots.h"

#include "core/Singleton.h"
#include "database/Chapter.h"
#include "database/CutDecision.h"
#include "database/DatabaseManager.h"
#include "database/MigrationRunner.h"
#include "database/Recording.h"
#include "database/Subtitle.h"
#include "ui/cut/CutReviewPanel.h"
#include "ui/library/RecordingDetailView.h"

#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta::pageshots::detailtabshots {
namespace {

    const QSize kPageSize(1240, 860);
    constexpr qint64 kDurationMs = 10000;

    struct Seeded {
        int bare = 0; // no plan, a video
        int piped = 0; // no plan, its "video" a named pipe
        int planned = 0; // a plan, subtitles, a summary, chapters
        QString pipe;
    };

    QString makeVideo(const QString& dataDir)
    {
        const QString path = dataDir + QStringLiteral("/recordings/安装演示.mp4");
        QDir().mkpath(QFileInfo(path).path());
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
            { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                QStringLiteral("-i"), QStringLiteral("testsrc2=size=640x360:rate=25:duration=10"), QStringLiteral("-f"),
                QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=10"), QStringLiteral("-c:v"),
                QStringLiteral("libx264"), QStringLiteral("-g"), QStringLiteral("25"), QStringLiteral("-pix_fmt"),
                QStringLiteral("yuv420p"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest"), path });
        ffmpeg.waitForFinished(60000);
        return path;
    }

    int store(const QString& title, const QString& path)
    {
        database::Recording r;
        r.filePath = path;
        r.fileName = QFileInfo(path).fileName();
        r.fileSize = QFileInfo(path).size();
        r.durationMs = kDurationMs;
        r.title = title;
        r.captureMode = QStringLiteral("monitor");
        r.audioSource = QStringLiteral("mic");
        return r.store() ? r.id : 0;
    }

    QList<database::CutDecision::Item> plan()
    {
        const QList<database::CutDecision::Item> cuts {
            { 0, QStringLiteral("cut"), 800, 1400, QStringLiteral("filler:嗯"), 0.9, true },
            { 0, QStringLiteral("cut"), 2200, 2700, QStringLiteral("ng:重来"), 1.0, true },
            { 0, QStringLiteral("cut"), 3100, 4900, QStringLiteral("silence"), 0.97, true },
            { 0, QStringLiteral("cut"), 5600, 6000, QStringLiteral("stutter:我我"), 0.8, false },
            { 0, QStringLiteral("cut"), 6900, 7300, QString(), 1.0, true },
            { 0, QStringLiteral("cut"), 8200, 8800, QStringLiteral("pause"), 0.95, true },
        };
        QList<database::CutDecision::Item> items;
        qint64 at = 0;
        for (const database::CutDecision::Item& cut : cuts) {
            items.append({ 0, QStringLiteral("keep"), at, cut.startMs, at == 0 ? QStringLiteral("开场") : QStringLiteral("正文"), 1.0, true });
            items.append(cut);
            at = cut.endMs;
        }
        items.append({ 0, QStringLiteral("keep"), at, kDurationMs, QStringLiteral("正文"), 1.0, true });
        for (int i = 0; i < items.size(); ++i)
            items[i].seq = i;
        return items;
    }

    const Seeded& seeded(const QString& dataDir)
    {
        static Seeded s;
        if (s.bare > 0)
            return s;
        auto& manager = Singleton<database::DatabaseManager>::instance();
        if (!manager.isInitialized()
            && (!manager.initialize(dataDir + QStringLiteral("/orvanta.db")) || !database::MigrationRunner::run(manager.diskDatabase())))
            return s;
        const QString video = makeVideo(dataDir);
        s.bare = store(QStringLiteral("周会录屏 · 未剪辑"), video);
        s.pipe = dataDir + QStringLiteral("/recordings/录制中.mp4");
        ::mkfifo(QFile::encodeName(s.pipe).constData(), 0600);
        s.piped = store(QStringLiteral("周会录屏 · 分析中"), s.pipe);
        // A recording's file is its own (the column is unique, and the cut review panel's
        // states store a "Git 安装教程.mp4" of their own): the planned one gets a copy in a
        // folder of these states.
        const QString copy = dataDir + QStringLiteral("/recordings/detail-tabs/Git 安装教程.mp4");
        QDir().mkpath(QFileInfo(copy).path());
        QFile::copy(video, copy);
        s.planned = store(QStringLiteral("Git 安装教程"), copy);
        QList<database::Subtitle::Item> lines;
        const QStringList said { QStringLiteral("大家好，今天讲 Git 的安装"), QStringLiteral("嗯，先从官方安装包开始"),
            QStringLiteral("刚才说错了，重来"), QStringLiteral("打开浏览器搜索 git download"), QStringLiteral("下载完成以后双击运行"),
            QStringLiteral("我我们用包管理器安装"), QStringLiteral("最后用 git --version 检查") };
        for (int i = 0; i < said.size(); ++i)
            lines.append({ i * 1400LL, i * 1400LL + 1200, said[i], {} });
        database::Subtitle::replaceForRecording(s.planned, lines, QStringLiteral("mock"));
        database::CutDecision::replaceForRecording(s.planned, plan());
        database::Chapter::replaceForRecording(s.planned,
            { { 0, 3000, QStringLiteral("开场与准备") }, { 3000, 7000, QStringLiteral("官方安装包") },
                { 7000, kDurationMs, QStringLiteral("包管理器与检查") } },
            QStringLiteral("local"));
        database::Recording::updateSummary(s.planned,
            QStringLiteral("本节演示在 Windows 上安装 Git 的三种方式：官方安装包、包管理器和从源码编译。\n"
                           "重点讲了安装向导里的默认选项，以及如何用 git --version 确认安装成功。"),
            QStringLiteral("medium"));
        return s;
    }

    // The page on the recording, or nothing (the state fails) when it could not be loaded.
    RecordingDetailView* page(int id, RecordingDetailView::Tab tab)
    {
        auto* view = new RecordingDetailView;
        // No message box may wait for a person here.
        view->showWarning = [](const QString&, const QString&) {};
        view->showInformation = [](const QString&, const QString&) {};
        view->resize(kPageSize);
        if (!view->loadRecording(id, false)) {
            delete view;
            return nullptr;
        }
        view->setCurrentTab(tab);
        return view;
    }

    CutReviewPanel* panelOf(QWidget* built)
    {
        return built->findChild<CutReviewPanel*>(QStringLiteral("recordingDetailCutReview"));
    }

    // Lets the plan reading the pipe end: a writer that closes at once gives it end of file.
    void releasePipe(const QString& pipe)
    {
        for (int attempt = 0; attempt < 50; ++attempt) {
            const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
                return;
            }
            QThread::msleep(20); // no event loop here: the page is being deleted
        }
    }

    // Runs the event loop a moment, for work the page finishes on other threads.
    void spinEvents()
    {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }

    // Waits, within a bound, until the page has put the cut panel in place of the card and the
    // panel shows the plan: on screen, its decisions listed and the first row's widget placed
    // (rows get their widgets once the list is laid out). The panel, or nothing.
    CutReviewPanel* waitForPanel(QWidget* built)
    {
        const auto filled = [built] {
            CutReviewPanel* panel = panelOf(built);
            if (!panel || !panel->isVisible())
                return false;
            auto* list = panel->findChild<QListWidget*>(QStringLiteral("cutEditorDecisionList"));
            return list && list->isVisible() && list->count() > 0 && list->itemWidget(list->item(0));
        };
        QElapsedTimer timer;
        timer.start();
        while (!filled() && timer.elapsed() < 30000)
            spinEvents();
        return filled() ? panelOf(built) : nullptr;
    }

    // Waits, within a bound, until every keyframe card has its frame (or failed).
    void waitForCards(QWidget* built)
    {
        auto* cards = built->findChild<QListWidget*>(QStringLiteral("recordingDetailKeyframesList"));
        QElapsedTimer timer;
        timer.start();
        while (cards && timer.elapsed() < 30000) {
            bool pending = false;
            for (int i = 0; i < cards->count(); ++i)
                pending = pending || cards->item(i)->data(Qt::UserRole + 1).toInt() == 0;
            if (!pending)
                return;
            spinEvents();
        }
    }

    const bool registered
        = PageShots::add(QStringLiteral("cuttab"), QStringLiteral("card"),
              [](const QString& d) { return page(seeded(d).bare, RecordingDetailView::Tab::Cut); })
        && PageShots::add(
            QStringLiteral("cuttab"), QStringLiteral("generating"),
            [](const QString& d) {
                RecordingDetailView* view = page(seeded(d).piped, RecordingDetailView::Tab::Cut);
                const QString pipe = seeded(d).pipe;
                if (view) {
                    QObject::connect(view, &QObject::destroyed, [pipe] { releasePipe(pipe); });
                    view->setProperty(kPoolRunsOnProperty, true);
                }
                return view;
            },
            [](QWidget* built) {
                if (auto* button = built->findChild<QPushButton*>(QStringLiteral("recordingDetailAiCutButton")))
                    button->click();
            })
        && PageShots::add(
            QStringLiteral("cuttab"), QStringLiteral("panel"),
            [](const QString& d) { return page(seeded(d).planned, RecordingDetailView::Tab::Cut); },
            [](QWidget* built) { waitForPanel(built); })
        && PageShots::add(
            QStringLiteral("cuttab"), QStringLiteral("boundary"),
            [](const QString& d) { return page(seeded(d).planned, RecordingDetailView::Tab::Cut); },
            [](QWidget* built) {
                CutReviewPanel* panel = waitForPanel(built);
                if (!panel)
                    return;
                panel->findChild<QListWidget*>(QStringLiteral("cutEditorDecisionList"))->setCurrentRow(2);
                if (QDialog* dialog = panel->createBoundaryDialog(2))
                    dialog->show();
            })
        && PageShots::add(
            QStringLiteral("cuttab"), QStringLiteral("reanalyze"),
            [](const QString& d) { return page(seeded(d).planned, RecordingDetailView::Tab::Cut); },
            [](QWidget* built) {
                if (CutReviewPanel* panel = waitForPanel(built))
                    panel->createReanalyzeQuestion()->show();
            })
        && PageShots::add(
            QStringLiteral("summarytab"), QStringLiteral("full"),
            [](const QString& d) { return page(seeded(d).planned, RecordingDetailView::Tab::Summary); },
            [](QWidget* built) { waitForCards(built); });

} // namespace
} // namespace orvanta::pageshots::detailtabshots
