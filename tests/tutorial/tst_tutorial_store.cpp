/*
 * Runs the tutorial store and its JSON file helpers against real folders in a temporary directory:
 * creating, loading, listing and saving tutorials, the paths of take files, and the refusal of
 * links and oversized files. init() gives each test and each data row a new empty tree, so nothing
 * carries over between them. The tests mostly lay out files by hand, call the store, and then read
 * the raw bytes from disk, so that a store which reports one thing and writes another is caught.
 * Where a write has to be refused, they also compare the old content with what is there
 * afterwards.
 */
#include "tutorial/JsonFile.h"
#include "tutorial/TutorialStore.h"
#include "support/GuiHeartbeat.h"
#include "support/NoFiles.h"
#include "support/TimeBound.h"

#include <QtTest>

#include <cstdlib>
#include <ctime>


using namespace orvanta::services::tutorial;

namespace
{

// Makes missing parent folders and replaces an existing file. The data reaches the disk when f
// closes at the end of the function, so callers can read the file as soon as this returns.
void writeStoreFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // QVERIFY returns from this helper only: the test is marked as failed, but its caller goes on.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// A file that cannot be opened reads as empty bytes, which the JSON checks then see as an empty
// object.
QByteArray readStoreFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Hidden and System are included so that dot files and dangling links, which QDir otherwise leaves
// out, show up too. Sorting by name lets tests compare with a fixed list.
QStringList storeEntriesOf(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Matches the timestamp form of tutorial files.
const QRegularExpression kIsoMs(
    QRegularExpression::anchoredPattern(QStringLiteral(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d))")));

} // namespace

class TestTutorialStore : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this slot by its name before each test function, and before each row of a
    // data-driven one.
    void init();

    void createMakesTheFolderAndFile();
    void createFailsWhenEveryCandidateIsTaken();
    void loadFolderNameWinsAndBadIdsReadNothing();
    void loadAndListReportBrokenFiles();
    void saveKeepsUnknownKeysAndRefusesNewerSchema();
    void listOfMissingRootIsEmpty();
    void jsonFileHelpers();
    void tutorialJsonThatIsNoFile_data();
    void tutorialJsonThatIsNoFile();
    void nowIsoUsesTheLocalOffset();
    void voiceWordsPaths();
    void takeFilePathsStayInTheTakesFolder_data();
    void takeFilePathsStayInTheTakesFolder();
    void removeTakeFilesDeletesOnlyAcceptedPaths();
    void writesNeverFollowALinkAtTheTarget_data();
    void writesNeverFollowALinkAtTheTarget();
    void linkedTutorialsAreNotRead();
    void saveThatReadCouldNotTakeBackIsRefused();

private:
    // Owns the directory on disk: replacing or destroying it deletes the whole tree.
    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_root;
};

void TestTutorialStore::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    // The root is only named here, not made, so create() has to make it. It lies two levels down
    // so that paths with ".." in these tests still end inside the temporary directory.
    m_root = m_tmp->filePath(QStringLiteral("recordings/tutorials"));
}

void TestTutorialStore::createMakesTheFolderAndFile()
{
    TutorialStore store(m_root);
    CreateParams params;
    params.title = QStringLiteral("装 Orvanta");
    params.createdBy = QStringLiteral("claude-code");
    params.voice.voiceId = QStringLiteral("v1");
    // style is no field of CreateParams; it goes in through extra and has to come out as a
    // top-level key of the file.
    params.extra.insert(QStringLiteral("style"), QJsonObject { { "name", "calm" } });
    // The second step is left at its defaults, to show that an empty step is accepted and still
    // gets an id.
    params.steps = { CreateStepInput { QStringLiteral("开始"), QStringLiteral("点这里"), QStringLiteral("click"),
                         { QStringLiteral("assets/a.png") }, QStringLiteral("a window") },
        CreateStepInput {} };
    QString message;
    const std::optional<Tutorial> t = store.create(params, &message);
    QVERIFY2(t, qPrintable(message));

    QVERIFY(QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("tut_\\d{8}_\\d{6}_[0-9a-f]{4}")))
                .match(t->id)
                .hasMatch());
    const QString dir = store.dirFor(t->id);
    // The list is exact, so a temporary file forgotten by the writer would fail here as well.
    QCOMPARE(storeEntriesOf(dir), (QStringList { "assets", "build", "takes", "tutorial.json", "voice" }));
    QCOMPARE(storeEntriesOf(dir + "/assets"), QStringList { "sources.json" });
    QVERIFY(storeEntriesOf(dir + "/voice").isEmpty());
    QCOMPARE(QJsonDocument::fromJson(readStoreFile(dir + "/assets/sources.json")).object(),
        (QJsonObject { { "schema_version", 1 }, { "assets", QJsonArray() } }));

    // The raw bytes are kept because the indentation is lost once the text is parsed.
    const QByteArray raw = readStoreFile(dir + "/tutorial.json");
    QVERIFY2(raw.contains("\n    \"audience\""), raw.constData()); // indented by four spaces
    const QJsonObject o = QJsonDocument::fromJson(raw).object();
    QCOMPARE(o.value("schema_version").toInt(), 1);
    QCOMPARE(o.value("id").toString(), t->id);
    QCOMPARE(o.value("title").toString(), params.title);
    QCOMPARE(o.value("created_by").toString(), params.createdBy);
    QCOMPARE(o.value("style").toObject().value("name").toString(), QStringLiteral("calm"));
    QVERIFY(kIsoMs.match(o.value("created_at").toString()).hasMatch());
    QVERIFY(kIsoMs.match(o.value("updated_at").toString()).hasMatch());
    // The returned object has to carry the timestamp that was written, so a caller need not load
    // the tutorial again after create().
    QCOMPARE(o.value("updated_at").toString(), t->updatedAt);
    const QJsonArray steps = o.value("steps").toArray();
    QCOMPARE(steps.size(), 2);
    // Step ids follow the position in the list, counted from 1.
    QCOMPARE(steps.at(0)["id"].toString(), QStringLiteral("s1"));
    QCOMPARE(steps.at(1)["id"].toString(), QStringLiteral("s2"));
    QCOMPARE(steps.at(0)["action_hint"].toString(), QStringLiteral("click"));
    QCOMPARE(steps.at(0)["status"].toString(), QStringLiteral("needs_voice"));
    QVERIFY(steps.at(0)["voice"].isNull());
    QCOMPARE(steps.at(0)["takes"].toArray(), QJsonArray());

    // No steps: an empty array.
    const std::optional<Tutorial> empty = store.create(CreateParams {});
    QVERIFY(empty);
    QCOMPARE(
        QJsonDocument::fromJson(readStoreFile(store.dirFor(empty->id) + "/tutorial.json"))["steps"].toArray(), QJsonArray());
}

void TestTutorialStore::createFailsWhenEveryCandidateIsTaken()
{
    TutorialStore store(m_root);
    // The folder exists before create() runs, so the one candidate offered below clashes each
    // time.
    QVERIFY(QDir().mkpath(m_root + "/tut_taken"));
    int calls = 0;
    // Replaces the id source to force the clash and count the tries. The lambda holds calls by
    // reference, so calls has to live until the last create() that uses it.
    store.setIdCandidateSource([&calls] {
        ++calls;
        return QStringLiteral("tut_taken");
    });
    QString message;
    QVERIFY(!store.create(CreateParams {}, &message));
    QCOMPARE(message, QStringLiteral("分配教程 id 失败"));
    // create() gives up after 20 candidates; without a bound, a source that repeats itself would
    // keep it in the loop for good.
    QCOMPARE(calls, 20);
    // The failed call may neither add a folder nor put anything into the one that already had the
    // name.
    QCOMPARE(storeEntriesOf(m_root), QStringList { "tut_taken" });
    QVERIFY(storeEntriesOf(m_root + "/tut_taken").isEmpty());

    // A dangling link counts as taken too; the next free candidate is used.
    QVERIFY(QFile::link(m_root + "/nowhere", m_root + "/tut_link"));
    // An exists() check follows links and reports a dangling one as absent, so the store has to
    // look at the link itself. The first candidate is passed over and the second is used; the list
    // holds just these two, so a third request would find it empty.
    QStringList candidates { "tut_link", "tut_free" };
    store.setIdCandidateSource([&candidates] { return candidates.takeFirst(); });
    const std::optional<Tutorial> t = store.create(CreateParams {});
    QVERIFY(t);
    QCOMPARE(t->id, QStringLiteral("tut_free"));
}

void TestTutorialStore::loadFolderNameWinsAndBadIdsReadNothing()
{
    TutorialStore store(m_root);
    // The folder and the file disagree on the id. The folder's name has to win, because paths are
    // built from the id and a later save would otherwise go to tut_y.
    writeStoreFile(m_root + "/tut_x/tutorial.json", R"({"schema_version":1,"id":"tut_y"})");
    const std::optional<Tutorial> t = store.load(QStringLiteral("tut_x"));
    QVERIFY(t);
    QCOMPARE(t->id, QStringLiteral("tut_x"));

    // Invalid ids are refused before any path is looked at; here a readable tutorial.json lies
    // where "../x" and "tut_" would lead.
    writeStoreFile(m_root + "/../x/tutorial.json", R"({"schema_version":1,"id":"tut_y"})");
    writeStoreFile(m_root + "/tut_/tutorial.json", R"({"schema_version":1,"id":"tut_y"})");
    // Each id fails in its own way: a climb out of the root, a prefix with nothing after it, a
    // detour that would resolve to the readable tut_x, and a final newline.
    for (const QString& id : { QStringLiteral("../x"), QStringLiteral("tut_"), QStringLiteral("tut_a/../tut_x"),
             QStringLiteral("tut_x\n") }) {
        LoadError error = LoadError::None;
        QString message;
        QVERIFY2(!store.load(id, &error, &message), qPrintable(id));
        // A malformed id is reported as NotFound. Invalid is kept for a tutorial that is there but
        // cannot be used.
        QCOMPARE(int(error), int(LoadError::NotFound));
        QCOMPARE(message, QStringLiteral("没有 id=%1 的教程。先调 tutorial_list 拿准确的 id。").arg(id));
    }
    // loadSources() is given no place for an error here, so a refused id shows as an empty result.
    QVERIFY(store.loadSources(QStringLiteral("../x")).isEmpty());
}

void TestTutorialStore::loadAndListReportBrokenFiles()
{
    TutorialStore store(m_root);
    writeStoreFile(m_root + "/tut_old/tutorial.json",
        R"({"schema_version":1,"id":"tut_old","updated_at":"2026-01-01T10:00:00.000Z"})");
    writeStoreFile(m_root + "/tut_new/tutorial.json",
        R"({"schema_version":1,"id":"tut_new","updated_at":"2026-01-02T10:00:00.000Z"})");
    writeStoreFile(m_root + "/tut_b/tutorial.json", "not json");
    writeStoreFile(m_root + "/tut_arr/tutorial.json", "[1, 2]");
    writeStoreFile(m_root + "/tut_newer/tutorial.json", R"({"schema_version":2,"id":"tut_newer"})");
    writeStoreFile(m_root + "/notes/tutorial.json", R"({"schema_version":1,"id":"notes"})");
    writeStoreFile(m_root + "/.trash/tut_gone/tutorial.json", R"({"schema_version":1,"id":"tut_gone"})");
    QVERIFY(QDir().mkpath(m_root + "/tut_a"));

    // Starts at -1 to show that list() sets the count itself.
    int unreadable = -1;
    const QList<Tutorial> list = store.list(&unreadable);
    // The three are tut_b (no JSON), tut_arr (no object) and tut_newer (schema 2). The others are
    // passed over without being counted: notes lacks the tut_ prefix, tut_gone lies one level too
    // deep inside .trash, and tut_a has no tutorial.json.
    QCOMPARE(unreadable, 3);
    QCOMPARE(list.size(), 2);
    // The later updated_at comes first: January 2 before January 1.
    QCOMPARE(list.at(0).id, QStringLiteral("tut_new"));
    QCOMPARE(list.at(1).id, QStringLiteral("tut_old"));

    LoadError error = LoadError::None;
    QString message;
    QVERIFY(!store.load(QStringLiteral("tut_arr"), &error, &message));
    QCOMPARE(int(error), int(LoadError::Invalid));
    const QString native = QDir::toNativeSeparators(m_root + "/tut_arr/tutorial.json");
    // "[1, 2]" is well-formed JSON, just no object, so the parser has no error to give and the
    // text in brackets is that of a default QJsonParseError.
    QCOMPARE(message, QStringLiteral("%1 不是合法 JSON（%2）").arg(native, QJsonParseError().errorString()));
    QVERIFY(!store.load(QStringLiteral("tut_newer"), &error, &message));
    QCOMPARE(int(error), int(LoadError::NewerSchema));
    QVERIFY(!store.load(QStringLiteral("tut_a"), &error, &message));
    // A tut_ folder without tutorial.json counts as no tutorial at all, which matches list()
    // leaving it out of the unreadable count.
    QCOMPARE(int(error), int(LoadError::NotFound));
}

void TestTutorialStore::saveKeepsUnknownKeysAndRefusesNewerSchema()
{
    TutorialStore store(m_root);
    // builds, take_seq and mine stand for data that this code has no fields for, or that it has to
    // hand back untouched.
    const QByteArray original = R"({"schema_version":1,"id":"tut_k","builds":[1],
        "steps":[{"id":"s1","take_seq":4,"mine":{"a":1}}]})";
    writeStoreFile(m_root + "/tut_k/tutorial.json", original);
    std::optional<Tutorial> t = store.load(QStringLiteral("tut_k"));
    QVERIFY(t);
    t->steps[0].narration = QStringLiteral("新口播");
    QString message;
    QVERIFY2(store.save(*t, &message), qPrintable(message));
    // The file had no updated_at, so the value can only come from save(), which also stamps the
    // caller's object.
    QVERIFY(kIsoMs.match(t->updatedAt).hasMatch());
    const QJsonObject saved = QJsonDocument::fromJson(readStoreFile(m_root + "/tut_k/tutorial.json")).object();
    QCOMPARE(saved.value("builds").toArray(), QJsonArray { 1 });
    const QJsonObject step = saved.value("steps").toArray().at(0).toObject();
    QCOMPARE(step.value("take_seq").toInt(), 4);
    QCOMPARE(step.value("mine").toObject(), (QJsonObject { { "a", 1 } }));
    QCOMPARE(step.value("narration").toString(), QStringLiteral("新口播"));
    QCOMPARE(saved.value("updated_at").toString(), t->updatedAt);

    // Kept so that the refusal below can be shown to happen before the file is touched.
    const QByteArray before = readStoreFile(m_root + "/tut_k/tutorial.json");
    // load() refuses schema 2 itself, so the field is set by hand here; save() has to hold the
    // rule on its own.
    t->schemaVersion = 2;
    QVERIFY(!store.save(*t, &message));
    QCOMPARE(message, QStringLiteral("教程 schema 比本版本新，拒绝写回（会丢字段）"));
    QCOMPARE(readStoreFile(m_root + "/tut_k/tutorial.json"), before);

    // The version goes back to 1 so that the id is the one thing left to refuse.
    t->schemaVersion = 1;
    t->id = QStringLiteral("../tut_k");
    QVERIFY(!store.save(*t, &message));
    QCOMPARE(message, QStringLiteral("非法教程 id：../tut_k"));
    // The bad id would lead to a folder beside the root, so this checks that nothing was written
    // there.
    QVERIFY(!QFileInfo::exists(m_root + "/../tut_k/tutorial.json"));
}

void TestTutorialStore::listOfMissingRootIsEmpty()
{
    // The root is a folder that does not exist, as on a first start before any tutorial is made.
    TutorialStore store(m_root + "/absent");
    int unreadable = -1;
    QVERIFY(store.list(&unreadable).isEmpty());
    QCOMPARE(unreadable, 0);
    // Listing only reads: it may not create the root as a side effect.
    QVERIFY(!QFileInfo::exists(m_root + "/absent"));
    // The library root is the parent of the folder the store was given: for m_root/absent that is
    // m_root.
    QCOMPARE(store.libraryRoot(), QDir::cleanPath(m_root));
}

void TestTutorialStore::jsonFileHelpers()
{
    const QString path = m_tmp->filePath("a.json");
    QString message;
    // The folder already exists here; the helper itself makes no folders, as the missing path
    // below shows.
    QVERIFY(writeJsonAtomic(path, QJsonObject { { "k", 1 } }, &message));
    QCOMPARE(readJsonObject(path, &message), std::optional<QJsonObject>(QJsonObject { { "k", 1 } }));

    // A folder that does not exist cannot take the file; the message names the path.
    const QString missing = m_tmp->filePath("no/such/b.json");
    QVERIFY(!writeJsonAtomic(missing, QJsonObject {}, &message));
    // The part in brackets is the reason from the system and differs between platforms, so only
    // the start is compared.
    QVERIFY2(message.startsWith(QStringLiteral("无法写入 %1（").arg(QDir::toNativeSeparators(missing))),
        qPrintable(message));

    QVERIFY(!readJsonObject(missing, &message));
    QCOMPARE(message, QStringLiteral("读不了 %1").arg(QDir::toNativeSeparators(missing)));
    writeStoreFile(path, "{broken");
    QVERIFY(!readJsonObject(path, &message));
    QVERIFY2(message.startsWith(QStringLiteral("%1 不是合法 JSON（").arg(QDir::toNativeSeparators(path))),
        qPrintable(message));

    // Sizes are capped: a (sparse) file over the limit is not read into memory.
    QFile big(path);
    QVERIFY(big.open(QIODevice::WriteOnly));
    // One byte over the limit is the smallest size that has to be refused. resize() extends the
    // file without writing the content, so the test stays quick.
    QVERIFY(big.resize(kMaxJsonFileBytes + 1));
    big.close();
    QVERIFY(!readJsonObject(path, &message));
    QCOMPARE(message, QStringLiteral("%1 文件太大（超过 32 MB），不读").arg(QDir::toNativeSeparators(path)));
}

void TestTutorialStore::tutorialJsonThatIsNoFile_data()
{
    // The rows come from a shared helper, and the test below depends on it for the columns kind
    // and reason.
    orvanta::test::addNoFileRows(QStringLiteral("这是一个链接"));
}

void TestTutorialStore::tutorialJsonThatIsNoFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    TutorialStore store(m_root);
    CreateParams params;
    params.title = QStringLiteral("坏文件");
    // A complete tutorial is made first and then loses only its tutorial.json, so the odd object
    // put in its place is the one thing wrong with the folder.
    const std::optional<Tutorial> t = store.create(params);
    QVERIFY(t);
    const QString path = store.dirFor(t->id) + "/tutorial.json";
    QVERIFY(QFile::remove(path));
    QVERIFY(orvanta::test::placeNoFile(kind, path));

    // Both reads run on this thread while the heartbeat is on. A reader that simply opened the
    // path could hang, as opening a pipe without a writer does, and the beats would then stop.
    orvanta::test::GuiHeartbeat heartbeat;
    heartbeat.start();
    QString message;
    const std::optional<QJsonObject> read = readJsonObject(path, &message);
    QString loadMessage;
    const std::optional<Tutorial> loaded = store.load(t->id, nullptr, &loadMessage);
    // Turns the event loop for three intervals, so that beats held up by the reads can be
    // delivered before stop().
    QTest::qWait(3 * orvanta::test::GuiHeartbeat::kIntervalMs);
    heartbeat.stop();

    // The results are checked before the timing, so a wrong answer is reported as such and not as
    // a slow one.
    QVERIFY(!read);
    QCOMPARE(message, QStringLiteral("读不了 %1（%2）").arg(QDir::toNativeSeparators(path), reason));
    QVERIFY(!loaded);
    // The store refuses a link itself, before reading; what else is there reaches the client
    // with the reader's reason.
    if (kind == "zero")
        QVERIFY2(loadMessage.contains(QStringLiteral("是链接")), qPrintable(loadMessage));
    else
        QCOMPARE(loadMessage, message);
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 100), heartbeat.figures());
}

void TestTutorialStore::nowIsoUsesTheLocalOffset()
{
    // qgetenv() gives a null array for an unset variable and an empty one for a variable set to
    // nothing; the restore at the end needs that difference.
    const QByteArray oldTz = qgetenv("TZ");
    const struct {
        const char* tz;
        const char* suffix;
    } table[] = { { "Asia/Shanghai", "+08:00" }, { "UTC", "Z" }, { "America/St_Johns", "-0" } };
    // Shanghai has a fixed offset, and UTC has to be written as Z, not +00:00. St. John's moves
    // between -03:30 and -02:30 over the year, so its "-0" only selects the check for the half
    // hour and the test passes in any season.
    for (const auto& row : table) {
        qputenv("TZ", row.tz);
        // The C library keeps the zone it has read; tzset() makes it look at TZ again.
        tzset();
        const QString stamp = nowIso();
        QVERIFY2(kIsoMs.match(stamp).hasMatch(), qPrintable(stamp));
        if (QByteArray(row.suffix) == "-0")
            QVERIFY2(stamp.endsWith(QLatin1String(":30")), qPrintable(stamp)); // -03:30 or -02:30
        else
            QVERIFY2(stamp.endsWith(QLatin1String(row.suffix)), qPrintable(stamp));
    }
    if (oldTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    // Without this the C library would stay on the last zone of the table and later tests would
    // run in it.
    tzset();
}

void TestTutorialStore::voiceWordsPaths()
{
    // Only a .wav ending is cut off, in any case, before .words.json is added: s1.WAV gives
    // s1.words.json. Other endings stay, so s1.mp3 gives s1.mp3.words.json, and the bare name wav
    // has no dot and is kept whole.
    QCOMPARE(voiceWordsPath("voice/s1.wav"), QStringLiteral("voice/s1.words.json"));
    QCOMPARE(voiceWordsPath("voice/s1.WAV"), QStringLiteral("voice/s1.words.json"));
    QCOMPARE(voiceWordsPath("voice/s1.mp3"), QStringLiteral("voice/s1.mp3.words.json"));
    QCOMPARE(voiceWordsPath("voice/wav"), QStringLiteral("voice/wav.words.json"));
}

void TestTutorialStore::takeFilePathsStayInTheTakesFolder_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("plain") << "takes/s1_t1.mp4" << true;
    // The file need not exist, so a caller can ask for the path of a take that is still to be
    // written.
    QTest::newRow("not existing yet") << "takes/s9_t9.mp4" << true;
    QTest::newRow("up and out") << "../../outside.mp4" << false;
    // This resolves to a file inside the tutorial but outside takes/, so staying within the
    // tutorial folder is not enough.
    QTest::newRow("through takes up") << "takes/../tutorial.json" << false;
    QTest::newRow("absolute") << "/etc/passwd" << false;
    QTest::newRow("another folder") << "voice/s1.wav" << false;
    // Only direct children of takes/ are accepted, no subfolders.
    QTest::newRow("deeper") << "takes/sub/x.mp4" << false;
    QTest::newRow("the folder itself") << "takes" << false;
    QTest::newRow("case differs") << "Takes/s1_t1.mp4" << false;
    QTest::newRow("a link in takes") << "takes/link.mp4" << false;
    QTest::newRow("empty") << "" << false;
}

void TestTutorialStore::takeFilePathsStayInTheTakesFolder()
{
    QFETCH(QString, relative);
    QFETCH(bool, accepted);
    TutorialStore store(m_root);
    const QString dir = m_root + "/tut_t";
    writeStoreFile(dir + "/takes/s1_t1.mp4", "v");
    // Takes is made for real, so the row with the other case is refused for its spelling and not
    // because the folder is missing.
    QVERIFY(QDir().mkpath(dir + "/Takes"));
    // The link points at a file that was never written. It still has to be refused, so the check
    // may not rely on the target being there.
    QVERIFY(QFile::link(m_tmp->filePath("outside.mp4"), dir + "/takes/link.mp4"));
    QString message;
    const QString path = store.takeFilePath(QStringLiteral("tut_t"), relative, &message);
    // An empty string is how takeFilePath() refuses; the message then says why.
    QCOMPARE(!path.isEmpty(), accepted);
    if (accepted)
        QCOMPARE(path, QDir::cleanPath(dir + "/" + relative));
    else
        QVERIFY(message.contains(QStringLiteral("已拒绝")));
}

void TestTutorialStore::removeTakeFilesDeletesOnlyAcceptedPaths()
{
    TutorialStore store(m_root);
    const QString dir = m_root + "/tut_t";
    writeStoreFile(dir + "/takes/s1_t1.mp4", "v");
    writeStoreFile(dir + "/tutorial.json", "{}");
    writeStoreFile(m_tmp->filePath("keep.mp4"), "k");
    // Of the five paths, one file is deleted and the two that climb out of takes/ are reported. A
    // file that is already gone and an empty path add no problem, so cleaning up twice does no
    // harm. The last path climbs from tut_t through both root levels to keep.mp4.
    const QStringList problems = store.removeTakeFiles(QStringLiteral("tut_t"),
        { "takes/s1_t1.mp4", "takes/gone.mp4", "", "takes/../tutorial.json", "../../../keep.mp4" });
    QCOMPARE(problems.size(), 2);
    QVERIFY(!QFileInfo::exists(dir + "/takes/s1_t1.mp4"));
    QVERIFY(QFileInfo::exists(dir + "/tutorial.json"));
    QVERIFY(QFileInfo::exists(m_tmp->filePath("keep.mp4")));

    // A takes folder that is a link to elsewhere is refused as a whole.
    QVERIFY(QDir(dir).removeRecursively());
    writeStoreFile(m_tmp->filePath("elsewhere/s1_t1.mp4"), "x");
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(QFile::link(m_tmp->filePath("elsewhere"), dir + "/takes"));
    // The same relative path was accepted and deleted above, so the link in place of the folder is
    // what gets it refused now.
    QCOMPARE(store.removeTakeFiles(QStringLiteral("tut_t"), { "takes/s1_t1.mp4" }).size(), 1);
    QVERIFY(QFileInfo::exists(m_tmp->filePath("elsewhere/s1_t1.mp4")));
}


void TestTutorialStore::writesNeverFollowALinkAtTheTarget_data()
{
    QTest::addColumn<QString>("linkAt"); // relative to the tutorial folder; "." for the folder itself
    QTest::addColumn<QString>("write");  // "save", "sources" or "plain"
    QTest::newRow("tutorial.json") << "tutorial.json" << "save";
    QTest::newRow("tutorial folder") << "." << "save";
    QTest::newRow("sources.json") << "assets/sources.json" << "sources";
    // This row calls the writing function directly, with no store method in front, so the rule is
    // shown to hold in the writer itself.
    QTest::newRow("any file of the writer") << "voice/0123456789abcdef.words.json" << "plain";
}

void TestTutorialStore::writesNeverFollowALinkAtTheTarget()
{
    QFETCH(QString, linkAt);
    QFETCH(QString, write);
    TutorialStore store(m_root);
    CreateParams params;
    params.title = QStringLiteral("t");
    std::optional<Tutorial> t = store.create(params);
    QVERIFY(t);
    const QString dir = store.dirFor(t->id);
    const QString outside = m_tmp->filePath(QStringLiteral("outside"));
    QDir().mkpath(outside);
    // The content is a readable JSON object, so a write that followed the link would not fail just
    // because of what it found there.
    const QByteArray secret(R"({"outside": true})");
    writeStoreFile(outside + "/victim", secret);

    if (linkAt == QLatin1String(".")) {
        // The folder itself becomes a link to a copy elsewhere.
        const QString moved = outside + "/moved";
        // Moving the real folder leaves a complete tutorial behind the link, so the link is the
        // one reason left to refuse the save.
        QVERIFY(QDir().rename(dir, moved));
        QVERIFY(QFile::link(moved, dir));
        const QByteArray before = readStoreFile(moved + "/tutorial.json");
        QString message;
        QVERIFY(!store.save(*t, &message));
        // The message has to begin with this code; the text after it is left open.
        QVERIFY2(message.startsWith(QStringLiteral("unsafe_path")), qPrintable(message));
        QCOMPARE(readStoreFile(moved + "/tutorial.json"), before);
        // The rest of the test deals with a link in place of a single file, which this row does
        // not have.
        return;
    }
    writeStoreFile(m_tmp->filePath("a.png"), "png");
    const QString target = dir + QLatin1Char('/') + linkAt;
    // QFile::link() fails if the name is taken. The result of remove() is not checked, because the
    // words file of the last row was never there.
    QFile::remove(target);
    QVERIFY(QFile::link(outside + "/victim", target));
    QString message;
    // Starts as true, so a row whose write value matched no working branch could not pass by
    // accident.
    bool ok = true;
    // For "sources" the asset itself is an ordinary file, so the linked sources.json is what has
    // to stop the call.
    if (write == QLatin1String("save"))
        ok = store.save(*t, &message);
    else if (write == QLatin1String("sources"))
        ok = store.addAsset(t->id, AssetInput { m_tmp->filePath("a.png"), "s", {}, {}, {}, false }, &message)
                 .has_value();
    else
        ok = writeFileRefusingLinks(target, QByteArray("new"), &message);
    QVERIFY(!ok);
    // Both checks are needed: writing through the link would change the victim, while renaming a
    // temporary file over the target would spare the victim but replace the link.
    QCOMPARE(readStoreFile(outside + "/victim"), secret);
    QVERIFY(QFileInfo(target).isSymLink());
    // No temporary file stays behind.
    for (const QString& name : storeEntriesOf(QFileInfo(target).path()))
        QVERIFY2(!name.contains(QLatin1String(".tmp-")), qPrintable(name));
}

void TestTutorialStore::linkedTutorialsAreNotRead()
{
    TutorialStore store(m_root);
    CreateParams params;
    params.title = QStringLiteral("real");
    const std::optional<Tutorial> real = store.create(params);
    QVERIFY(real);

    // A folder link and a tutorial.json link, both pointing at a readable tutorial.
    QVERIFY(QFile::link(store.dirFor(real->id), store.dirFor("tut_folderlink")));
    // Here the folder is real and just the file in it is a link, so the store has to check both
    // levels.
    QDir().mkpath(store.dirFor("tut_filelink"));
    QVERIFY(QFile::link(store.dirFor(real->id) + "/tutorial.json", store.dirFor("tut_filelink") + "/tutorial.json"));
    for (const char* id : { "tut_folderlink", "tut_filelink" }) {
        LoadError error = LoadError::None;
        QString message;
        QVERIFY(!store.load(QLatin1String(id), &error, &message));
        // A link is Invalid, not NotFound: something is there, but it is not read, even though the
        // target is a good tutorial.
        QCOMPARE(error, LoadError::Invalid);
        QVERIFY2(message.contains(QStringLiteral("是链接")), qPrintable(message));
    }
    int unreadable = -1;
    const QList<Tutorial> listed = store.list(&unreadable);
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.first().id, real->id);
    // Links are left out of the list without being counted, unlike the broken files in
    // loadAndListReportBrokenFiles().
    QCOMPARE(unreadable, 0);
}

void TestTutorialStore::saveThatReadCouldNotTakeBackIsRefused()
{
    TutorialStore store(m_root);
    CreateParams params;
    params.title = QStringLiteral("t");
    std::optional<Tutorial> t = store.create(params);
    QVERIFY(t);
    const QString file = store.dirFor(t->id) + "/tutorial.json";
    const QByteArray before = readStoreFile(file);
    // The two halves add up to kMaxJsonFileBytes characters of one byte each, so the quotes, the
    // key and the other fields push the file over the limit that the reader enforces.
    t->extra.insert(QStringLiteral("blob"), QString(int(kMaxJsonFileBytes / 2), QLatin1Char('x')) + QString(int(kMaxJsonFileBytes / 2), QLatin1Char('y')));
    QString message;
    QVERIFY(!store.save(*t, &message));
    QVERIFY2(message.contains(QStringLiteral("读不回")), qPrintable(message));
    // The size has to be checked before the old file is replaced; otherwise the save would succeed
    // and leave a tutorial that no later load() accepts.
    QCOMPARE(readStoreFile(file), before);
    QVERIFY(store.load(t->id));
}

// Runs on a QCoreApplication, so no display is needed; the wait in tutorialJsonThatIsNoFile() uses
// its event loop.
QTEST_GUILESS_MAIN(TestTutorialStore)
#include "tst_tutorial_store.moc"
