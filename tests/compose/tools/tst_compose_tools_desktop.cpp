// The compose tools as AI clients meet them: the real Orvanta under a private Xvfb with a
// temporary home and its recordings folder in a temporary place, two real orvanta-mcp pipes,
// the works library read back with sqlite3. Media are made with ffmpeg; ffmpeg is reached
// through a small wrapper that hands segment runs to the compose tests' stand-in while a flag
// file exists, so that a job can be held in its "video" stage and cancelled there, or the
// program killed there and started again.

#include "../ComposeFixtures.h"
#include "compose/tools/ReviewNotes.h"
#include "support/DesktopProgram.h"
#include "support/McpSidecarClient.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"
#include "tutorial/TutorialStore.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSettings>
#include <QtTest>

#include <memory>

using namespace orvanta;
using namespace orvanta::test;
namespace tut = orvanta::services::tutorial;

namespace
{

// A missing or unreadable file gives an empty array, so a caller that parses the result gets an
// empty document and fails at its own comparison instead of here.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A reply's data without the "pending_events" count the dispatcher adds.
QJsonObject desktopReplyData(const QJsonObject& result)
{
    // Replies are compared as whole objects, and a count that depends on which events happen to be
    // queued would make such a comparison fail from run to run.
    QJsonObject data = resultData(result);
    data.remove("pending_events");
    return data;
}

} // namespace

// Qt Test runs the slots in the order they are declared, and here that order matters. All slots
// share one program, one display and two clients; composeWaitAndRecord fills m_demo, and the last
// two slots compose that same tutorial again. The last slot also kills and restarts the program,
// so a new slot that needs the first session's state belongs before it.
class TestComposeToolsDesktop : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void composeWaitAndRecord();
    void refusals();
    void cancelAnswersTheWaiter();
    void killedDuringACompose();

private:
    // config.ini, the log and orvanta.db are all addressed through this path, so it must match the
    // folder the program uses when ORVANTA_DEV is set in its environment.
    QString dataDir() const { return m_env->dataHome() + "/NorvQt/Orvanta-Dev"; }
    QString recordings() const { return m_env->root() + "/recordings"; }
    // Lies under the folder written to "storage/outputDir", so that a TutorialStore opened by the
    // test and the running program work on the same files.
    QString tutorialsRoot() const { return recordings() + "/tutorials"; }
    // The ffmpeg wrapper looks for this file when it is started. Creating it therefore affects
    // runs that begin later, and removing it does not release a run that is already held.
    QString slowFlag() const { return m_env->root() + "/slow-segments"; }
    QString writeDemo(bool secondStepReady);
    QString sql(const QString& statement);
    // Waits until get_status shows the job in its "video" stage.
    bool reachesVideoStage();

    // Members are destroyed in reverse order, so the clients and the program go before the
    // display, and the temporary root that holds their files goes last.
    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<XvfbServer> m_xvfb;
    // Kept as a member because killedDuringACompose starts the program and both clients again with
    // exactly the same settings.
    QProcessEnvironment m_environment;
    std::unique_ptr<DesktopProgram> m_program;
    // The first client starts the jobs and waits for them. The second one polls and cancels, which
    // it can do while the first has a compose_wait outstanding.
    McpSidecarClient m_first;
    McpSidecarClient m_second;
    QString m_demo; // composed once by composeWaitAndRecord
};

// The display, the media, config.ini and the ffmpeg wrapper are put in place before the program
// starts, and the clients come last because their calls are answered by the program.
void TestComposeToolsDesktop::initTestCase()
{
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
    // An unset variable gives an empty path, which is not executable, so it leads to the skip as
    // well. A skip in initTestCase skips the whole class, and at this point m_program is still
    // null.
    if (!QFileInfo(qEnvironmentVariable("ORVANTA_BINARY")).isExecutable()
        || !QFileInfo(qEnvironmentVariable("ORVANTA_MCP_BINARY")).isExecutable())
        QSKIP("ORVANTA_BINARY and ORVANTA_MCP_BINARY must name the two programs");
    m_xvfb = std::make_unique<XvfbServer>(QStringLiteral("1280x800x24"));
    QString why;
    QVERIFY2(m_xvfb->start(&why), qPrintable(why));
    QVERIFY(QDir().mkpath(m_env->root() + "/media"));
    QVERIFY(makeDemoMedia(m_env->root() + "/media"));

    QVERIFY(QDir().mkpath(dataDir()) && QDir().mkpath(recordings()));
    {
        // The inner scope matters: QSettings writes its pending values when it is destroyed, so
        // the output folder is on disk before the program reads the file.
        QSettings config(dataDir() + "/config.ini", QSettings::IniFormat);
        config.setValue("storage/outputDir", recordings());
    }
    const QString wrapper = m_env->root() + "/ffmpeg";
    QFile script(wrapper);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // A held segment run dies with the program that started it.
    script.write(QString("#!/bin/sh\n[ -e '%1' ] && FAKE_SLOW_SEGMENTS=1 exec setpriv --pdeathsig KILL -- '%2' \"$@\"\n"
                         "exec ffmpeg \"$@\"\n")
                     .arg(slowFlag(), fakeFfmpeg())
                     .toUtf8());
    // Closing flushes the buffered text, so the program finds a complete script when it runs the
    // wrapper.
    script.close();
    // A file created by QFile has no execute bit. The owner's bit is added to the permissions
    // already there, since the program has to run this file as a command.
    QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));

    m_environment = QProcessEnvironment::systemEnvironment();
    // Inherited values would carry the caller's own setup into the program and the clients. A
    // QT_QPA_PLATFORM of "offscreen", for one, would keep the program off the Xvfb display.
    for (const char* name : { "QT_QPA_PLATFORM", "ORVANTA_MCP_DATA_DIR", "ORVANTA_MCP_SOCKET" })
        m_environment.remove(name);
    m_environment.insert("ORVANTA_DEV", "1");
    m_environment.insert("DISPLAY", m_xvfb->display());
    m_environment.insert("ORVANTA_FFMPEG", wrapper);
    m_program = std::make_unique<DesktopProgram>(dataDir() + "/logs/app.log");
    QVERIFY2(m_program->start(m_environment, &why), qPrintable(why));
    QVERIFY(m_first.start(m_environment, "claude-code"));
    QVERIFY(m_second.start(m_environment, "codex"));
}

// Qt Test calls this even when initTestCase has skipped or failed, which is why m_program may be
// null. The clients are stopped before the program they talk to.
void TestComposeToolsDesktop::cleanupTestCase()
{
    m_first.stop();
    m_second.stop();
    if (m_program)
        m_program->stop();
}

// Polls through the second client because the first may be waiting inside compose_wait. It looks
// at the first listed job alone, so it suits tests that have one job running. With the flag file
// in place the job stays in this stage and a poll cannot miss it; without the flag the stage could
// pass between two polls. After 60 s it gives false.
bool TestComposeToolsDesktop::reachesVideoStage()
{
    return QTest::qWaitFor(
        [this] {
            const QJsonArray jobs = resultData(m_second.call("get_status")).value("compose_jobs").toArray();
            return !jobs.isEmpty() && jobs.at(0).toObject().value("stage").toString() == "video";
        },
        60000);
}

// "演示": s1 "打开设置" (1440×900 take of 6 s, still after 3 s) and an untitled s2 (1280×720
// take of 4 s), each with a 5 s narration, recorded with an active take; no style snapshot.
// Without `secondStepReady`, s2 has neither voice nor take.
QString TestComposeToolsDesktop::writeDemo(bool secondStepReady)
{
    // The tutorial is written straight to the program's folder without going through a tool, which
    // makes voices and takes available without synthesis or screen recording.
    const tut::TutorialStore store(tutorialsRoot());
    tut::CreateParams params;
    params.title = "演示";
    params.steps = { { "打开设置", QString::fromUtf8(kDemoNarration1), {}, {}, {} },
        { {}, QString::fromUtf8(kDemoNarration2), {}, {}, {} } };
    auto tutorial = store.create(params);
    if (!tutorial)
        return {};
    const QString dir = store.dirFor(tutorial->id);
    const QString media = m_env->root() + "/media/";
    // The lengths are chosen against the 5000 ms narration so that both fitting rules occur: 6000
    // ms is 1000 too long and gets trimmed, 4000 ms is 1000 too short and gets a freeze of 1000
    // ms. composeWaitAndRecord checks exactly these outcomes.
    const int takeMs[] = { 6000, 4000 };
    // With a bound of 1 the second step stays as create() left it, which gives refusals its two
    // reasons: no voice and no chosen take.
    for (int i = 0; i < (secondStepReady ? 2 : 1); ++i) {
        tut::TutorialStep& step = tutorial->steps[i];
        const QString take = "takes/" + step.id + "_t1.mp4";
        const QString voice = "voice/" + step.id + ".wav";
        // mkpath succeeds for a folder that already exists, so repeating it for the second step is
        // harmless. QFile::copy does not overwrite, which is no obstacle here because the step id
        // is part of the target name.
        if (!QDir().mkpath(dir + "/takes") || !QDir().mkpath(dir + "/voice")
            || !QFile::copy(media + QString("take%1.mp4").arg(i + 1), dir + "/" + take)
            || !QFile::copy(media + QString("voice%1.wav").arg(i + 1), dir + "/" + voice))
            return {};
        step.voice = tut::StepVoice { voice, 5000, int(step.narration.size()), "fixture", "2026-01-01T00:00:00Z" };
        // The path is relative to the tutorial's own folder, and the take has to be marked active,
        // because a step without a chosen take is refused by compose.
        step.takes = { QJsonObject {
            { "take_id", step.id + "_t1" }, { "path", take }, { "active", true }, { "video_ms", takeMs[i] } } };
        step.status = tut::StepStatus::Recorded;
    }
    // An empty id stands for failure at every exit of this function, and the callers check for it
    // before going on.
    return store.save(*tutorial) ? tutorial->id : QString();
}

// sqlite3 on the program's "orvanta.db": its output, trimmed.
QString TestComposeToolsDesktop::sql(const QString& statement)
{
    QByteArray out;
    QByteArray err;
    // A failure is printed as a warning and the output is returned as it is, so the caller's
    // comparison is what fails. Several statements may be passed at once; their results arrive on
    // separate lines.
    if (!runProgram("sqlite3", { dataDir() + "/orvanta.db", statement }, &out, &err))
        qWarning("sqlite3: %s", err.constData());
    return QString::fromUtf8(out).trimmed();
}

// Follows one job from the immediate reply to the review marks. The steps depend on their order:
// the busy refusal and get_status need the job still running, the events are drained after
// compose_wait has returned, and the marks need the finished work's id.
void TestComposeToolsDesktop::composeWaitAndRecord()
{
    m_demo = writeDemo(true);
    QVERIFY(!m_demo.isEmpty());

    // The immediate reply.
    const QJsonObject started = m_first.call("compose", { { "tutorial_id", m_demo } });
    QVERIFY2(resultError(started).isEmpty(), qPrintable(resultText(started)));
    const QJsonObject reply = resultData(started);
    const QString jobId = reply.value("job_id").toString();
    // The anchored pattern has to match the whole id: the prefix, eight digits, six digits and a
    // closing number, joined by underscores.
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(R"(cmp_\d{8}_\d{6}_\d+)")).match(jobId).hasMatch(),
        qPrintable(jobId));
    QCOMPARE(reply.value("steps"), QJsonValue(2));
    // A null value and a missing key are different answers, and the reply must name the key, since
    // this demo carries no style snapshot.
    QVERIFY(reply.contains("style") && reply.value("style").isNull());
    // Gives the origin of each visual setting by its dotted path. The call passed no "visual" and
    // the tutorial has no style, so the value is "default" throughout. pad.color is listed too,
    // although the resolved pad below holds just its mode.
    QJsonObject from;
    for (const char* path : { "subtitle.font_px", "subtitle.position", "subtitle.outline_px", "pad.mode", "pad.color",
             "head_ms", "tail_ms" })
        from.insert(path, "default");
    QCOMPARE(reply.value("visual").toObject(),
        QJsonObject({ { "pad", QJsonObject { { "mode", "black" } } },
            { "subtitle", QJsonObject { { "font_px", 56 }, { "position", "bottom" }, { "outline_px", 4.5 } } },
            { "head_ms", 1500 }, { "tail_ms", 1500 }, { "from", from } }));
    QCOMPARE(reply.value("note").toString(),
        QString("已开始合成（异步）。用 events_wait 等 compose_progress / compose_done（带 work_id、path）/ "
                "compose_failed；要中止调 compose_cancel。"));

    // While it runs: a second compose is refused, get_status shows the job.
    QCOMPARE(resultError(m_first.call("compose", { { "tutorial_id", m_demo } })),
        QString("[busy] compose_in_progress — 这个教程正在合成（job_id=%1）。等 compose_done / compose_failed，或先 "
                "compose_cancel")
            .arg(jobId));
    // Asked through the second client to show that a job started by one client is visible to the
    // other. It has to stay close to the start of the job, because nothing holds the job here.
    const QJsonObject status = resultData(m_second.call("get_status"));
    QCOMPARE(status.value("phase").toString(), QString("composing"));
    const QJsonArray jobs = status.value("compose_jobs").toArray();
    QCOMPARE(jobs.size(), 1);
    QCOMPARE(jobs.at(0).toObject().value("job_id").toString(), jobId);
    QCOMPARE(jobs.at(0).toObject().value("tutorial_id").toString(), m_demo);

    // compose_wait answers with the done payload.
    const QJsonObject waited = m_first.call("compose_wait", { { "job_id", jobId }, { "timeout_ms", 600000 } }, 180000);
    const QJsonObject done = resultData(waited);
    // QVERIFY2 is used so that a job ending in another status prints its full reply, including the
    // reason.
    QVERIFY2(done.value("status").toString() == "done", qPrintable(resultText(waited)));
    QCOMPARE(done.value("timed_out"), QJsonValue(false));
    const QJsonValue workValue = done.value("work_id");
    // JSON numbers are doubles, so the id is checked to be whole and positive. For 1.5, toInt()
    // falls back to 0, which differs from 1.5 and fails the test.
    QVERIFY(workValue.isDouble() && workValue.toDouble() == workValue.toInt() && workValue.toInt() > 0);
    const int workId = workValue.toInt();
    const QString buildDir = tutorialsRoot() + "/" + m_demo + "/build/";
    const QString path = done.value("path").toString();
    QVERIFY2(path.startsWith(buildDir) && path.endsWith(".mp4") && QFileInfo(path).isFile(), qPrintable(path));
    // chopped(4) drops ".mp4", so a film "x.mp4" must come with "x.srt" and "x.chapters.json"
    // beside it.
    QCOMPARE(done.value("srt_path").toString(), path.chopped(4) + ".srt");
    QCOMPARE(done.value("chapters_path").toString(), path.chopped(4) + ".chapters.json");
    QVERIFY(QFileInfo(done.value("srt_path").toString()).isFile());
    QVERIFY(QFileInfo(done.value("chapters_path").toString()).isFile());
    // The same length is expected again in the build record below, so a change in timing has to be
    // made in both places.
    QCOMPARE(done.value("duration_ms"), QJsonValue(13267));
    QCOMPARE(done.value("chapters").toArray().size(), 2);
    const QJsonArray steps = done.value("steps").toArray();
    QCOMPARE(steps.size(), 2);
    // s1 has a 6 s take for 5 s of narration and loses the surplus; s2 has a 4 s take for 5 s and
    // is held for the missing 1000 ms.
    QCOMPARE(steps.at(0).toObject().value("rule").toString(), QString("trim"));
    QCOMPARE(steps.at(1).toObject().value("rule").toString(), QString("freeze"));
    QCOMPARE(steps.at(1).toObject().value("freeze_ms"), QJsonValue(1000));

    // The work in the library and the build record in tutorial.json.
    QCOMPARE(sql(QString("SELECT capture_mode FROM recordings WHERE id = %1;"
                         "SELECT COUNT(*) FROM chapters WHERE recording_id = %1;")
                     .arg(workId)),
        QString("tutorial\n2"));
    const QJsonObject build = QJsonDocument::fromJson(readFile(tutorialsRoot() + "/" + m_demo + "/tutorial.json"))
                                  .object()
                                  .value("builds")
                                  .toArray()
                                  .last()
                                  .toObject();
    QCOMPARE(build.value("job_id").toString(), jobId);
    QCOMPARE(build.value("work_id"), QJsonValue(workId));
    // The build record keeps the path relative to the tutorial folder, while the done payload
    // gives it in full.
    QCOMPARE(build.value("path").toString(), "build/" + QFileInfo(path).fileName());
    QCOMPARE(build.value("duration_ms"), QJsonValue(13267));
    // Holds one step id per subtitle in film order: subtitles 1 and 2 belong to s1 and subtitle 3
    // to s2. Review notes use this list to lead a subtitle edit back to its step.
    QCOMPARE(build.value("cue_steps").toArray(), QJsonArray({ "s1", "s1", "s2" }));

    // The second client gets the job's events, the last progress right before compose_done;
    // the first client, answered by compose_wait, is not given them again.
    QJsonArray events;
    // With timeout_ms 0 a call takes what is queued without waiting, and one batch need not hold
    // everything, so the loop goes on until a batch comes back empty. The job is already over, so
    // no further events of these types arrive from it.
    for (;;) {
        const QJsonObject batch = resultData(m_second.call(
            "events_wait", { { "types", QJsonArray { "compose_progress", "compose_done" } }, { "timeout_ms", 0 } }));
        const QJsonArray more = batch.value("events").toArray();
        if (more.isEmpty())
            break;
        for (const QJsonValue& e : more)
            events.append(e);
    }
    QVERIFY(events.size() >= 2);
    const QJsonObject last = events.at(events.size() - 1).toObject();
    const QJsonObject beforeLast = events.at(events.size() - 2).toObject();
    QCOMPARE(last.value("type").toString(), QString("compose_done"));
    QCOMPARE(last.value("detail").toObject().value("work_id"), QJsonValue(workId));
    QCOMPARE(beforeLast.value("type").toString(), QString("compose_progress"));
    QCOMPARE(beforeLast.value("detail").toObject(),
        QJsonObject({ { "job_id", jobId }, { "tutorial_id", m_demo }, { "stage", "done" }, { "percent", 100 } }));
    // The type filter could hide an event of another type between these two. Consecutive sequence
    // numbers show that nothing came between the last progress and compose_done.
    QCOMPARE(beforeLast.value("seq").toInteger() + 1, last.value("seq").toInteger());
    const QJsonObject firstSees = resultData(m_first.call("events_wait",
        { { "types", QJsonArray { "compose_progress", "compose_done", "compose_failed" } }, { "timeout_ms", 0 } }));
    QCOMPARE(firstSees.value("events").toArray(), QJsonArray());

    // No review of the new work yet.
    QCOMPARE(desktopReplyData(m_first.call("review_notes_get", { { "id", workId } })),
        QJsonObject({ { "work_id", workId }, { "tutorial_id", m_demo }, { "marks", QJsonArray() },
            { "subtitle_edits", QJsonArray() }, { "instruction_text", "" } }));

    // Marks written as the review page writes them reach the client as instructions.
    const tut::TutorialStore store(tutorialsRoot());
    // The test process writes the marks itself, into the files the program works with. The program
    // is not told, so its next reply has to reflect the files as they are now.
    QVERIFY(compose::markStepForRetake(store, m_demo, workId, "s1", compose::ReviewReason::Pic, {}));
    QVERIFY(compose::markStepForRetake(store, m_demo, workId, "s2", compose::ReviewReason::Say, "语速太快"));
    const auto marked = store.load(m_demo);
    QVERIFY(marked);
    for (const tut::TutorialStep& step : marked->steps)
        QVERIFY(step.status == tut::StepStatus::NeedsRetake);
    const QString instructions
        = desktopReplyData(m_first.call("review_notes_get", { { "id", workId } })).value("instruction_text").toString();
    QVERIFY2(
        instructions.startsWith(QString("请按审片意见修改 Orvanta 教程《演示》（tutorial_id=%1，成片 work_id=%2）：")
                                    .arg(m_demo)
                                    .arg(workId)),
        qPrintable(instructions));
    // Compared as a complete line. The number is 2 because s1 was marked first, and the step
    // appears without a title because s2 has none.
    QVERIFY2(
        instructions.split('\n').contains("2. 第 2 步 口播不对（语速太快） → 用 tutorial_update_step(step=s2) 改口播 → "
                                          "step_tts → 重新 step_record_begin / step_record_end"),
        qPrintable(instructions));
    QVERIFY2(instructions.endsWith(
                 QString("全部改完后调 compose(tutorial_id=%1) 重新合成，完成后把新成片路径告诉用户。").arg(m_demo)),
        qPrintable(instructions));
    // Clearing returns s1 to Recorded because it has both a voice and an active take. The mark on
    // s2 stays, and the later slots compose the tutorial in that state.
    QVERIFY(compose::clearStepMark(store, m_demo, workId, "s1"));
    const auto cleared = store.load(m_demo);
    QVERIFY(cleared);
    QVERIFY(cleared->steps.at(0).status == tut::StepStatus::Recorded);
    QVERIFY(cleared->steps.at(1).status == tut::StepStatus::NeedsRetake);
}

void TestComposeToolsDesktop::refusals()
{
    // One unready tutorial serves for all compose calls of this slot, so none of them can start a
    // job. The texts also show the order of checks: a wrong argument is reported ahead of
    // steps_not_ready.
    const QString unready = writeDemo(false);
    QVERIFY(!unready.isEmpty());
    QCOMPARE(resultError(m_first.call("compose", { { "tutorial_id", unready } })),
        QString("[invalid] steps_not_ready — 还不能合成：s2 没配音（先 step_tts）；s2 没有选用的画面（先 "
                "step_record_begin / end）"));

    // Nested values pass the dispatcher and reach the handler's texts; top-level ones do not.
    QCOMPARE(resultError(m_first.call(
                 "compose", { { "tutorial_id", unready }, { "policy", QJsonObject { { "max_speedup", 2.5 } } } })),
        QString("[invalid] policy.max_speedup 须在 1.0–2.0 之间（1.0 = 不加速）"));
    QCOMPARE(resultError(m_first.call("compose",
                 { { "tutorial_id", unready },
                     { "visual", QJsonObject { { "subtitle", QJsonObject { { "font_px", 200 } } } } } })),
        QString("[invalid] visual.subtitle.font_px 不合法（取值见 compose 的 inputSchema）"));
    // This value is refused before the handler sees it, so just the beginning of the text is
    // compared; the rest belongs to the dispatcher.
    const QString headTail
        = resultError(m_first.call("compose", { { "tutorial_id", unready }, { "head_tail_ms", 20000 } }));
    QVERIFY2(headTail.startsWith("[invalid] 参数 "), qPrintable(headTail));

    QCOMPARE(resultError(m_first.call("compose_wait", { { "job_id", "nope" } })),
        QString("[notfound] 没有合成任务 nope（job_id 写错了，或是 Orvanta 重启前的任务）。get_status 的 compose_jobs "
                "列出进行中的任务"));

    // An ordinary screen recording has no review notes.
    const QString plain = sql(QString("INSERT INTO recordings (file_path, file_name, capture_mode, audio_source, "
                                      "video_encoder, container) VALUES ('%1/rec.mp4', 'rec.mp4', 'fullscreen', "
                                      "'none', 'libx264', 'mp4'); SELECT last_insert_rowid();")
                                  .arg(recordings()));
    // Both statements ran in one sqlite3 process, which last_insert_rowid() needs because it is
    // kept per connection. If the insert failed, the output is no number and toInt() gives 0.
    QVERIFY2(plain.toInt() > 0, qPrintable(plain));
    QCOMPARE(resultError(m_first.call("review_notes_get", { { "id", plain.toInt() } })),
        QString("[invalid] 作品 %1 不是教程成片，没有审片意见（审片标记只针对 compose 出来的教程）").arg(plain));
}

void TestComposeToolsDesktop::cancelAnswersTheWaiter()
{
    QVERIFY(!m_demo.isEmpty());
    const QString buildDir = tutorialsRoot() + "/" + m_demo + "/build";
    // Taken before the job starts, so that the listing after the cancel can be compared with it.
    // The earlier film and its companion files have to survive.
    const QStringList before = entriesOf(buildDir);
    // The file's presence is what counts, not its content. It has to exist before compose is
    // called so that the job's segment run is the one held.
    QFile flag(slowFlag());
    QVERIFY(flag.open(QIODevice::WriteOnly));
    flag.close();

    const QString jobId = resultData(m_first.call("compose", { { "tutorial_id", m_demo } })).value("job_id").toString();
    QVERIFY(!jobId.isEmpty());
    // startCall returns without waiting for the reply, and the number it gives is used below to
    // collect that reply. A plain call would block here, and the cancel could not be sent.
    const int waiting = m_first.startCall("compose_wait", { { "job_id", jobId }, { "timeout_ms", 600000 } });
    QVERIFY(reachesVideoStage());
    // Shows that the running job did put something into the folder; otherwise the equal listings
    // after the cancel would prove nothing.
    QVERIFY(QDir(buildDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) != before);

    QCOMPARE(desktopReplyData(m_second.call("compose_cancel", { { "job_id", jobId } })),
        QJsonObject({ { "job_id", jobId }, { "cancelled", true } }));
    // The waiter's own timeout is 600000 ms, so a reply here with timed_out false is the result of
    // the cancel.
    const QJsonObject cancelled = desktopReplyData(m_first.result(waiting, 10000));
    QCOMPARE(cancelled.value("status").toString(), QString("cancelled"));
    QCOMPARE(cancelled.value("reason").toString(), QString("cancelled"));
    QCOMPARE(cancelled.value("message").toString(), QString("合成已取消，没有生成成片"));
    QCOMPARE(cancelled.value("warnings"), QJsonValue(QJsonArray()));
    QCOMPARE(cancelled.value("timed_out"), QJsonValue(false));
    QCOMPARE(entriesOf(buildDir), before);
    QCOMPARE(resultError(m_second.call("compose_cancel", { { "job_id", jobId } })),
        QString("[notfound] 没有进行中的合成任务 %1（可能已完成或已取消）").arg(jobId));
    // Later composes must get the real ffmpeg again; the next slot creates the flag anew for its
    // own job.
    QVERIFY(flag.remove());
}

// Killed while a job is in its "video" stage, the program leaves the job's work folder in
// "build"; started again, it clears the folder, and the next compose leaves none.
void TestComposeToolsDesktop::killedDuringACompose()
{
    QVERIFY(!m_demo.isEmpty());
    const QString buildDir = tutorialsRoot() + "/" + m_demo + "/build";
    // The names start with a dot, so QDir leaves them out unless Hidden is given. AllEntries would
    // also show a plain file left under such a name.
    const auto workFolders = [&buildDir] {
        return QDir(buildDir).entryList({ ".compose-*" }, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    QFile flag(slowFlag());
    QVERIFY(flag.open(QIODevice::WriteOnly));
    flag.close();
    QVERIFY(!resultData(m_first.call("compose", { { "tutorial_id", m_demo } })).value("job_id").toString().isEmpty());
    QVERIFY(reachesVideoStage());
    QCOMPARE(workFolders().size(), 1);

    m_first.stop();
    m_second.stop();
    QVERIFY(m_program->kill());
    // Removed before the restart so that the compose at the end of this slot runs through the real
    // ffmpeg and can finish.
    QVERIFY(flag.remove());
    // The folder is still there after the kill, which ties its removal to the restart and not to
    // the dying process.
    QCOMPARE(workFolders().size(), 1);
    QString why;
    QVERIFY2(m_program->start(m_environment, &why), qPrintable(why));
    // Checked before a new job is started, so the clearing cannot be the work of a later compose.
    QCOMPARE(workFolders(), QStringList());
    QVERIFY(m_first.start(m_environment, "claude-code"));
    QVERIFY(m_second.start(m_environment, "codex"));

    // The same tutorial is composed again, which also shows that the killed job does not leave it
    // refused as busy.
    const QString jobId = resultData(m_first.call("compose", { { "tutorial_id", m_demo } })).value("job_id").toString();
    QVERIFY(!jobId.isEmpty());
    const QJsonObject waited = m_first.call("compose_wait", { { "job_id", jobId }, { "timeout_ms", 600000 } }, 180000);
    QVERIFY2(resultData(waited).value("status").toString() == "done", qPrintable(resultText(waited)));
    QCOMPARE(workFolders(), QStringList());
}

// The test itself needs no GUI application: the windows belong to the separate program on the Xvfb
// display. Because the class with Q_OBJECT sits in a .cpp file, its moc output has to be included
// after it.
QTEST_GUILESS_MAIN(TestComposeToolsDesktop)
#include "tst_compose_tools_desktop.moc"
