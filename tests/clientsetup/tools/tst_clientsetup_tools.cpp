// The three client-setup tools through a real dispatcher on a temporary home, with the clock
// and the switches in the test's hand: argument checks, previews, single-use plans and their
// ages, mismatches, stale files and partial writes.

#include "clientsetup/tools/ClientSetupTools.h"
#include "mcp/server/McpToolDispatcher.h"
#include "mcp/server/ToolOutcome.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

using namespace orvanta;
using namespace orvanta::test;

namespace
{

// Registers the client-setup tools on a dispatcher inside the test process and checks both their
// replies and the files in a temporary home. Each test takes its own Harness from fresh(); ok()
// and refused() send a call, let the event loop run until the worker's reply is in, and return the
// data or the error text. A commit goes through the same Harness as its preview, whose clock
// decides the plan's age. Tests change the clock, the switches or the files between the two calls
// to bring about each refusal.
const QString kOff = "用户关掉了「设置 → MCP 接入 → 允许 AI 修改客户端配置」，Orvanta 不会改客户端配置文件";

// Its lambdas capture `this` and the tools get the address of `worker`, so a Harness must stay
// where it was made; fresh() therefore hands it out by pointer. `worker` is declared before
// `dispatcher` and so outlives it.
struct Harness {
    QString home;
    QString sidecar;
    mcp::clientsetup::SetupWorker worker;
    mcp::McpToolDispatcher dispatcher;
    mcp::CallContext context;
    mcp::McpCapabilities caps;
    // Stands still until a test moves it, so a plan's age is exact to the millisecond however slow
    // the machine is.
    QDateTime clock = QDateTime(QDate(2025, 1, 1), QTime(12, 0), Qt::UTC);
    // Counts calls of hintsChanged, which are expected after a write and not after a preview.
    int hintRefreshes = 0;

    explicit Harness(const QString& root)
        : home(root + "/home")
        , sidecar(root + "/program/orvanta-mcp")
    {
        QDir().mkpath(home);
        QDir().mkpath(root + "/program");
        QFile file(sidecar);
        // Opening for writing is enough to create the file, so that the sidecar path names
        // something that exists.
        file.open(QIODevice::WriteOnly);
        // The dispatcher and the tools both read the same `caps` member at the time of a call, so
        // a test that flips a switch there changes what both see next.
        dispatcher.setCapabilitiesProvider([this] { return caps; });
        mcp::ClientSetupToolDeps deps;
        deps.setupEnv = [this] { return mcp::clientsetup::Env { home, sidecar, false }; };
        deps.capabilities = [this] { return caps; };
        deps.hintsChanged = [this](const QJsonArray&) { ++hintRefreshes; };
        deps.now = [this] { return clock; };
        deps.worker = &worker;
        mcp::registerClientSetupTools(dispatcher, std::move(deps));
    }

    ToolOutcome call(const QString& tool, const QJsonObject& args)
    {
        auto out = dispatchTool(dispatcher, context, tool, args);
        // The files are read on the worker; the reply comes back through the event loop.
        if (!QTest::qWaitFor([&out] { return out->calls > 0; }, 60000))
            qWarning("%s: no reply", qPrintable(tool));
        // After a timeout this is an outcome without a reply; the warning above then explains the
        // comparison that fails.
        return *out;
    }
    // An error reply gives an empty object after a warning, so any value the caller expects from
    // it is missing and the comparison fails.
    QJsonObject ok(const QString& tool, const QJsonObject& args)
    {
        const ToolOutcome out = call(tool, args);
        if (out.result.value("isError").toBool())
            qWarning("%s failed: %s", qPrintable(tool), qPrintable(out.text()));
        return out.result.value("isError").toBool() ? QJsonObject() : out.data();
    }
    // The counterpart of ok(): the error text, or an empty string if the call went through, which
    // then differs from the refusal the test expects.
    QString refused(const QString& tool, const QJsonObject& args)
    {
        const ToolOutcome out = call(tool, args);
        return out.result.value("isError").toBool() ? out.text() : QString();
    }
    // Names no layers, so it fits just those previews that named none either; a test that previews
    // chosen layers builds its own arguments.
    QJsonObject commitArgs(const QString& id, const QJsonArray& targets = { "claude_code" })
    {
        return { { "targets", targets }, { "dry_run", false }, { "plan_id", id } };
    }
};

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Append makes the helper serve two ends: it creates a file, and called again it changes one
    // behind a plan's back. "{}\n" followed by " " leaves "{}\n ".
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write(bytes);
}

// One message covers an id that is unknown, already used or purged; the caller cannot tell these
// apart.
QString notFound(const QString& id)
{
    return "[invalid] plan_not_found：plan_id「" + id + "」不存在或已用过（每个 plan_id 只能写一次，主程序重启后失效）。请重新 dry_run 预览";
}

} // namespace

class TestClientSetupTools : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void argumentChecks_data();
    void argumentChecks();
    void previewThenCommitOnce();
    void planAges_data();
    void planAges();
    void mismatchAndStale();
    void switchOff();
    void skippedAndFailedItems();
    void filesAreReadOffTheGuiThread();

private:
    std::unique_ptr<Harness> fresh();
    std::unique_ptr<TestEnv> m_env;
    int m_round = 0;
};

void TestClientSetupTools::initTestCase()
{
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
}

std::unique_ptr<Harness> TestClientSetupTools::fresh()
{
    // The counter gives case1, case2 and so on. Data rows call this too, so no row sees files of
    // the one before.
    return std::make_unique<Harness>(m_env->root() + QStringLiteral("/case%1").arg(++m_round));
}

void TestClientSetupTools::argumentChecks_data()
{
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QString>("error");
    const QString targets = "[invalid] targets 必须是非空数组，取值 claude_code / codex（Cursor 不写盘，片段见 client_setup_status）";
    // Builds the refusal around the offending name, since the message has to quote it unchanged.
    const auto unknown = [](const QString& t) {
        return "[invalid] targets 里的「" + t + "」不认识；只支持 claude_code / codex（Cursor 只给片段，见 client_setup_status）";
    };
    QTest::newRow("no targets") << QJsonObject {} << "[invalid] 缺少必填参数 targets";
    QTest::newRow("empty targets") << QJsonObject { { "targets", QJsonArray() } } << targets;
    QTest::newRow("cursor") << QJsonObject { { "targets", QJsonArray { "cursor" } } } << unknown("cursor");
    // The first entry is valid, so the message must name the second, leading space included:
    // targets are not trimmed, though plan ids are.
    QTest::newRow("untrimmed") << QJsonObject { { "targets", QJsonArray { "codex", " codex" } } } << unknown(" codex");
    // The number 3 has no string value, so the message quotes an empty name instead of "3".
    QTest::newRow("not a string") << QJsonObject { { "targets", QJsonArray { 3 } } } << unknown("");
    QTest::newRow("empty layers") << QJsonObject { { "targets", QJsonArray { "codex" } }, { "layers", QJsonArray() } }
                                  << "[invalid] layers 必须是非空数组，取值 connection / guidance；不传 = 两层都做";
    // Layer names are case-sensitive: "Guidance" is refused and not read as "guidance".
    QTest::newRow("unknown layer") << QJsonObject { { "targets", QJsonArray { "codex" } }, { "layers", QJsonArray { "Guidance" } } }
                                   << "[invalid] layers 里的「Guidance」不认识；只支持 connection / guidance";
    // An explicit null is not the same as leaving the argument out. Leaving it out means both
    // layers; null is a type error.
    QTest::newRow("null layers") << QJsonObject { { "targets", QJsonArray { "codex" } }, { "layers", QJsonValue::Null } }
                                 << "[invalid] 参数 layers 应为 array";
    QTest::newRow("string dry_run") << QJsonObject { { "targets", QJsonArray { "codex" } }, { "dry_run", "false" } }
                                    << "[invalid] 参数 dry_run 应为 boolean";
    QTest::newRow("commit without id") << QJsonObject { { "targets", QJsonArray { "codex" } }, { "dry_run", false } }
                                       << "[invalid] need_dry_run_first：写入前要先 dry_run=true 预览，把 diff 给用户看、"
                                          "用户同意后带返回的 plan_id 再写";
}

void TestClientSetupTools::argumentChecks()
{
    QFETCH(QJsonObject, args);
    QFETCH(QString, error);
    auto h = fresh();
    QCOMPARE(h->refused("client_setup", args), error);
    // The removal tool must judge its arguments just as the set-up tool does, so each row is tried
    // on both.
    QCOMPARE(h->refused("client_setup_remove", args), error);
    // The files in question begin with a dot, so without QDir::Hidden a stray one would go unseen.
    QVERIFY(QDir(h->home).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

void TestClientSetupTools::previewThenCommitOnce()
{
    auto h = fresh();
    const QJsonObject status = h->ok("client_setup_status", {});
    // An unknown argument is ignored, and asking twice without a change gives the same answer.
    QCOMPARE(h->ok("client_setup_status", { { "anything", 1 } }), status);

    // Duplicates keep the first-seen order; an absent dry_run previews even with a plan id.
    const QJsonObject preview = h->ok("client_setup",
        { { "targets", QJsonArray { "codex", "codex", "claude_code" } }, { "plan_id", "x" } });
    QCOMPARE(preview.value("dry_run"), QJsonValue(true));
    QCOMPARE(preview.value("ok"), QJsonValue(true));
    QCOMPARE(preview.value("write_allowed"), QJsonValue(true));
    QCOMPARE(preview.value("plan_expires_in_s").toInt(), 600);
    const QString id = preview.value("plan_id").toString();
    QVERIFY(QRegularExpression(QRegularExpression::anchoredPattern("[0-9a-f]{12}")).match(id).hasMatch());
    QStringList order;
    for (const QJsonValue& item : preview.value("changes").toArray()) {
        const QJsonObject o = item.toObject();
        order.append(o.value("target").toString() + "/" + o.value("layer").toString());
        QCOMPARE(o.value("status").toString(), QString("will_write"));
        QCOMPARE(o.value("action").toString(), QString("create"));
    }
    QCOMPARE(order, QStringList({ "codex/connection", "codex/guidance", "claude_code/connection", "claude_code/guidance" }));
    QCOMPARE(preview.value("next").toString(),
        "必须先把上面的 diff 给用户看；用户明确同意后，用同样的 targets / layers 带 plan_id=\"" + id
            + "\"、dry_run=false 再调一次（10 分钟内有效，期间文件被改过要重新预览）。用户不同意就不要写");
    QVERIFY(!QFileInfo::exists(h->home + "/.codex"));

    // The same two targets, but in another order than previewed: the duplicates had been reduced
    // to codex, claude_code. Order is part of the match, so this is a mismatch.
    QCOMPARE(h->refused("client_setup", h->commitArgs(id, { "claude_code", "codex" })),
        QString("[invalid] plan_mismatch：这个 plan_id 是 client_setup 的预览，targets / layers 也要与预览时一致"));
    // The mismatch above left the plan usable, and the spaces around the id are trimmed before it
    // is looked up.
    const QJsonObject done = h->ok("client_setup", h->commitArgs("  " + id + " ", { "codex", "claude_code" }));
    QCOMPARE(done.value("ok"), QJsonValue(true));
    QCOMPARE(done.value("partial"), QJsonValue(false));
    QCOMPARE(done.value("written").toArray().size(), 4);
    // Two targets with two layers make four items, listed in the order of the preview, so the
    // first is the connection of codex.
    QCOMPARE(done.value("written").toArray().at(0).toString(), "codex · connection · " + h->home + "/.codex/config.toml");
    QCOMPARE(done.value("not_written").toArray(), QJsonArray());
    QCOMPARE(done.value("restart_hint").toString(), QString("对应客户端要重启（或在客户端里重连 MCP）才会加载新配置与规则"));
    // One call for the whole commit, not one for each of its four files, and none for the previews
    // before it.
    QCOMPARE(h->hintRefreshes, 1);
    QCOMPARE(h->refused("client_setup", h->commitArgs(id, { "codex", "claude_code" })), notFound(id));

    const QJsonObject again = h->ok("client_setup", { { "targets", QJsonArray { "codex" } } });
    // When nothing would change there is nothing to commit, so no plan is made and the item is
    // reported as unchanged.
    QVERIFY(!again.contains("plan_id"));
    QCOMPARE(again.value("next").toString(), QString("已是目标状态，无需写入"));
    QCOMPARE(again.value("changes").toArray().at(0).toObject().value("status").toString(), QString("unchanged"));
}

void TestClientSetupTools::planAges_data()
{
    QTest::addColumn<qint64>("ageMs");
    QTest::addColumn<QString>("error"); // empty: commits
    // The limit includes its last millisecond: 10 x 60 x 1000 = 600000 ms still commits, 600001
    // does not.
    QTest::newRow("exactly ten minutes") << qint64(600000) << QString();
    QTest::newRow("one ms more") << qint64(600001)
                                 << "[invalid] plan_expired：预览已超过 10 分钟。请重新 dry_run，把新的 diff 给用户确认后再写";
    // An expired plan is remembered for as long again, so that the refusal can say why. From
    // 1200001 ms on it is forgotten, and the same call gets the not-found message of the next row.
    QTest::newRow("exactly twenty minutes") << qint64(1200000)
                                            << "[invalid] plan_expired：预览已超过 10 分钟。请重新 dry_run，把新的 diff 给用户确认后再写";
    QTest::newRow("purged") << qint64(1200001) << "not found";
}

void TestClientSetupTools::planAges()
{
    QFETCH(qint64, ageMs);
    QFETCH(QString, error);
    auto h = fresh();
    const QString id = h->ok("client_setup", { { "targets", QJsonArray { "claude_code" } } }).value("plan_id").toString();
    // Moving the clock replaces the waiting; the commit below computes the plan's age from it.
    h->clock = h->clock.addMSecs(ageMs);
    if (error.isEmpty()) {
        QCOMPARE(h->ok("client_setup", h->commitArgs(id)).value("ok"), QJsonValue(true));
        return;
    }
    // The row holds just a marker for the purged case, because the full message quotes an id that
    // is known only after the preview.
    QCOMPARE(h->refused("client_setup", h->commitArgs(id)), error == "not found" ? notFound(id) : error);
    QCOMPARE(h->refused("client_setup", h->commitArgs(id)), notFound(id)); // gone either way
    QVERIFY(!QFileInfo::exists(h->home + "/.claude.json"));
}

void TestClientSetupTools::mismatchAndStale()
{
    auto h = fresh();
    // A valid file that already exists, so that the preview has something to become stale against.
    writeFile(h->home + "/.claude.json", "{}\n");
    const QString id = h->ok("client_setup", { { "targets", QJsonArray { "claude_code" } } }).value("plan_id").toString();
    QCOMPARE(h->refused("client_setup_remove", h->commitArgs(id)),
        QString("[invalid] plan_mismatch：这个 plan_id 是 client_setup 的预览，targets / layers 也要与预览时一致"));
    QJsonObject layered = h->commitArgs(id);
    // The preview covered both layers, so a commit that asks for one is a mismatch, even though it
    // would write less than was shown.
    layered.insert("layers", QJsonArray { "connection" });
    QVERIFY(h->refused("client_setup", layered).startsWith("[invalid] plan_mismatch"));

    // One space more leaves the JSON's meaning as it was. The plan is refused all the same,
    // because the text to be written is no longer the one shown.
    writeFile(h->home + "/.claude.json", " ");
    // Getting this message and not plan_not_found also shows that neither mismatch above used the
    // plan up; the stale refusal does, as the next line checks.
    QCOMPARE(h->refused("client_setup", h->commitArgs(id)),
        QString("[invalid] plan_stale：预览之后目标文件被改动过，现在要写的内容与给用户看的 diff 不一致，已拒绝。"
                "请重新 dry_run，把新的 diff 给用户确认后再写"));
    QCOMPARE(h->refused("client_setup", h->commitArgs(id)), notFound(id));
    QFile file(h->home + "/.claude.json");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("{}\n "));
    // A refused commit must not leave a backup either, as the file was not written.
    QCOMPARE(QDir(h->home).entryList({ "*.orvanta-bak-*" }, QDir::Files | QDir::Hidden), QStringList());

    // A removal plan commits only through client_setup_remove.
    QVERIFY(h->ok("client_setup", h->commitArgs(h->ok("client_setup", { { "targets", QJsonArray { "claude_code" } } })
                                                     .value("plan_id")
                                                     .toString()))
                .value("ok")
                .toBool());
    const QString removal
        = h->ok("client_setup_remove", { { "targets", QJsonArray { "claude_code" } } }).value("plan_id").toString();
    // The message names the tool that made the plan, here the removal, not the one that was
    // called.
    QCOMPARE(h->refused("client_setup", h->commitArgs(removal)),
        QString("[invalid] plan_mismatch：这个 plan_id 是 client_setup_remove 的预览，targets / layers 也要与预览时一致"));
    QVERIFY(h->ok("client_setup_remove", h->commitArgs(removal)).value("ok").toBool());
    // The set-up had created CLAUDE.md, so taking the block out again leaves nothing and the file
    // goes. This home's .claude.json was there before.
    QVERIFY(!QFileInfo::exists(h->home + "/.claude/CLAUDE.md"));
}

void TestClientSetupTools::switchOff()
{
    auto h = fresh();
    // Taken while writing is still allowed, to show further down that a valid plan does not
    // outlive the switch being turned off.
    const QString earlier = h->ok("client_setup", { { "targets", QJsonArray { "codex" } } }).value("plan_id").toString();
    h->caps.allowClientConfig = false;
    const QJsonObject preview = h->ok("client_setup", { { "targets", QJsonArray { "codex" } } });
    QCOMPARE(preview.value("write_allowed"), QJsonValue(false));
    QCOMPARE(preview.value("write_blocked_reason").toString(), kOff);
    QVERIFY(!preview.contains("plan_id"));
    QCOMPARE(preview.value("next").toString(),
        QString::fromUtf8("\u26A0\uFE0F 写入已被禁用：") + kOff
            + "。可以把上面的 diff 给用户看，由用户自己改；或请用户在 Orvanta 重新打开该开关后再预览。不要带 dry_run=false 重试");
    QCOMPARE(h->refused("client_setup", h->commitArgs(earlier, { "codex" })),
        "[denied] " + kOff + "。把 dry_run 的 diff 交给用户自己处理，或请用户重新开启。不要重试。");
    // Nothing is installed here, so `next` says there is nothing to write, while the reason for
    // the block is reported all the same.
    const QJsonObject nothing = h->ok("client_setup_remove", { { "targets", QJsonArray { "codex" } } });
    QCOMPARE(nothing.value("write_blocked_reason").toString(), kOff);
    QCOMPARE(nothing.value("next").toString(), QString("已是目标状态，无需写入"));
    QVERIFY(!QFileInfo::exists(h->home + "/.codex"));
}

void TestClientSetupTools::skippedAndFailedItems()
{
    auto h = fresh();
    // Both codex files are made unusable: the entry as a dotted key, and a begin marker without
    // its end.
    writeFile(h->home + "/.codex/config.toml", "mcp_servers.orvanta.command = \"z\"\n");
    writeFile(h->home + "/.codex/AGENTS.md", "<!-- ORVANTA:BEGIN v1 -->\n");
    // The reply is no error as far as the protocol goes, which is why ok() returns data; the
    // refusal shows in the member `ok` and the reasons in will_skip.
    const QJsonObject allBad = h->ok("client_setup", { { "targets", QJsonArray { "codex" } } });
    QCOMPARE(allBad.value("ok"), QJsonValue(false));
    QCOMPARE(allBad.value("will_skip").toArray().size(), 2);
    QCOMPARE(allBad.value("will_skip").toArray().at(0).toObject().value("item").toString(),
        "codex · connection · " + h->home + "/.codex/config.toml");
    QCOMPARE(allBad.value("next").toString(), QString("没有能写的项：will_skip 里每一项的 reason 要原样转告用户"));
    QVERIFY(!allBad.contains("plan_id"));

    // Four items, of which the two of codex are skipped. A plan is still given, and it covers the
    // two of claude_code.
    const QJsonObject partial = h->ok("client_setup", { { "targets", QJsonArray { "claude_code", "codex" } } });
    QVERIFY(partial.value("next").toString().startsWith(
        QString::fromUtf8("\u26A0\uFE0F 只能部分写入：will_skip 里的 2 项不会写（原因见 reason），只写 status=will_write 的项。"
                          "给用户看 diff 时必须同时说明哪些不会写、为什么。必须先把上面的 diff")));
    QVERIFY(partial.contains("plan_id"));

    // A folder that cannot be made: the item fails, the other is still written.
    auto g = fresh();
    // A regular file stands where the folder should be. The preview does not stumble over it and
    // hands out a plan; the failure comes when the commit tries to make the folder.
    writeFile(g->home + "/.codex", "not a folder");
    const QJsonObject connections { { "targets", QJsonArray { "claude_code", "codex" } }, { "layers", QJsonArray { "connection" } } };
    const QString id = g->ok("client_setup", connections).value("plan_id").toString();
    QJsonObject commit = connections;
    commit.insert("dry_run", false);
    commit.insert("plan_id", id);
    const QJsonObject done = g->ok("client_setup", commit);
    QCOMPARE(done.value("ok"), QJsonValue(false));
    // `partial` tells "some written, some not", while `ok` is false as soon as one item is
    // missing.
    QCOMPARE(done.value("partial"), QJsonValue(true));
    QCOMPARE(done.value("written").toArray().size(), 1);
    QCOMPARE(done.value("not_written").toArray().at(0).toObject().value("reason").toString(),
        "无法创建目录 " + g->home + "/.codex");
    // Index 1 is codex, second in the requested order. The item before it was written and is not
    // rolled back, so the restart hint is still due.
    QCOMPARE(done.value("changes").toArray().at(1).toObject().value("status").toString(), QString("failed"));
    QVERIFY(done.contains("restart_hint"));
    QCOMPARE(done.value("next").toString(),
        QString("1 项没写（见 not_written 的 reason），1 项已写。把没写的项和原因原样告诉用户，不要说成「接入完成」"));
}

// The handlers return before the files are read: a FIFO .claude.json (whose open would once wait
// for a writer) is reported as an error through the reply that comes later, and the preview that
// follows in the same turn waits for the status before it, one job after the other.
void TestClientSetupTools::filesAreReadOffTheGuiThread()
{
    const auto h = fresh();
    const QString json = h->home + "/.claude.json";
    // A named pipe exists but is no regular file; opening one for reading blocks until somebody
    // opens it for writing.
    QCOMPARE(::mkfifo(QFile::encodeName(json).constData(), 0600), 0);
    const auto status = dispatchTool(h->dispatcher, h->context, "client_setup_status");
    const auto preview = dispatchTool(h->dispatcher, h->context, "client_setup", { { "targets", QJsonArray { "claude_code" } } });
    // The event loop has not run since the two calls, so a reply counted here would mean that a
    // handler had answered before returning.
    QCOMPARE(status->calls, 0);
    QCOMPARE(preview->calls, 0);
    QTRY_COMPARE(preview->calls, 1);
    // Needs no wait of its own: the jobs run one after the other, so once the preview has
    // answered, the status before it has too.
    QCOMPARE(status->calls, 1);
    const QJsonObject connection = status->data()
                                       .value("targets")
                                       .toObject()
                                       .value("claude_code")
                                       .toObject()
                                       .value("connection")
                                       .toObject();
    QCOMPARE(connection["state"].toString(), QString("error"));
    QCOMPARE(connection["error"].toString(), "无法读取 " + json + "（不是普通文件）");
    const QJsonArray skipped = preview->data().value("will_skip").toArray();
    // Just the connection is skipped. The guidance goes to another file, which the pipe does not
    // touch.
    QCOMPARE(skipped.size(), 1);
    QCOMPARE(skipped.at(0).toObject().value("reason").toString(), "无法读取 " + json + "（不是普通文件）");
}

// A core application is enough here, since the replies need an event loop but no windows.
QTEST_GUILESS_MAIN(TestClientSetupTools)
#include "tst_clientsetup_tools.moc"
