// The recording detail page's states for page-shots: an untitled recording without marks or
// thumbnail, one with three marks of each kind, tags and notes, the title editor open, the
// player playing, and a paused frame in the full-screen window (that window is the picture).
// The page reads "orvanta.db" of the data folder, seeded here once through the entity types,
// with a short video made by the ffmpeg program. A message box of the page fails the state.
#include "PageShots.h"
#include "SeededData.h"

#include "core/Singleton.h"
#include "database/DatabaseManager.h"
#include "database/MigrationRunner.h"
#include "database/Recording.h"
#include "database/RecordingMark.h"
#include "database/Subtitle.h"
#include "ui/library/RecordingDetailView.h"
#include "ui/library/VideoFrameView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMediaPlayer>
#include <QProcess>
#include <QPushButton>
#include <QSqlQuery>
#include <QWindow>

namespace orvanta::pageshots::detailshots {
namespace {

    const QString kDetail = QStringLiteral("detail");
    const QSize kPageSize(1240, 860);

    struct Seeded {
        int untitled = 0;
        int marked = 0;
    };

    // A 6 s video with sound, so that the player has something to show.
    QString makeVideo(const QString& dataDir)
    {
        const QString path = dataDir + QStringLiteral("/recordings/产品演示 2025-01-02.mp4");
        QDir().mkpath(QFileInfo(path).path());
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
            { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                QStringLiteral("-i"), QStringLiteral("testsrc2=size=640x360:rate=25:duration=6"), QStringLiteral("-f"),
                QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=6"), QStringLiteral("-c:v"),
                QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:a"),
                QStringLiteral("aac"), QStringLiteral("-shortest"), path });
        ffmpeg.waitForFinished(60000);
        return path;
    }

    int store(database::Recording r, const QString& createdAt)
    {
        if (!r.store())
            return 0;
        QSqlQuery query(Singleton<database::DatabaseManager>::instance().diskDatabase());
        query.prepare(QStringLiteral("UPDATE recordings SET created_at = ? WHERE id = ?"));
        query.addBindValue(createdAt);
        query.addBindValue(r.id);
        query.exec();
        return r.id;
    }

    const Seeded& seeded(const QString& dataDir)
    {
        static Seeded s;
        if (s.untitled > 0)
            return s;
        auto& manager = Singleton<database::DatabaseManager>::instance();
        if (!manager.initialize(dataDir + QStringLiteral("/orvanta.db")) || !database::MigrationRunner::run(manager.diskDatabase()))
            return s;

        database::Recording plain;
        plain.filePath = dataDir + QStringLiteral("/recordings/rec.mp4");
        plain.fileName = QStringLiteral("rec.mp4");
        plain.fileSize = 1024;
        plain.durationMs = 10000;
        plain.hasCameraPip = true;
        s.untitled = store(plain, QStringLiteral("2025-01-02 03:04:05"));

        database::Recording demo;
        demo.filePath = makeVideo(dataDir);
        demo.fileName = QFileInfo(demo.filePath).fileName();
        demo.fileSize = QFileInfo(demo.filePath).size();
        demo.durationMs = 6000;
        demo.thumbnailPath = seededThumbnail(dataDir, 12);
        demo.captureMode = QStringLiteral("window");
        demo.audioSource = QStringLiteral("both");
        demo.hasKeystroke = true;
        demo.title = QStringLiteral("产品评审 · 新建项目流程");
        demo.tags = QStringLiteral("产品,评审,v2");
        demo.notes = QStringLiteral("第二段口误要剪掉；结尾补一句总结。");
        s.marked = store(demo, QStringLiteral("2025-03-04 09:30:12"));
        using K = database::RecordingMark::Kind;
        database::RecordingMark::insertBatch(s.marked,
            { { 600, K::Chapter, QStringLiteral("开场") }, { 1800, K::Cut, QStringLiteral("口误") }, { 2600, K::Highlight, {} },
                { 3300, K::Chapter, QStringLiteral("新建项目") }, { 3900, K::Highlight, QStringLiteral("一键生成模板，这一段可以做成封面") },
                { 4300, K::Cut, {} }, { 4800, K::Chapter, QStringLiteral("收尾") }, { 5200, K::Cut, QStringLiteral("重说") },
                { 5600, K::Highlight, QStringLiteral("总结") } });
        QList<database::Subtitle::Item> lines;
        for (int i = 0; i < 5; ++i)
            lines.append({ i * 1200LL, i * 1200LL + 1000, QStringLiteral("第 %1 句").arg(i + 1), {} });
        database::Subtitle::insertBatch(s.marked, lines, QStringLiteral("mock"));
        return s;
    }

    RecordingDetailView* page(int id, bool autoplay)
    {
        auto* view = new RecordingDetailView;
        // A box would wait for a person: what the page has to say fails the state instead.
        view->showWarning = [](const QString& title, const QString& text) {
            reportFailure(QStringLiteral("the page warned \"%1\": %2").arg(title, text));
        };
        view->showInformation = [](const QString& title, const QString& text) {
            reportFailure(QStringLiteral("the page informed \"%1\": %2").arg(title, text));
        };
        view->askQuestion = [](const QString& title, const QString&) {
            reportFailure(QStringLiteral("the page asked \"%1\"").arg(title));
            return false;
        };
        view->resize(kPageSize);
        view->loadRecording(id, autoplay);
        return view;
    }

    // How long the page's player gets to reach a state.
    constexpr int kWaitMs = 10000;

    // Waits, within a bound, until the page's player plays past `ms`.
    void waitForPlayback(QWidget* built, qint64 ms)
    {
        waitUntil([built, ms] {
            auto* player = built->findChild<QMediaPlayer*>();
            return player && player->playbackState() == QMediaPlayer::PlayingState && player->position() > ms;
        }, kWaitMs);
    }

    VideoFrameView* videoOf(QWidget* built)
    {
        return built->findChild<VideoFrameView*>(QStringLiteral("recordingDetailVideoWidget"));
    }

    // The frame at `ms` paused on the page's video surface.
    void pauseAt(QWidget* built, qint64 ms)
    {
        static_cast<RecordingDetailView*>(built)->previewSeekTo(ms);
        const bool shown = waitUntil([built, ms] {
            auto* player = built->findChild<QMediaPlayer*>();
            VideoFrameView* video = videoOf(built);
            return player && player->playbackState() == QMediaPlayer::PausedState && player->position() == ms && video
                && video->isVisible() && !video->picture().isNull();
        }, kWaitMs);
        if (!shown)
            reportFailure(QStringLiteral("no frame at %1 ms on the page").arg(ms));
    }

    // The page's video in its full-screen window, entered in the first theme and kept through
    // the switch; the window is what the state shows.
    QWidget* enterFullScreen(QWidget* built)
    {
        auto* host = built->findChild<QWidget*>(QStringLiteral("recordingDetailFullScreenHost"));
        if (!host || !host->isVisible()) {
            if (auto* button = built->findChild<QPushButton*>(QStringLiteral("recordingDetailFullScreenButton")))
                button->click();
            host = built->findChild<QWidget*>(QStringLiteral("recordingDetailFullScreenHost"));
        }
        const bool shown = host && waitUntil([host, built] {
            VideoFrameView* video = videoOf(built);
            return host->windowHandle() && host->windowHandle()->isExposed() && video && video->window() == host
                && video->isVisible() && !video->picture().isNull();
        }, kWaitMs);
        if (!shown) {
            reportFailure(QStringLiteral("the full-screen window never showed the video"));
            return nullptr;
        }
        // The video alone: the window shows no text of the program's.
        host->setProperty(kNoTextProperty, true);
        return host;
    }

    const bool registered
        = PageShots::add(kDetail, QStringLiteral("untitled"), [](const QString& d) { return page(seeded(d).untitled, false); })
        && PageShots::add(kDetail, QStringLiteral("marked"), [](const QString& d) { return page(seeded(d).marked, false); })
        && PageShots::add(
            kDetail, QStringLiteral("title-editing"), [](const QString& d) { return page(seeded(d).marked, false); },
            [](QWidget* built) {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
                QApplication::sendEvent(built, &press);
            })
        && PageShots::add(
            kDetail, QStringLiteral("playing"), [](const QString& d) { return page(seeded(d).marked, true); },
            [](QWidget* built) { waitForPlayback(built, 1500); })
        && PageShots::add(
            kDetail, QStringLiteral("notice"), [](const QString& d) { return page(seeded(d).marked, false); },
            [](QWidget* built) {
                // Over the paused video: the notice lies above the surface's own window.
                pauseAt(built, 2000);
                static_cast<RecordingDetailView*>(built)->notice()->showNotice(PageNotice::Kind::Warning,
                    RecordingDetailView::tr("内容理解失败"), QStringLiteral("云端模型没有回应，请稍后再试。"));
            })
        && PageShots::add(
            kDetail, QStringLiteral("fullscreen"), [](const QString& d) { return page(seeded(d).marked, false); },
            [](QWidget* built) { pauseAt(built, 2000); }, enterFullScreen);

} // namespace
} // namespace orvanta::pageshots::detailshots
