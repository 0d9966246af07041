// works_list and work_get through the real dispatcher over a real database, and the
// registration of composed tutorial videos as works.

#include "../../database/DatabaseTestSupport.h"

#include "core/ConfigManager.h"
#include "database/Chapter.h"
#include "database/Recording.h"
#include "database/RecordingMark.h"
#include "database/Subtitle.h"
#include "mcp/server/McpToolDispatcher.h"
#include "mcp/tools/TutorialWorks.h"
#include "mcp/tools/WorksTools.h"
#include "support/TestEnv.h"

#include <QtTest>

using namespace orvanta;
using namespace orvanta::mcp;
using orvanta::database::Recording;

namespace
{

// Stores one recording row of 1500 ms and returns its id, or -1 when the store fails. Only the
// path goes in; no file is created on disk, so tests that need one must make it themselves.
int addRow(const QString& path, const QString& title = {}, const QString& tags = {})
{
    Recording row;
    row.filePath = path;
    row.fileName = QFileInfo(path).fileName();
    row.title = title;
    row.tags = tags;
    row.durationMs = 1500;
    return row.store() ? row.id : -1;
}

} // namespace

// Each test starts with its own database and a new dispatcher from init(), then goes through
// call() as an outside client would. The temporary directory and the loaded configuration are
// shared by the whole run.
class TestWorksTools : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void listFiltersTakesAndCounts();
    void getReturnsOneWorkWithItsRows();
    void tutorialWorksAreRegisteredOnce();
    void pathHelpers();

private:
    QPair<bool, QJsonObject> call(const QString& tool, const QJsonObject& args, QString* text = nullptr);

    test::TestEnv m_env;
    QTemporaryDir m_dir;
    std::unique_ptr<McpToolDispatcher> m_dispatcher;
};

void TestWorksTools::initTestCase()
{
    QVERIFY(m_env.isValid());
    // ConfigManager is a singleton, so loading it once from the temporary directory serves every
    // test here.
    Singleton<ConfigManager>::instance().load(m_dir.filePath("config.ini"));
}

void TestWorksTools::init()
{
    // The database is named after the running test, because all tests share m_dir. Exact counts
    // such as 13 works or 1 row hold only if no rows carry over from another test.
    QVERIFY(test::openFreshDatabase(m_dir, QStringLiteral("%1.db").arg(QTest::currentTestFunction())));
    m_dispatcher = std::make_unique<McpToolDispatcher>();
    m_dispatcher->setCapabilitiesProvider([] { return McpCapabilities(); });
    registerWorkTools(*m_dispatcher);
}

// Returns whether the tool succeeded, with its text parsed as a JSON object. An error text such as
// "[notfound] ..." is not JSON and gives an empty object, so a test that checks the message passes
// the text pointer.
QPair<bool, QJsonObject> TestWorksTools::call(const QString& tool, const QJsonObject& args, QString* text)
{
    CallContext ctx;
    ctx.source = "external_mcp";
    QJsonObject result;
    // The callback fills a local by reference and the next line reads it, so this helper relies on
    // the answer arriving before dispatch() returns.
    m_dispatcher->dispatch(ctx, tool, args, [&result](const QJsonObject& r) { result = r; });
    const QString body = result.value("content").toArray().at(0).toObject().value("text").toString();
    if (text)
        *text = body;
    return { !result.value("isError").toBool(), QJsonDocument::fromJson(body.toUtf8()).object() };
}

void TestWorksTools::listFiltersTakesAndCounts()
{
    const QString root = m_dir.filePath("rec");
    // All twelve titles are blank, but number 3 holds two spaces instead of nothing, and only
    // number 4 has tags. The searches at the end of the test depend on both.
    for (int i = 0; i < 12; ++i)
        addRow(QStringLiteral("%1/Orvanta_%2.mp4").arg(root).arg(i), i == 3 ? "  " : "", i == 4 ? "Client Demo" : "");
    // The takes directory below a tutorial's directory is what marks this row as a take of tut_a.
    const int take = addRow(root + "/tutorials/tut_a/takes/s1_t1.mp4");
    TutorialWorkInfo info;
    info.path = root + "/tutorials/tut_a/build/final.mp4";
    info.title = "Final";
    info.chapters = { { 0, 1000, "one" }, { 1000, 2000, "two" } };
    QString error;
    const std::optional<int> tutorial = registerTutorialWork(info, &error);
    QVERIFY(tutorial);
    QVERIFY(error.isEmpty());
    // Removing a recording this way puts it in the trash: the row is hidden from the default list
    // but comes back with include_trash.
    const int trashed = addRow(root + "/gone.mp4");
    QVERIFY(Recording::findById(trashed)->remove());

    auto [ok, list] = call("works_list", {});
    QVERIFY(ok);
    QCOMPARE(list.value("total").toInt(), 13); // 12 recordings and the tutorial, no take, no trash
    QCOMPARE(list.value("works").toArray().size(), 13);
    // The list runs from newest to oldest. The trashed row was added last but is hidden, so the
    // tutorial comes first.
    const QJsonObject newest = list.value("works").toArray().at(0).toObject();
    QCOMPARE(newest.value("id").toInt(), *tutorial);
    QCOMPARE(newest.value("type").toString(), QString("tutorial"));
    QCOMPARE(newest.value("tutorial_id").toString(), QString("tut_a"));
    QCOMPARE(newest.value("steps").toInt(), 2);
    QCOMPARE(newest.value("chapters").toInt(), 2);
    // The default of true makes a missing flag fail the check too. The video was never written, so
    // the flag has to be false.
    QCOMPARE(newest.value("flags").toObject().value("file_exists").toBool(true), false);

    list = call("works_list", { { "limit", 5 } }).second;
    QCOMPARE(list.value("works").toArray().size(), 5);
    // The total counts every match, not just the 5 returned under the limit.
    QCOMPARE(list.value("total").toInt(), 13);

    list = call("works_list", { { "include_takes", true }, { "type", "recording" } }).second;
    // Again 13, but made up differently: 12 recordings plus the take, with the tutorial left out
    // by its type.
    QCOMPARE(list.value("total").toInt(), 13);
    const QJsonObject takeRow = list.value("works").toArray().at(0).toObject();
    QCOMPARE(takeRow.value("id").toInt(), take);
    QCOMPARE(takeRow.value("take_of").toString(), QString("tut_a"));
    QCOMPARE(takeRow.value("type").toString(), QString("recording"));
    QCOMPARE(
        call("works_list", { { "include_takes", true }, { "type", "tutorial" } }).second.value("total").toInt(), 1);
    // 12 recordings, the tutorial and the trashed row; the take stays hidden without
    // include_takes.
    QCOMPARE(call("works_list", { { "include_trash", true } }).second.value("total").toInt(), 14);

    // The search looks at the title (or the base name for a blank one), file name, tags and notes.
    list = call("works_list", { { "query", " orvanta_3 " } }).second;
    QCOMPARE(list.value("total").toInt(), 1);
    QCOMPARE(list.value("works").toArray().at(0).toObject().value("title").toString(), QString("Orvanta_3"));
    // File name and tags each hold just a part of this query, so a match has to draw on more than
    // one field.
    list = call("works_list", { { "query", "orvanta_4.mp4 client demo" } }).second;
    QCOMPARE(list.value("total").toInt(), 1);
}

void TestWorksTools::getReturnsOneWorkWithItsRows()
{
    QString text;
    QVERIFY(!call("work_get", { { "id", 42 } }, &text).first);
    QCOMPARE(text, QString("[notfound] 没有 id=42 的作品。先调 works_list 拿准确的 id。"));

    const int id = addRow(m_dir.filePath("a.mp4"), "A");
    // The marks go in with the later one first, and work_get must return them ordered by time, 100
    // before 200.
    QCOMPARE(database::RecordingMark::insertBatch(
                 id, { { 200, database::RecordingMark::Highlight, {} }, { 100, database::RecordingMark::Cut, {} } }),
        2);
    QList<database::Subtitle::Item> items;
    // 501 subtitles are one more than work_get returns, so the count stays 501 while the items
    // stop at 500 and truncated is set.
    for (int i = 0; i < 501; ++i)
        items.append({ i * 10, i * 10 + 5, QStringLiteral("s%1").arg(i), {} });
    QCOMPARE(database::Subtitle::insertBatch(id, items, "mock"), 501);
    // Unlike the default list, work_get still finds a trashed work and says so in its trashed
    // field.
    QVERIFY(Recording::findById(id)->remove());

    auto [ok, work] = call("work_get", { { "id", id } });
    QVERIFY(ok);
    QCOMPARE(work.value("trashed").toBool(), true);
    QCOMPARE(work.value("title").toString(), QString("A"));
    QCOMPARE(work.value("marks").toArray(),
        QJsonArray({ QJsonObject { { "at_ms", 100 }, { "kind", "cut" } },
            QJsonObject { { "at_ms", 200 }, { "kind", "highlight" } } }));
    const QJsonObject subtitles = work.value("subtitles").toObject();
    QCOMPARE(subtitles.value("count").toInt(), 501);
    QCOMPARE(subtitles.value("truncated").toBool(), true);
    QCOMPARE(subtitles.value("items").toArray().size(), 500);
    // The path is not in a tutorial's build directory, so the key is absent rather than empty.
    QVERIFY(!work.contains("tutorial_id"));

    TutorialWorkInfo info;
    info.path = m_dir.filePath("rec/tutorials/tut_b/build/v.mp4");
    QDir().mkpath(m_dir.filePath("rec/tutorials/tut_b/build"));
    QFile srt(m_dir.filePath("rec/tutorials/tut_b/build/v.srt"));
    // Opening for writing creates the empty file. It shares the video's directory and base name,
    // and info never mentions it, yet work_get must report its path.
    QVERIFY(srt.open(QIODevice::WriteOnly));
    const std::optional<int> tutorial = registerTutorialWork(info, nullptr);
    QVERIFY(tutorial);
    work = call("work_get", { { "id", *tutorial } }).second;
    QCOMPARE(work.value("tutorial_id").toString(), QString("tut_b"));
    QCOMPARE(work.value("srt_path").toString(), srt.fileName());
    QVERIFY(!work.contains("chapters_path"));
    QCOMPARE(work.value("title").toString(), QString("v")); // an empty title shows the base name
}

void TestWorksTools::tutorialWorksAreRegisteredOnce()
{
    // The relative path below resolves against the current directory, and the stored path must be
    // the absolute one.
    QVERIFY(QDir::setCurrent(m_dir.path()));
    TutorialWorkInfo info;
    info.path = "final.mp4";
    info.durationMs = 9000;
    info.encoder = "libx264";
    QString error;
    const std::optional<int> id = registerTutorialWork(info, &error);
    QVERIFY(id);
    const Recording row = *Recording::findById(*id);
    QCOMPARE(row.filePath, QDir(m_dir.path()).absoluteFilePath("final.mp4"));
    QCOMPARE(row.captureMode, QString("tutorial"));
    QCOMPARE(row.audioSource, QString("tts"));
    // The video does not exist, yet registration succeeds and records a size of 0.
    QCOMPARE(row.fileSize, qint64(0));

    // Registering the same path again is refused with an error, and the first row stays the only
    // one.
    QVERIFY(!registerTutorialWork(info, &error));
    QCOMPARE(error, QString("写录制库失败"));
    QCOMPARE(test::scalar("SELECT COUNT(*) FROM recordings").toInt(), 1);
}

void TestWorksTools::pathHelpers()
{
    // Two paths that differ only in case are separate works, and a third mix of cases matches
    // neither.
    const int id = addRow(m_dir.filePath("Dir/Clip.MP4"));
    const int lower = addRow(m_dir.filePath("dir/clip.mp4"));
    QCOMPARE(workIdForPath(m_dir.filePath("Dir/Clip.MP4")), std::optional<int>(id));
    QCOMPARE(workIdForPath(m_dir.filePath("dir/clip.mp4")), std::optional<int>(lower));
    QCOMPARE(workIdForPath(m_dir.filePath("dir/Clip.mp4")), std::optional<int>());
    QCOMPARE(workIdForPath(m_dir.filePath("Dir/other.mp4")), std::optional<int>());
    QVERIFY(Recording::findById(id)->remove());
    // A trashed work no longer answers for its path.
    QCOMPARE(workIdForPath(m_dir.filePath("Dir/Clip.MP4")), std::optional<int>());

    // The id is the directory between tutorials and build. The match is case-sensitive, and the
    // video must lie directly in build, not in a directory below it.
    QCOMPARE(tutorialIdForWorkPath("/r/tutorials/tut_1/build/final.mp4"), QString("tut_1"));
    QCOMPARE(tutorialIdForWorkPath("/r/Tutorials/tut_1/build/final.mp4"), QString());
    QCOMPARE(tutorialIdForWorkPath("/r/tutorials/tut_1/build/sub/final.mp4"), QString());
    QCOMPARE(tutorialIdForTakeFile("/r/tutorials/tut_1/takes/s1.mp4"), QString("tut_1"));
    QCOMPARE(tutorialIdForTakeFile(""), QString());
}

QTEST_GUILESS_MAIN(TestWorksTools)
#include "tst_works_tools.moc"
