// The real orvanta-mcp program against unlucky and hostile input: a desktop end that accepts and
// closes at once, an endless input line, a closed standard output.

#include "SidecarProcess.h"
#include "support/NobodyClient.h"
#include "support/TestEnv.h"

#include <QtTest>

#include <atomic>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace orvanta::test;

namespace
{

// A bridge end that accepts every connection and closes it at once, in a thread of its own so
// its timing does not depend on this test's event loop.
class AcceptAndClose
{
public:
    explicit AcceptAndClose(const QByteArray& path)
    {
        ::unlink(path.constData());
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un addr = unixAddress(path);
        m_ok = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0
            && ::listen(m_fd, 64) == 0;
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd p { m_fd, POLLIN, 0 };
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                const int client = ::accept(m_fd, nullptr, nullptr);
                if (client >= 0) {
                    ++m_accepted;
                    ::close(client);
                }
            }
        });
    }
    ~AcceptAndClose()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    bool ok() const { return m_ok; }
    int accepted() const { return m_accepted; }

private:
    int m_fd = -1;
    bool m_ok = false;
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_accepted { 0 };
    std::thread m_thread;
};

qint64 peakMemoryKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

const QByteArray kInit = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";

} // namespace

class TestSidecarHostile : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void serverThatAcceptsAndClosesNeverCrashes();
    void endlessInputLineIsDroppedAsItStreams();
    void closedOutputEndsTheSession();

private:
    std::unique_ptr<TestEnv> m_env;
};

void TestSidecarHostile::initTestCase()
{
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
    QVERIFY2(QFileInfo(sidecarBinary()).isExecutable(), qPrintable(sidecarBinary()));
}

// The desktop program shutting down, or refusing us, closes a connection before "hello" is
// through. Every call must then fail with "[need_gui]", never crash the program.
void TestSidecarHostile::serverThatAcceptsAndClosesNeverCrashes()
{
    QTemporaryDir dir;
    const QString socketPath = dir.filePath("closing.sock");
    AcceptAndClose server(QFile::encodeName(socketPath));
    QVERIFY(server.ok());
    QProcessEnvironment env = baseEnvironment();
    env.insert("ORVANTA_MCP_DATA_DIR", dir.path());
    env.insert("ORVANTA_MCP_SOCKET", socketPath);

    QByteArray input = kInit + '\n';
    for (int id = 1; id <= 200; ++id)
        input += QByteArray(R"({"jsonrpc":"2.0","id":)") + QByteArray::number(id)
            + R"(,"method":"tools/call","params":{"name":"get_status","arguments":{}}})" + '\n';

    for (int run = 0; run < 10; ++run) {
        // Input stays open until every call is answered: at its end the program exits and, by
        // design, answers nothing more.
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(sidecarBinary(), QStringList());
        QVERIFY(process.waitForStarted(5000));
        process.write(input);
        QByteArray out;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         out += process.readAllStandardOutput();
                         return out.count('\n') >= 201 || process.state() == QProcess::NotRunning;
                     },
                     20000),
            qPrintable(QString::number(out.count('\n'))));
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(5000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        out += process.readAllStandardOutput();
        const QList<QJsonObject> lines = parseLines(out);
        QCOMPARE(lines.size(), 201);
        for (int i = 1; i <= 200; ++i) {
            const QJsonObject toolResult = lines[i]["result"].toObject();
            QVERIFY(toolResult["isError"].toBool());
            QVERIFY2(toolResult["content"][0]["text"].toString().startsWith("[need_gui] "),
                qPrintable(toolResult["content"][0]["text"].toString()));
        }
    }
    QVERIFY(server.accepted() > 0);
}

// A line far above the 16 MiB cap is answered once with a parse error, without the program
// holding it, and the next line is served as usual.
void TestSidecarHostile::endlessInputLineIsDroppedAsItStreams()
{
    QTemporaryDir dir;
    QProcessEnvironment env = baseEnvironment();
    env.insert("ORVANTA_MCP_DATA_DIR", dir.path());
    env.insert("ORVANTA_MCP_SOCKET", dir.filePath("none.sock"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(sidecarBinary(), QStringList());
    QVERIFY(process.waitForStarted(5000));

    const QByteArray chunk(4 * 1024 * 1024, 'x');
    for (int i = 0; i < 8; ++i) { // 32 MiB without a line feed
        process.write(chunk);
        while (process.bytesToWrite() > 0)
            QVERIFY(process.waitForBytesWritten(10000));
    }
    process.write("\n"
                  R"({"jsonrpc":"2.0","id":9,"method":"ping"})"
                  "\n");
    QByteArray out;
    QVERIFY(QTest::qWaitFor(
        [&] {
            out += process.readAllStandardOutput();
            return out.count('\n') >= 2;
        },
        15000));
    const qint64 peakKiB = peakMemoryKiB(process.processId());
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 0);

    const QList<QJsonObject> lines = parseLines(out);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0],
        (QJsonObject { { "jsonrpc", "2.0" }, { "id", QJsonValue::Null },
            { "error", QJsonObject { { "code", -32700 }, { "message", "Parse error" } } } }));
    QCOMPARE(lines[1], (QJsonObject { { "jsonrpc", "2.0" }, { "id", 9 }, { "result", QJsonObject() } }));
    QVERIFY2(peakKiB > 0 && peakKiB < 64 * 1024, qPrintable(QString::number(peakKiB)));
}

// An AI client that closes our standard output ends the session: no SIGPIPE, exit 0, a log line.
void TestSidecarHostile::closedOutputEndsTheSession()
{
    QTemporaryDir dir;
    QProcessEnvironment env = baseEnvironment();
    env.insert("ORVANTA_MCP_DATA_DIR", dir.path());
    env.insert("ORVANTA_MCP_SOCKET", dir.filePath("none.sock"));
    QProcess reader; // takes the program's output and goes away at once
    QProcess process;
    process.setStandardOutputProcess(&reader);
    process.setProcessEnvironment(env);
    reader.start("true", QStringList());
    process.start(sidecarBinary(), QStringList());
    QVERIFY(process.waitForStarted(5000));
    QVERIFY(reader.waitForFinished(5000));

    process.write(kInit + '\n');
    process.write(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                  "\n");
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 5000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(QString::fromUtf8(process.readAllStandardError()).contains(QStringLiteral("标准输出写入失败，结束会话")));
}

QTEST_GUILESS_MAIN(TestSidecarHostile)
#include "tst_sidecar_hostile.moc"
