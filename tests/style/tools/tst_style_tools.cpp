// The nine style tools through a real dispatcher on a temporary styles folder: replies, events,
// error codes, the capability gate and the voice part of style_resolve.

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "mcp/server/McpEventBus.h"
#include "mcp/server/ToolOutcome.h"
#include "style/StyleProfile.h"
#include "style/tools/StyleTools.h"
#include "tutorial/JsonFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace orvanta;
using namespace orvanta::test;

namespace
{

// Each test builds one of these, calls style tools by name on its dispatcher and compares the JSON
// reply, the refusal text and the style_changed events left on the bus. ok() and refused() both go
// through call(), which waits for a reply that arrives late, and changes() reads the bus back. The
// dispatcher and the tools hold lambdas that read caps and voice out of this object, so a test can
// change a member and the next call sees it; for the same reason a Harness has to stay where it
// was built. Every Harness has a temporary folder of its own, so no test sees another's styles.
struct Harness {
    QTemporaryDir dir;
    mcp::McpEventBus bus;
    mcp::McpToolDispatcher dispatcher;
    mcp::CallContext context;
    mcp::McpCapabilities caps;
    mcp::VoiceSettingsSnapshot voice;

    // The two switches leave out one dependency each: withBus=false hands the tools a null bus,
    // withVoice=false leaves their voiceSnapshot callback unset.
    explicit Harness(bool withBus = true, bool withVoice = true)
    {
        // ConfigManager is one object for the whole process, so each Harness points it at a
        // config.ini in its own folder. A second Harness in the same test moves it again.
        Singleton<ConfigManager>::instance().load(dir.filePath("config.ini"));
        context.clientName = "claude-code";
        // Caps are returned at call time, not copied here, which lets a test switch allowStyle off
        // after construction. The tools get the same source below, so the gate and the tools
        // cannot disagree.
        dispatcher.setCapabilitiesProvider([this] { return caps; });
        mcp::StyleToolDeps deps;
        deps.bus = withBus ? &bus : nullptr;
        // Only the path is passed on. The folder is not created here, so the tools meet a styles
        // root that does not exist yet.
        const QString styles = root();
        deps.stylesRoot = [styles] { return styles; };
        deps.capabilities = [this] { return caps; };
        if (withVoice)
            deps.voiceSnapshot = [this] { return voice; };
        mcp::registerStyleTools(dispatcher, deps);
    }

    QString root() const { return dir.filePath("styles"); }

    // The context goes along with each call, so a test that edits context.clientName changes who
    // the next call comes from.
    ToolOutcome call(const QString& tool, const QJsonObject& args = {})
    {
        auto out = dispatchTool(dispatcher, context, tool, args);
        // qWaitFor keeps the event loop turning, which a late reply needs in order to arrive. Its
        // result is dropped: a call that outlasts 10 s is returned unfinished instead of failing
        // here.
        if (!out->done())
            (void)QTest::qWaitFor([&] { return out->done(); }, 10000);
        return *out;
    }

    // Data of a call that must succeed.
    QJsonObject ok(const QString& tool, const QJsonObject& args = {})
    {
        const ToolOutcome out = call(tool, args);
        // QVERIFY and QCOMPARE leave a function with a bare return, so they cannot be used in one
        // that returns a value. The refusal is logged instead and an empty object goes back, which
        // leaves the reason in the log next to the caller's failed comparison.
        if (out.result.value("isError").toBool())
            qWarning("%s failed: %s", qPrintable(tool), qPrintable(out.text()));
        return out.result.value("isError").toBool() ? QJsonObject() : out.data();
    }

    // "[code] text" of a call that must fail; empty when it succeeded.
    QString refused(const QString& tool, const QJsonObject& args = {})
    {
        // Success gives an empty string, so comparing with the expected refusal also fails when
        // the tool wrongly accepts the call.
        const ToolOutcome out = call(tool, args);
        return out.result.value("isError").toBool() ? out.text() : QString();
    }

    // Reads from the beginning each time and takes nothing off the bus, so a test can compare the
    // whole list, then its size, then last() as more events come in.
    QList<QJsonObject> changes() const
    {
        QList<QJsonObject> out;
        for (const mcp::McpEvent& e : bus.eventsAfter(0, 1000))
            if (e.type == "style_changed")
                out.append(e.detail);
        return out;
    }

    // Saves the smallest profile these tests use: a meta block with id, name and instructor. The
    // first save creates qingshanke/daily, later ones update it.
    QJsonObject saveDaily(const QString& status = {})
    {
        QJsonObject args { { "profile",
            QJsonObject {
                { "meta", QJsonObject { { "id", "daily" }, { "name", "日常" }, { "instructor", "qingshanke" } } } } } };
        // Without a status the key is left out altogether, so that the tool picks its own default,
        // which is draft for a new style.
        if (!status.isEmpty())
            args.insert("status", status);
        return ok("style_save", args);
    }
};

// The complete detail of a style_changed event. The client is the name set in the Harness
// constructor, and since whole objects are compared, an extra or missing key in an event fails the
// test.
QJsonObject change(const QString& action, const QString& styleId)
{
    return { { "action", action }, { "style_id", styleId }, { "client", "claude-code" } };
}

} // namespace

// Qt Test runs the private slots in the order declared, but each one starts from a fresh Harness,
// so they can be reordered or run singly.
class TestStyleTools : public QObject
{
    Q_OBJECT
private slots:
    void firstCallBootstraps();
    void saveDefaultDeleteRestore();
    void setDefaultArguments();
    void listGetAndInstructors();
    void errorCodes();
    void switchOffDeniesOnlyChanges();
    void resolveWithVoice();
    void worksWithoutBus();
};

void TestStyleTools::firstCallBootstraps()
{
    Harness h;
    // A tool that only reads is called first on purpose: it must set up the missing styles folder
    // by itself.
    const QJsonObject list = h.ok("instructor_list");
    const QJsonArray instructors = list.value("instructors").toArray();
    QCOMPARE(instructors.size(), 2);
    const QJsonObject first = instructors.at(0).toObject();
    QCOMPARE(first.value("instructor_id").toString(), QString("qingshanke"));
    QCOMPARE(first.value("name").toString(), QString("青山客"));
    QCOMPARE(first.value("default_style").toString(), QString("builtin/neutral"));
    // The creation time differs on each run, so it is only checked for presence. The built-in
    // instructor carries no times and can be compared as a whole object below.
    QVERIFY(!first.value("created_at").toString().isEmpty());
    QCOMPARE(instructors.at(1).toObject(),
        QJsonObject({ { "instructor_id", "builtin" }, { "name", "内置" }, { "default_style", "builtin/neutral" },
            { "builtin", true } }));
    QCOMPARE(list.value("total").toInt(), 2);
    QCOMPARE(list.value("default_instructor").toString(), QString("qingshanke"));
    // Compared as a QJsonValue because toString() would give the same empty string for a missing
    // key. The key has to be there and hold "".
    QCOMPARE(list.value("default_style"), QJsonValue(""));
    QCOMPARE(list.value("client_bindings").toObject(), QJsonObject());
    // The reply could have been made up in memory; these two files show that the setup reached the
    // disk.
    QVERIFY(QFileInfo(h.root() + "/qingshanke/instructor.json").isFile());
    QVERIFY(QFileInfo(h.root() + "/defaults.json").isFile());
}

// Takes one style through its whole life: draft, active, default, trash, restored, trashed again.
// Each step needs the state left by the one before, so the order matters.
void TestStyleTools::saveDefaultDeleteRestore()
{
    Harness h;
    QJsonObject saved = h.saveDaily();
    // bytes and pending_events are copied from the reply itself, so this comparison fixes the
    // other values and rules out further keys. bytes gets a check of its own next.
    QCOMPARE(saved,
        QJsonObject({ { "style_id", "qingshanke/daily" }, { "created", true }, { "status", "draft" },
            { "bytes", saved.value("bytes") },
            { "next", "这是草稿：确认可用后 style_save(status=\"active\")，再 style_set_default 设为默认" },
            { "pending_events", saved.value("pending_events") } }));
    QVERIFY(saved.value("bytes").toInt() > 0);
    QCOMPARE(h.changes(), QList<QJsonObject>({ change("created", "qingshanke/daily") }));

    QCOMPARE(h.refused("style_set_default", { { "style_id", "qingshanke/daily" } }),
        QString("[invalid] style_is_draft — qingshanke/daily 还是草稿，不能设为默认。确认可用后 "
                "style_save(status=\"active\") 再设"));
    QCOMPARE(h.changes().size(), 1); // a failed call publishes nothing

    // The same id saved again is an update: created turns false, the hint about the next step goes
    // away once the style is active, and the event says "updated".
    saved = h.saveDaily("active");
    QVERIFY(!saved.value("created").toBool());
    QVERIFY(!saved.contains("next"));
    QCOMPARE(h.changes().last(), change("updated", "qingshanke/daily"));

    // The bare id is enough here. The reply and the event carry the full "qingshanke/daily", so
    // callers can rely on the long form coming back.
    const QJsonObject set = h.ok("style_set_default", { { "style_id", "daily" } });
    QCOMPARE(set.value("scope").toString(), QString("global"));
    QCOMPARE(set.value("style_id").toString(), QString("qingshanke/daily"));
    QCOMPARE(set.value("instructor").toString(), QString("qingshanke"));
    // What style_resolve would now choose, given without the profile to keep the reply short.
    const QJsonObject resolved = set.value("resolved").toObject();
    QCOMPARE(resolved.value("style_id").toString(), QString("qingshanke/daily"));
    QCOMPARE(resolved.value("source").toString(), QString("global_default"));
    QVERIFY(!resolved.contains("profile"));
    QCOMPARE(h.changes().last(), change("default_set", "qingshanke/daily"));

    // The style is the global default at this point. Deleting it also clears that default, and
    // cleared_defaults tells the caller so.
    const QJsonObject deleted = h.ok("style_delete", { { "style_id", "daily" } });
    QCOMPARE(deleted.value("style_id").toString(), QString("qingshanke/daily"));
    QCOMPARE(deleted.value("cleared_defaults").toArray(), QJsonArray({ "global" }));
    QCOMPARE(deleted.value("restore").toString(), QString("style_restore(style_id=\"qingshanke/daily\") 可还原"));
    // Nothing of that name was in the trash before, so there was no older copy to move aside.
    QVERIFY(!deleted.contains("archived_previous"));
    QCOMPARE(h.changes().last(), change("deleted", "qingshanke/daily"));

    QJsonObject list = h.ok("style_list", { { "include_trash", true } });
    // Only builtin/neutral is left. Trashed styles are listed apart and not counted in total.
    QCOMPARE(list.value("total").toInt(), 1);
    const QJsonArray trash = list.value("trash").toArray();
    QCOMPARE(trash.size(), 1);
    QCOMPARE(trash.at(0).toObject().value("style_id").toString(), QString("qingshanke/daily"));
    QCOMPARE(trash.at(0).toObject().value("deleted_by").toString(), QString("claude-code"));

    QCOMPARE(
        h.ok("style_restore", { { "style_id", "daily" } }).value("style_id").toString(), QString("qingshanke/daily"));
    QCOMPARE(h.changes().last(), change("restored", "qingshanke/daily"));
    list = h.ok("style_list", {});
    // The built-in style and the restored one. The trash key appears only when include_trash asks
    // for it.
    QCOMPARE(list.value("total").toInt(), 2);
    QVERIFY(!list.contains("trash"));

    // Trashed twice: the older copy is archived aside and named in the reply.
    QVERIFY(h.ok("style_delete", { { "style_id", "qingshanke/daily" } }).value("cleared_defaults").toArray().isEmpty());
    // The empty cleared_defaults above shows that restoring a style does not make it the default
    // again. This save creates a new daily while the first copy still lies in the trash, so the
    // next delete finds the name taken.
    h.saveDaily("active");
    QVERIFY(h.ok("style_delete", { { "style_id", "qingshanke/daily" } })
                .value("archived_previous")
                .toString()
                .startsWith("daily."));
}

void TestStyleTools::setDefaultArguments()
{
    Harness h;
    // Saved as active, because a draft is refused as a default.
    h.saveDaily("active");
    // Leaving style_id out is refused, while an explicit null, tried below, clears the default.
    // The two must not be treated alike.
    QCOMPARE(h.refused("style_set_default"),
        QString("[invalid] scope=global 要给 style_id；要取消全局默认传 clear:true（或 style_id:null）"));
    QCOMPARE(h.refused("style_set_default", { { "clear", true }, { "style_id", "daily" } }),
        QString("[invalid] clear:true 时不要再给 style_id（二选一）"));
    // The three accepted ways to clear the global default. The single space shows that an id is
    // trimmed before it is tested for being empty.
    const QList<QJsonObject> clears { { { "style_id", QJsonValue::Null } }, { { "style_id", " " } },
        { { "clear", true } } };
    for (const QJsonObject& args : clears) {
        // Set again in each round, so that every form has a default to clear.
        h.ok("style_set_default", { { "style_id", "daily" } });
        const QJsonObject cleared = h.ok("style_set_default", args);
        QVERIFY(cleared.value("cleared").toBool());
        QCOMPARE(cleared.value("style_id").toString(), QString());
        QCOMPARE(h.changes().last(), change("default_cleared", ""));
    }

    // The client scope takes the name from the connection, not from an argument, and a binding
    // shows up as its own source when the style is resolved.
    const QJsonObject bound = h.ok("style_set_default", { { "scope", "client" }, { "style_id", "daily" } });
    QCOMPARE(bound.value("client").toString(), QString("claude-code"));
    QCOMPARE(bound.value("style_id").toString(), QString("qingshanke/daily"));
    QCOMPARE(bound.value("resolved").toObject().value("source").toString(), QString("client_binding"));
    // An empty id removes the binding. The event is still "default_set", with an empty style_id;
    // "default_cleared" belongs to the global scope.
    const QJsonObject unbound = h.ok("style_set_default", { { "scope", "client" }, { "style_id", "" } });
    QCOMPARE(unbound.value("style_id").toString(), QString());
    QCOMPARE(h.changes().last(), change("default_set", ""));
    QVERIFY(!unbound.value("resolved").toObject().contains("warnings"));

    // Stands for a client that gave no name when it connected. There is then nothing to bind to.
    h.context.clientName.clear();
    QCOMPARE(h.refused("style_set_default", { { "scope", "client" }, { "style_id", "daily" } }),
        QString("[invalid] 当前连接没有 clientInfo.name，没法按客户端绑定；用 scope=global"));
}

void TestStyleTools::listGetAndInstructors()
{
    Harness h;
    QJsonObject list = h.ok("style_list", { { "instructor", "builtin" } });
    QCOMPARE(list.value("styles").toArray(),
        QJsonArray(
            { QJsonObject { { "style_id", "builtin/neutral" }, { "name", "中性（内置）" }, { "instructor", "builtin" },
                { "status", "active" }, { "bytes", list.value("styles")[0]["bytes"] }, { "builtin", true } } }));
    // The refusal names "ghost" without its spaces, so the filter is trimmed before the lookup.
    QCOMPARE(h.refused("style_list", { { "instructor", " ghost " } }),
        QString("[notfound] 讲师 ghost 不存在。调 instructor_list 看现有讲师"));
    QCOMPARE(h.ok("style_list", { { "include_trash", true } }).value("trash").toArray(), QJsonArray());

    const QJsonObject got = h.ok("style_get", { { "style_id", "neutral" } });
    QCOMPARE(got.value("style_id").toString(), QString("builtin/neutral"));
    // The reported size must be the one profileBytes computes for the very profile returned, so
    // both sides measure in the same way.
    QCOMPARE(got.value("bytes").toInt(), services::style::profileBytes(got.value("profile").toObject()));

    // The id is stored trimmed, as "li". The event carries the instructor's id in its style_id
    // field.
    const QJsonObject made = h.ok("instructor_save", { { "instructor_id", " li " }, { "name", "李老师" } });
    QVERIFY(made.value("created").toBool());
    QCOMPARE(made.value("instructor").toObject().value("instructor_id").toString(), QString("li"));
    QCOMPARE(h.changes().last(), change("instructor_saved", "li"));
    QCOMPARE(h.refused("instructor_save", { { "instructor_id", "li" }, { "default_style", "qingshanke/x" } }),
        QString("[notfound] 没有风格 qingshanke/x。调 style_list 看现有风格"));
    // This update gives no name, so only the fields passed are needed for an existing instructor.
    // The short "neutral" is stored as its full id.
    QCOMPARE(h.ok("instructor_save", { { "instructor_id", "li" }, { "default_style", "neutral" } })
                 .value("instructor")
                 .toObject()
                 .value("default_style")
                 .toString(),
        QString("builtin/neutral"));
}

void TestStyleTools::errorCodes()
{
    Harness h;
    QTemporaryDir elsewhere;
    // No tool has run yet, so the root must be made by hand before a link can be put into it.
    QDir().mkpath(h.root());
    QVERIFY(QFile::link(elsewhere.path(), h.root() + "/evil"));
    QCOMPARE(h.refused("instructor_save", { { "instructor_id", "evil" }, { "name", "x" } }),
        QString("[error] unsafe_path — %1/evil 是符号链接，已拒绝，什么都没动")
            .arg(h.root()));
    // Hidden files are counted too. An empty target proves that nothing was written through the
    // link before the refusal.
    QVERIFY(QDir(elsewhere.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

    const QJsonObject bad { { "meta",
        QJsonObject { { "id", "Daily" }, { "name", "x" }, { "instructor", "qingshanke" } } } };
    QCOMPARE(h.refused("style_save", { { "profile", bad } }),
        QString("[invalid] meta.id「Daily」不合法：小写字母 / 数字开头，只含小写字母、数字、_、-，最长 48（如 "
                "\"daily-tips\"）"));
    QCOMPARE(h.refused("style_delete", { { "style_id", "neutral" } }), QString("[invalid] 内置风格不能删除"));
    QCOMPARE(h.refused("style_get", { { "style_id", "qingshanke/none" } }),
        QString("[notfound] 没有风格 qingshanke/none。调 style_list 看现有风格"));
    // The trash lookup quotes the id as given, since a bare id that matches nothing has no
    // instructor to add.
    QCOMPARE(h.refused("style_restore", { { "style_id", "none" } }),
        QString("[notfound] 回收区里没有风格「none」。style_list(include_trash=true) 看回收区"));
    QCOMPARE(h.refused("style_resolve", { { "instructor", "ghost" } }),
        QString("[notfound] 讲师 ghost 不存在。调 instructor_list 看现有讲师"));

    // A folder where the style file must go: the atomic writer's failure is an error.
    QDir().mkpath(h.root() + "/qingshanke/daily.json");
    // Goes through call() and not refused() because the text is matched by its beginning only;
    // either of two wordings for a failed write is accepted.
    const ToolOutcome failed = h.call("style_save",
        { { "profile",
            QJsonObject { { "meta",
                QJsonObject { { "id", "daily" }, { "name", "日常" }, { "instructor", "qingshanke" } } } } } });
    QVERIFY2(failed.text().startsWith("[error] 无法写入 ") || failed.text().startsWith("[error] 写入 "),
        qPrintable(failed.text()));
    // Covers all the failures above at once: none of them may announce a change.
    QVERIFY(h.changes().isEmpty());
}

void TestStyleTools::switchOffDeniesOnlyChanges()
{
    Harness h;
    h.caps.allowStyle = false;
    QCOMPARE(h.refused("style_save", { { "profile", QJsonObject() } }),
        QString("[denied] style_not_allowed — style_save 需要的能力已被用户关闭（「设置 → 课程风格 → "
                "允许管理课程风格」）。请把这个开关名转告用户，由用户决定是否打开；不要重试。"));
    // There is no style or instructor "x", yet the answer is "denied" and not "notfound", so the
    // gate comes before any lookup. One argument object serves all four tools.
    for (const char* tool : { "instructor_save", "style_delete", "style_restore", "style_set_default" })
        QVERIFY(h.refused(tool, { { "style_id", "x" }, { "instructor_id", "x" } }).startsWith("[denied] "));
    // Reading stays allowed with the switch off, and the total of 1 is the built-in style alone.
    QCOMPARE(h.ok("style_list").value("total").toInt(), 1);
    QCOMPARE(h.ok("style_resolve").value("style_id").toString(), QString("builtin/neutral"));
}

void TestStyleTools::resolveWithVoice()
{
    Harness h;
    QJsonObject r = h.ok("style_resolve");
    QCOMPARE(r.value("style_id").toString(), QString("builtin/neutral"));
    QCOMPARE(r.value("name").toString(), QString("中性（内置）"));
    QCOMPARE(r.value("status").toString(), QString("active"));
    // No global default is set, so the choice falls through to the default instructor's own
    // default style. source still names the global step, and via tells how it was reached.
    QCOMPARE(r.value("source").toString(), QString("global_default"));
    QCOMPARE(r.value("via").toString(), QString("instructor_default"));
    QCOMPARE(r.value("instructor").toString(), QString("qingshanke"));
    QCOMPARE(r.value("instructor_name").toString(), QString("青山客"));
    QCOMPARE(r.value("source_label").toString(), QString("全局默认（未单独设置，经讲师「青山客」的讲师默认）"));
    QVERIFY(r.value("profile").isObject());
    QVERIFY(!r.contains("warnings"));
    QCOMPARE(r.value("voice_source").toString(), QString("default"));
    QVERIFY(!r.value("voice_hint").toString().isEmpty());
    QVERIFY(!r.contains("voice_warning"));

    // Changed between two calls to show that the snapshot is taken anew each time. A voice from
    // the settings replaces the default one, and the failed login only adds a warning.
    h.voice.settingsVoice = "zh_settings_voice";
    h.voice.lastAuthFailed = true;
    r = h.ok("style_resolve");
    QCOMPARE(r.value("voice_source").toString(), QString("settings"));
    QVERIFY(r.contains("voice_warning"));

    // A style that names its voice.
    h.ok("style_save",
        { { "status", "active" },
            { "profile",
                QJsonObject {
                    { "meta", QJsonObject { { "id", "v" }, { "name", "v" }, { "instructor", "qingshanke" } } },
                    { "voice", QJsonObject { { "voice_id", "zh_style_voice" } } } } } });
    // The settings voice is still set here, so the result shows that a voice named by the style
    // comes first. The style is neither a default nor bound, only asked for by name.
    r = h.ok("style_resolve", { { "style", "v" } });
    QCOMPARE(r.value("source").toString(), QString("explicit"));
    QCOMPARE(r.value("voice_source").toString(), QString("style"));

    // Without a voice snapshot the tool leaves the voice fields out and does not fall back to
    // "default".
    Harness silent(true, false);
    r = silent.ok("style_resolve");
    QVERIFY(!r.contains("voice_source"));
    QVERIFY(!r.contains("voice_hint"));
}

void TestStyleTools::worksWithoutBus()
{
    Harness h(false);
    QCOMPARE(h.saveDaily("active").value("style_id").toString(), QString("qingshanke/daily"));
    QVERIFY(h.ok("style_delete", { { "style_id", "daily" } }).contains("restore"));
    // The Harness still owns a bus, but the tools were given a null pointer, so saving and
    // deleting succeed and nothing is published.
    QVERIFY(h.changes().isEmpty());
}

QTEST_MAIN(TestStyleTools)
#include "tst_style_tools.moc"
