// tutorial_create, tutorial_get, tutorial_list, tutorial_delete, tutorial_restore and the
// asset tools, called through a real dispatcher on a temporary works library.

#include "ToolHarness.h"
#include "support/AsNobody.h"
#include "support/GuiHeartbeat.h"
#include "support/TimeBound.h"

#include <QDirIterator>

#include <sys/stat.h>

using namespace orvanta;
using namespace orvanta::test;

namespace
{

// Creates missing parent folders and replaces an existing file. The QFile closes at the end of the
// function, so the content is complete on disk for the next call.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Every file and folder below `root`, relative.
QStringList tree(const QString& root)
{
    QStringList out;
    // Hidden and System bring in dot files and broken links, so leftovers of those kinds cannot
    // escape a comparison. A missing root gives an empty list, just like an empty one.
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(root).relativeFilePath(it.next()));
    // QDirIterator promises no order, and callers compare with fixed lists.
    out.sort();
    return out;
}

// Pads the tutorial's tutorial.json to 30 MiB with a "padding" key.
void padTo30MiB(const QString& file)
{
    QFile stored(file);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QJsonObject json = QJsonDocument::fromJson(stored.readAll()).object();
    // Closed before writeFile opens the same path again and truncates it.
    stored.close();
    // 30 << 20 is 31,457,280 characters of one byte each, so the file ends up slightly above 30
    // MiB.
    json.insert("padding", QString(30 << 20, QLatin1Char('x')));
    writeFile(file, QJsonDocument(json).toJson(QJsonDocument::Compact));
}

// Gives steps that are valid on their own, numbered from 0. Tests pass 1 for an ordinary tutorial
// and 201 to go one past the limit.
QJsonArray steps(int count)
{
    QJsonArray out;
    for (int i = 0; i < count; ++i)
        out.append(QJsonObject { { "title", QString("步骤 %1").arg(i) }, { "narration", "口播" } });
    return out;
}

} // namespace

// Each test works in its own harness, so the files and events it counts are its own.
// createRefusals runs once for each row of its _data slot.
class TestTutorialTools : public QObject
{
    Q_OBJECT
private slots:
    void createWritesProjectAndEvent();
    void createRefusals_data();
    void createRefusals();
    void createWithStyleAndVoice();
    void getAndList();
    void bigTutorialIsReadOffTheGuiThread();
    void bigTutorialIsWrittenOffTheGuiThread();
    void trashAndRestore();
    void purge();
    void deleteDetachesWorks();
    void addAndRemoveAssets();
    void assetSourcesRefused();
};

// Follows one creation through all its results: the answer, the folders, the stored file and the
// event. The padded title and the step without a title show how input is tidied.
void TestTutorialTools::createWritesProjectAndEvent()
{
    ToolHarness h;
    const ToolOutcome out = h.call("tutorial_create",
        { { "title", " 第一课 " }, { "audience", "新手" },
            { "steps",
                QJsonArray { QJsonObject { { "title", "打开" }, { "narration", "先打开软件" } },
                    QJsonObject { { "narration", "再点保存" }, { "assets", QJsonArray() } } } } });
    QVERIFY2(failure(out).isEmpty(), qPrintable(out.text()));
    const QJsonObject data = out.data();
    const QString id = data.value("tutorial_id").toString();
    QVERIFY(id.startsWith("tut_"));
    QCOMPARE(data.value("dir").toString(), h.store().dirFor(id));
    // The arrays are compared whole, so a step in the answer has exactly these three keys. Ids
    // follow the order of the input, and a title left out becomes an empty string.
    QCOMPARE(data.value("steps").toArray(),
        QJsonArray({ QJsonObject { { "id", "s1" }, { "title", "打开" }, { "status", "needs_voice" } },
            QJsonObject { { "id", "s2" }, { "title", "" }, { "status", "needs_voice" } } }));
    // Neither a voice nor a style was given, which is the case called default.
    QCOMPARE(data.value("voice_source").toString(), QString("default"));
    QVERIFY(!data.contains("style"));
    // All four folders exist from the start, even while there is nothing to put in them.
    for (const char* sub : { "assets", "voice", "takes", "build" })
        QVERIFY(QFileInfo(h.store().dirFor(id) + "/" + sub).isDir());
    const QJsonObject stored = h.tutorialJson(id);
    QCOMPARE(stored.value("title").toString(), QString("第一课"));
    QCOMPARE(stored.value("created_by").toString(), QString("claude-code"));
    // Without a style both keys are absent, not null or empty, so their presence alone tells that
    // a style took part.
    QVERIFY(!stored.contains("style") && !stored.contains("voice_origin"));

    const QList<QJsonObject> events = h.events("tutorial_created");
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.at(0), QJsonObject({ { "tutorial_id", id }, { "steps", 2 }, { "client", "claude-code" } }));
}

// Starts from arguments that would be accepted and spoils one thing per row, so the refusal can
// have no other cause.
void TestTutorialTools::createRefusals_data()
{
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QString>("text");
    const QJsonObject base { { "title", "课" }, { "steps", steps(1) } };
    auto with = [&base](const char* key, const QJsonValue& v) {
        QJsonObject o = base;
        o.insert(key, v);
        return o;
    };
    // Puts the bad step second, after a valid one with only a title. The message must therefore
    // name steps[1], which proves that the index is counted from 0 and not fixed.
    auto withStep = [&base](const QJsonValue& step) {
        QJsonObject o = base;
        o.insert("steps", QJsonArray { QJsonObject { { "title", "ok" } }, step });
        return o;
    };
    QJsonArray tooMany = steps(201);
    tooMany.replace(5, 42); // malformed, but the count is checked first
    QTest::newRow("201 steps") << with("steps", tooMany) << "[invalid] steps 最多 200 步（现在 201）";
    // Two spaces, since the title is trimmed before it is tested for being empty.
    QTest::newRow("empty title") << with("title", "  ") << "[invalid] title 不能为空";
    QTest::newRow("no steps") << with("steps", QJsonArray()) << "[invalid] steps 至少要有一步";
    QTest::newRow("step not object") << withStep(7)
                                     << "[invalid] steps[1] 必须是对象 {title, narration, action_hint?, assets?, "
                                        "expected_view?}";
    // One character past the limit of 1000. The message names the step by its index, as a step has
    // no id before the tutorial is created.
    QTest::newRow("long narration") << withStep(QJsonObject { { "narration", QString(1001, QChar(u'长')) } })
                                    << "[invalid] narration_too_long — steps[1] 的口播 1001 字，超过单步上限 1000 "
                                       "字；请拆成多步或精简";
    QTest::newRow("long title") << with("title", QString(2001, QChar(u'长')))
                                << "[invalid] title_too_long — title 有 2001 字，超过上限 2000 字，什么都没写；请精简";
    QTest::newRow("long audience")
        << with("audience", QString(2001, QChar(u'a')))
        << "[invalid] audience_too_long — audience 有 2001 字，超过上限 2000 字，什么都没写；请精简";
    QTest::newRow("long step title")
        << withStep(QJsonObject { { "title", QString(2001, QChar(u'x')) } })
        << "[invalid] title_too_long — steps[1].title 有 2001 字，超过上限 2000 字，什么都没写；请精简";
    QTest::newRow("long expected view")
        << withStep(QJsonObject { { "title", "t" }, { "expected_view", QString(2001, QChar(u'x')) } })
        << "[invalid] expected_view_too_long — steps[1].expected_view 有 2001 字，超过上限 2000 字，什么都没写；请精简";
    // The range is enforced for a voice given in the call; createWithStyleAndVoice shows the same
    // speed of 5 accepted from a style.
    QTest::newRow("speed") << with("voice", QJsonObject { { "speed", 5 } }) << "[invalid] voice.speed 须在 0.2–3 之间";
    // An action hint does not count as content: a step needs a title or a narration.
    QTest::newRow("nothing in step") << withStep(QJsonObject { { "action_hint", "点" } })
                                     << "[invalid] steps[1] 的 title 与 narration 至少填一个";
    // Null is not taken as a list left out. Leaving the key away is fine, as the first step of
    // this row does.
    QTest::newRow("assets null") << withStep(QJsonObject { { "title", "t" }, { "assets", QJsonValue::Null } })
                                 << "[invalid] steps[1].assets 必须是字符串数组";
    // A tutorial being created has nothing in its assets folder yet, so a reference can only be
    // added after creation.
    QTest::newRow("asset ref")
        << withStep(QJsonObject { { "title", "t" }, { "assets", QJsonArray { "assets/a.png" } } })
        << "[invalid] asset_not_found — assets 只能引用本教程 assets/ 下已存在的文件（形如 "
           "\"assets/logo.png\"），「assets/a.png」不是。先用 tutorial_add_asset（可带 step）把素材加进来";
}

// Runs one row in a fresh library and checks the text, the disk and the events.
void TestTutorialTools::createRefusals()
{
    QFETCH(QJsonObject, args);
    QFETCH(QString, text);
    ToolHarness h;
    const ToolOutcome out = h.call("tutorial_create", args);
    QCOMPARE(failure(out), text);
    // The library must be quite empty, hidden entries included: a refusal may not leave a
    // half-made tutorial folder behind.
    QCOMPARE(tree(h.root()), QStringList());
    QVERIFY(h.events("tutorial_created").isEmpty());
}

// Covers where the voice comes from: a style that cannot be resolved stops the creation, a
// resolved style supplies its voice, and a voice given in the call beats the style.
void TestTutorialTools::createWithStyleAndVoice()
{
    // Declared before the harness because the hook writes to it by reference.
    QString seenClient;
    ToolHarness h([&seenClient](mcp::TutorialToolDeps& deps) {
        deps.resolveStyle = [&seenClient](const QString& style, const QString& instructor, const QString& client) {
            seenClient = client;
            mcp::StyleChoice c;
            if (style == "missing") {
                // Only the reason is set here; the tool puts its own code, style_not_found, in
                // front of it.
                c.error = "没有风格 missing";
                return c;
            }
            c.ok = true;
            // The padded voice id and the speed of 5 are there to show what happens to a style's
            // voice: the id is trimmed, the speed is taken over as it is.
            c.resolution = { { "style_id", "calm" }, { "source", "client_binding" }, { "instructor", instructor },
                { "warnings", QJsonArray { "w" } },
                { "profile",
                    QJsonObject { { "voice", QJsonObject { { "voice_id", " zh_style " }, { "speed", 5 } } } } } };
            return c;
        };
    });
    QCOMPARE(failure(h.call("tutorial_create", { { "title", "t" }, { "steps", steps(1) }, { "style", "missing" } })),
        QString("[invalid] style_not_found — 没有风格 missing"));

    // The style's voice (its speed taken unchecked) without an explicit voice.
    ToolOutcome out = h.call("tutorial_create", { { "title", "t" }, { "steps", steps(1) }, { "instructor", "wang" } });
    // The hook is told which client is calling, so a style can depend on the client even when the
    // call names none.
    QCOMPARE(seenClient, QString("claude-code"));
    QCOMPARE(out.data().value("voice_source").toString(), QString("style"));
    // The profile from the hook is left out of the answer; the warnings are passed on.
    QCOMPARE(out.data().value("style").toObject(),
        QJsonObject({ { "style_id", "calm" }, { "source", "client_binding" }, { "instructor", "wang" },
            { "warnings", QJsonArray { "w" } } }));
    QJsonObject stored = h.tutorialJson(out.data().value("tutorial_id").toString());
    QCOMPARE(stored.value("voice").toObject().value("voice_id").toString(), QString("zh_style"));
    QCOMPARE(stored.value("voice").toObject().value("speed").toDouble(), 5.0);
    QCOMPARE(stored.value("voice_origin").toString(), QString("style"));
    // Warnings belong to the one answer and are not stored. What is stored instead is the time of
    // the resolution.
    QVERIFY(!stored.value("style").toObject().contains("warnings"));
    QVERIFY(stored.value("style").toObject().contains("resolved_at"));

    // An explicit empty voice id wins and is not recorded as the style's.
    out = h.call("tutorial_create",
        { { "title", "t" }, { "steps", steps(1) }, { "voice", QJsonObject { { "voice_id", "" } } } });
    // The hook still offers zh_style for this call, so an empty id in the file shows that the
    // explicit choice was kept and not filled in from the style.
    stored = h.tutorialJson(out.data().value("tutorial_id").toString());
    QCOMPARE(stored.value("voice").toObject().value("voice_id").toString(), QString());
    QVERIFY(!stored.contains("voice_origin"));
    // An empty id stands for the voice saved in the settings, hence default, although the call did
    // give a voice.
    QCOMPARE(out.data().value("voice_source").toString(), QString("default"));
}

// Goes from an empty library to one with a good, a broken and an empty folder, and checks what
// each does to the list and to a single read.
void TestTutorialTools::getAndList()
{
    ToolHarness h;
    QCOMPARE(h.call("tutorial_list", {}).data().value("tutorials").toArray(), QJsonArray());
    // The count of unreadable tutorials appears only when there is one, so an empty library has no
    // such key.
    QVERIFY(!h.call("tutorial_list", {}).data().contains("skipped_unreadable"));
    const QString id = h.create({ "一", "二" });
    const QJsonObject got = h.call("tutorial_get", { { "tutorial_id", id } }).data();
    QCOMPARE(got.value("steps").toArray().size(), 2);
    // A new step has neither speech nor recording, and the needs are listed in the order in which
    // they are worked off.
    QCOMPARE(got.value("steps").toArray().at(1).toObject().value("needs").toArray(), QJsonArray({ "tts", "record" }));
    QVERIFY(got.value("style").isNull());
    QCOMPARE(got.value("assets").toArray(), QJsonArray());
    // Fixes the size of the answer: a key added to or removed from tutorial_get has to be
    // reflected here.
    QCOMPARE(got.size(), 13); // twelve keys and the dispatcher's pending_events

    // The two folders differ on purpose. A tutorial.json that does not parse is counted as
    // skipped; a folder with no tutorial.json is passed over without being counted, so the number
    // below is 1 and not 2.
    writeFile(h.root() + "/tut_broken/tutorial.json", "{ nope");
    QDir().mkpath(h.root() + "/tut_empty");
    const QJsonObject listed = h.call("tutorial_list", {}).data();
    QCOMPARE(listed.value("total").toInt(), 1);
    QCOMPARE(listed.value("skipped_unreadable").toInt(), 1);
    // Trash is listed only on request, even as an empty list.
    QVERIFY(!listed.contains("trash"));
    // The list gives the number of steps, where tutorial_get gives the steps themselves.
    QCOMPARE(listed.value("tutorials").toArray().at(0).toObject().value("steps").toInt(), 2);

    QVERIFY(failure(h.call("tutorial_get", { { "tutorial_id", "tut_nothere" } }))
                .startsWith("[notfound] 没有 id=tut_nothere"));
    // A file that is there but cannot be parsed is an error, not a missing tutorial.
    QVERIFY(failure(h.call("tutorial_get", { { "tutorial_id", "tut_broken" } })).startsWith("[error] "));
}

// A tutorial.json of 30 MiB is read and parsed on the pool: the call is answered when that is
// done, and the thread that runs the window and the other clients' calls keeps its heartbeat.
void TestTutorialTools::bigTutorialIsReadOffTheGuiThread()
{
    ToolHarness h;
    const QString id = h.create({ "一" });
    // Done before the heartbeat starts, because the padding runs on this very thread and would be
    // measured as a stall.
    padTo30MiB(h.root() + "/" + id + "/tutorial.json");

    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    // Both tools get the same arguments; tutorial_list accepts the id it has no use for here.
    for (const char* tool : { "tutorial_get", "tutorial_list" }) {
        auto out = dispatchTool(h.dispatcher, h.context, QString::fromLatin1(tool), { { "tutorial_id", id } });
        // Right after dispatch there can be no answer yet. If there were, the file would have been
        // read on the calling thread.
        QVERIFY2(!out->done(), tool); // read on the pool
        QTRY_VERIFY_WITH_TIMEOUT(out->done(), 30000);
        const QJsonObject data = out->data();
        if (QByteArray(tool) == "tutorial_get")
            QCOMPARE(data.value("title").toString(), QStringLiteral("测试教程"));
        else
            QCOMPARE(data.value("tutorials").toArray().at(0).toObject().value("tutorial_id").toString(), id);
    }
    heartbeat.stop();
    // Judged once after the loop, so that one heartbeat covers both reads.
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 1000), heartbeat.figures());
}

// The writers load, change and save a 30 MiB tutorial.json on the pool, in the tutorial's
// order: each call is answered when that is done, and the window's thread keeps its heartbeat.
void TestTutorialTools::bigTutorialIsWrittenOffTheGuiThread()
{
    ToolHarness h;
    const QString id = h.create({ "一", "二" });
    writeFile(h.dir.filePath("in/logo.png"), "PNG1");
    writeFile(h.dir.filePath("in/clip.wav"), "RIFF");
    // Attached to s1 while the file is still small, so that the later removal with detach has both
    // a file and a reference to take away.
    QVERIFY(failure(h.call("tutorial_add_asset",
                        { { "tutorial_id", id }, { "path", h.dir.filePath("in/logo.png") }, { "source", "用户提供" },
                            { "step", "s1" } }))
                .isEmpty());
    // Comes last in the preparation: every later load and save has to carry the full size.
    padTo30MiB(h.store().dirFor(id) + "/tutorial.json");

    // The order is part of the test. The logo can go only after it was added above, and the
    // restore has to follow the delete, as the checks at the end read the tutorial in its normal
    // place.
    const QList<QPair<QString, QJsonObject>> calls {
        { "tutorial_update_step", { { "step", "s2" }, { "title", "新标题" } } },
        { "tutorial_set_voice", { { "voice", QJsonObject { { "voice_id", "zh_big" } } } } },
        { "tutorial_add_asset", { { "path", h.dir.filePath("in/clip.wav") }, { "source", "用户提供" } } },
        { "tutorial_remove_asset", { { "asset", "assets/logo.png" }, { "detach", true } } },
        { "tutorial_delete", {} },
        { "tutorial_restore", {} },
    };
    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    for (const auto& [tool, extra] : calls) {
        QJsonObject args = extra;
        args.insert("tutorial_id", id);
        auto out = dispatchTool(h.dispatcher, h.context, tool, args);
        QVERIFY2(!out->done(), qPrintable(tool)); // done on the pool
        QTRY_VERIFY_WITH_TIMEOUT(out->done(), 60000);
        // Each call must succeed before the next is sent, since a refusal would also be quick and
        // would prove nothing about the thread.
        QVERIFY2(failure(*out).isEmpty(), qPrintable(tool + ": " + out->text()));
    }
    heartbeat.stop();

    const QJsonObject stored = h.tutorialJson(id);
    // The padding key is none of the program's own, and it comes back at full length. Loading and
    // saving must therefore keep keys they do not know.
    QCOMPARE(stored.value("padding").toString().size(), 30 << 20);
    QCOMPARE(stored.value("voice").toObject().value("voice_id").toString(), QString("zh_big"));
    const QJsonArray storedSteps = stored.value("steps").toArray();
    QCOMPARE(storedSteps.at(1).toObject().value("title").toString(), QString("新标题"));
    QCOMPARE(storedSteps.at(0).toObject().value("assets").toArray(), QJsonArray());
    // The logo is gone from the folder, the clip has arrived, and sources.json stays with them.
    QCOMPARE(tree(h.store().dirFor(id) + "/assets"), QStringList({ "clip.wav", "sources.json" }));
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 1000), heartbeat.figures());
}

// Takes one id through the whole cycle: trashed, trashed twice, in conflict, trashed again beside
// an older copy, restored, and restored when already active.
void TestTutorialTools::trashAndRestore()
{
    ToolHarness h;
    const QString id = h.create({ "一" });
    // No mode is given, and the event below shows that this means trash.
    ToolOutcome out = h.call("tutorial_delete", { { "tutorial_id", id } });
    QVERIFY2(failure(out).isEmpty(), qPrintable(out.text()));
    QCOMPARE(out.data().value("restore").toString(), QString("可用 tutorial_restore(tutorial_id=%1) 还原").arg(id));
    // The folder moves to .trash under its own id, with a small file of the same name plus .json
    // beside it that holds the title and who deleted it.
    QVERIFY(QFileInfo(h.root() + "/.trash/" + id + "/tutorial.json").isFile());
    const QJsonObject meta = services::tutorial::readJsonObject(h.root() + "/.trash/" + id + ".json").value();
    QCOMPARE(meta.value("title").toString(), QString("测试教程"));
    QCOMPARE(meta.value("deleted_by").toString(), QString("claude-code"));
    // value(0) gives an empty object when there is no event, so the comparison fails cleanly where
    // at(0) would assert.
    QCOMPARE(h.events("tutorial_deleted").value(0), QJsonObject({ { "tutorial_id", id }, { "mode", "trash" } }));

    // A trashed tutorial gets its own answer that names the way back, apart from the one for an id
    // nobody knows.
    QCOMPARE(failure(h.call("tutorial_get", { { "tutorial_id", id } })),
        QString("[notfound] 教程 %1 在回收站里。要继续用就先 tutorial_restore(tutorial_id=%1)").arg(id));
    const QJsonObject listed = h.call("tutorial_list", { { "include_trash", true } }).data();
    // The total counts active tutorials only, even when the trash is listed too.
    QCOMPARE(listed.value("total").toInt(), 0);
    const QJsonObject entry = listed.value("trash").toArray().at(0).toObject();
    QCOMPARE(entry.value("tutorial_id").toString(), id);
    QCOMPARE(entry.value("title").toString(), QString("测试教程"));
    QVERIFY(entry.contains("deleted_at"));
    // Deleting again is not an error; the answer merely says that it was done before.
    QVERIFY(h.call("tutorial_delete", { { "tutorial_id", id } }).data().value("already_trashed").toBool());

    // Trashing the same id again keeps the older copy under a new name.
    QVERIFY(QDir().mkpath(h.store().dirFor(id)));
    // QFile::copy does not create folders, hence the mkpath before it. From here on the same id
    // exists both in the library and in the trash.
    QVERIFY(QFile::copy(h.root() + "/.trash/" + id + "/tutorial.json", h.store().dirFor(id) + "/tutorial.json"));
    // With both present, restore refuses and leaves the active folder alone instead of replacing
    // it.
    QCOMPARE(failure(h.call("tutorial_restore", { { "tutorial_id", id } })),
        QString("[busy] restore_conflict — 已有同 id 的教程目录 %1，没法还原").arg(h.store().dirFor(id)));
    out = h.call("tutorial_delete", { { "tutorial_id", id } });
    const QString kept = out.data().value("kept_old_trash_copy").toString();
    // The older copy gets a name made of the id, an underscore and a suffix, and its .json file
    // follows under the same name. The plain id is thereby free for the copy trashed just now.
    QVERIFY(kept.startsWith(id + "_"));
    QVERIFY(QFileInfo(h.root() + "/.trash/" + kept).isDir());
    QVERIFY(QFileInfo(h.root() + "/.trash/" + kept + ".json").isFile());

    // Brings back the copy under the plain id, which is the latest one, and takes its .json file
    // out of the trash with it.
    out = h.call("tutorial_restore", { { "tutorial_id", id } });
    QCOMPARE(out.data().value("title").toString(), QString("测试教程"));
    QVERIFY(!QFileInfo::exists(h.root() + "/.trash/" + id));
    QVERIFY(!QFileInfo::exists(h.root() + "/.trash/" + id + ".json"));
    QCOMPARE(h.call("tutorial_get", { { "tutorial_id", id } }).data().value("tutorial_id").toString(), id);
    // There is no trashed copy under the plain id any more, so this is answered as already done
    // and not as the conflict seen above.
    QVERIFY(h.call("tutorial_restore", { { "tutorial_id", id } }).data().value("already_active").toBool());
    // Only the restore that moved something is announced; the refused one and the repeated one add
    // no event.
    QCOMPARE(h.events("tutorial_restored").size(), 1);
}

// Purging deletes for good, so it depends on a switch. The test runs it with the switch off, then
// on an active tutorial, then on one that is already in the trash.
void TestTutorialTools::purge()
{
    ToolHarness h;
    const QString id = h.create({ "一" });
    // Refused while the switch is off, even for an id that does not exist.
    for (const QString& which : { id, QString("tut_none") }) {
        // The same text for both ids shows that the switch is looked at before the tutorial is
        // searched for.
        QCOMPARE(failure(h.call("tutorial_delete", { { "tutorial_id", which }, { "mode", "purge" } })),
            QString("[denied] delete_not_allowed — 彻底删除（mode=purge）需要用户打开「设置 → MCP 接入 → "
                    "允许删除录制」（出厂关闭）。请把这个开关名转告用户，由用户决定；不要重试。不需要彻底删除时用 "
                    "mode=trash（可还原）"));
    }
    QVERIFY(QFileInfo::exists(h.store().dirFor(id) + "/tutorial.json"));

    // Changed on the running harness, and the next call obeys it: the switch is read for each
    // call.
    h.caps.allowDelete = true;
    // A link inside the tree is removed as a link; its target stays.
    writeFile(h.dir.filePath("keep.txt"), "keep");
    QVERIFY(QFile::link(h.dir.filePath("keep.txt"), h.store().dirFor(id) + "/assets/link.txt"));
    ToolOutcome out = h.call("tutorial_delete", { { "tutorial_id", id }, { "mode", "purge" } });
    QVERIFY2(failure(out).isEmpty(), qPrintable(out.text()));
    QCOMPARE(out.data().value("removed_links").toInt(), 1);
    QVERIFY(!QFileInfo::exists(h.store().dirFor(id)));
    // Following the link during the removal would have deleted this file, which lies outside the
    // tutorial.
    QVERIFY(QFileInfo::exists(h.dir.filePath("keep.txt")));

    // Purging a trashed-only tutorial removes its folder and meta file.
    const QString other = h.create({ "二" });
    // Without a mode this only moves the tutorial to the trash, which sets up the case for the
    // purge that follows.
    h.call("tutorial_delete", { { "tutorial_id", other } });
    out = h.call("tutorial_delete", { { "tutorial_id", other }, { "mode", "purge" } });
    QVERIFY(out.data().value("from_trash").toBool());
    // An empty list means that the .json file beside the folder is gone as well, not just the
    // folder.
    QCOMPARE(tree(h.root() + "/.trash"), QStringList());
}

// Finished works outlive their tutorial. Before the folder goes to the trash, the video of each
// build with a work id is moved to tutorial-works, together with its companion files, and the
// library is told the new path.
void TestTutorialTools::deleteDetachesWorks()
{
    QList<QPair<QString, QString>> moves;
    ToolHarness h([&moves](mcp::TutorialToolDeps& deps) {
        deps.relocateWork = [&moves](const QString& from, const QString& to) {
            moves.append({ from, to });
            // Fails for the .mkv alone, so one delete covers both a library that follows the move
            // and one that does not.
            return !to.endsWith(".mkv");
        };
    });
    const QString id = h.create({ "一" });
    const QString dir = h.store().dirFor(id);
    writeFile(dir + "/build/final.mp4", "mp4");
    writeFile(dir + "/build/final.srt", "srt");
    writeFile(dir + "/build/final.chapters.json", "{}");
    // The stem itself contains a dot. Its companion is cut.v2.srt, so the stem has to be cut at
    // the last dot and not at the first.
    writeFile(dir + "/build/cut.v2.mkv", "mkv");
    writeFile(dir + "/build/cut.v2.srt", "srt2");
    writeFile(dir + "/build/draft.mp4", "draft");
    // Occupies the name that final.mp4 would get, which forces the move to find a free one.
    writeFile(h.library() + "/tutorial-works/final.mp4", "older work");
    // Four builds for four outcomes: 11 is moved and renamed, 12 is moved but not updated in the
    // library, the one with a null id stays in the folder, and 13 points outside it and is
    // refused.
    QJsonObject json = h.tutorialJson(id);
    json.insert("builds",
        QJsonArray { QJsonObject { { "work_id", 11 }, { "path", "build/final.mp4" } },
            QJsonObject { { "work_id", 12 }, { "path", "build/cut.v2.mkv" } },
            QJsonObject { { "work_id", QJsonValue::Null }, { "path", "build/draft.mp4" } },
            QJsonObject { { "work_id", 13 }, { "path", "../../escape.mp4" } } });
    QVERIFY(services::tutorial::writeJsonAtomic(dir + "/tutorial.json", json));

    const ToolOutcome out = h.call("tutorial_delete", { { "tutorial_id", id } });
    QVERIFY2(failure(out).isEmpty(), qPrintable(out.text()));
    const QString works = h.library() + "/tutorial-works";
    // library_updated repeats what the hook returned. The files of work 12 have moved all the
    // same, so the new path is reported either way.
    QCOMPARE(out.data().value("detached_works").toArray(),
        QJsonArray({ QJsonObject { { "work_id", 11 }, { "path", works + "/final_2.mp4" }, { "library_updated", true } },
            QJsonObject { { "work_id", 12 }, { "path", works + "/cut.v2.mkv" }, { "library_updated", false } } }));
    // Companions take the new stem along: final.srt becomes final_2.srt and final.chapters.json
    // becomes final_2.chapters.json, so they still match their video. The older final.mp4 keeps
    // its name.
    QCOMPARE(tree(works),
        QStringList(
            { "cut.v2.mkv", "cut.v2.srt", "final.mp4", "final_2.chapters.json", "final_2.mp4", "final_2.srt" }));
    // The hook gets the full old and new paths, already with the changed name.
    QCOMPARE(moves.value(0), qMakePair(dir + "/build/final.mp4", works + "/final_2.mp4"));
    // Built in a lambda that is called at once, so the list can be const.
    const QStringList warnings = [&] {
        QStringList w;
        for (const QJsonValue& v : out.data().value("warnings").toArray())
            w.append(v.toString());
        return w;
    }();
    // Neither problem stops the delete; each becomes a warning in an answer that counts as a
    // success.
    QCOMPARE(warnings.size(), 2);
    QCOMPARE(warnings.at(0), QString("作品 12 的文件已移到 %1，但作品库路径没更新上").arg(works + "/cut.v2.mkv"));
    QVERIFY(warnings.at(1).startsWith("unsafe_path — builds[].path「../../escape.mp4」"));
    QVERIFY(out.data().contains("works_note"));
    // The build without a library work travelled to the trash with the folder.
    QVERIFY(QFileInfo::exists(h.root() + "/.trash/" + id + "/build/draft.mp4"));
}

// Follows an asset from refusal to removal, and checks at each stage the file, the references in
// the steps and the record of its source.
void TestTutorialTools::addAndRemoveAssets()
{
    ToolHarness h;
    const QString id = h.create({ "一", "二" });
    const QString logo = h.dir.filePath("in/logo.png");
    writeFile(logo, "PNG1");

    // A url on its own is refused. The accepted call further down has both a path and a url, and
    // there the path is used.
    QCOMPARE(failure(h.call("tutorial_add_asset",
                 { { "tutorial_id", id }, { "url", "https://example.com/a.png" }, { "source", "网" } })),
        QString("[invalid] url_download_not_supported — 这一版还不支持按 url 下载。请先自行下载到本地，再用 path "
                "传入，并把网址写进 source"));
    QCOMPARE(failure(h.call("tutorial_add_asset", { { "tutorial_id", id }, { "path", logo }, { "source", " " } })),
        QString("[invalid] source 不能为空：写明素材来源（网址 / 「AI 生成：<工具>」/ 「用户提供」）"));
    // The step is checked too, so a file is not added when the place it was meant for does not
    // exist.
    QCOMPARE(failure(h.call("tutorial_add_asset",
                 { { "tutorial_id", id }, { "path", logo }, { "source", "用户提供" }, { "step", "s9" } })),
        QString("[notfound] 教程 %1 没有步骤 s9。现有步骤：s1, s2").arg(id));

    ToolOutcome out = h.call("tutorial_add_asset",
        { { "tutorial_id", id }, { "path", logo }, { "url", "ignored" }, { "source", "用户提供" }, { "step", "s1" },
            { "license", "CC0" } });
    QVERIFY2(failure(out).isEmpty(), qPrintable(out.text()));
    // file is relative to the tutorial, the form in which steps refer to it; path is the full
    // location on disk.
    QCOMPARE(out.data().value("asset").toObject().value("file").toString(), QString("assets/logo.png"));
    QCOMPARE(out.data().value("path").toString(), h.store().dirFor(id) + "/assets/logo.png");
    // A first copy leaves the key out; it does not say false.
    QVERIFY(!out.data().contains("replaced"));
    QCOMPARE(h.tutorialJson(id).value("steps").toArray().at(0).toObject().value("assets").toArray(),
        QJsonArray({ "assets/logo.png" }));

    // A replacement marks the recorded steps that use it for a retake.
    services::tutorial::TutorialStore store = h.store();
    services::tutorial::Tutorial t = store.load(id).value();
    // Set by hand, as a new step is not recorded and only a recorded one can show the change to a
    // retake.
    t.steps[0].status = services::tutorial::StepStatus::Recorded;
    QVERIFY(store.save(t));
    writeFile(logo, "PNG2");
    // The source has the same name and new content, so the target already exists and replace is
    // needed. No step is named: s1 is found through its reference to the file.
    out = h.call("tutorial_add_asset",
        { { "tutorial_id", id }, { "path", logo }, { "source", "用户提供" }, { "replace", true } });
    QVERIFY(out.data().value("replaced").toBool());
    QCOMPARE(out.data().value("needs_retake_steps").toArray(), QJsonArray({ "s1" }));

    // In use: refused without detach, removed with it.
    QCOMPARE(failure(h.call("tutorial_remove_asset", { { "tutorial_id", id }, { "asset", "assets/logo.png" } })),
        QString("[invalid] asset_in_use — assets/logo.png 还被步骤 s1 引用。确认不要了就带 detach:true 再调（会先从这些"
                "步骤的 assets 里摘掉）；只是想换内容就用 tutorial_add_asset 带 replace:true"));
    QVERIFY(QFileInfo::exists(h.store().dirFor(id) + "/assets/logo.png"));
    // The asset is written with a backslash here and is still found under assets/logo.png, so
    // separators are made uniform before the lookup.
    out = h.call(
        "tutorial_remove_asset", { { "tutorial_id", id }, { "asset", "assets\\logo.png" }, { "detach", true } });
    QCOMPARE(out.data().value("detached_steps").toArray(), QJsonArray({ "s1" }));
    QVERIFY(out.data().value("file_removed").toBool());
    QCOMPARE(h.tutorialJson(id).value("steps").toArray().at(0).toObject().value("assets").toArray(), QJsonArray());
    // Losing an asset changes what the step shows, so detaching asks for a retake as well.
    QCOMPARE(h.tutorialJson(id).value("steps").toArray().at(0).toObject().value("status").toString(),
        QString("needs_retake"));

    // An unused one goes at once; a second time it is not found.
    writeFile(h.dir.filePath("in/clip.wav"), "RIFF");
    h.call("tutorial_add_asset",
        { { "tutorial_id", id }, { "path", h.dir.filePath("in/clip.wav") }, { "source", "AI 生成：x" } });
    out = h.call("tutorial_remove_asset", { { "tutorial_id", id }, { "asset", "assets/clip.wav" } });
    // The list is there but empty when no step used the file, unlike keys such as replaced that
    // are left out.
    QCOMPARE(out.data().value("detached_steps").toArray(), QJsonArray());
    QVERIFY(failure(h.call("tutorial_remove_asset", { { "tutorial_id", id }, { "asset", "assets/clip.wav" } }))
                .startsWith("[notfound] asset_not_found — "));
    // The logo and the clip have both been removed, and their source records went with them.
    QCOMPARE(store.loadSources(id), QJsonArray());
}

// Tries the kinds of path that must not end up in a tutorial, then files that cannot be read, then
// texts that are too long. The final checks cover all of them together: no file copied and the
// tutorial unchanged.
void TestTutorialTools::assetSourcesRefused()
{
    ToolHarness h;
    const QString id = h.create({ "一" });
    const QString before = QJsonDocument(h.tutorialJson(id)).toJson();
    writeFile(h.dataDir() + "/mcp-bridge.token", "secret-token");
    writeFile(h.dir.filePath("in/.hidden/key.pem"), "KEY");
    writeFile(h.dir.filePath("in/.env"), "A=1");
    // The path through this link does not show that it leads into the data folder, so the refusal
    // below has to rest on where it ends up.
    QVERIFY(QFile::link(h.dataDir(), h.dir.filePath("in/data-link")));
    // Returns 0 on success. encodeName turns the path into the bytes the system call expects.
    QVERIFY(::mkfifo(QFile::encodeName(h.dir.filePath("in/fifo")).constData(), 0600) == 0);

    // The program's own environment (a speech-synthesis token may be in it) is a made-up file.
    const QStringList refused { h.dataDir() + "/mcp-bridge.token", h.dir.filePath("in/data-link/mcp-bridge.token"),
        h.dir.filePath("in/.hidden/key.pem"), h.dir.filePath("in/.env") };
    for (const QString& path : refused) {
        const QString text
            = failure(h.call("tutorial_add_asset", { { "tutorial_id", id }, { "path", path }, { "source", "x" } }));
        // Compares the start only, as the rest of the message may differ between a hidden file and
        // one in the data folder.
        QVERIFY2(text.startsWith("[error] unsafe_path — "), qPrintable(path + " → " + text));
    }
    // The file system's made-up files claim no size and are read as what they are not.
    const QString made = failure(
        h.call("tutorial_add_asset", { { "tutorial_id", id }, { "path", "/proc/self/environ" }, { "source", "x" } }));
    QVERIFY2(made.contains(QStringLiteral("不是普通文件")), qPrintable(made));
    // A FIFO is refused at once instead of blocking the call.
    QElapsedTimer clock;
    clock.start();
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here. The kind of file has to be known before it is opened.
    const QString text = failure(h.call(
        "tutorial_add_asset", { { "tutorial_id", id }, { "path", h.dir.filePath("in/fifo") }, { "source", "x" } }));
    QCOMPARE(text, QString("[invalid] 读不了素材文件（不是普通文件）：%1").arg(h.dir.filePath("in/fifo")));
    ORVANTA_TIME_BOUND(clock.elapsed() < 2000, QString::number(clock.elapsed()));
    // A folder is named as one, and only what is not there is missing.
    QCOMPARE(failure(h.call("tutorial_add_asset", { { "tutorial_id", id }, { "path", h.dir.filePath("in") }, { "source", "x" } })),
        QString("[invalid] 读不了素材文件（这是一个文件夹）：%1").arg(h.dir.filePath("in")));
    // The missing file, the folder and the FIFO each have their own message, so the caller learns
    // which one it is.
    QCOMPARE(failure(h.call("tutorial_add_asset", { { "tutorial_id", id }, { "path", h.dir.filePath("in/gone.png") }, { "source", "x" } })),
        QString("[invalid] 素材文件不存在：%1").arg(h.dir.filePath("in/gone.png")));
    // A file its user may not read is named as such, not as missing (nobody, as root reads all).
    const QString secret = h.dir.filePath("in/secret.png");
    QVERIFY(orvanta::test::placeUnreadable(h.dir.path(), secret));
    {
        const orvanta::test::ActingAsNobody nobody;
        // Without this check, a run that stayed root could read the file and the comparison below
        // would fail for a misleading reason.
        QVERIFY(nobody.active());
        QCOMPARE(failure(h.call("tutorial_add_asset", { { "tutorial_id", id }, { "path", secret }, { "source", "x" } })),
            QString("[invalid] 读不了素材文件（没有读权限）：%1").arg(secret));
    }
    // Over-long provenance texts are refused before anything is copied.
    writeFile(h.dir.filePath("in/ok.png"), "PNG");
    for (const char* key : { "source", "license", "note" }) {
        QJsonObject args { { "tutorial_id", id }, { "path", h.dir.filePath("in/ok.png") }, { "source", "x" } };
        // For "source" this replaces the valid x already there; for the other two it adds the key
        // beside a valid source. Either way one text alone is too long.
        args.insert(QLatin1String(key), QString(2001, QChar(u'长')));
        // arg replaces every %1 in the string, so the key appears both in the code and in the
        // sentence.
        QCOMPARE(failure(h.call("tutorial_add_asset", args)),
            QString("[invalid] %1_too_long — %1 有 2001 字，超过上限 2000 字，什么都没写；请精简").arg(key));
    }
    // sources.json is there from the creation on. Nothing else may appear, not even a partly
    // copied file.
    QCOMPARE(tree(h.store().dirFor(id) + "/assets"), QStringList({ "sources.json" }));
    // Compared as text, so that a failure prints the two documents.
    QCOMPARE(QString(QJsonDocument(h.tutorialJson(id)).toJson()), before);
}

// The tests need an event loop for the answers that arrive later but no window, so they run
// without a display.
QTEST_GUILESS_MAIN(TestTutorialTools)
#include "tst_tutorial_tools.moc"
