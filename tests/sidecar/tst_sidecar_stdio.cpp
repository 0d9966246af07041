/*
 * Starts the sidecar binary as a child process, feeds it JSON-RPC lines on standard input and
 * checks its replies, its exit code, standard error and log file. One case drives a live QProcess,
 * since it must look at the fake bridge between two requests; the others hand over the whole input
 * through runSidecar and examine the finished run. Data folder and socket path reach the child
 * through environment variables, pointing into a temporary folder per case; modeAndDataFolder sets
 * neither and so tests the defaults. initTestCase has to come first: it creates the environment
 * object and sets the application version that expected replies are built from.
 */
#include "SidecarProcess.h"
#include "mcp/protocol/McpProtocol.h"
#include "mcp/protocol/ToolCatalog.h"
#include "support/FakeBridgeServer.h"
#include "support/TestEnv.h"

#include <QProcess>
#include <QtTest>

#include <unistd.h>

using namespace orvanta::mcp;
using orvanta::test::FakeBridgeServer;
using namespace orvanta::test;

namespace
{

// A missing or unreadable file gives an empty array, so a log that was never written shows up as a
// failed content check in the caller.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Has no line feed of its own; callers append one. The id is 0 to show that zero is treated as a
// real id, and sampling stands before roots because the log is expected to list them sorted.
const QByteArray kInitialize
    = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26","clientInfo":{"name":"claude-code","version":"1.2"},"capabilities":{"sampling":{},"roots":{}}}})";

} // namespace

// Qt Test runs the private slots in the order declared here, initTestCase before the rest. A slot
// ending in _data fills the table for the slot of the same name without that ending, which then
// runs once per row.
class TestSidecarStdio : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void conversationWithoutDesktopProgram();
    void relaysThroughTheBridge();
    void modeAndDataFolder_data();
    void modeAndDataFolder();
    void oversizedLogDeletedAtStart_data();
    void oversizedLogDeletedAtStart();
    void foreignDataFolderGetsNoLogs();

private:
    // Created in initTestCase instead of a constructor, so that an invalid environment is reported
    // as a test failure. It lives until the test object goes, as modeAndDataFolder asks it for the
    // data home.
    std::unique_ptr<orvanta::test::TestEnv> m_env;
};

void TestSidecarStdio::initTestCase()
{
    m_env = std::make_unique<orvanta::test::TestEnv>();
    QVERIFY(m_env->isValid());
    QCoreApplication::setApplicationVersion("1.0.0"); // as the sidecar sets it, for initializeResult here
    // Fails once, with the path in the message, before any case tries to start a binary that is
    // not there.
    QVERIFY2(QFileInfo(sidecarBinary()).isExecutable(), qPrintable(sidecarBinary()));
}

// Six messages go in and five replies come out: initialized is a notification without an id, which
// JSON-RPC leaves unanswered. The socket path names a file that does not exist, so the tool call
// finds no desktop program.
void TestSidecarStdio::conversationWithoutDesktopProgram()
{
    QTemporaryDir dir;
    QProcessEnvironment env = baseEnvironment();
    env.insert("ORVANTA_MCP_DATA_DIR", dir.path());
    env.insert("ORVANTA_MCP_SOCKET", dir.filePath("no-desktop.sock"));

    // Mixes line endings on purpose: a line feed, CR LF, an empty line, a line holding just a CR,
    // and a last line cut off by the end of input. Blank lines must produce neither a reply nor a
    // parse error.
    const QByteArray input = kInitialize + "\n" + R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        + "\r\n" // CR LF
        + "\n\r\n" // nothing at all
        + R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" + "\n"
        + R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_status","arguments":{}}})" + "\n"
        + R"({"jsonrpc":"2.0","id":3,"method":"nope"})" + "\n" + "this is not json"; // last line without a line feed
    const Run run = runSidecar(sidecarBinary(), env, input);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.endsWith('\n'));
    // JSON text escapes a carriage return inside strings, so a raw one here could only be a wrong
    // line ending.
    QVERIFY(!run.out.contains('\r'));
    QCOMPARE(run.out.count('\n'), 5);

    const QList<QJsonObject> lines = parseLines(run.out);
    QCOMPARE(lines.size(), 5);
    // The expected result is built in this process by initializeResult, which is why initTestCase
    // sets the version. The id must come back as the number 0.
    QCOMPARE(
        lines[0], (QJsonObject { { "jsonrpc", "2.0" }, { "id", 0 }, { "result", initializeResult("2025-03-26") } }));
    // Literal values back up the comparison above, which would still pass if initializeResult
    // changed for both sides alike.
    QCOMPARE(
        lines[0]["result"]["serverInfo"].toObject(), (QJsonObject { { "name", "orvanta" }, { "version", "1.0.0" } }));
    QCOMPARE(lines[0]["result"]["protocolVersion"].toString(), QStringLiteral("2025-03-26"));

    QCOMPARE(lines[1]["id"], QJsonValue(1));
    const QJsonArray tools = lines[1]["result"]["tools"].toArray();
    QCOMPARE(tools, toolDeclsToJson(builtinToolDecls()));
    // The list was compared with the same catalogue the test links against, so fixed numbers and
    // names pin its size and order. Adding a tool means changing the count; adding one before
    // index 23 also shifts the entry checked below.
    QCOMPARE(tools.size(), 38);
    QCOMPARE(tools.first()["name"].toString(), QStringLiteral("get_status"));
    QCOMPARE(tools.last()["name"].toString(), QStringLiteral("client_setup_remove"));
    QCOMPARE(tools.at(23)["annotations"].toObject(),
        (QJsonObject { { "readOnlyHint", false }, { "destructiveHint", true } }));

    // A missing desktop program is reported inside result, as the outcome of a valid tool call,
    // whereas the unknown method below gets a JSON-RPC error.
    QCOMPARE(lines[2],
        (QJsonObject { { "jsonrpc", "2.0" }, { "id", 2 },
            { "result", makeError(ErrorCode::NeedGui, "Orvanta 主程序未运行 —— 请先打开 Orvanta，再重试此操作。") } }));
    QCOMPARE(lines[3],
        (QJsonObject { { "jsonrpc", "2.0" }, { "id", 3 },
            { "error", QJsonObject { { "code", -32601 }, { "message", "Method not found: nope" } } } }));
    // The id is null because none could be read from the broken text. This reply also proves that
    // a last line without a line feed is still handled.
    QCOMPARE(lines[4],
        (QJsonObject { { "jsonrpc", "2.0" }, { "id", QJsonValue::Null },
            { "error", QJsonObject { { "code", -32700 }, { "message", "Parse error" } } } }));

    const QString log = QString::fromUtf8(readFile(dir.filePath("logs/mcp-sidecar.log")));
    QVERIFY2(log.contains(QStringLiteral("[INFO] orvanta-mcp 启动 · v1.0.0 · dev=0 · dataDir=%1 · socket=%2\n")
                              .arg(dir.path(), dir.filePath("no-desktop.sock"))),
        qPrintable(log));
    QVERIFY(log.contains(QStringLiteral(
        "[INFO] initialize · client=claude-code v1.2 · protocol=2025-03-26 · capabilities=[roots, sampling]\n")));
    QVERIFY(log.endsWith(QStringLiteral("[INFO] stdin 关闭，退出\n")));
    // Without the multiline option the caret matches just the start of the text, so this checks
    // the time stamp of the first log line.
    QVERIFY(
        QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[INFO\\] ").match(log).hasMatch());
    // A full comparison: anything else printed to standard error would break it too.
    QCOMPARE(QString::fromUtf8(run.err), log); // the same lines on standard error
    // The mask keeps the two read bits for group and others; an empty result means neither is set.
    QCOMPARE(QFile::permissions(dir.filePath("logs/mcp-sidecar.log")) & (QFile::ReadOther | QFile::ReadGroup),
        QFile::Permissions());
}

void TestSidecarStdio::relaysThroughTheBridge()
{
    QTemporaryDir dir;
    FakeBridgeServer server;
    // The server listens before the sidecar starts, so the first connection attempt can succeed.
    QVERIFY(server.listen(dir.filePath("bridge.sock")));
    {
        // The inner scope closes the file, and so flushes it, before the child can read it. The
        // line feed after the token must not reach the bridge: the envelopes below carry 0123abcd
        // alone.
        QFile token(dir.filePath("mcp-bridge.token"));
        QVERIFY(token.open(QIODevice::WriteOnly));
        token.write("0123abcd\n");
    }
    QProcessEnvironment env = baseEnvironment();
    env.insert("ORVANTA_MCP_DATA_DIR", dir.path());
    env.insert("ORVANTA_MCP_SOCKET", server.path());

    QProcess process;
    process.setProcessEnvironment(env);
    process.start(sidecarBinary(), QStringList());
    QVERIFY(process.waitForStarted(5000));
    QByteArray out;
    // Output piles up in out, so count is the total since the start and not the number of new
    // lines: waitLines(2) waits for the second reply. It gives up after 5 s and returns false.
    auto waitLines = [&](int count) {
        return QTest::qWaitFor(
            [&] {
                out += process.readAllStandardOutput();
                return out.count('\n') >= count;
            },
            5000);
    };

    process.write(kInitialize + "\n");
    QVERIFY(waitLines(1));
    // The reply to the client and the hello to the bridge travel separately, so one having arrived
    // says nothing about the other.
    QVERIFY(server.waitForEnvelopes(1));
    const QJsonObject client { { "name", "claude-code" }, { "version", "1.2" }, { "protocolVersion", "2025-03-26" } };
    // Bridge request numbers start at 1 and are independent of the client's ids; initialize had id
    // 0. The client object joins clientInfo with the protocol version.
    QCOMPARE(server.envelopes()[0],
        (QJsonObject { { "rid", 1 }, { "kind", "hello" }, { "name", "" }, { "arguments", QJsonObject() },
            { "token", "0123abcd" }, { "client", client } }));

    process.write(
        R"({"jsonrpc":"2.0","id":"call-1","method":"tools/call","params":{"name":"works_list","arguments":{"limit":3}}})"
        "\n");
    QVERIFY(waitLines(2));
    // Exactly two: the second request must not cause another hello.
    QCOMPARE(server.envelopes().size(), 2);
    QCOMPARE(server.envelopes()[1],
        (QJsonObject { { "rid", 2 }, { "kind", "call" }, { "name", "works_list" },
            { "arguments", QJsonObject { { "limit", 3 } } }, { "token", "0123abcd" }, { "client", client } }));
    const QList<QJsonObject> lines = parseLines(out);
    // The string id returns unchanged although the bridge saw rid 2, and the bridge's reply is
    // passed on as the result without alteration.
    QCOMPARE(lines[1],
        (QJsonObject { { "jsonrpc", "2.0" }, { "id", "call-1" },
            { "result", *FakeBridgeServer::defaultReply(server.envelopes()[1]) } }));

    // Closing standard input is how the sidecar is told to quit; it must then end by itself with
    // code 0.
    process.closeWriteChannel();
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 5000));
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(readFile(dir.filePath("logs/mcp-sidecar.log"))
                .contains(QStringLiteral("已连上主程序 · %1").arg(server.path()).toUtf8()));
}

// A null dev means the variable is not set at all. The second row shows that being set is enough
// for development mode, even with the value 0; the third gets the same from the folder the program
// runs in.
void TestSidecarStdio::modeAndDataFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QByteArray>("dev");
    QTest::addColumn<bool>("isDev");
    QTest::newRow("plain") << "bin" << QByteArray() << false;
    QTest::newRow("ORVANTA_DEV=0") << "bin" << QByteArray("0") << true;
    QTest::newRow("run from a Build folder") << "Build/x" << QByteArray() << true;
}

void TestSidecarStdio::modeAndDataFolder()
{
    QFETCH(QString, folder);
    QFETCH(QByteArray, dev);
    QFETCH(bool, isDev);
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath(folder)));
    const QString program = dir.filePath(folder + "/orvanta-mcp");
    // Runs a copy, because the folder of the program decides the mode and the real binary may
    // itself lie in a build folder.
    QVERIFY(QFile::copy(sidecarBinary(), program));
    QProcessEnvironment env = baseEnvironment();
    // isNull and not isEmpty: a variable set to an empty value would be a different case from one
    // not set.
    if (!dev.isNull())
        env.insert("ORVANTA_DEV", QString::fromLatin1(dev));

    const Run run = runSidecar(program, env, kInitialize + "\n");
    QCOMPARE(run.exitCode, 0);
    const QList<QJsonObject> lines = parseLines(run.out);
    QCOMPARE(lines.size(), 1);
    const QJsonObject result = lines[0]["result"].toObject();
    QCOMPARE(
        result["serverInfo"]["name"].toString(), isDev ? QStringLiteral("orvanta-dev") : QStringLiteral("orvanta"));
    QCOMPARE(result["instructions"].toString(), instructionsText(isDev));

    // For the plain row this is the data home plus /NorvQt/Orvanta; both development rows use
    // /NorvQt/Orvanta-Dev.
    const QString dataDir = m_env->dataHome() + (isDev ? "/NorvQt/Orvanta-Dev" : "/NorvQt/Orvanta");
    const QString log = QString::fromUtf8(readFile(dataDir + "/logs/mcp-sidecar.log"));
    QVERIFY2(
        log.contains(QStringLiteral("· dev=%1 · dataDir=%2 · socket=%3\n")
                         .arg(isDev ? "1" : "0", dataDir, isDev ? "Orvanta.McpBridge.v1.dev" : "Orvanta.McpBridge.v1")),
        qPrintable(log));
    // The two development rows share a folder and the sidecar appends to a small log, so a line
    // left by one row could satisfy the check of the next.
    QVERIFY(QFile::remove(dataDir + "/logs/mcp-sidecar.log"));
}

void TestSidecarStdio::oversizedLogDeletedAtStart_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("kept");
    // 2 * 1024 * 1024 = 2097152 bytes is the largest size that survives a start; the rows sit on
    // either side of that limit.
    QTest::newRow("exactly 2 MiB stays") << qint64(2097152) << true;
    QTest::newRow("one byte more goes") << qint64(2097153) << false;
}

void TestSidecarStdio::oversizedLogDeletedAtStart()
{
    QFETCH(qint64, size);
    QFETCH(bool, kept);
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath("logs")));
    const QString path = dir.filePath("logs/mcp-sidecar.log");
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        QByteArray content(size, 'x');
        // Ends the filler with a line feed without changing its size, so that new entries begin on
        // a line of their own.
        content[size - 1] = '\n';
        old.write(content);
    }
    QProcessEnvironment env = baseEnvironment();
    env.insert("ORVANTA_MCP_DATA_DIR", dir.path());
    env.insert("ORVANTA_MCP_SOCKET", dir.filePath("none.sock"));
    // Empty input is a normal session: the sidecar logs its start and the closed input, then exits
    // with 0.
    QCOMPARE(runSidecar(sidecarBinary(), env, QByteArray()).exitCode, 0);

    const QByteArray log = readFile(path);
    QCOMPARE(log.startsWith("xxxx"), kept);
    // If kept, the new lines come on top of the 2097152 old bytes; if deleted, just a few short
    // lines remain, far below size.
    QCOMPARE(log.size() > size, kept);
    const QByteArray fresh = kept ? log.mid(size) : log;
    QVERIFY(fresh.contains("[INFO] orvanta-mcp 启动"));
    QVERIFY(fresh.endsWith("[INFO] stdin 关闭，退出\n"));
}

void TestSidecarStdio::foreignDataFolderGetsNoLogs()
{
    // Changing the owner to another user is a root privilege, so without it the case is skipped
    // and not failed.
    if (::geteuid() != 0)
        QSKIP("making a folder that belongs to another user needs root");
    // The data folder is a link to a folder of user nobody.
    QTemporaryDir dir;
    const QString foreign = dir.filePath("nobody-data");
    QVERIFY(QDir().mkpath(foreign));
    QCOMPARE(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    const QString data = dir.filePath("data");
    // The link belongs to the user running the test and its target does not, so a check that
    // looked at the link alone would accept the folder.
    QVERIFY(QFile::link(foreign, data));

    QProcessEnvironment env = baseEnvironment();
    env.insert("ORVANTA_MCP_DATA_DIR", data);
    env.insert("ORVANTA_MCP_SOCKET", dir.filePath("none.sock"));
    const Run run = runSidecar(sidecarBinary(), env, QByteArray());
    QVERIFY2(run.err.contains("不是当前用户自己的文件夹"), run.err.constData());
    // Root could write here despite the owner, so an empty folder shows that the sidecar itself
    // refused. Hidden entries count as well.
    QCOMPARE(QDir(foreign).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

QTEST_GUILESS_MAIN(TestSidecarStdio)
#include "tst_sidecar_stdio.moc"
