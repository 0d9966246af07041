// The review page's states for page-shots: a recording with chapters and subtitles, a tutorial
// video with a retake mark and its instruction, a work whose video file is gone, and one whose
// file went while its page stood (play then shows why on the stage). The works
// live in a database and a recordings folder of their own inside the data folder; the page reads
// them only while it is built, and the database the other pages use is put back afterwards.
#include "PageShots.h"

#include "compose/tools/ReviewNotes.h"
#include "core/Singleton.h"
#include "database/Chapter.h"
#include "database/DatabaseManager.h"
#include "database/MigrationRunner.h"
#include "database/Recording.h"
#include "tutorial/TutorialStore.h"
#include "ui/library/ReviewView.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>

namespace orvanta::pageshots::reviewshots
{
namespace
{

using services::tutorial::TutorialStore;

const QSize kPageSize(1240, 860);

// The ids stay -1 until their work is stored. A non-empty `root` says that seeding was attempted,
// not that it succeeded.
struct Works {
    QString root; // the recordings folder
    int chapters = -1;
    int tutorial = -1;
    int missing = -1;
};

QString folder(const QString& dataDir)
{
    return dataDir + QStringLiteral("/review-shots");
}

// Points the process-wide database at the review works for the life of the object.
class ReviewDatabase
{
public:
    // The old path is read before shutdown, while the manager still has that database open.
    // Opening can fail, so callers check ok() before they use the database.
    explicit ReviewDatabase(const QString& dataDir)
    {
        auto& manager = Singleton<database::DatabaseManager>::instance();
        m_previous = manager.isInitialized() ? manager.databasePath() : QString();
        manager.shutdown();
        m_ok = manager.initialize(folder(dataDir) + QStringLiteral("/orvanta.db"))
            && database::MigrationRunner::run(manager.diskDatabase());
    }
    // Runs after a failed opening too, so the earlier database comes back in either case. If none
    // was open before, the manager is left shut down.
    ~ReviewDatabase()
    {
        auto& manager = Singleton<database::DatabaseManager>::instance();
        manager.shutdown();
        if (!m_previous.isEmpty())
            manager.initialize(m_previous);
    }
    bool ok() const { return m_ok; }

private:
    QString m_previous;
    bool m_ok = false;
};

// A screen of an application as a poster frame shows it, tinted per position.
QImage screenPicture(qint64 ms)
{
    QImage image(960, 540, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient wallpaper(0, 0, 960, 540);
    // One step per second, starting over each minute: 6000 ms gives 6, so the first green is 0x52
    // and the last blue 0xB3. The largest step, 59, keeps both channels within 0 to 255.
    const int shift = int(ms / 1000 % 60);
    wallpaper.setColorAt(0, QColor(0x2B, 0x4C + shift, 0x7E));
    wallpaper.setColorAt(1, QColor(0x56, 0x7E, 0xB9 - shift));
    painter.fillRect(image.rect(), wallpaper);
    painter.fillRect(QRect(90, 70, 620, 380), QColor(0xFA, 0xFA, 0xFA));
    painter.fillRect(QRect(90, 70, 620, 30), QColor(0xE4, 0xE7, 0xEB));
    painter.fillRect(QRect(110, 120, 160, 310), QColor(0xEE, 0xF0, 0xF2));
    for (int i = 0; i < 6; ++i)
        painter.fillRect(QRect(300, 130 + i * 36, 360 - i * 30, 14), QColor(0xC4, 0xC9, 0xD0));
    painter.fillRect(QRect(520, 260, 380, 230), QColor(0x26, 0x2A, 0x31));
    return image;
}

// Replaces what the file held; a short write counts as a failure. It makes no folders, so the
// parent must exist.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Callers hold an open ReviewDatabase, so that the row lands among the review works. Returns -1
// when the row cannot be stored.
int addRow(const QString& path, const QString& mode, qint64 durationMs, const QString& title)
{
    database::Recording row;
    row.filePath = path;
    row.fileName = QFileInfo(path).fileName();
    row.captureMode = mode;
    row.durationMs = durationMs;
    // A fixed 48 MiB for the page to show; the files written here are far smaller, and the missing
    // work has none.
    row.fileSize = 48 * 1024 * 1024;
    row.title = title;
    return row.store() ? row.id : -1;
}

int seedRecording(const QString& root)
{
    const QString video = root + QStringLiteral("/周会录屏 2026-03-04.mp4");
    const QByteArray srt = QStringLiteral("1\n00:00:01,000 --> 00:00:04,000\n大家好，今天先过一下上周的进度。\n\n"
                                          "2\n00:00:05,000 --> 00:00:09,500\n设计稿已经定了，开发这周开始。\n\n"
                                          "3\n00:02:10,000 --> 00:02:14,000\n接下来说说发布时间。\n\n"
                                          "4\n00:04:30,000 --> 00:04:36,000\n最后是大家的问题，有问题直接说。\n\n")
                               .toUtf8();
    // The video is 4096 zero bytes: it exists, but has no picture to decode. The posters are drawn
    // by screenPicture instead.
    if (!writeBytes(video, QByteArray(4096, '\0'))
        || !writeBytes(root + QStringLiteral("/周会录屏 2026-03-04.srt"), srt))
        return -1;
    const int id = addRow(video, QStringLiteral("fullscreen"), 372000, QStringLiteral("周会录屏 · 产品评审"));
    // Each chapter starts where the one before ends, and the last ends at the row's duration,
    // 372000 ms. The cues fit them: the third, at 130000 ms, falls in the second chapter, and the
    // fourth, at 270000 ms, in the last. Change these times together.
    database::Chapter::replaceForRecording(id,
        { { 0, 125000, QStringLiteral("上周进度") }, { 125000, 262000, QStringLiteral("发布时间") },
            { 262000, 372000, QStringLiteral("问题与讨论") } },
        QStringLiteral("rules"));
    return id;
}

int seedTutorial(const QString& root)
{
    const TutorialStore store(root + QStringLiteral("/tutorials"));
    services::tutorial::CreateParams params;
    params.title = QStringLiteral("在设置里打开深色模式");
    params.steps = { { QStringLiteral("打开设置"), QStringLiteral("先点左下角的齿轮，打开设置。"),
                         QStringLiteral("点左下角齿轮"), {}, {} },
        { QStringLiteral("找到外观"), QStringLiteral("在左侧列表里找到“外观”。"), {}, {}, {} },
        { QStringLiteral("切换深色模式"), QStringLiteral("把主题从浅色切到深色，界面马上就变了。"), {}, {}, {} } };
    std::optional<services::tutorial::Tutorial> t = store.create(params);
    if (!t)
        return -1;
    // One entry per step of `params`; the loop below indexes both lists up to 3, so a step added
    // or removed there needs the same change here.
    const qint64 voices[] = { 4200, 3100, 5600 };
    for (int i = 0; i < 3; ++i) {
        services::tutorial::TutorialStep& step = t->steps[i];
        step.voice = services::tutorial::StepVoice { QStringLiteral("voice/%1.wav").arg(step.id), voices[i], 12,
            QStringLiteral("h"), QStringLiteral("now") };
        step.status = services::tutorial::StepStatus::Voiced;
    }
    // markStepForRetake below gets the store and the id, not `t`, so what was set on `t` has to be
    // saved before it runs.
    if (!store.save(*t))
        return -1;
    // writeBytes makes no folders, so this relies on the store having made "build" in the
    // tutorial's folder.
    const QString video = store.dirFor(t->id) + QStringLiteral("/build/final.mp4");
    if (!writeBytes(video, QByteArray(4096, '\0')))
        return -1;
    const int id = addRow(video, QStringLiteral("tutorial"), 15000, t->title);
    database::Chapter::replaceForRecording(id,
        { { 0, 4500, QStringLiteral("打开设置") }, { 4500, 8000, QStringLiteral("找到外观") },
            { 8000, 15000, QStringLiteral("切换深色模式") } },
        QStringLiteral("tutorial"));
    // A failed mark gives -1 although the row is already stored, so the state is not shown without
    // its retake mark.
    if (!services::compose::markStepForRetake(
            store, t->id, id, QStringLiteral("s1"), services::compose::ReviewReason::Say, QStringLiteral("语速太快")))
        return -1;
    return id;
}

// The works, seeded once into the review folder of the data folder.
const Works& works(const QString& dataDir)
{
    // Lives as long as the process, so the data folder of the first call decides where the works
    // are.
    static Works seeded;
    if (!seeded.root.isEmpty())
        return seeded;
    // Set before anything can fail: a later call then returns at once with the ids still -1 and
    // does not store rows a second time.
    seeded.root = folder(dataDir) + QStringLiteral("/recordings");
    // This also makes the parent folder, where ReviewDatabase puts its file, so it comes before
    // the database is opened.
    if (!QDir().mkpath(seeded.root))
        return seeded;
    const ReviewDatabase db(dataDir);
    if (!db.ok())
        return seeded;
    seeded.chapters = seedRecording(seeded.root);
    seeded.tutorial = seedTutorial(seeded.root);
    // Only the row is stored and no file is written, which is what makes this work the missing
    // one.
    seeded.missing = addRow(seeded.root + QStringLiteral("/已删除的录屏.mp4"), QStringLiteral("region"), 95000,
        QStringLiteral("已删除的录屏"));
    return seeded;
}

QWidget* pageFor(const QString& dataDir, int workId, qint64 positionMs)
{
    // Seeding opens and closes its own ReviewDatabase, so it is finished before the one below is
    // opened.
    const Works& w = works(dataDir);
    const QString posters = folder(dataDir) + QStringLiteral("/posters");
    QDir().mkpath(posters);
    auto* view = new ReviewView;
    view->resize(kPageSize);
    view->tutorialsRootFn = [root = w.root] { return root + QStringLiteral("/tutorials"); };
    // Set before loadWork, so that posters asked for during loading are answered. The answer comes
    // within the call itself; when the picture cannot be saved, there is none.
    view->posterRequester = [view, posters](int id, const QString&, qint64 ms) {
        const QString path = QStringLiteral("%1/%2_%3.jpg").arg(posters).arg(id).arg(ms);
        if (screenPicture(ms).save(path))
            view->onPosterFrame(id, ms, path);
    };
    // Open until the return, which covers both loadWork and seekTo. On failure the view has no
    // parent to delete it, so it is deleted here; on success it passes to the caller.
    const ReviewDatabase db(dataDir);
    if (!db.ok() || !view->loadWork(workId, false)) {
        delete view;
        return nullptr;
    }
    view->seekTo(positionMs);
    return view;
}

// Taking a member pointer lets a state name its work before the id exists: `&Works::chapters` is
// read only after works() has seeded, when the page is asked for.
QWidget* page(const QString& dataDir, int Works::*which, qint64 positionMs = 0)
{
    return pageFor(dataDir, works(dataDir).*which, positionMs);
}

// The recording's page after its file went while the page stood: the play button shows why on
// the stage, over the poster, with the play icon back.
QWidget* goneWhilePlaying(const QString& dataDir)
{
    // Kept between calls so that the row is stored once. The file is written anew each time,
    // because the call before removed it.
    static int id = -1;
    const QString video = works(dataDir).root + QStringLiteral("/刚被移走的录屏.mp4");
    if (!writeBytes(video, QByteArray(4096, '\0')))
        return nullptr;
    // The inner scope closes this database before pageFor opens its own.
    if (id < 0) {
        const ReviewDatabase db(dataDir);
        if (db.ok())
            id = addRow(video, QStringLiteral("fullscreen"), 372000, QStringLiteral("刚被移走的录屏"));
    }
    // The order matters: the file exists while the page loads, is removed next, and only then is
    // play clicked. The file is removed even when no page could be built.
    QWidget* view = id < 0 ? nullptr : pageFor(dataDir, id, 6000);
    QFile::remove(video);
    if (auto* play = view ? view->findChild<QPushButton*>(QStringLiteral("reviewPlay")) : nullptr)
        play->click();
    return view;
}

const QString kReview = QStringLiteral("review");
// Runs during static initialisation, after `kReview`, which must stay declared above it. The chain
// stops at the first add that returns false, leaving the states after it unregistered.
const bool registered = PageShots::add(kReview, QStringLiteral("chapters"),
                            [](const QString& d) { return page(d, &Works::chapters, 6000); })
    && PageShots::add(kReview, QStringLiteral("marks"), [](const QString& d) { return page(d, &Works::tutorial); })
    && PageShots::add(kReview, QStringLiteral("missing"), [](const QString& d) { return page(d, &Works::missing); })
    && PageShots::add(kReview, QStringLiteral("gone-while-open"), &goneWhilePlaying);

} // namespace
} // namespace orvanta::pageshots::reviewshots
