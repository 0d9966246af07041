// The MCP path end to end: the real desktop program (offscreen, private home) and 1, then 8
// sidecar processes. Each sidecar answers 2,000 sidecar-local pings and then 2,000
// tools/call get_status relayed to the desktop program, one request in flight per sidecar.
// Prints p50/p99 of both and get_status calls per second; the 8-sidecar run is repeated four
// times with new sidecars on the one long-lived program, so a slowdown as clients come and go
// shows. Then a client that sends 100,000 get_status calls and reads no reply: the program's
// memory growth and the slowest get_status of a sidecar meanwhile. Last line "ratio: X" = ping
// p50 / get_status p50 with one sidecar.

#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{

constexpr int kCalls = 2000;

// One sidecar process driven over its standard input and output.
class Sidecar
{
public:
    explicit Sidecar(const QProcessEnvironment& env)
    {
        m_process.setProcessEnvironment(env);
        m_process.start(QStringLiteral(ORVANTA_MCP_BINARY), QStringList());
        m_clock.start();
    }
    ~Sidecar()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }
    bool started() { return m_process.waitForStarted(5000); }

    void send(const QByteArray& line)
    {
        m_sentNs = m_clock.nsecsElapsed();
        m_process.write(line + '\n');
    }
    // The round trip of the answer in microseconds, once a whole line has arrived; -1 before.
    double poll()
    {
        m_buffer += m_process.readAllStandardOutput();
        const qsizetype newline = m_buffer.indexOf('\n');
        if (newline < 0)
            return -1;
        m_lastLine = m_buffer.left(newline);
        m_buffer.remove(0, newline + 1);
        return double(m_clock.nsecsElapsed() - m_sentNs) / 1000.0;
    }
    QByteArray lastLine() const { return m_lastLine; }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
    QElapsedTimer m_clock;
    qint64 m_sentNs = 0;
    QByteArray m_buffer;
    QByteArray m_lastLine;
};

QByteArray request(int id, const QByteArray& method, const QByteArray& params = "{}")
{
    return R"({"jsonrpc":"2.0","id":)" + QByteArray::number(id) + R"(,"method":")" + method + R"(","params":)" + params
        + "}";
}

const QByteArray kGetStatus = R"({"name":"get_status","arguments":{}})";

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

struct Figures {
    std::vector<double> pingUs;
    std::vector<double> statusUs;
    double statusPerSecond = 0;
    int failures = 0;
};

// Every sidecar sends `count` requests made by `make`, one in flight each; round trips in µs.
// Event driven, so the bench itself takes no CPU while it waits.
bool drive(std::vector<std::unique_ptr<Sidecar>>& sidecars, int count, const std::function<QByteArray(int)>& make,
    std::vector<double>* roundTrips, int* failures, double* seconds)
{
    std::vector<int> done(sidecars.size(), 0);
    size_t finished = 0;
    QEventLoop loop;
    std::vector<QMetaObject::Connection> connections;
    for (size_t i = 0; i < sidecars.size(); ++i) {
        Sidecar* sidecar = sidecars[i].get();
        connections.push_back(
            QObject::connect(&sidecar->process(), &QProcess::readyReadStandardOutput, &loop, [&, i, sidecar] {
                double us;
                while (done[i] < count && (us = sidecar->poll()) >= 0) {
                    roundTrips->push_back(us);
                    if (sidecar->lastLine().contains("\"isError\":true"))
                        ++*failures;
                    if (++done[i] == count) {
                        if (++finished == sidecars.size())
                            loop.quit();
                    } else {
                        sidecar->send(make(done[i] + 1));
                    }
                }
            }));
    }
    QElapsedTimer wall;
    wall.start();
    for (auto& sidecar : sidecars)
        sidecar->send(make(1));
    QTimer::singleShot(300000, &loop, [&loop] { loop.exit(1); });
    const bool ok = loop.exec() == 0;
    for (const auto& c : connections)
        QObject::disconnect(c);
    *seconds = double(wall.nsecsElapsed()) / 1e9;
    return ok;
}

bool runRound(const QProcessEnvironment& env, int count, Figures* out)
{
    std::vector<std::unique_ptr<Sidecar>> sidecars;
    for (int i = 0; i < count; ++i) {
        sidecars.push_back(std::make_unique<Sidecar>(env));
        if (!sidecars.back()->started())
            return false;
    }
    double seconds = 0;
    const auto init = [](int id) { return request(id, "initialize", R"({"protocolVersion":"2025-06-18"})"); };
    std::vector<double> ignored;
    if (!drive(sidecars, 1, init, &ignored, &out->failures, &seconds))
        return false;
    QThread::msleep(200); // the hello that follows initialize
    if (!drive(
            sidecars, kCalls, [](int id) { return request(id, "ping"); }, &out->pingUs, &out->failures, &seconds))
        return false;
    const auto status = [](int id) { return request(id, "tools/call", kGetStatus); };
    if (!drive(sidecars, kCalls, status, &out->statusUs, &out->failures, &seconds))
        return false;
    out->statusPerSecond = double(kCalls) * count / seconds;
    return true;
}

void print(const char* label, const Figures& f)
{
    std::printf("%s: ping p50 %.3f ms p99 %.3f ms | get_status p50 %.3f ms p99 %.3f ms | %.0f get_status/s%s\n", label,
        percentile(f.pingUs, 0.5) / 1000, percentile(f.pingUs, 0.99) / 1000, percentile(f.statusUs, 0.5) / 1000,
        percentile(f.statusUs, 0.99) / 1000, f.statusPerSecond,
        f.failures ? qPrintable(QStringLiteral(" | %1 failed").arg(f.failures)) : "");
    std::fflush(stdout);
}

qint64 rssKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// 100,000 get_status calls on one connection whose replies are never read, while a sidecar
// keeps asking get_status: the program's memory growth and the sidecar's slowest answer.
void floodWithoutReading(const QProcessEnvironment& env, const QString& socketPath, const QByteArray& token, qint64 pid)
{
    const qint64 before = rssKiB(pid);
    QLocalSocket flood;
    flood.setReadBufferSize(4096); // read nothing: the replies stay with the program
    flood.connectToServer(socketPath);
    if (!flood.waitForConnected(2000)) {
        std::printf("flood: cannot connect\n");
        return;
    }
    QByteArray lines;
    for (int rid = 1; rid <= 100000; ++rid)
        lines += QJsonDocument(QJsonObject { { "rid", rid }, { "kind", "call" }, { "name", "get_status" },
                                   { "arguments", QJsonObject() }, { "token", QString::fromLatin1(token) } })
                     .toJson(QJsonDocument::Compact)
            + '\n';
    flood.write(lines);

    std::vector<std::unique_ptr<Sidecar>> probe;
    probe.push_back(std::make_unique<Sidecar>(env));
    if (!probe.back()->started())
        return;
    double seconds = 0;
    int failures = 0;
    std::vector<double> ignored;
    drive(
        probe, 1, [](int id) { return request(id, "initialize", R"({"protocolVersion":"2025-06-18"})"); }, &ignored,
        &failures, &seconds);
    std::vector<double> statusUs;
    QElapsedTimer span;
    span.start();
    qint64 peak = before;
    while (span.elapsed() < 8000) {
        drive(
            probe, 10, [](int id) { return request(id, "tools/call", kGetStatus); }, &statusUs, &failures, &seconds);
        QCoreApplication::processEvents();
        peak = std::max(peak, rssKiB(pid));
    }
    std::printf("flood: 100000 unread get_status, %lld bytes not taken by the program | memory +%.1f MB (peak) | "
                "other client's get_status p50 %.3f ms max %.3f ms%s\n",
        qlonglong(flood.bytesToWrite()), double(peak - before) / 1024, percentile(statusUs, 0.5) / 1000,
        percentile(statusUs, 1.0) / 1000, failures ? " | failures" : "");
    std::fflush(stdout);
    flood.abort();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    orvanta::test::TestEnv home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : { "HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME" })
        env.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
    env.insert(QStringLiteral("ORVANTA_DEV"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("ORVANTA_MCP_DATA_DIR"));
    env.remove(QStringLiteral("ORVANTA_MCP_SOCKET"));

    QProcess desktop;
    desktop.setProcessEnvironment(env);
    desktop.setStandardOutputFile(QProcess::nullDevice());
    desktop.start(QStringLiteral(ORVANTA_BINARY), QStringList());
    if (!desktop.waitForStarted(5000)) {
        std::fprintf(stderr, "Orvanta did not start\n");
        return 1;
    }
    const QString dataDir = home.dataHome() + QStringLiteral("/NorvQt/Orvanta-Dev");
    const QString socketPath = home.runtimeDir() + QStringLiteral("/Orvanta.McpBridge.v1.dev");
    QElapsedTimer wait;
    wait.start();
    while (!QFile::exists(dataDir + QStringLiteral("/mcp-tools.json")) && wait.elapsed() < 20000)
        QThread::msleep(50);
    QFile tokenFile(dataDir + QStringLiteral("/mcp-bridge.token"));
    if (!tokenFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "Orvanta wrote no bridge token\n");
        return 1;
    }
    const QByteArray token = tokenFile.readAll().trimmed();

    Figures one;
    if (!runRound(env, 1, &one))
        return 1;
    print("1 sidecar", one);
    for (int round = 1; round <= 4; ++round) {
        Figures eight;
        if (!runRound(env, 8, &eight))
            return 1;
        print(qPrintable(QStringLiteral("8 sidecars, round %1").arg(round)), eight);
    }
    floodWithoutReading(env, socketPath, token, desktop.processId());

    desktop.terminate();
    desktop.waitForFinished(10000);
    const double ratio = percentile(one.pingUs, 0.5) / percentile(one.statusUs, 0.5);
    std::printf("ratio: %.2f\n", ratio);
    return 0;
}
