// The AI recording session and its four tools over a facade with a scripted screen capturer and
// the real encoder, called through the real dispatcher: events, ownership by client, the
// emergency latch, the workstation lock, and the target rules.

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "mcp/server/McpBuiltinTools.h"
#include "mcp/server/McpClientRegistry.h"
#include "mcp/server/McpEventBus.h"
#include "mcp/server/McpToolDispatcher.h"
#include "mcp/tools/McpRecordingSession.h"
#include "mcp/tools/RecordingTarget.h"
#include "mcp/tools/RecordingTools.h"
#include "recorder/FfmpegEncoder.h"
#include "recorder/RecordingFacade.h"
#include "support/LogCapture.h"
#include "support/ScriptedCapture.h"
#include "support/TestEnv.h"

#include <QSignalSpy>
#include <QtTest>

using namespace orvanta;
using namespace orvanta::mcp;
using namespace orvanta::services;

namespace
{

// One tool reply, unpacked by call(). A success carries a JSON object as its text, which lands in
// data; a refusal such as "[busy] ..." is no JSON, so data stays empty and the tests compare text
// instead.
struct Answer {
    bool isError = false;
    QString text;
    QJsonObject data;
};

// The size in geometry is in physical pixels, so a 2560x1440 monitor at scale 2.0 is 1280x720 in
// the logical pixels that the tools speak. The index serves as output index too.
platform::MonitorInfo monitor(int index, const QRect& geometry, double scale, bool primary)
{
    platform::MonitorInfo m;
    m.index = index;
    m.outputIndex = index;
    m.geometry = geometry;
    m.scale = scale;
    m.primary = primary;
    return m;
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so facade, bus,
// registry, dispatcher and session are new every time, and recording numbers and events start
// over. The environment, the temporary folder and the loaded configuration are shared by the whole
// run.
class TestMcpRecordingTools : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startMarkPauseStop();
    // Qt Test finds the rows of a test by name: the slot with the _data suffix fills the table for
    // the slot of the same name without it.
    void recordingEndedByAnErrorIsNoUserStop_data();
    void recordingEndedByAnErrorIsNoUserStop();
    void emergencyTextsAreBoundedAndEscaped();
    void failedStartReleasesTheRecorder();
    void anotherClientIsBusyUntilTheOwnerLeaves();
    void userRecordingWinsAndTakesTheNextId();
    void emergencyStopLatchesUntilTheUserResumes();
    void emergencyStopDuringAnAiCountdown();
    void emergencyStopWhileStartingPausesAtTheFirstFrame();
    void lockPausesAndUnlockDoesNotResume();
    void targets_data();
    void targets();
    void targetEchoes();

private:
    // Client 1 is "alpha" and client 2 is "beta", as init() registers them. Most tests act as
    // client 1 only, hence the default.
    Answer call(const QString& tool, const QJsonObject& args, quint64 client = 1);
    QStringList eventTypes() const;
    QJsonObject lastEvent(const QString& type) const;

    test::TestEnv m_env;
    QTemporaryDir m_dir;
    std::unique_ptr<RecordingFacade> m_facade;
    // Borrowed pointers into components that the facade owns. They are valid from init() until
    // cleanup() destroys the facade.
    test::ScriptedScreenCapture* m_screen = nullptr;
    encode::FfmpegEncoder* m_encoder = nullptr;
    // Bus and registry outlive cleanup() and are replaced by the next init(), at a time when no
    // session or dispatcher is left that could point to the old ones.
    std::unique_ptr<McpEventBus> m_bus;
    std::unique_ptr<McpClientRegistry> m_registry;
    std::unique_ptr<McpToolDispatcher> m_dispatcher;
    std::unique_ptr<McpRecordingSession> m_session;
    // The session's window list is read from here through a lambda at each query, so a test can
    // fill it after init() has built the session.
    QList<McpWindowEntry> m_windows;
    // Each notification shown to the user, stored as "title|text".
    QStringList m_notices;
};

void TestMcpRecordingTools::initTestCase()
{
    QVERIFY(m_env.isValid());
    // The configuration is a process-wide singleton, loaded from the temporary folder so that the
    // run does not depend on the settings of the machine's user.
    Singleton<ConfigManager>::instance().load(m_dir.filePath("config.ini"));
}

void TestMcpRecordingTools::init()
{
    RecordingFacade::Components c;
    auto screen = std::make_unique<test::ScriptedScreenCapture>();
    // Taken before the move into the components below, which leaves the local unique_ptr null. The
    // same goes for the encoder pointer.
    m_screen = screen.get();
    // A 1920x1080 primary at 100 % and a 2560x1440 monitor at 200 % to its right.
    screen->setMonitors(
        { monitor(0, QRect(0, 0, 1920, 1080), 1.0, true), monitor(1, QRect(1920, 0, 2560, 1440), 2.0, false) });
    screen->setAutoFrames(QSize(320, 240), 15);
    c.screen = std::move(screen);
    c.encoder = std::make_unique<encode::FfmpegEncoder>();
    m_encoder = c.encoder.get();
    m_facade = std::make_unique<RecordingFacade>(std::move(c));
    // Recordings go under the temporary folder; startMarkPauseStop() checks the returned path
    // against this prefix, and failedStartReleasesTheRecorder() replaces the folder with an
    // unusable one.
    m_facade->setDefaultOutputDir(m_dir.filePath("rec"));
    m_bus = std::make_unique<McpEventBus>();
    m_registry = std::make_unique<McpClientRegistry>();
    // Both clients are known before their first call. The registered names must match those in
    // call(), because refusals and events quote the owner by name.
    for (quint64 id : { 1, 2 })
        m_registry->touch(id, id == 1 ? "alpha" : "beta", "1", "2025-06-18", 0);
    m_dispatcher = std::make_unique<McpToolDispatcher>();
    m_dispatcher->setCapabilitiesProvider([] { return McpCapabilities(); });
    // The session gets plain pointers to facade, bus and registry, so those three must outlive it;
    // cleanup() keeps to that order.
    RecordingToolDeps deps;
    deps.facade = m_facade.get();
    deps.bus = m_bus.get();
    deps.registry = m_registry.get();
    deps.listWindows = [this] { return m_windows; };
    // The rectangle is derived from the window id, which lets a test see which window was looked
    // up: id 11 gives x = 110.
    deps.windowRect = [](quint64 id) { return std::optional<QRect>(QRect(int(id) * 10, 0, 400, 300)); };
    deps.notifyUser = [this](const QString& title, const QString& text) { m_notices << title + "|" + text; };
    deps.workIdForPath = [](const QString&) { return std::optional<int>(); };
    m_session = std::make_unique<McpRecordingSession>(deps);
    registerRecordingTools(*m_dispatcher, *m_session);
    BuiltinToolDeps builtins;
    builtins.bus = m_bus.get();
    builtins.registry = m_registry.get();
    // This is how get_status learns about recordings: the session is asked at call time, not when
    // the tool is registered.
    builtins.recordingSnapshot = [this] { return m_session->snapshot(); };
    registerBuiltinTools(*m_dispatcher, builtins);
    // The test object itself lives through the whole run, so lists filled by the previous test
    // must be emptied by hand.
    m_windows.clear();
    m_notices.clear();
}

void TestMcpRecordingTools::cleanup()
{
    // The facade is shut down while the session still exists, and destroyed last, because the
    // session holds a plain pointer to it. Qt Test calls cleanup() after a failed test too, so a
    // recording left running by an early return ends here.
    m_facade->shutdown();
    m_session.reset();
    m_dispatcher.reset();
    m_facade.reset();
}

Answer TestMcpRecordingTools::call(const QString& tool, const QJsonObject& args, quint64 client)
{
    CallContext ctx;
    ctx.source = "external_mcp";
    ctx.clientId = client;
    ctx.clientName = client == 1 ? "alpha" : "beta";
    QJsonObject result;
    // The reply comes through a callback, either inside dispatch() or later from the event loop.
    // An empty object stands for "no reply yet".
    m_dispatcher->dispatch(ctx, tool, args, [&result](const QJsonObject& r) { result = r; });
    // If the reply is already there, this returns without running the event loop. Otherwise it
    // processes events for up to 5 seconds, and a timeout is turned into an error answer with the
    // text "no reply".
    if (!QTest::qWaitFor([&result] { return !result.isEmpty(); }, 5000))
        return { true, "no reply", {} };
    Answer a;
    a.isError = result.value("isError").toBool();
    a.text = result.value("content").toArray().at(0).toObject().value("text").toString();
    // Parsing a refusal text fails and yields an empty object, so a lookup in data then gives the
    // default value of the conversion used.
    a.data = QJsonDocument::fromJson(a.text.toUtf8()).object();
    return a;
}

// The types of the events since init(), oldest first, since the bus is new for each test. The
// query is capped at 1000 events and the flag for further ones is ignored.
QStringList TestMcpRecordingTools::eventTypes() const
{
    QStringList types;
    bool more = false;
    for (const McpEvent& e : m_bus->eventsAfter(0, 1000, &more, nullptr))
        types << e.type;
    return types;
}

// Later matches overwrite earlier ones, so the newest event of the type wins. With no match the
// result is an empty object, which is why some checks below read a flag with the opposite of the
// expected value as its default.
QJsonObject TestMcpRecordingTools::lastEvent(const QString& type) const
{
    bool more = false;
    QJsonObject found;
    for (const McpEvent& e : m_bus->eventsAfter(0, 1000, &more, nullptr)) {
        if (e.type == type)
            found = e.detail;
    }
    return found;
}

// The regular life of an AI recording, seen from one client: start, first frame, mark, pause,
// resume, stop, and a second stop that finds nothing to end.
void TestMcpRecordingTools::startMarkPauseStop()
{
    // Before any recording, get_status names the encoder a recording would open; during and
    // after one, the encoder it opened.
    const auto shownEncoder = [this] { return call("get_status", {}).data.value("video_encoder").toString(); };
    // The name may still be empty in the first answers, so this asks again until there is one.
    QTRY_VERIFY(!shownEncoder().isEmpty());
    const QString before = shownEncoder();

    const Answer started = call("recording_start", { { "target", QJsonObject { { "mode", "full" } } } });
    QVERIFY2(!started.isError, qPrintable(started.text));
    const QString id = started.data.value("recording_id").toString();
    // The last number counts the recordings of the session, hence 1 here. The pattern is anchored
    // so that an id ending in _12 would not pass.
    QVERIFY(QRegularExpression(QRegularExpression::anchoredPattern("rec_\\d{8}_\\d{6}_1")).match(id).hasMatch());
    // The start is acknowledged before the first frame, so the client gets "starting" and has to
    // wait for the event to know that frames arrive.
    QCOMPARE(started.data.value("state").toString(), QString("starting"));
    QCOMPARE(started.data.value("target").toObject(), QJsonObject({ { "mode", "full" } }));
    QCOMPARE(started.data.value("audio").toString(), QString("none"));
    QCOMPARE(started.data.value("output_size").toString(), QString("1080p"));
    // The default is true so that a reply without this key fails the check instead of passing as
    // false.
    QCOMPARE(started.data.value("main_window_minimized").toBool(true), false);
    QCOMPARE(started.data.value("note").toString(),
        QString("已受理。首帧到达后发 recording_started 事件；采集 / 编码器打不开会发 recording_aborted。"));
    QVERIFY(started.data.value("output_path").toString().startsWith(m_dir.filePath("rec")));

    // Marks wait for the first frame.
    QCOMPARE(call("recording_mark", {}).text,
        QString("[busy] 录制还在启动（首帧未到），稍等再打点；可 events_wait 等 recording_started。"));
    QTRY_VERIFY(eventTypes().contains("recording_started"));
    // Order matters here: the recorder is reserved before its state changes, so a listener sees
    // the reservation first.
    QCOMPARE(eventTypes().mid(0, 2), QStringList({ "recording_reserved", "state_changed" }));
    const QString used = encode::displayNameForFfmpegEncoder(m_encoder->activeEncoderName());
    QVERIFY(!used.isEmpty());
    // Three names must agree: the one predicted while idle, the one shown during the recording,
    // and the display name of the encoder really opened.
    QCOMPARE(shownEncoder(), used);
    QCOMPARE(before, used);
    QCOMPARE(lastEvent("recording_started").value("client").toString(), QString("alpha"));

    const Answer mark = call("recording_mark", { { "kind", "highlight" }, { "note", "here" } });
    QVERIFY2(!mark.isError, qPrintable(mark.text));
    QCOMPARE(mark.data.value("kind").toString(), QString("highlight"));
    // Marks are numbered from 1.
    QCOMPARE(mark.data.value("index").toInt(), 1);
    QCOMPARE(mark.data.value("note").toString(), QString("here"));
    QCOMPARE(mark.data.value("recording_id").toString(), id);

    // The second round pauses a recording that is already paused. That is a success with the same
    // reply, so a client may repeat the call.
    for (int i = 0; i < 2; ++i) {
        Answer paused = call("recording_pause", { { "paused", true } });
        QVERIFY2(!paused.isError, qPrintable(paused.text));
        paused.data.remove("pending_events"); // the dispatcher's own key
        QCOMPARE(paused.data, QJsonObject({ { "recording_id", id }, { "phase", "paused" }, { "state", "paused" } }));
    }
    QCOMPARE(call("recording_pause", { { "paused", false } }).data.value("state").toString(), QString("recording"));

    // The facade reports the stop inside stop(): the reply already has the file and its marks.
    const Answer stopped = call("recording_stop", {});
    QVERIFY2(!stopped.isError, qPrintable(stopped.text));
    QCOMPARE(stopped.data.value("recording_id").toString(), id);
    QVERIFY(QFile::exists(stopped.data.value("path").toString()));
    QVERIFY(stopped.data.value("duration_ms").toInteger() > 0);
    QCOMPARE(stopped.data.value("marks").toArray().size(), 1);
    const QJsonObject released = lastEvent("recording_released");
    // Stopping through the tool is the client's own act and must not be reported as the user's; a
    // missing key would fail through the default.
    QCOMPARE(released.value("stopped_by_user").toBool(true), false);
    QVERIFY(!eventTypes().contains("stopped_by_user"));

    QCOMPARE(call("recording_stop", {}).text,
        QString("[invalid] 当前没有进行中的录制。先调 recording_start；不确定状态就调 get_status。"));
    // After the recording has ended, the status keeps naming the encoder that was used.
    QCOMPARE(shownEncoder(), used);
}

void TestMcpRecordingTools::recordingEndedByAnErrorIsNoUserStop_data()
{
    // The moment of the failure decides which event ends the recording: once frames have arrived
    // it is recording_stopped, before that it is recording_aborted.
    QTest::addColumn<bool>("beforeFirstFrame");
    QTest::addColumn<QString>("endEvent");
    QTest::newRow("while recording") << false << "recording_stopped";
    QTest::newRow("before the first frame") << true << "recording_aborted";
}

// The client hears why its recording ended, in the recorder's words, in the end's event and in
// get_status until its next start.
void TestMcpRecordingTools::recordingEndedByAnErrorIsNoUserStop()
{
    QFETCH(bool, beforeFirstFrame);
    QFETCH(QString, endEvent);
    // With a silent start no first frame is expected, so that row goes straight to the failure
    // without waiting for recording_started.
    m_screen->setSilentStart(beforeFirstFrame);
    const Answer started = call("recording_start", { { "target", QJsonObject { { "mode", "full" } } } });
    QVERIFY2(!started.isError, qPrintable(started.text));
    const QString id = started.data.value("recording_id").toString();
    if (!beforeFirstFrame)
        QTRY_VERIFY(eventTypes().contains("recording_started"));
    // The recorder stops first and reports the error afterwards: the stop is still the error's.
    m_screen->failAndStop("显示器已断开");
    QTRY_VERIFY(eventTypes().contains("recording_released"));
    QCOMPARE(lastEvent("recording_released").value("stopped_by_user").toBool(true), false);
    QVERIFY(!eventTypes().contains("stopped_by_user"));
    // The recorder puts its own prefix before the capturer's words, and this full text must reach
    // the client unchanged in the event and the status.
    const QString error("屏幕捕获错误：显示器已断开");
    QCOMPARE(m_facade->stopError(), error);
    // Waited for separately, as the release and the end of the recording are two events and the
    // first does not prove the second.
    QTRY_VERIFY(eventTypes().contains(endEvent));
    const QJsonObject ended = lastEvent(endEvent);
    QCOMPARE(ended.value("recording_id").toString(), id);
    QCOMPARE(ended.value("error").toString(), error);
    if (beforeFirstFrame)
        QCOMPARE(ended.value("reason").toString(), error);
    const QJsonObject lastError { { "recording_id", id }, { "error", error } };
    QCOMPARE(call("get_status", {}).data.value("last_error").toObject(), lastError);

    // A recording that ends as asked carries no error, and the next start forgets the last one.
    m_screen->setSilentStart(false);
    QVERIFY(!call("recording_start", {}).isError);
    QVERIFY(!call("get_status", {}).data.contains("last_error"));
    // The stop must meet a running recording; without this wait it could hit one that is still
    // starting, which would be a different case.
    QTRY_VERIFY(m_facade->state() == RecordingState::Recording);
    QVERIFY(!call("recording_stop", {}).isError);
    // In the "while recording" row the failed recording has left a recording_stopped event with an
    // error; lastEvent() picks the newer one, from the second recording.
    QVERIFY(!lastEvent("recording_stopped").contains("error"));
    QVERIFY(!call("get_status", {}).data.contains("last_error"));
}

// Source and reason of an emergency stop come from outside and end up in the log, in events, in
// refusals and in a notification. Each of these places needs the text short, and without a raw
// line break.
void TestMcpRecordingTools::emergencyTextsAreBoundedAndEscaped()
{
    test::LogCapture log(m_dir.filePath("app.log"));
    QVERIFY(!call("recording_start", {}).isError);
    QTRY_VERIFY(eventTypes().contains("recording_started"));
    log.mark();
    // A peer's 300 KB source whose newline would start a forged line in the log.
    const QString source
        = QStringLiteral("tamsel\n[2026-01-01T00:00:00] [ERR] forged line ") + QString(300 * 1024, 'a');
    QVERIFY(m_session->emergencyStop(source, QStringLiteral("why\nnot")).paused);

    // One bounded log line, and no line of the peer's making.
    QCOMPARE(log.count("INF", "McpRecording: 急停"), 1);
    for (const QString& line : log.lines()) {
        QVERIFY2(!line.startsWith("[2026-01-01T00:00:00]"), qPrintable(line.left(200)));
        QVERIFY2(line.size() < 2000, qPrintable(QString::number(line.size())));
    }
    // The event and every later refusal carry the same bounded, escaped text.
    const QString kept = lastEvent("paused_by_user").value("source").toString();
    QCOMPARE(kept, m_session->emergencySource());
    // The 300 KB source is cut to at most 200 characters, and its line break is gone before the
    // text is stored.
    QVERIFY2(kept.startsWith("tamsel") && kept.size() <= 200 && !kept.contains('\n'), qPrintable(kept));
    // The person reads it plain: the newline a blank, never the log's "\n".
    QCOMPARE(m_notices.size(), 1);
    // U+2068 is Unicode's first strong isolate: it keeps the writing direction of the foreign text
    // from affecting the words around it.
    QVERIFY2(m_notices.first().startsWith("已因急停暂停 AI 录制|来源：\u2068tamsel [2026-01-01T00:00:00] "),
        qPrintable(m_notices.first().left(120)));
    QVERIFY(!m_notices.first().contains("\\n"));
    const Answer denied = call("recording_start", {});
    QVERIFY(denied.text.startsWith("[denied] paused_by_emergency_stop"));
    QVERIFY(!denied.text.contains(QLatin1Char('\n')));
    // The refusal quotes the stored source, not the original, so its length stays bounded as well.
    QVERIFY2(denied.text.size() < 2000, qPrintable(QString::number(denied.text.size())));
}

void TestMcpRecordingTools::failedStartReleasesTheRecorder()
{
    // The recordings folder is a file: the start fails after the recorder was reserved.
    const QString blocked = m_dir.filePath("blocked");
    // Opening for writing creates an empty file, and a folder of the same name cannot be created
    // beside it.
    QFile file(blocked);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    m_facade->setDefaultOutputDir(blocked);
    const Answer refused = call("recording_start", {});
    QVERIFY2(refused.isError, qPrintable(refused.text));
    const QStringList types = eventTypes();
    QVERIFY(types.contains("recording_reserved"));
    // The release has to come after the reservation. If it were missing, its index would be -1 and
    // the comparison would fail.
    QVERIFY(types.lastIndexOf("recording_released") > types.lastIndexOf("recording_reserved"));
    QCOMPARE(m_facade->status().reservedBy, RecordingOwner::None);
}

void TestMcpRecordingTools::anotherClientIsBusyUntilTheOwnerLeaves()
{
    QVERIFY(!call("recording_start", {}, 1).isError);
    QTRY_COMPARE(m_facade->state(), RecordingState::Recording);
    // Client 2 may not stop what client 1 has started. The refusal names the owner, so that the
    // second client knows whom it is waiting for.
    const Answer refused = call("recording_stop", {}, 2);
    QVERIFY(refused.isError);
    // QJsonObject keeps its keys sorted, so the order client, owner, since_s, state is fixed. The
    // seconds vary, so the text is checked in two parts around them.
    QVERIFY2(refused.text.startsWith("[busy] recording_in_use {\"client\":\"alpha\",\"owner\":\"ai\","
                                     "\"since_s\":"),
        qPrintable(refused.text));
    QVERIFY(refused.text.contains("\"state\":\"recording\"} — AI 客户端「alpha」正在录制。"));
    QCOMPARE(call("recording_start", {}, 2).text.left(25), QString("[busy] recording_in_use {"));
    QCOMPARE(m_facade->state(), RecordingState::Recording);

    // A recording does not end with its owner's connection, but the claim on it does: the same
    // stop call from client 2 now succeeds.
    m_registry->markDisconnected(1);
    const Answer stopped = call("recording_stop", {}, 2);
    QVERIFY2(!stopped.isError, qPrintable(stopped.text));
}

void TestMcpRecordingTools::userRecordingWinsAndTakesTheNextId()
{
    QVERIFY(!call("recording_start", {}).isError);
    QTRY_COMPARE(m_facade->state(), RecordingState::Recording);
    QVERIFY(!call("recording_stop", {}).isError);

    // The user's recording goes straight to the facade, past the tools, as one not started by a
    // client.
    RecordingRequest user;
    user.owner = RecordingOwner::User;
    QCOMPARE(m_facade->start(user).code, 0);
    // Numbers are shared between owners: the AI recording before took 1, so the user's gets 2.
    QVERIFY(m_session->recordingId().endsWith("_2"));
    const Answer busy = call("recording_start", {});
    QVERIFY(busy.text.contains("\"owner\":\"user\""));
    QVERIFY(busy.text.endsWith("— 用户正在手动录制。等 get_status 里 recording 为 null（或 events_wait 收到 "
                               "recording_released）再重试；别催用户、别反复重试。"));
    QCOMPARE(m_notices.size(), 1); // the user learns that an AI client waits
    // Pausing is refused like starting, and the check that follows confirms that the user's
    // recording keeps running.
    QVERIFY(call("recording_pause", { { "paused", true } }).text.startsWith("[busy] recording_in_use"));
    QTRY_COMPARE(m_facade->state(), RecordingState::Recording);
    QVERIFY(m_facade->stop());
    // The same event type was sent with false for the AI recording above; the newest one belongs
    // to the user's stop through the facade.
    QCOMPARE(lastEvent("recording_released").value("stopped_by_user").toBool(), true);
    QVERIFY(!eventTypes().contains("stopped_by_user")); // only for AI recordings
}

// The latch is separate from the pause it causes: it refuses starting and resuming by clients
// until the user lifts it, but leaves them the stop.
void TestMcpRecordingTools::emergencyStopLatchesUntilTheUserResumes()
{
    QSignalSpy latch(m_session.get(), &McpRecordingSession::emergencyLatchChanged);
    QVERIFY(!call("recording_start", {}).isError);
    QTRY_COMPARE(m_facade->state(), RecordingState::Recording);
    const QString id = m_session->recordingId();

    const EmergencyStopOutcome outcome = m_session->emergencyStop("tamsel", "hotkey");
    QVERIFY(outcome.hadAiRecording && outcome.paused && !outcome.deduped);
    QCOMPARE(outcome.recordingId, id);
    // Checked without waiting: the pause has taken effect by the time emergencyStop() returns.
    QCOMPARE(m_facade->state(), RecordingState::Paused);
    const QJsonObject paused = lastEvent("paused_by_user");
    QCOMPARE(paused.value("reason").toString(), QString("emergency_stop"));
    QCOMPARE(paused.value("source").toString(), QString("tamsel"));
    QCOMPARE(paused.value("resume_requires_user").toBool(), true);
    QCOMPARE(latch.size(), 1);

    // A second stop while latched changes nothing. No signal is sent, and the refusals below still
    // name the first source, "tamsel", not "other".
    const EmergencyStopOutcome again = m_session->emergencyStop("other", "x");
    QVERIFY(again.deduped && again.paused);
    QCOMPARE(latch.size(), 1);

    // Unpausing is refused as well, otherwise a client could undo the user's stop. The start is
    // answered with the latch, although the running recording would also be a reason to refuse.
    for (const auto& [tool, args] : QList<QPair<QString, QJsonObject>> {
             { "recording_start", {} }, { "recording_pause", { { "paused", false } } } }) {
        const Answer denied = call(tool, args);
        QVERIFY2(denied.text.startsWith("[denied] paused_by_emergency_stop — 用户按了急停（来源 tamsel）"),
            qPrintable(denied.text));
    }
    QCOMPARE(m_facade->state(), RecordingState::Paused);

    // The user's confirmation resumes the recording; stop still works meanwhile too.
    QVERIFY(m_session->resumeAfterEmergencyByUser());
    QCOMPARE(m_facade->state(), RecordingState::Recording);
    QCOMPARE(lastEvent("resumed_by_user").value("via").toString(), QString("tray"));
    QVERIFY(!m_session->isEmergencyLatched());
    // The latch was lifted just before, so this stop counts as a new one and latches again.
    m_session->emergencyStop("tamsel", "again");
    QVERIFY(!call("recording_stop", {}).isError);
    QVERIFY(m_session->isEmergencyLatched()); // stopping does not clear the latch
}

void TestMcpRecordingTools::emergencyStopDuringAnAiCountdown()
{
    // A reservation without a start is what a countdown looks like to the session. There is no
    // recording yet, so the snapshot has no id.
    QCOMPARE(m_facade->reserve(RecordingOwner::Ai).code, 0);
    const RecordingSnapshot countdown = m_session->snapshot();
    QCOMPARE(countdown.state, QString("countdown"));
    QCOMPARE(countdown.owner, QString("ai"));
    QCOMPARE(countdown.recordingId, QString());
    // There is nothing to pause, so the stop cancels the reservation instead. An empty source is
    // stored as "unknown".
    const EmergencyStopOutcome outcome = m_session->emergencyStop("", "");
    QVERIFY(outcome.hadAiRecording && outcome.cancelledStart);
    QCOMPARE(outcome.recordingId, QString());
    QCOMPARE(m_facade->status().reservedBy, RecordingOwner::None);
    QCOMPARE(lastEvent("recording_released").value("reason").toString(), QString("reservation_cancelled"));
    QVERIFY(m_notices.last().contains("取消了 AI 即将开始的录制"));
    QCOMPARE(m_session->emergencySource(), QString("unknown"));

    // A manual recording is the user taking over: it clears the latch.
    RecordingRequest user;
    user.owner = RecordingOwner::User;
    QCOMPARE(m_facade->start(user).code, 0);
    QVERIFY(!m_session->isEmergencyLatched());
    // The event tells by which route the latch was lifted: "manual_recording" here, "tray" when
    // the user confirms the resume.
    QCOMPARE(lastEvent("resumed_by_user").value("via").toString(), QString("manual_recording"));
}

void TestMcpRecordingTools::emergencyStopWhileStartingPausesAtTheFirstFrame()
{
    QVERIFY(!call("recording_start", {}).isError);
    // The case under test exists only before the first frame, so the state is checked first. The
    // start call has returned, but no frame has been handled yet.
    QCOMPARE(m_facade->state(), RecordingState::Starting);
    const EmergencyStopOutcome outcome = m_session->emergencyStop("tamsel", "hotkey");
    // A recording that is still starting cannot be paused at once. The stop is kept as pending and
    // carried out when the first frame arrives, which the wait below lets happen.
    QVERIFY(outcome.hadAiRecording && outcome.pending && !outcome.paused);
    QTRY_COMPARE(m_facade->state(), RecordingState::Paused);
    QCOMPARE(lastEvent("paused_by_user").value("reason").toString(), QString("emergency_stop"));
    QVERIFY(m_session->isEmergencyLatched());
}

// A lock pauses like an emergency stop but sets no latch: once the session is unlocked, the client
// may resume by itself.
void TestMcpRecordingTools::lockPausesAndUnlockDoesNotResume()
{
    QVERIFY(!call("recording_start", {}).isError);
    QTRY_COMPARE(m_facade->state(), RecordingState::Recording);
    m_session->onSessionLocked();
    QCOMPARE(m_facade->state(), RecordingState::Paused);
    QCOMPARE(lastEvent("paused_by_user").value("reason").toString(), QString("lock_screen"));
    QVERIFY(m_session->snapshot().sessionLocked);
    // The refusal is "[busy]", not the "[denied]" of the emergency latch, because the obstacle
    // goes away without the user confirming anything.
    QVERIFY(call("recording_pause", { { "paused", false } }).text.startsWith("[busy] session_locked — "));
    m_session->onSessionUnlocked();
    QCOMPARE(m_facade->state(), RecordingState::Paused);
    // The event tells the client that its recording is still paused, since unlocking does not
    // resume it.
    QCOMPARE(lastEvent("lock_screen_ended").value("recording_paused").toBool(), true);
    QVERIFY(!call("recording_pause", { { "paused", false } }).isError);
    QCOMPARE(m_facade->state(), RecordingState::Recording);
}

void TestMcpRecordingTools::targets_data()
{
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QString>("text");
    // Sizes are logical: 2560x1440 at 200 % is listed as 1280x720. The asterisk marks the primary
    // monitor.
    const QString monitors = "0*(1920x1080@100%), 1(1280x720@200%)";
    QTest::newRow("bad mode") << QJsonObject { { "target", QJsonObject { { "mode", "screen" } } } }
                              << "[invalid] target.mode 只能是 full / window / region，收到「screen」";
    QTest::newRow("unknown monitor") << QJsonObject { { "target", QJsonObject { { "monitor", 7 } } } }
                                     << "[invalid] 没有显示器 7。可用：" + monitors + "（逻辑像素，* = 主屏）";
    // A title of blanks only counts as no title; otherwise it would be searched for as an empty
    // text.
    QTest::newRow("window without title")
        << QJsonObject { { "target", QJsonObject { { "mode", "window" }, { "window_title", "  " } } } }
        << "[invalid] mode=window 需要 window_title";
    QTest::newRow("no window") << QJsonObject {
        { "target", QJsonObject { { "mode", "window" }, { "window_title", "Gimp" } } }
    } << "[notfound] 没有标题含「Gimp」的窗口。当前可录制的窗口：「Editor — a.txt」、「editor — b.txt」、「Terminal」";
    // The title is trimmed and compared without regard to case, so " EDITOR " matches both editor
    // windows. An ambiguous title is refused rather than resolved to the first match.
    QTest::newRow("two windows") << QJsonObject {
        { "target", QJsonObject { { "mode", "window" }, { "window_title", " EDITOR " } } }
    } << "[invalid] 有 2 个窗口匹配「EDITOR」，请传完整标题：「Editor — a.txt」、「editor — b.txt」";
    // The rectangle lies on the primary monitor, so only its size of 10x10, below the minimum of
    // 16, can be the reason.
    QTest::newRow("region too small") << QJsonObject { { "target",
        QJsonObject {
            { "mode", "region" }, { "rect", QJsonObject { { "x", 0 }, { "y", 0 }, { "w", 10 }, { "h", 10 } } } } } }
                                      << "[invalid] rect 太小（宽高至少 16 逻辑像素）。显示器（逻辑像素）：" + monitors;
    // The rectangle spans x from -5000 to -4900, while the leftmost monitor starts at 0.
    QTest::newRow("region off every monitor") << QJsonObject { { "target",
        QJsonObject { { "mode", "region" },
            { "rect", QJsonObject { { "x", -5000 }, { "y", 0 }, { "w", 100 }, { "h", 100 } } } } } }
                                              << "[invalid] rect 不在任何显示器上。显示器（逻辑像素）：" + monitors;
    const QString rectText = "[invalid] mode=region 需要 rect{x,y,w,h}（逻辑像素，与 Tamsel 截图坐标同口径）";
    // Coordinates are neither rounded nor converted: 10.5 is refused here, and the text "200" in
    // the next row, both with the message for a missing rectangle.
    QTest::newRow("fractional coordinate") << QJsonObject { { "target",
        QJsonObject { { "mode", "region" },
            { "rect", QJsonObject { { "x", 10.5 }, { "y", 0 }, { "w", 200 }, { "h", 200 } } } } } }
                                           << rectText;
    QTest::newRow("width as text") << QJsonObject { { "target",
        QJsonObject {
            { "mode", "region" }, { "rect", QJsonObject { { "x", 0 }, { "y", 0 }, { "w", "200" }, { "h", 200 } } } } } }
                                   << rectText;
    QTest::newRow("output size with a capital P")
        << QJsonObject { { "output", QJsonObject { { "size", "1080P" } } } }
        << "[invalid] output.size 只能是 1080p / 720p / 1440p / 2160p / source";
}

void TestMcpRecordingTools::targets()
{
    QFETCH(QJsonObject, args);
    QFETCH(QString, text);
    // The two editor titles differ in the case of their first letter, which the rows on matching
    // rely on.
    m_windows = { { 11, "Editor — a.txt" }, { 12, "editor — b.txt" }, { 13, "Terminal" } };
    const Answer refused = call("recording_start", args);
    // The whole text is compared, because it is what the client has to work with: what was wrong
    // and which values are possible.
    QCOMPARE(refused.text, text);
    // Nothing was reserved or started.
    QCOMPARE(m_facade->status().reservedBy, RecordingOwner::None);
    QCOMPARE(m_facade->state(), RecordingState::Idle);
    QVERIFY(!eventTypes().contains("recording_reserved"));
}

// Calls the resolver directly, since a successful start would not show the request built from the
// target. A false result means that there was no refusal.
void TestMcpRecordingTools::targetEchoes()
{
    m_windows = { { 11, "Editor" }, { 12, "Editor — b.txt" } };
    RecordingRequest request;
    QRect rect;
    QJsonObject echo;
    // The exact title wins over titles that contain it.
    QVERIFY(!resolveRecordingTarget(
        *m_session, { { "mode", "window" }, { "window_title", "Editor" } }, &request, &rect, &echo));
    // "Editor" is also part of the second title. Handle 11 and the rectangle at x = 110 show that
    // the exact match was taken.
    QCOMPARE(request.windowHandle, quint64(11));
    QCOMPARE(echo, QJsonObject({ { "mode", "window" }, { "window_title", "Editor" } }));
    QCOMPARE(rect, QRect(110, 0, 400, 300));

    // A region across both monitors is clipped to the one holding its centre (logical pixels).
    echo = {};
    // The rectangle covers x from 1800 to 2200, so its centre near 2000 lies on monitor 1, which
    // starts at 1920. The 120 pixels to the left are cut off, leaving 400 - 120 = 280.
    QVERIFY(!resolveRecordingTarget(*m_session,
        { { "mode", "region" }, { "rect", QJsonObject { { "x", 1800 }, { "y", 100 }, { "w", 400 }, { "h", 200 } } } },
        &request, &rect, &echo));
    QCOMPARE(request.monitorIndex, 1);
    QCOMPARE(echo.value("monitor").toInt(), 1);
    QCOMPARE(echo.value("rect").toObject(), QJsonObject({ { "x", 1920 }, { "y", 100 }, { "w", 280 }, { "h", 200 } }));
    // The request holds physical pixels relative to the monitor: (1920 - 1920) * 2 = 0 and 100 * 2
    // = 200 for the origin, 280 * 2 = 560 and 200 * 2 = 400 for the size.
    QCOMPARE(request.region, QRect(0, 200, 560, 400));

    echo = {};
    // Without any target the whole primary monitor is recorded, and the echo states the mode that
    // was chosen.
    QVERIFY(!resolveRecordingTarget(*m_session, {}, &request, &rect, &echo));
    QCOMPARE(echo, QJsonObject({ { "mode", "full" } }));
    QCOMPARE(rect, QRect(0, 0, 1920, 1080));
    // "source" names no fixed size and is returned as -1 by -1, so callers must not take the value
    // for real dimensions.
    QCOMPARE(outputSizeFor("source"), std::optional<QSize>(QSize(-1, -1)));
}

// Supplies main() with an application object, whose event loop the waiting checks need. The moc
// output is included below because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TestMcpRecordingTools)
#include "tst_mcp_recording_tools.moc"
