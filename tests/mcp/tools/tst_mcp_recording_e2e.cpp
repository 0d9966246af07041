// AI recording end to end: the real desktop program under a private Xvfb, PulseAudio and
// session bus, driven by real MCP clients through the orvanta-mcp sidecar; the recordings
// folder's disk is a tmpfs of the test's own mount namespace (as root) when one fills up.

#include "mcp/server/BridgeTestClient.h"

#include "mcp/server/McpAuditStore.h"
#include "recorder/RecorderTestUtil.h"
#include "support/FillVolume.h"
#include "support/DbusSession.h"
#include "support/PulseServer.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"

#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>

#include <sched.h>
#include <sys/mount.h>

using namespace orvanta;

namespace
{

// One AI client: the sidecar as a child process, spoken to line by line.
class Client
{
public:
    // Success means that the handshake was answered at all; the content of the answer is not
    // looked at.
    bool start(const QString& name, const QProcessEnvironment& env)
    {
        process.setProcessEnvironment(env);
        process.start(qEnvironmentVariable("ORVANTA_MCP_BINARY"), QStringList());
        if (!process.waitForStarted(5000))
            return false;
        request("initialize",
            { { "protocolVersion", "2025-06-18" },
                { "clientInfo", QJsonObject { { "name", name }, { "version", "1" } } },
                { "capabilities", QJsonObject() } });
        return !response().isEmpty();
    }

    void request(const QString& method, const QJsonObject& params)
    {
        // The id is raised before sending, and response() then looks for exactly this id. Only one
        // request can therefore be outstanding at a time.
        ++lastId;
        const QJsonObject message { { "jsonrpc", "2.0" }, { "id", lastId }, { "method", method },
            { "params", params } };
        // Compact JSON contains no line breaks, so the newline marks the end of the message.
        process.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
    }

    // Waits for the answer to the latest request. Other messages are read and thrown away; on a
    // timeout the result is an empty object.
    QJsonObject response(int ms = 20000)
    {
        QJsonObject found;
        (void)QTest::qWaitFor(
            [&] {
                // A short wait per round, so that the time limit is checked often.
                process.waitForReadyRead(20);
                buffer += process.readAllStandardOutput();
                qsizetype newline;
                // One read may bring several lines or half of one. Only complete lines are cut
                // off; the rest stays in `buffer` for the next round or the next call.
                while ((newline = buffer.indexOf('\n')) >= 0) {
                    const QJsonObject message = QJsonDocument::fromJson(buffer.left(newline)).object();
                    buffer.remove(0, newline + 1);
                    // A notification has no id and yields -1, which can never match because ids
                    // start at 1.
                    if (message.value("id").toInt(-1) == lastId)
                        found = message;
                }
                return !found.isEmpty();
            },
            ms);
        return found;
    }

    // The text of the tool result; `data` gets it parsed when it is JSON.
    QString call(const QString& tool, const QJsonObject& args = {}, QJsonObject* data = nullptr)
    {
        request("tools/call", { { "name", tool }, { "arguments", args } });
        const QJsonObject r = response();
        // Each step of the chain gives an empty value when its part is absent, so a timeout or an
        // error answer ends as an empty string.
        const QString text
            = r.value("result").toObject().value("content").toArray().at(0).toObject().value("text").toString();
        // Overwritten on every call: a refusal in plain text leaves an empty object, not the data
        // of the call before.
        if (data)
            *data = QJsonDocument::fromJson(text.toUtf8()).object();
        return text;
    }

    // Waits for an event of `type` (and reason, when given); `seen` collects every type polled.
    QJsonObject waitEvent(const QString& type, const QString& reason = {}, int ms = 15000)
    {
        // The limit is checked between polls, so the wait can run over by about one poll: with
        // 15000, a poll begun at 14.9 s may last until 16.9 s.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            QJsonObject data;
            call("events_wait", { { "timeout_ms", 2000 } }, &data);
            for (const QJsonValue& v : data.value("events").toArray()) {
                const QJsonObject e = v.toObject();
                // Noted before the comparison, so the wanted event is in the list as well. Those
                // behind it in the same batch are not, because the function returns at the match.
                seen << e.value("type").toString();
                const QJsonObject detail = e.value("detail").toObject();
                if (e.value("type").toString() == type
                    && (reason.isEmpty() || detail.value("reason").toString() == reason))
                    return detail;
            }
        }
        // Also what an event with an empty detail looks like. Callers test for emptiness, so this
        // suits only events that carry a detail.
        return {};
    }

    void close()
    {
        // End of input is the sign for the sidecar to finish; the wait gives it time to do so.
        process.closeWriteChannel();
        process.waitForFinished(5000);
    }

    QProcess process;
    // Output not yet ended by a newline, kept between calls.
    QByteArray buffer;
    int lastId = 0;
    // Grows over all waits of this client, in the order of arrival, which lets a test check the
    // order of events afterwards.
    QStringList seen;
};

// Prints just the codec name of the first video stream. The result is empty when ffprobe is absent
// or cannot read the file.
QString probeVideoCodec(const QString& path)
{
    QProcess p;
    p.start("ffprobe",
        { "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of", "csv=p=0", path });
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

class TestMcpRecordingEndToEnd : public QObject
{
    Q_OBJECT
public:
    // The mount namespace has to be set up before the test object exists, so the outcome is passed
    // in.
    explicit TestMcpRecordingEndToEnd(bool privateMounts) : m_privateMounts(privateMounts) {}

private slots:
    void initTestCase();
    void cleanupTestCase();
    // First: the other leaves the emergency latch set.
    void theClientHearsWhyItsRecordingEnded();
    void aiClientsRecordThroughTheSidecar();

private:
    QProcessEnvironment environment() const;
    // Its checks only leave this helper when they fail; the calling test runs on, though it is
    // marked as failed.
    void sendScreenSaver(bool active);

    bool m_privateMounts = false;
    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<test::XvfbServer> m_xvfb;
    std::unique_ptr<test::PulseServer> m_pulse;
    std::unique_ptr<test::DbusSession> m_bus;
    // Declared last and so destroyed first, while the display, sound and bus servers it uses still
    // exist.
    QProcess m_program;
};

void TestMcpRecordingEndToEnd::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
    if (!QFileInfo(qEnvironmentVariable("ORVANTA_BINARY")).isExecutable()
        || !QFileInfo(qEnvironmentVariable("ORVANTA_MCP_BINARY")).isExecutable())
        QSKIP("ORVANTA_BINARY and ORVANTA_MCP_BINARY must name the programs");
    // Missing helper programs skip the test instead of failing it, and the message names them.
    const QString missing = test::DbusSession::missingPrograms(false);
    if (!missing.isEmpty())
        QSKIP(qPrintable("not installed: " + missing));
    QString error;
    m_xvfb = std::make_unique<test::XvfbServer>(QStringLiteral("1280x800x24"));
    QVERIFY2(m_xvfb->start(&error), qPrintable(error));
    m_pulse = std::make_unique<test::PulseServer>(m_env->root());
    QVERIFY2(m_pulse->start(&error), qPrintable(error));
    m_bus = std::make_unique<test::DbusSession>();
    QVERIFY2(m_bus->start(&error), qPrintable(error));

    // environment() asks the three servers for their addresses, so they must all be running by
    // now.
    m_program.setProcessEnvironment(environment());
    m_program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_program.start(qEnvironmentVariable("ORVANTA_BINARY"), QStringList());
    QVERIFY(m_program.waitForStarted(5000));
    const QString log = m_env->dataHome() + "/NorvQt/Orvanta-Dev/logs/app.log";
    // The bridge's start line means that sidecars can connect. Until the log file exists the
    // condition is simply false.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) && f.readAll().contains("McpHost · bridge 已启动");
        }(),
        20000);
}

void TestMcpRecordingEndToEnd::cleanupTestCase()
{
    // After a skip the program was never started, and there is nothing to stop.
    if (m_program.state() == QProcess::Running) {
        m_program.terminate();
        m_program.waitForFinished(10000);
    }
}

QProcessEnvironment TestMcpRecordingEndToEnd::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The program has to draw on the private display, and the program and its sidecars must agree
    // on the default data folder and socket. Inherited values could break either.
    env.remove("QT_QPA_PLATFORM");
    env.remove("ORVANTA_MCP_DATA_DIR");
    env.remove("ORVANTA_MCP_SOCKET");
    env.insert("ORVANTA_DEV", "1");
    env.insert("DISPLAY", m_xvfb->display());
    // A private bus keeps the lock signals sent by this test away from a real desktop session, and
    // the other way round.
    env.insert("DBUS_SESSION_BUS_ADDRESS", m_bus->address());
    env.insert("PULSE_SERVER", m_pulse->serverAddress());
    return env;
}

void TestMcpRecordingEndToEnd::sendScreenSaver(bool active)
{
    QProcess send;
    send.setProcessEnvironment(environment());
    // Announces a lock or unlock the way a screen saver does, as a signal that no one has to
    // answer.
    send.start("dbus-send",
        { "--session", "--type=signal", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver.ActiveChanged",
            active ? "boolean:true" : "boolean:false" });
    QVERIFY(send.waitForFinished(5000));
    QCOMPARE(send.exitCode(), 0);
}

// A recording that an error ends tells its client why, in the end's event and in get_status:
// the window it recorded closes (an xterm, whose Chinese title is COMPOUND_TEXT), the disk it
// records onto fills up.
void TestMcpRecordingEndToEnd::theClientHearsWhyItsRecordingEnded()
{
    // Without a namespace of its own the tmpfs mount further down would be made in the system's
    // mounts, so the test stops here.
    QVERIFY2(m_privateMounts, "a mount namespace of its own is needed for the tmpfs (run as root)");
    Client a;
    QVERIFY(a.start("alpha", environment()));
    // Takes either kind of end event, but only for the given recording, so an event from the other
    // recording cannot be mistaken for it. Empty after about 30 seconds without a match.
    const auto waitEnd = [&a](const QString& id) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 30000) {
            QJsonObject data;
            a.call("events_wait", { { "timeout_ms", 2000 }, { "types", QJsonArray { "recording_stopped", "recording_aborted" } } },
                &data);
            for (const QJsonValue& v : data.value("events").toArray()) {
                const QJsonObject detail = v.toObject().value("detail").toObject();
                if (detail.value("recording_id").toString() == id)
                    return detail;
            }
        }
        return QJsonObject();
    };

    QProcess xterm;
    QProcessEnvironment xtermEnv = environment();
    // A UTF-8 locale lets xterm read the Chinese title given on its command line.
    xtermEnv.insert("LC_ALL", "C.UTF-8");
    xterm.setProcessEnvironment(xtermEnv);
    // The sleep keeps the window open far longer than the recording needs.
    xterm.start("xterm", { "-T", "录制目标窗口", "-geometry", "80x24+40+40", "-e", "sleep 120" });
    QVERIFY2(xterm.waitForStarted(10000), "xterm is not installed");
    // A failed check returns from the test at once, and the guard still ends xterm then. In the
    // normal course it has been killed already, which does no harm.
    const auto endXterm = qScopeGuard([&xterm] {
        xterm.kill();
        xterm.waitForFinished(5000);
    });
    // Part of a title is enough: the window is called 录制目标窗口.
    const QJsonObject target { { "target", QJsonObject { { "mode", "window" }, { "window_title", "目标窗口" } } } };
    QJsonObject started;
    QString answer;
    // Listed once xterm has mapped its window.
    (void)QTest::qWaitFor(
        [&] {
            // A refusal empties `started`, so the id stays empty and the call is tried again until
            // the window can be found.
            answer = a.call("recording_start", target, &started);
            return !started.value("recording_id").toString().isEmpty();
        },
        20000);
    QVERIFY2(!started.value("recording_id").toString().isEmpty(), qPrintable(answer));
    const QString windowRecording = started.value("recording_id").toString();
    // The program itself names the folder it records into, so the disk can be swapped there later
    // without guessing the path.
    const QString folder = QFileInfo(started.value("output_path").toString()).absolutePath();
    // Recording has to be running before the window goes, or this would test a failed start
    // instead.
    QVERIFY(!a.waitEvent("recording_started").isEmpty());
    xterm.kill();
    const QJsonObject windowEnd = waitEnd(windowRecording);
    QVERIFY2(windowEnd.value("error").toString().contains("目标窗口已关闭"), qPrintable(QJsonDocument(windowEnd).toJson()));
    QJsonObject status;
    a.call("get_status", {}, &status);
    // The same id and the same text as in the event, and no further keys.
    QCOMPARE(status.value("last_error").toObject(),
        QJsonObject({ { "recording_id", windowRecording }, { "error", windowEnd.value("error") } }));

    // The recordings folder's disk becomes a small one, which fills up under the next recording.
    QVERIFY(QDir().mkpath(folder));
    // From here on the folder shows an empty 24 MB disk. The first recording's files lie hidden
    // beneath it until the unmount.
    QVERIFY2(mount("tmpfs", folder.toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=24m,mode=0700") == 0,
        qPrintable(QStringLiteral("mount tmpfs: %1").arg(QString::fromLocal8Bit(strerror(errno)))));
    // The detaching unmount works even while the program still has a file open there. It runs on
    // every way out, before the guard for xterm, which was made earlier.
    const auto unmount = qScopeGuard([&folder] { umount2(folder.toLocal8Bit().constData(), MNT_DETACH); });
    a.call("recording_start", { { "target", QJsonObject { { "mode", "full" } } } }, &started);
    const QString diskRecording = started.value("recording_id").toString();
    QVERIFY2(!diskRecording.isEmpty(), qPrintable(QJsonDocument(started).toJson()));
    // Makes sure the recording really goes onto the small disk; filling it would otherwise have no
    // effect on the recording.
    QCOMPARE(QFileInfo(started.value("output_path").toString()).absolutePath(), folder);
    // Until the next start, get_status no longer names the window's error.
    a.call("get_status", {}, &status);
    QVERIFY(!status.contains("last_error"));
    QVERIFY(!a.waitEvent("recording_started").isEmpty());
    // Filled only after the start event, so the disk runs out under a running recording. The
    // result must be above 0, or nothing was filled.
    QVERIFY(test::fillVolumeOf(folder) > 0);
    const QJsonObject diskEnd = waitEnd(diskRecording);
    QVERIFY2(diskEnd.value("error").toString().contains("磁盘已满"), qPrintable(QJsonDocument(diskEnd).toJson()));
    a.call("get_status", {}, &status);
    // The new error has taken the place that the window's error held before.
    QCOMPARE(status.value("last_error").toObject().value("recording_id").toString(), diskRecording);
    a.close();
}

void TestMcpRecordingEndToEnd::aiClientsRecordThroughTheSidecar()
{
    Client a;
    QVERIFY(a.start("alpha", environment()));
    Client b;
    // Two clients are needed to show who may stop whose recording.
    QVERIFY(b.start("beta", environment()));

    // Targets are checked before anything is reserved.
    const QList<QPair<QJsonObject, QString>> refusals {
        { { { "target", QJsonObject { { "mode", "screen" } } } },
            "[invalid] target.mode 只能是 full / window / region，收到「screen」" },
        { { { "target", QJsonObject { { "mode", "window" }, { "window_title", "NoSuchWindow" } } } },
            "[notfound] 没有标题含「NoSuchWindow」的窗口。当前可录制的窗口：" },
        { { { "target",
              QJsonObject { { "mode", "region" },
                  { "rect", QJsonObject { { "x", 0 }, { "y", 0 }, { "w", 8 }, { "h", 8 } } } } } },
            "[invalid] rect 太小（宽高至少 16 逻辑像素）。显示器（逻辑像素）：0*(1280x800@100%)" },
        { { { "target", QJsonObject { { "monitor", 3 } } } },
            "[invalid] 没有显示器 3。可用：0*(1280x800@100%)（逻辑像素，* = 主屏）" },
        { { { "output", QJsonObject { { "size", "4k" } } } },
            "[invalid] output.size 只能是 1080p / 720p / 1440p / 2160p / source" },
    };
    // An earlier request must not leave anything reserved, or the next would be refused as busy
    // and not with its own text.
    for (const auto& [args, text] : refusals) {
        const QString answer = a.call("recording_start", args);
        QVERIFY2(answer.startsWith(text), qPrintable(answer));
    }
    QVERIFY(a.call("work_get", { { "id", 4242 } })
                .startsWith("[notfound] 没有 id=4242 的作品。先调 works_list 拿准确的 id。"));

    QJsonObject started;
    a.call("recording_start", { { "target", QJsonObject { { "mode", "full" } } }, { "audio", "mic" } }, &started);
    // The answer comes before any frame has been recorded; whether the recording truly runs is
    // only told by the event awaited below.
    QCOMPARE(started.value("state").toString(), QString("starting"));
    const QString id = started.value("recording_id").toString();
    QVERIFY2(id.startsWith("rec_"), qPrintable(QJsonDocument(started).toJson()));
    QCOMPARE(started.value("note").toString(),
        QString("已受理。首帧到达后发 recording_started 事件；采集 / 编码器打不开会发 recording_aborted。"));
    QVERIFY(!a.waitEvent("recording_started").isEmpty());
    // The wait above collected these types in `seen`. indexOf() gives -1 for a missing type, which
    // would pass as smaller than the next index, so the first one is also checked to be there. The
    // others are covered by the comparisons: -1 is not greater than 0.
    const QStringList order { "recording_reserved", "state_changed", "recording_started" };
    QVERIFY2(a.seen.indexOf(order[0]) < a.seen.indexOf(order[1]) && a.seen.indexOf(order[1]) < a.seen.indexOf(order[2])
            && a.seen.indexOf(order[0]) >= 0,
        qPrintable(a.seen.join(',')));

    QJsonObject mark;
    a.call("recording_mark", { { "kind", "highlight" }, { "note", "n" } }, &mark);
    // The time and the number of pending events differ from run to run, so they are copied from
    // the answer. Everything else, including the set of keys, has to match exactly.
    QCOMPARE(mark,
        QJsonObject({ { "index", 1 }, { "at_ms", mark.value("at_ms") }, { "kind", "highlight" }, { "note", "n" },
            { "recording_id", id }, { "pending_events", mark.value("pending_events") } }));
    // Pausing twice is allowed: the second request gets the same answer instead of an error or a
    // resume.
    for (int i = 0; i < 2; ++i) {
        QJsonObject paused;
        a.call("recording_pause", { { "paused", true } }, &paused);
        QCOMPARE(paused.value("state").toString(), QString("paused"));
        QCOMPARE(paused.value("phase").toString(), QString("paused"));
    }
    QJsonObject resumed;
    a.call("recording_pause", { { "paused", false } }, &resumed);
    QCOMPARE(resumed.value("state").toString(), QString("recording"));

    // Another client cannot stop A's recording.
    QVERIFY(b.call("recording_stop").startsWith("[busy] recording_in_use {\"client\":\"alpha\",\"owner\":\"ai\""));

    // The workstation lock pauses; resuming waits for the unlock.
    sendScreenSaver(true);
    // The lock is reported with the same event type as a user's pause; the reason tells them
    // apart.
    QVERIFY(!a.waitEvent("paused_by_user", "lock_screen").isEmpty());
    // The owner itself is refused while the session is locked.
    QVERIFY(a.call("recording_pause", { { "paused", false } }).startsWith("[busy] session_locked — "));
    sendScreenSaver(false);
    // The unlock alone does not resume the recording; the client asks for it in the next call.
    QVERIFY(!a.waitEvent("lock_screen_ended").isEmpty());
    a.call("recording_pause", { { "paused", false } }, &resumed);
    QCOMPARE(resumed.value("state").toString(), QString("recording"));
    // Records long enough for the check on more than 1000 ms of duration further down.
    QTest::qWait(1500);

    // The kill switch pulls the emergency stop over the bridge.
    const QString dataDir = m_env->dataHome() + "/NorvQt/Orvanta-Dev";
    QFile tokenFile(dataDir + "/mcp-bridge.token");
    QVERIFY(tokenFile.open(QIODevice::ReadOnly));
    test::BridgeTestClient killSwitch;
    QVERIFY(killSwitch.connectTo(m_env->runtimeDir() + "/Orvanta.McpBridge.v1.dev"));
    // The bridge takes the token with each message. Here it speaks directly to the socket, without
    // a sidecar; 9 is the number of this request.
    QJsonObject env
        = test::envelope("emergency_stop", {}, tokenFile.readAll(), 9, {}, { { "name", "tamsel-killswitch" } });
    // Source and reason stand beside the other envelope fields, not among a tool's arguments. The
    // source comes back in the event that client A receives.
    env.insert("source", "tamsel");
    env.insert("reason", "hotkey");
    killSwitch.send(env);
    const QJsonObject pulled = killSwitch.nextReply(5000).value_or(QJsonObject());
    QCOMPARE(pulled.value("ok").toBool(), true);
    QCOMPARE(pulled.value("paused").toBool(), true);
    // The stop pauses the recording that client A started and names it; the file is not finished
    // yet.
    QCOMPARE(pulled.value("recording_id").toString(), id);
    // The kill switch's other entrance, its recording_pause call, reaches the same latch.
    tokenFile.seek(0);
    killSwitch.send(test::envelope("call", "recording_pause", tokenFile.readAll(), 10, { { "paused", true } },
        { { "name", "tamsel-killswitch" } }));
    const QJsonObject again = killSwitch.nextReply(5000).value_or(QJsonObject());
    const QJsonObject againData
        = QJsonDocument::fromJson(again.value("content").toArray().at(0).toObject().value("text").toString().toUtf8())
              .object();
    // The latch is already set, so the second pull succeeds without doing the work again and says
    // so.
    QCOMPARE(againData.value("deduped").toBool(), true);
    QCOMPARE(againData.value("paused").toBool(), true);
    const QJsonObject paused = a.waitEvent("paused_by_user", "emergency_stop");
    QCOMPARE(paused.value("source").toString(), QString("tamsel"));
    // The latch also blocks new recordings, even for the client that owned the paused one.
    QVERIFY(a.call("recording_start").startsWith("[denied] paused_by_emergency_stop — "));

    // Once A is gone, B may stop the recording; the file is in the works library.
    a.close();
    QJsonObject stopped;
    QString stopText;
    QElapsedTimer waited;
    waited.start();
    // The comma expression waits 100 ms and then yields true, so it only spaces out the tries. The
    // loop ends at the first answer other than busy, or after about 5 seconds.
    do // the bridge notes the disconnection from the event loop
        stopText = b.call("recording_stop", {}, &stopped);
    while (stopText.startsWith("[busy]") && waited.elapsed() < 5000 && (QTest::qWait(100), true));
    // The answer's text is shown on failure, since `stopped` is empty when the stop was refused.
    QVERIFY2(stopped.value("recording_id").toString() == id, qPrintable(stopText));
    const QString path = stopped.value("path").toString();
    QVERIFY(stopped.value("duration_ms").toInteger() > 1000);
    // The mark client A set has survived the pauses and the change of client.
    QCOMPARE(stopped.value("marks").toArray().size(), 1);
    QVERIFY2(stopped.contains("work_id"), qPrintable(QJsonDocument(stopped).toJson()));
    QCOMPARE(probeVideoCodec(path), QString("h264"));
    // The microphone's sound lasts as long as the picture, the pauses taken out of both. A
    // loaded machine may miss the picture's last few frames before the stop; a pause left in one
    // of them would part them by a second or more.
    const double video = test::streamEnd(path, "v");
    const double audio = test::streamEnd(path, "a");
    // Checking for more than a second of video keeps two empty streams from passing as equally
    // long.
    QVERIFY2(video > 1 && std::abs(audio - video) <= 0.25,
        qPrintable(QString("video %1 s, audio %2 s").arg(video).arg(audio)));
    QJsonObject works;
    b.call("works_list", {}, &works);
    // The recording just stopped is expected at the head of the list, with the id that the stop
    // answer gave.
    QCOMPARE(works.value("works").toArray().at(0).toObject().value("path").toString(), path);
    QCOMPARE(works.value("works").toArray().at(0).toObject().value("id").toInt(), stopped.value("work_id").toInt());
    // The library keeps the mark's note and tags the recording as one an AI made.
    QJsonObject work;
    b.call("work_get", { { "id", stopped.value("work_id").toInt() } }, &work);
    QCOMPARE(work.value("marks").toArray().at(0).toObject().value("note").toString(), QString("n"));
    QVERIFY2(
        work.value("tags").toString().split(',').contains("ai-recording"), qPrintable(work.value("tags").toString()));
    // Stopping twice is an error with a hint, not a silent success.
    QCOMPARE(b.call("recording_stop"),
        QString("[invalid] 当前没有进行中的录制。先调 recording_start；不确定状态就调 get_status。"));

    // The emergency stop was audited under its own source.
    mcp::McpAuditStore audit;
    // The test opens the database itself while the program is still running, so the entries have
    // to be on disk by now.
    QVERIFY(audit.open(dataDir + "/mcp-audit.db"));
    const QList<mcp::McpAuditEntry> entries = audit.entriesFor("emergency_stop", "ok");
    // Exactly one entry: the second pull must not be booked as another emergency stop.
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().source, QString("emergency_stop"));
    QCOMPARE(entries.first().detail, "paused " + id);
    // The second entrance is booked under an action name of its own, with the note that it changed
    // nothing.
    const QList<mcp::McpAuditEntry> viaCall = audit.entriesFor("recording_pause(emergency)", "ok");
    QCOMPARE(viaCall.size(), 1);
    QCOMPARE(viaCall.first().source, QString("emergency_stop"));
    QCOMPARE(viaCall.first().detail, QString("deduped"));
    b.close();
}

// unshare() needs privileges; when it fails, the mount call is not reached and the flag is false.
// Marking the whole tree private is needed as well, because a new namespace may still share mount
// events with the old one, and the tmpfs would then appear outside. Both steps come before any
// child process starts.
ORVANTA_TEST_ENTRY(argc, argv)
{
    // A mount namespace of its own (as root), which the programs it starts share: the disk that
    // fills up is a tmpfs of this test alone.
    const bool privateMounts = unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    QCoreApplication app(argc, argv);
    TestMcpRecordingEndToEnd test(privateMounts);
    // The flag has reached the test object through its constructor, and the result of the run
    // becomes the exit code.
    return ::orvanta::test::runTests(&test, argc, argv);
}
#include "tst_mcp_recording_e2e.moc"
