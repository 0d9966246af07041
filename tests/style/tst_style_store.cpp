// The style store on temporary styles folders: references, listing, saving, links refused,
// trash and archives, restore, defaults and bootstrap.

#include "style/StyleStore.h"
#include "tutorial/JsonFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QtTest>

#include <sys/stat.h>
#include <utime.h>

using namespace orvanta::services::style;
using orvanta::services::tutorial::readJsonObject;
using orvanta::services::tutorial::writeJsonAtomic;

namespace
{

// One test's private data folder, removed with everything in it when the object goes. The styles
// folder inside is not created here, so a test can start from nothing or put a link in its place.
struct Folder {
    QTemporaryDir dir; // the data folder
    // Must stay below dir: members are initialised in the order of declaration, and this path is
    // read from dir. The path must also agree with root(), through which the tests look at the
    // disk.
    StyleStore store { dir.path() + "/styles" };

    QString root() const { return dir.path() + "/styles"; }

    // A failed QVERIFY2 leaves this helper alone, not the test that called it. The test is marked
    // as failed but runs on, so later failures may merely follow from this one.
    void addInstructor(const QString& id, const QString& name = "讲师")
    {
        bool created = false;
        QString error;
        QVERIFY2(store.saveInstructor(id, name, std::nullopt, &created, &error), qPrintable(error));
    }

    // The instructor must exist already, or the save is refused. Calling this again for the same
    // id overwrites the style, which is how tests turn an active style back into a draft.
    void addStyle(const QString& instructor, const QString& id, const QString& status = "active")
    {
        bool created = false;
        QString error;
        const QJsonObject profile { { "meta",
            QJsonObject { { "id", id }, { "name", "风格 " + id }, { "instructor", instructor } } } };
        QVERIFY2(store.saveStyle(profile, status, "tester", &created, &error), qPrintable(error));
    }

    // Reads the file straight from disk and past the store, so tests see what was really written.
    // A missing or unreadable file gives an empty object, so an absent key alone does not prove
    // that the file exists.
    QJsonObject file(const QString& relative) const
    {
        return readJsonObject(root() + "/" + relative).value_or(QJsonObject());
    }
};

// Hidden entries are included, so a trash folder or a leftover temporary file would show up in a
// comparison. Sorting by name keeps the result stable.
QStringList listing(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestStyleStore : public QObject
{
    Q_OBJECT
private slots:
    void references();
    void listingSkipsWhatIsNoInstructorOrStyle();
    void saveStyleStampsAndStatus();
    void saveInstructorRules();
    void linksAreRefused();
    void trashClearsDefaultsAndArchives();
    void trashAndRestoreRefusals();
    void globalDefaultsAndBindings();
    void bootstrap();
    void resolution();
    void storedProfilesAreCheckedBeforeUse_data();
    void storedProfilesAreCheckedBeforeUse();
};

void TestStyleStore::references()
{
    Folder f;
    QString canonical;
    QString error;
    // Blanks around a reference are dropped, and an id without an instructor is completed when
    // exactly one style bears it.
    QVERIFY(f.store.canonicalize(" neutral ", &canonical, &error));
    QCOMPARE(canonical, QString("builtin/neutral"));

    // Too many parts, a capital letter, an empty half and a blank reference all give the same
    // format error, which quotes the input as it was typed, blanks included.
    for (const char* bad : { "a/b/c", "A/b", "/b", "a/", "", "  " }) {
        QVERIFY(!f.store.canonicalize(bad, &canonical, &error));
        QCOMPARE(error,
            QString("风格引用「%1」格式不对：写成「讲师id/风格id」（如 qingshanke/daily）或唯一的「风格id」").arg(bad));
    }
    // A full reference and a bare id that find nothing have different messages, since the second
    // one was searched for under all instructors.
    QVERIFY(!f.store.canonicalize("builtin/daily", &canonical, &error));
    QCOMPARE(error, QString("没有风格 builtin/daily。调 style_list 看现有风格"));
    QVERIFY(!f.store.canonicalize("daily", &canonical, &error));
    QCOMPARE(error, QString("没有 id 为「daily」的风格。调 style_list 看现有风格"));

    f.addInstructor("zhang");
    // From here on the bare id fits two styles. The store must then refuse and name both in full
    // instead of preferring one; the user's own style is named before the built-in one.
    f.addStyle("zhang", "neutral");
    QVERIFY(!f.store.canonicalize("neutral", &canonical, &error));
    QCOMPARE(error, QString("「neutral」在多个讲师下都有，请写全：zhang/neutral、builtin/neutral"));
    QVERIFY(f.store.canonicalize("zhang/neutral", &canonical, &error));
    QCOMPARE(canonical, QString("zhang/neutral"));
}

void TestStyleStore::listingSkipsWhatIsNoInstructorOrStyle()
{
    Folder f;
    f.addInstructor("li", "李");
    f.addStyle("li", "daily", "");
    // A folder name with a capital letter is no valid id, and the next folder has no
    // instructor.json; neither may be listed.
    QDir().mkpath(f.root() + "/Bad");
    QDir().mkpath(f.root() + "/nofile");
    QDir().mkpath(f.root() + "/fifo");
    // Opening a FIFO for reading blocks until someone writes to it. The listing must therefore
    // check that the entry is a regular file before it opens it, or this test would hang.
    QCOMPARE(mkfifo(QFile::encodeName(f.root() + "/fifo/instructor.json").constData(), 0600), 0);
    QDir().mkpath(f.root() + "/builtin");
    // A folder named builtin on disk must not replace the instructor that the program supplies;
    // the name checked below is still 内置 and not the one written here.
    QVERIFY(writeJsonAtomic(f.root() + "/builtin/instructor.json", QJsonObject { { "name", "假" } }));
    // The dot makes two.dots an invalid style id, so the file is passed over although it is valid
    // JSON.
    QVERIFY(writeJsonAtomic(f.root() + "/li/two.dots.json", QJsonObject { { "meta", QJsonObject() } }));
    QFile broken(f.root() + "/li/broken.json");
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("{");
    broken.close();
    // A copy of daily with a higher format version. Its meta still says daily, yet it is listed as
    // li/newer, so the reference comes from the file name and not from the content.
    QJsonObject newer = f.file("li/daily.json");
    newer.insert("schema_version", 2);
    QVERIFY(writeJsonAtomic(f.root() + "/li/newer.json", newer));

    const QList<Instructor> all = f.store.instructors();
    // Just li and the built-in instructor remain, with the built-in one last.
    QCOMPARE(all.size(), 2);
    QCOMPARE(all.at(0).id, QString("li"));
    // An instructor without a default style is reported with an explicit null, not with an empty
    // string or a missing key.
    QCOMPARE(all.at(0).toJson().value("default_style"), QJsonValue(QJsonValue::Null));
    QCOMPARE(all.at(1).toJson(),
        QJsonObject({ { "instructor_id", "builtin" }, { "name", "内置" }, { "default_style", "builtin/neutral" },
            { "builtin", true } }));

    const QList<StyleSummary> rows = f.store.styles(QString(), false, nullptr);
    QStringList refs;
    for (const StyleSummary& row : rows)
        refs.append(row.ref + ":" + row.status);
    // An empty status was saved as draft, and the file with broken JSON is left out. The user's
    // own styles come before the built-in one.
    QCOMPARE(refs, QStringList({ "li/daily:draft", "li/newer:draft", "builtin/neutral:active" }));
    QCOMPARE(rows.at(0).bytes, profileBytes(f.file("li/daily.json")));

    // Listed, but a newer format cannot be loaded.
    QString error;
    // Listing a style of a newer format keeps it visible, but loading refuses it and tells the
    // user to upgrade.
    QVERIFY(!f.store.loadStyle("li/newer", nullptr, &error));
    QCOMPARE(error, QString("风格 li/newer 由更新版本的 Orvanta 写入（schema_version=2），本版读不了，请升级 Orvanta"));
    // instructor.json lies in the same folder as the styles, so this name must never be taken for
    // a style.
    QVERIFY(!f.store.styleExists("li", "instructor"));
}

void TestStyleStore::saveStyleStampsAndStatus()
{
    Folder f;
    f.addInstructor("li");
    bool created = false;
    QString error;
    QJsonObject profile { { "meta", QJsonObject { { "id", "daily" }, { "name", "日常" }, { "instructor", "li" } } } };
    // With no status given, a new style starts as a draft, and the caller's name is recorded as
    // its creator.
    std::optional<QJsonObject> saved = f.store.saveStyle(profile, "", "client-a", &created, &error);
    QVERIFY2(saved, qPrintable(error));
    QVERIFY(created);
    QJsonObject meta = saved->value("meta").toObject();
    QCOMPARE(meta.value("status").toString(), QString("draft"));
    QCOMPARE(meta.value("created_by").toString(), QString("client-a"));
    const QString firstCreated = meta.value("created").toString();
    // The object returned is exactly what lies on disk, stamps included, so callers need not read
    // the file again.
    QCOMPARE(f.file("li/daily.json"), *saved);

    // Lets the clock move on, so that the later check for a changed update time cannot fail
    // because both saves fell into the same millisecond.
    QTest::qWait(5);
    saved = f.store.saveStyle(profile, "active", "client-b", &created, &error);
    QVERIFY(!created);
    meta = saved->value("meta").toObject();
    // Saving again is an update: creator and creation time are carried over from the file,
    // although the caller is another client and the profile passed in has no stamps.
    QCOMPARE(meta.value("created_by").toString(), QString("client-a"));
    QCOMPARE(meta.value("created").toString(), firstCreated);
    QVERIFY(meta.value("updated").toString() != firstCreated);
    // An empty status keeps an existing active style active.
    saved = f.store.saveStyle(profile, "", "client-b", &created, &error);
    QCOMPARE(saved->value("meta").toObject().value("status").toString(), QString("active"));

    // A file that is no JSON counts as absent: the stamps start afresh.
    QFile garbage(f.root() + "/li/daily.json");
    // Replaces the style with something that cannot be parsed, so there are no old stamps to carry
    // over; the next save must succeed all the same and report a creation.
    QVERIFY(garbage.open(QIODevice::WriteOnly | QIODevice::Truncate));
    garbage.write("not json");
    garbage.close();
    saved = f.store.saveStyle(profile, "", "client-c", &created, &error);
    QVERIFY(created);
    QCOMPARE(saved->value("meta").toObject().value("created_by").toString(), QString("client-c"));

    // One refused save: the input and the exact message expected. The status is case-sensitive,
    // and an unknown instructor is not created on the way.
    struct Refusal {
        QJsonObject profile;
        QString status;
        QString error;
    };
    const QList<Refusal> refusals {
        { profile, "Active", "status 只能是 draft / active" },
        { QJsonObject { { "meta", QJsonObject { { "id", "x" }, { "name", "x" }, { "instructor", "builtin" } } } }, "",
            "builtin 下的风格只读。要基于它改：把 meta.instructor 换成你的讲师（如 qingshanke）、meta.id "
            "换个新名字再保存" },
        { QJsonObject { { "meta", QJsonObject { { "id", "x" }, { "name", "x" }, { "instructor", "nobody" } } } }, "",
            "讲师 nobody 不存在。先 instructor_save(instructor_id=\"nobody\", name=…) 建讲师，或调 instructor_list "
            "看现有讲师" },
        { QJsonObject { { "meta", QJsonObject { { "id", "Daily" }, { "name", "x" }, { "instructor", "li" } } } }, "",
            "meta.id「Daily」不合法：小写字母 / 数字开头，只含小写字母、数字、_、-，最长 48（如 \"daily-tips\"）" },
    };
    for (const Refusal& r : refusals) {
        QVERIFY(!f.store.saveStyle(r.profile, r.status, "x", &created, &error));
        QCOMPARE(error, r.error);
    }
    // The refusals left nothing behind in this folder, neither a style nor a hidden temporary
    // file.
    QCOMPARE(listing(f.root() + "/li"), QStringList({ "daily.json", "instructor.json" }));
}

void TestStyleStore::saveInstructorRules()
{
    Folder f;
    bool created = false;
    QString error;
    // A name of blanks counts as none, and a new instructor needs one.
    QVERIFY(!f.store.saveInstructor("li", "  ", std::nullopt, &created, &error));
    QCOMPARE(error, QString("新建讲师要给 name（显示名，如「青山客」）"));
    QVERIFY(!f.store.saveInstructor("builtin", "x", std::nullopt, &created, &error));
    QCOMPARE(error, QString("builtin 是内置讲师，只读"));
    QVERIFY(!f.store.saveInstructor("Li", "x", std::nullopt, &created, &error));
    QCOMPARE(
        error, QString("讲师 id「Li」不合法：小写字母 / 数字开头，只含小写字母、数字、_、-，最长 48（显示名放 name）"));

    // Each emoji takes two UTF-16 units, so 40 of them have a length of 80. The limit of 40 must
    // count characters: 40 emoji pass and one letter more is refused.
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    QString forty;
    for (int i = 0; i < 40; ++i)
        forty += emoji;
    QVERIFY(!f.store.saveInstructor("li", forty + "a", std::nullopt, &created, &error));
    QCOMPARE(error, QString("name 最多 40 字"));
    QVERIFY(f.store.saveInstructor("li", forty, std::nullopt, &created, &error));
    QVERIFY(created);
    // For an instructor that exists, an empty name means to leave the name alone, so the default
    // style can be changed without repeating it.
    const std::optional<Instructor> kept = f.store.saveInstructor("li", "", std::nullopt, &created, &error);
    QVERIFY(!created);
    QCOMPARE(kept->name, forty);

    // Sets up the cases for the default style: one style of another instructor, one draft and one
    // active style of his own.
    f.addInstructor("wang");
    f.addStyle("wang", "own");
    f.addStyle("li", "draft", "draft");
    f.addStyle("li", "mine");
    struct Case {
        QString ref;
        QString error;
    };
    for (const Case& c :
        QList<Case> { { "wang/own", "讲师的默认风格只能是他自己的风格或 builtin/…（「wang/own」属于别的讲师）" },
            { "li/draft",
                "style_is_draft — li/draft 还是草稿，不能设为讲师默认。确认可用后 style_save(status=\"active\") 再设" },
            { "li/none", "没有风格 li/none。调 style_list 看现有风格" } }) {
        // Ownership, draft status and existence each have their own message, and the name is left
        // empty so that nothing but the reference can cause the refusal.
        QVERIFY(!f.store.saveInstructor("li", "", c.ref, &created, &error));
        QCOMPARE(error, c.error);
    }
    // A bare id is accepted and stored in full, so the stored default stays clear if another
    // instructor later has a style with the same id.
    QCOMPARE(f.store.saveInstructor("li", "", QString("mine"), &created, &error)->defaultStyle, QString("li/mine"));
    QCOMPARE(f.store.saveInstructor("li", "", QString("neutral"), &created, &error)->defaultStyle,
        QString("builtin/neutral"));
    // A blank reference clears the default, while std::nullopt in the calls above passes none at
    // all. The file is read as well, to show that the change was saved.
    QCOMPARE(f.store.saveInstructor("li", "", QString(" "), &created, &error)->defaultStyle, QString());
    QCOMPARE(f.file("li/instructor.json").value("default_style").toString(), QString());
}

void TestStyleStore::linksAreRefused()
{
    Folder f;
    QTemporaryDir elsewhere;
    // The styles folder does not exist yet, and the link can only be made inside an existing
    // folder.
    QDir().mkpath(f.root());
    QVERIFY(QFile::link(elsewhere.path(), f.root() + "/evil"));
    bool created = false;
    QString error;
    QVERIFY(!f.store.saveInstructor("evil", "x", std::nullopt, &created, &error));
    QCOMPARE(error,
        QString("unsafe_path — %1 是符号链接，已拒绝，什么都没动")
            .arg(f.root() + "/evil"));
    // The target of the link is still empty: the refusal came before anything was written through
    // it.
    QVERIFY(listing(elsewhere.path()).isEmpty());

    // An instructor reached through a link is no instructor; a linked style file is no style.
    QVERIFY(writeJsonAtomic(elsewhere.path() + "/instructor.json", QJsonObject { { "name", "外" } }));
    // The target now holds a proper instructor.json, so the link is the sole reason for the
    // refusal. The one instructor counted next is the built-in one.
    QVERIFY(!f.store.instructor("evil"));
    QCOMPARE(f.store.instructors().size(), 1);
    f.addInstructor("li");
    QVERIFY(writeJsonAtomic(elsewhere.path() + "/x.json",
        QJsonObject { { "meta", QJsonObject { { "id", "x" }, { "name", "x" }, { "instructor", "li" } } } }));
    // The linked file is a proper style whose meta even names this instructor, so loading and
    // listing must turn it down for being a link.
    QVERIFY(QFile::link(elsewhere.path() + "/x.json", f.root() + "/li/x.json"));
    QVERIFY(!f.store.loadStyle("li/x", nullptr, &error));
    QCOMPARE(f.store.styles("li", false, nullptr).size(), 0);
    // Saving under the name of the link must fail too, and may not write through to the file
    // outside the styles folder.
    QVERIFY(!f.store.saveStyle(
        QJsonObject { { "meta", QJsonObject { { "id", "x" }, { "name", "y" }, { "instructor", "li" } } } }, "", "x",
        &created, &error));

    // A linked trash folder refuses trashing before anything moves.
    f.addStyle("li", "daily");
    QVERIFY(QFile::link(elsewhere.path(), f.root() + "/li/.trash"));
    QString canonical;
    QStringList cleared;
    QVERIFY(!f.store.trashStyle("li/daily", "t", &canonical, &cleared, &error));
    QVERIFY(error.startsWith("unsafe_path — "));
    // The style is still in its place, so the trash folder was checked before the move.
    QVERIFY(QFileInfo::exists(f.root() + "/li/daily.json"));

    // The whole styles folder as a link.
    Folder g;
    // This works because the folder object never created its styles folder. Bootstrapping must
    // then refuse the link itself, before it writes any files into the target.
    QVERIFY(QFile::link(elsewhere.path(), g.root()));
    QVERIFY(!g.store.ensureBootstrap(&error));
    QVERIFY(error.startsWith("unsafe_path — "));
}

void TestStyleStore::trashClearsDefaultsAndArchives()
{
    Folder f;
    f.addInstructor("li");
    f.addInstructor("wang");
    f.addStyle("li", "daily");
    QString error;
    // Without an instructor the default takes over the style's own, which is why li is recorded as
    // default instructor below.
    QVERIFY(f.store.setGlobalDefault("", "li/daily", &error));
    // The bindings are made in the order zed, alpha, so the sorted report further down cannot come
    // from the order of insertion. The one named other points elsewhere and must survive.
    QVERIFY(f.store.setClientBinding("zed", "li/daily", &error));
    QVERIFY(f.store.setClientBinding("alpha", "daily", &error));
    QVERIFY(f.store.setClientBinding("other", "neutral", &error));
    bool created = false;
    QVERIFY(f.store.saveInstructor("li", "", QString("li/daily"), &created, &error));
    QVERIFY(f.store.saveInstructor("wang", "", QString("neutral"), &created, &error));
    // Remembered to show that clearing an instructor's default also renews his update time; the
    // wait that follows makes sure the two times can differ.
    const QString updatedBefore = f.store.instructor("li")->updatedAt;
    QTest::qWait(5);

    QString canonical;
    QStringList cleared;
    QString archived;
    QVERIFY2(f.store.trashStyle("daily", "claude", &canonical, &cleared, &error, &archived), qPrintable(error));
    QCOMPARE(canonical, QString("li/daily"));
    // The report names every place that lost its default: the global one first, then the clients
    // by name, then the instructor.
    QCOMPARE(cleared, QStringList({ "global", "client:alpha", "client:zed", "instructor:li" }));
    // Nothing of this id was in the trash yet, so no earlier copy had to be set aside.
    QVERIFY(archived.isEmpty());
    const QJsonObject d = f.store.defaults();
    // The default style is emptied, but the default instructor stays. Bindings to the trashed
    // style are removed, and those to other styles are kept.
    QCOMPARE(d.value("default_style").toString(), QString());
    QCOMPARE(d.value("default_instructor").toString(), QString("li"));
    QCOMPARE(d.value("client_bindings").toObject(), QJsonObject({ { "other", "builtin/neutral" } }));
    QCOMPARE(f.store.instructor("li")->defaultStyle, QString());
    QVERIFY(f.store.instructor("li")->updatedAt != updatedBefore);
    QCOMPARE(f.store.instructor("wang")->defaultStyle, QString("builtin/neutral"));
    QVERIFY(!QFileInfo::exists(f.root() + "/li/daily.json"));
    // The copy in the trash carries an extra object that says who trashed it and when; the archive
    // name below is built from that time.
    const QJsonObject trashed = f.file("li/.trash/daily.json").value("trashed").toObject();
    QCOMPARE(trashed.value("by").toString(), QString("claude"));

    // Trashed again after re-creation: the first copy goes aside under its own trashing time;
    // a name already taken gets "-2".
    const QString stamp
        = QDateTime::fromString(trashed.value("at").toString(), Qt::ISODateWithMs).toString("yyyyMMdd-HHmmsszzz");
    // Takes the name that the archive would get, so that the store has to find another one instead
    // of overwriting this file.
    QVERIFY(
        writeJsonAtomic(f.root() + "/li/.trash/daily." + stamp + ".json", QJsonObject { { "meta", QJsonObject() } }));
    f.addStyle("li", "daily");
    // Emptied first, so that the check below sees what this call reports and nothing left from the
    // one before. The defaults are gone by now, so nothing is cleared.
    cleared.clear();
    QVERIFY(f.store.trashStyle("li/daily", "b", &canonical, &cleared, &error, &archived));
    QCOMPARE(archived, QString("daily.%1-2.json").arg(stamp));
    QVERIFY(cleared.isEmpty());

    // A current trash copy without a readable time is stamped by its modification time.
    QFile::remove(f.root() + "/li/.trash/daily.json");
    // An empty object has no record of its trashing, so the store has to fall back on the time of
    // the file.
    QFile plain(f.root() + "/li/.trash/daily.json");
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.write("{}");
    plain.close();
    const QDateTime when(QDate(2024, 3, 5), QTime(6, 7, 8));
    // Sets access and modification time alike. utime works in whole seconds, so the archive name
    // ends in 000 for the milliseconds: 6:07:08 becomes 060708000.
    utimbuf times { when.toSecsSinceEpoch(), when.toSecsSinceEpoch() };
    QCOMPARE(utime(QFile::encodeName(plain.fileName()).constData(), &times), 0);
    f.addStyle("li", "daily");
    QVERIFY(f.store.trashStyle("li/daily", "c", &canonical, &cleared, &error, &archived));
    QCOMPARE(archived, QString("daily.20240305-060708000.json"));

    QJsonArray trash;
    f.store.styles("li", true, &trash);
    // The current copy plus three archives: the file planted by the test, the one ending in -2 and
    // the one named by its modification time.
    QCOMPARE(trash.size(), 4);
    int archives = 0;
    for (const QJsonValue& entry : trash) {
        // Archives are listed under the plain id of the style, without the time in their file
        // names. They give the file, and the current copy tells who deleted it.
        QCOMPARE(entry.toObject().value("style_id").toString(), QString("li/daily"));
        if (entry.toObject().value("archived").toBool()) {
            ++archives;
            QVERIFY(QFileInfo(entry.toObject().value("file").toString()).isFile());
        } else {
            QCOMPARE(entry.toObject().value("deleted_by").toString(), QString("c"));
        }
    }
    QCOMPARE(archives, 3);

    // Restoring takes the current copy and leaves the archives. The trashing record is removed and
    // the copy leaves the trash, so the style is an ordinary one again.
    QVERIFY(f.store.restoreStyle("daily", &canonical, &error));
    QCOMPARE(canonical, QString("li/daily"));
    QVERIFY(!f.file("li/daily.json").contains("trashed"));
    QVERIFY(!QFileInfo::exists(f.root() + "/li/.trash/daily.json"));
}

void TestStyleStore::trashAndRestoreRefusals()
{
    Folder f;
    f.addInstructor("li");
    f.addInstructor("wang");
    QString canonical;
    QStringList cleared;
    QString error;
    // The bare id is resolved first, and the style found is then refused for being built in.
    QVERIFY(!f.store.trashStyle("neutral", "x", &canonical, &cleared, &error));
    QCOMPARE(error, QString("内置风格不能删除"));

    // A file where the trash folder must go: refused before anything moves.
    f.addStyle("li", "daily");
    // A plain file stands where the folder belongs. Either of two messages is accepted, as the
    // obstacle may be noticed by the path check or when the folder is made.
    QFile obstacle(f.root() + "/li/.trash");
    QVERIFY(obstacle.open(QIODevice::WriteOnly));
    obstacle.close();
    QVERIFY(!f.store.trashStyle("li/daily", "x", &canonical, &cleared, &error));
    QVERIFY2(error.startsWith("unsafe_path — ") || error.startsWith("建不了回收区 "), qPrintable(error));
    QVERIFY(QFileInfo::exists(f.root() + "/li/daily.json"));
    // Cleared away so that the trashing below can create the real folder.
    QFile::remove(obstacle.fileName());

    f.addStyle("wang", "daily");
    QVERIFY(f.store.trashStyle("li/daily", "x", &canonical, &cleared, &error));
    QVERIFY(f.store.trashStyle("wang/daily", "x", &canonical, &cleared, &error));
    // Both instructors have this id in their trash, so a bare id is refused, as it is for live
    // styles.
    QVERIFY(!f.store.restoreStyle("daily", &canonical, &error));
    QCOMPARE(error, QString("回收区里多个讲师都有「daily」，请写全：li、wang/daily"));
    QVERIFY(!f.store.restoreStyle("weekly", &canonical, &error));
    // A bare id that is found nowhere and a full reference that is missing have separate messages
    // here too.
    QCOMPARE(error, QString("回收区里没有风格「weekly」。style_list(include_trash=true) 看回收区"));
    QVERIFY(!f.store.restoreStyle("li/weekly", &canonical, &error));
    QCOMPARE(error, QString("回收区里没有 li/weekly"));

    f.addStyle("li", "daily");
    // Taken before the refused restore, to show that the newer style is not overwritten. The copy
    // in the trash must also remain, so that the user can still choose between them.
    const QJsonObject live = f.file("li/daily.json");
    QVERIFY(!f.store.restoreStyle("li/daily", &canonical, &error));
    QCOMPARE(error, QString("li/daily 已经有同名风格（删除后又新建过）。先把现有的删掉或换个 id 再还原"));
    QCOMPARE(f.file("li/daily.json"), live);
    QVERIFY(QFileInfo::exists(f.root() + "/li/.trash/daily.json"));
}

void TestStyleStore::globalDefaultsAndBindings()
{
    Folder f;
    QString error;
    QVERIFY(f.store.ensureBootstrap(&error));
    f.addInstructor("li");
    f.addStyle("li", "daily");
    f.addStyle("li", "rough", "draft");

    // A built-in style without an instructor keeps the recorded default instructor.
    QVERIFY(f.store.setGlobalDefault("", "neutral", &error));
    // A built-in style belongs to no instructor of the user, so the one recorded by the bootstrap
    // is kept.
    QCOMPARE(f.store.defaults().value("default_instructor").toString(), QString("qingshanke"));
    QCOMPARE(f.store.defaults().value("default_style").toString(), QString("builtin/neutral"));

    struct Case {
        QString instructor;
        QString ref;
        QString error;
    };
    // The built-in instructor cannot be the default instructor, and a given instructor must own
    // the style. Drafts and missing styles are refused as well.
    for (const Case& c : QList<Case> { { "builtin", "neutral", "讲师 builtin 不存在。调 instructor_list 看现有讲师" },
             { "qingshanke", "li/daily", "风格 li/daily 不属于讲师 qingshanke" },
             { "", "li/rough",
                 "style_is_draft — li/rough 还是草稿，不能设为默认。确认可用后 style_save(status=\"active\") 再设" },
             { "", "li/none", "没有风格 li/none。调 style_list 看现有风格" } }) {
        QVERIFY(!f.store.setGlobalDefault(c.instructor, c.ref, &error));
        QCOMPARE(error, c.error);
    }
    QVERIFY(f.store.setGlobalDefault("", "li/daily", &error));
    QCOMPARE(f.store.defaults().value("default_instructor").toString(), QString("li"));
    // Clearing empties the style and nothing else; the instructor remains and can still supply his
    // own default.
    QVERIFY(f.store.clearGlobalDefault(&error));
    QCOMPARE(f.store.defaults().value("default_style").toString(), QString());
    QCOMPARE(f.store.defaults().value("default_instructor").toString(), QString("li"));

    // The recorded default instructor is gone: a built-in default without an instructor fails.
    QJsonObject d = f.store.defaults();
    // writeDefaults takes the object without checking that the instructor exists, which lets the
    // test reach a state that setGlobalDefault refuses to create.
    d.insert("default_instructor", "ghost");
    QVERIFY(f.store.writeDefaults(d, &error));
    QVERIFY(!f.store.setGlobalDefault("", "neutral", &error));
    QCOMPARE(error, QString("讲师 ghost 不存在。调 instructor_list 看现有讲师"));

    QVERIFY(!f.store.setClientBinding("c", "li/rough", &error));
    QVERIFY(error.startsWith("style_is_draft — li/rough"));
    // The client's name is used exactly as given, blanks included, so setting, looking up and
    // removing a binding must use the same spelling.
    QVERIFY(f.store.setClientBinding(" c ", "li/daily", &error));
    QCOMPARE(f.store.defaults().value("client_bindings").toObject().value(" c ").toString(), QString("li/daily"));
    // An empty reference removes the entry; it does not store an empty binding.
    QVERIFY(f.store.setClientBinding(" c ", "", &error));
    QVERIFY(f.store.defaults().value("client_bindings").toObject().isEmpty());
    QCOMPARE(f.file("defaults.json").value("schema_version"), QJsonValue(1));
}

void TestStyleStore::bootstrap()
{
    Folder f;
    QString error;
    QVERIFY(f.store.ensureBootstrap(&error));
    // The whole file is compared, so a key added to the bootstrap defaults has to be added here
    // too.
    QCOMPARE(f.file("defaults.json"),
        QJsonObject({ { "schema_version", 1 }, { "default_instructor", "qingshanke" }, { "default_style", "" },
            { "client_bindings", QJsonObject() } }));
    const std::optional<Instructor> made = f.store.instructor("qingshanke");
    QCOMPARE(made->name, QString("青山客"));
    QCOMPARE(made->defaultStyle, QString("builtin/neutral"));
    // A second bootstrap must leave the instructor untouched, so it may run at every start without
    // harm to the user's changes.
    QVERIFY(f.store.ensureBootstrap(&error));
    QCOMPARE(f.store.instructor("qingshanke")->updatedAt, made->updatedAt);

    // A "builtin" folder is no instructor: the folder still bootstraps.
    Folder g;
    // The folder exists but holds no instructor of the user, so it must not count as already set
    // up.
    QDir().mkpath(g.root() + "/builtin");
    QVERIFY(g.store.ensureBootstrap(&error));
    QVERIFY(g.store.instructor("qingshanke"));

    // An own instructor without a defaults file: nothing is written.
    Folder h;
    h.addInstructor("li");
    QVERIFY(h.store.ensureBootstrap(&error));
    // Not even defaults.json appears. A folder that already has an instructor of its own is left
    // as the user made it.
    QCOMPARE(listing(h.root()), QStringList({ "li" }));
}

void TestStyleStore::resolution()
{
    QString error;
    {
        // Nothing has been written to disk, and resolving still yields a style. The built-in
        // neutral one is the last resort, so ordinary resolution has an answer even before the
        // bootstrap.
        Folder bare;
        const std::optional<Resolution> r = bare.store.resolve("", "", "", &error);
        QCOMPARE(r->toJson(false),
            QJsonObject({ { "style_id", "builtin/neutral" }, { "name", "中性（内置）" }, { "status", "active" },
                { "source", "builtin" }, { "source_label", "内置兜底" }, { "instructor", "builtin" },
                { "instructor_name", "内置" } }));
    }

    Folder f;
    QVERIFY(f.store.ensureBootstrap(&error));
    QJsonObject plain = f.store.resolve("", "", "claude-code", &error)->toJson(true);
    // The source names the level that decided, and via tells how it found the style. The global
    // default has no style of its own here, so the default of its instructor is used.
    QCOMPARE(plain.value("source").toString(), QString("global_default"));
    QCOMPARE(plain.value("via").toString(), QString("instructor_default"));
    QCOMPARE(plain.value("instructor").toString(), QString("qingshanke"));
    QCOMPARE(plain.value("source_label").toString(), QString("全局默认（未单独设置，经讲师「青山客」的讲师默认）"));
    QVERIFY(!plain.contains("warnings")); // an unbound client is no skipped candidate
    QCOMPARE(plain.value("profile").toObject(), builtinNeutralProfile());

    f.addInstructor("li", "李");
    f.addStyle("li", "daily");
    f.addStyle("li", "fast");
    f.addStyle("li", "rough", "draft");
    bool created = false;
    QVERIFY(f.store.saveInstructor("li", "", QString("li/daily"), &created, &error));

    // Explicit: a draft is used with a warning; another instructor gets the attribution.
    QJsonObject r = f.store.resolve("rough", "qingshanke", "", &error)->toJson(false);
    QCOMPARE(r.value("status").toString(), QString("draft"));
    QCOMPARE(r.value("instructor_name").toString(), QString("青山客"));
    QCOMPARE(r.value("warnings").toArray(), QJsonArray({ "风格 li/rough 还是草稿（draft）" }));
    // A style named outright that does not exist is an error. Falling back is for defaults, where
    // nobody asked for a particular style.
    QVERIFY(!f.store.resolve("li/none", "", "", &error));
    QCOMPARE(error, QString("没有风格 li/none。调 style_list 看现有风格"));
    // The instructor's name is not trimmed, as the doubled blank in the message shows.
    QVERIFY(!f.store.resolve("", " ghost", "", &error));
    QCOMPARE(error, QString("讲师  ghost 不存在。调 instructor_list 看现有讲师"));

    // Named instructor whose default went back to draft: neutral, two warnings, no binding used.
    QVERIFY(f.store.setClientBinding("c", "li/fast", &error));
    // Saving as a draft does not touch the defaults that point to the style, so the check has to
    // happen when they are used.
    f.addStyle("li", "daily", "draft");
    r = f.store.resolve("", "li", "c", &error)->toJson(false);
    QCOMPARE(r.value("style_id").toString(), QString("builtin/neutral"));
    // The source stays with the named instructor although the neutral style stands in; the
    // warnings explain the change.
    QCOMPARE(r.value("source").toString(), QString("instructor_default"));
    QCOMPARE(r.value("source_label").toString(), QString("讲师默认（李）"));
    QCOMPARE(r.value("warnings").toArray(),
        QJsonArray({ "默认风格 li/daily 已改回草稿（draft），不再当默认用，按优先级退到下一级。确认可用后 "
                     "style_save(status=\"active\")",
            "讲师 li 没有可用的默认风格，用内置中性风格" }));

    // The binding wins over the global default; a draft binding falls through with two warnings.
    QVERIFY(f.store.setGlobalDefault("", "li/fast", &error));
    // The binding and the global default both point to li/fast here, so it is the source that
    // shows which of them won.
    r = f.store.resolve("", "", "c", &error)->toJson(false);
    QCOMPARE(r.value("source").toString(), QString("client_binding"));
    QCOMPARE(r.value("source_label").toString(), QString("客户端绑定"));
    // A binding to a draft is refused, so the style is made active, bound, and then turned back
    // into a draft.
    f.addStyle("li", "daily", "active");
    QVERIFY(f.store.setClientBinding("c", "li/daily", &error));
    f.addStyle("li", "daily", "draft");
    r = f.store.resolve("", "", "c", &error)->toJson(false);
    QCOMPARE(r.value("style_id").toString(), QString("li/fast"));
    QCOMPARE(r.value("source").toString(), QString("global_default"));
    QVERIFY(!r.contains("via"));
    // The first warning says that the style is a draft again, the second that the client's binding
    // was skipped for it.
    QCOMPARE(r.value("warnings").toArray().size(), 2);
    QCOMPARE(r.value("warnings").toArray().at(1).toString(), QString("客户端 c 绑定的风格 li/daily 已失效，跳过"));

    // A global default instructor that no longer exists: the built-in fallback, no "via".
    QJsonObject d = f.store.defaults();
    // With the style empty, resolution turns to the default instructor, who does not exist. That
    // level is skipped with a warning and the built-in style takes over.
    d.insert("default_style", "");
    d.insert("default_instructor", "ghost");
    QVERIFY(f.store.writeDefaults(d, &error));
    r = f.store.resolve("", "", "", &error)->toJson(false);
    QCOMPARE(r.value("source").toString(), QString("builtin"));
    QVERIFY(!r.contains("via"));
    QCOMPARE(r.value("warnings").toArray(), QJsonArray({ "全局默认讲师 ghost 不存在，跳过" }));
}

void TestStyleStore::storedProfilesAreCheckedBeforeUse_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    // Decides between two kinds of damage: a file that cannot be read at all, and one that can be
    // read but has a value out of range.
    QTest::addColumn<QString>("loadError"); // empty: loadStyle reads it, only its use is refused
    const QString damaged = QStringLiteral("风格 li/daily 的 schema_version 不是正整数，文件可能被改坏了，读不了");
    QTest::newRow("version as text") << "schema_version" << QJsonValue("2") << damaged;
    QTest::newRow("version 2.5") << "schema_version" << QJsonValue(2.5) << damaged;
    // A whole number, but beyond the range of a 32-bit int. Converting it without a check could
    // turn it into something that looks valid.
    QTest::newRow("version 3e9") << "schema_version" << QJsonValue(3e9) << damaged;
    QTest::newRow("version 0") << "schema_version" << QJsonValue(0) << damaged;
    // Loading succeeds here, so that the user can still look at the profile and repair it; the
    // range is checked when the style is about to be used.
    QTest::newRow("speed 1e300") << "voice" << QJsonValue(QJsonObject { { "speed", 1e300 } }) << QString();
}

void TestStyleStore::storedProfilesAreCheckedBeforeUse()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(QString, loadError);
    Folder f;
    QString error;
    QVERIFY(f.store.ensureBootstrap(&error));
    f.addInstructor("li", "李");
    f.addStyle("li", "daily");
    bool created = false;
    QVERIFY(f.store.saveInstructor("li", "", QString("li/daily"), &created, &error));
    // The style becomes the default of the instructor and of the whole store while it is still
    // valid, since both calls refuse a bad one.
    QVERIFY(f.store.setGlobalDefault("li", "li/daily", &error));
    // Edited by hand after it became the default.
    QJsonObject edited = f.file("li/daily.json");
    edited.insert(key, value);
    // Written past the store, as a hand edit would be, so none of its checks on saving take part.
    QVERIFY(writeJsonAtomic(f.root() + "/li/daily.json", edited));

    const bool loads = bool(f.store.loadStyle("li/daily", nullptr, &error));
    QCOMPARE(loads, loadError.isEmpty());
    // The message is compared after a failed load alone, since a successful one has no error to
    // report.
    if (!loads)
        QCOMPARE(error, loadError);

    // Resolution falls back as for a damaged file, wherever the style is named.
    const QJsonObject global = f.store.resolve("", "", "", &error)->toJson(true);
    QCOMPARE(global.value("style_id").toString(), QString("builtin/neutral"));
    // isNull is false for a missing key, so this also shows that the neutral profile carries an
    // explicit null for the speed and that 1e300 did not get through.
    QVERIFY(global.value("profile").toObject().value("voice").toObject().value("speed").isNull());
    QVERIFY(global.value("warnings").toArray().first().toString().startsWith("风格 li/daily 的"));
    QCOMPARE(f.store.resolve("", "li", "", &error)->styleId, QString("builtin/neutral"));
    // Named outright, the damaged style is an error and not a reason to fall back, whichever kind
    // of damage it has.
    QVERIFY(!f.store.resolve("li/daily", "", "", &error));
    if (loadError.isEmpty())
        QCOMPARE(error,
            QString("风格 li/daily 的档案不合格（voice.speed 须在 0.2–3 之间（现在 1e+300）），不能用；style_get "
                    "看看，改好后 style_save"));
    // And it cannot become a default again.
    QVERIFY(!f.store.setGlobalDefault("li", "li/daily", &error));
    QVERIFY(!f.store.setClientBinding("c", "li/daily", &error));
    QVERIFY(!f.store.saveInstructor("li", "", QString("li/daily"), &created, &error));
}

QTEST_GUILESS_MAIN(TestStyleStore)
#include "tst_style_store.moc"
