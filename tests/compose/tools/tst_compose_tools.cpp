// The compose tools through the real dispatcher, bus, registry and compose service (real
// ffmpeg; the stand-in ffmpeg where a job must stay running), over a real works database.
#include "ComposeToolFixture.h"
#include "compose/tools/ComposeToolsShared.h"
#include "compose/tools/ReviewNotes.h"
#include "database/Chapter.h"
#include "database/Recording.h"
#include "fs/FolderMark.h"
#include "support/AsNobody.h"
#include "support/TestEnv.h"

#include <QRegularExpression>

#include <optional>

#include <sys/stat.h>

using namespace orvanta;
using namespace orvanta::test;
namespace tut = orvanta::services::tutorial;

// Drives the compose, compose_wait, compose_cancel and review_notes_get tools and compares their
// replies with exact texts and values. Before each test init() opens a new database and builds a
// fixture, and cleanup() takes the fixture down. Most tests go through the dispatcher with
// f->call(), which waits for the answer, or f->start(), which leaves the answer open while the
// test goes on. The last test calls the completion code directly on a Shared of its own, so that
// it can look into the remembered outcomes. Work done on the pool is answered through the event
// loop, so later effects are awaited with the QTRY macros.
class TestComposeTools : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void refusals();
    void buildFolderThroughLinkRefused();
    void staleWorkFoldersAreCleared();
    void composeWaitDoneRecordsTheBuild();
    void cancelAnswersTheWaiter();
    void completionPayloadAndMemory();

private:
    TestEnv m_env;
    // Lives as long as the test object and holds one database file per test function.
    QTemporaryDir m_dbDir;
    // Declared after m_dbDir, so it is destroyed before the folder that holds the database.
    std::unique_ptr<ComposeToolFixture> f;
};

void TestComposeTools::initTestCase()
{
    // Qt Test runs no test function when initTestCase() fails, so the checks below can count on a
    // valid environment.
    QVERIFY(m_env.isValid());
}

void TestComposeTools::init()
{
    // The file is named after the running test function, so rows stored by one test are not
    // counted or found by another.
    QVERIFY(openFreshDatabase(m_dbDir, QStringLiteral("%1.db").arg(QTest::currentTestFunction())));
    f = std::make_unique<ComposeToolFixture>();
}

void TestComposeTools::cleanup()
{
    f.reset();
    for (const char* name : { "ORVANTA_FFMPEG", "FAKE_SLOW_SEGMENTS" })
        qunsetenv(name);
}

// One tutorial is used throughout, so the order matters: arguments are tried while the steps are
// still ready, then s2 is spoiled for good, then s1 is varied case by case.
void TestComposeTools::refusals()
{
    const QString id = f->makeTutorial();
    QVERIFY(!id.isEmpty());
    const QString folder = f->store().dirFor(id);

    // Nested values reach the handler's own texts.
    QCOMPARE(
        failure(f->call("compose", { { "tutorial_id", id }, { "policy", QJsonObject { { "max_speedup", 2.5 } } } })),
        QString("[invalid] policy.max_speedup 须在 1.0–2.0 之间（1.0 = 不加速）"));
    QCOMPARE(failure(f->call("compose",
                 { { "tutorial_id", id },
                     { "visual", QJsonObject { { "subtitle", QJsonObject { { "font_px", 200 } } } } } })),
        QString("[invalid] visual.subtitle.font_px 不合法（取值见 compose 的 inputSchema）"));
    // "[notfound]" is 10 characters long, so only the code is compared and not the text after it.
    QCOMPARE(failure(f->call("compose", { { "tutorial_id", "tut_nope" } })).left(10), QString("[notfound]"));
    // The fixture's stepRecordingBusy callback returns this flag whatever tutorial is asked about.
    // It must go back to false, or the later calls would end at this busy reply and not reach the
    // step checks.
    f->stepRecording = true;
    QCOMPARE(failure(f->call("compose", { { "tutorial_id", id } })),
        QString("[busy] step_recording_in_progress — 这个教程有步骤正在录，先 step_record_end"));
    f->stepRecording = false;

    // Every problem of every step, in step order.
    f->editStep(id, 1, [](tut::TutorialStep& s) {
        // s2 stays without voice and take for the rest of this test. Its two problems therefore
        // follow those of s1 in the replies checked further down.
        s.voice.reset();
        s.takes = {};
    });
    QCOMPARE(failure(f->call("compose", { { "tutorial_id", id } })),
        QString("[invalid] steps_not_ready — 还不能合成：s2 没配音（先 step_tts）；s2 没有选用的画面（先 "
                "step_record_begin / end）"));

    // Paths from tutorial.json that leave the folder are refused, also through a link; a take or
    // voice without a length is not ready either.
    QFile::copy(folder + "/voice/s1.wav", f->dir.filePath("outside.wav"));
    // The link leads to the fixture's temporary folder, so "voice/up/outside.wav" names the copied
    // narration, and the refusal has to come from the path and not from a lost file.
    QVERIFY(QFile::link(f->dir.path(), folder + "/voice/up"));
    // What is at a voice's name, told by the reader: a FIFO, a folder, a link.
    QCOMPARE(::mkfifo(QFile::encodeName(folder + "/voice/fifo.wav").constData(), 0600), 0);
    QVERIFY(QDir().mkpath(folder + "/voice/dir.wav"));
    // The target is the step's own good narration inside the folder, so being a link is the sole
    // reason to refuse it.
    QVERIFY(QFile::link(folder + "/voice/s1.wav", folder + "/voice/link.wav"));
    // And a voice its user may not read (asked as nobody, as root reads everything).
    QVERIFY(orvanta::test::placeUnreadable(f->dir.path(), folder + "/voice/secret.wav"));
    // Each row gives s1's paths and lengths as tutorial.json would hold them, and the text
    // expected for s1. In the second row the first ".." undoes "voice" and the other four climb
    // from the tutorial to tutorials, Orvanta, Videos and the temporary folder, where outside.wav
    // lies. The "../<id>/takes" row ends at the real take again and is still refused, so a path
    // may not leave the folder even to come back.
    const struct {
        QString voicePath;
        QString takePath;
        qint64 voiceMs;
        qint64 videoMs;
        QString expected;
        bool asNobody = false;
    } cases[] = {
        { f->dir.filePath("outside.wav"), "takes/s1_t1.mp4", 1000, 1000, "s1 的配音文件用不了：不在教程文件夹里（重新 step_tts）" },
        { "voice/../../../../../outside.wav", "takes/s1_t1.mp4", 1000, 1000,
            "s1 的配音文件用不了：不在教程文件夹里（重新 step_tts）" },
        { "voice/up/outside.wav", "takes/s1_t1.mp4", 1000, 1000, "s1 的配音文件用不了：路径经过链接（重新 step_tts）" },
        { "voice/gone.wav", "takes/s1_t1.mp4", 1000, 1000, "s1 的配音文件不见了（重新 step_tts）" },
        { "voice/fifo.wav", "takes/s1_t1.mp4", 1000, 1000, "s1 的配音文件用不了：不是普通文件（重新 step_tts）" },
        { "voice/dir.wav", "takes/s1_t1.mp4", 1000, 1000, "s1 的配音文件用不了：这是一个文件夹（重新 step_tts）" },
        { "voice/link.wav", "takes/s1_t1.mp4", 1000, 1000, "s1 的配音文件用不了：这是一个链接（重新 step_tts）" },
        { "voice/secret.wav", "takes/s1_t1.mp4", 1000, 1000, "s1 的配音文件用不了：没有读权限（重新 step_tts）", true },
        { "voice/s1.wav", "../" + id + "/takes/s1_t1.mp4", 1000, 1000,
            "s1 的画面文件用不了：不在教程文件夹里（重录或 step_take_select 换一个）" },
        { "voice/s1.wav", "takes/s1_t1.mp4", 0, 1000, "s1 的配音没有时长（重新 step_tts）" },
        { "voice/s1.wav", "takes/s1_t1.mp4", 1000, 0, "s1 的画面没有时长（重录或 step_take_select 换一个）" },
        // Lengths no take or narration can have (an edited file) are refused before any frame is counted.
        { "voice/s1.wav", "takes/s1_t1.mp4", 1000, 1000000000000LL,
            "s1 的画面时长 1000000000000 ms 超过一个 take 能有的 2 小时（tutorial.json 被改过？重录）" },
        { "voice/s1.wav", "takes/s1_t1.mp4", 50000000000LL, 1000,
            "s1 的配音时长 50000000000 ms 不可能（tutorial.json 被改过？重新 step_tts）" },
    };
    for (const auto& c : cases) {
        // Sets both paths and both lengths for each case, so nothing is carried over from the case
        // before. The take is a copy of the JSON object: it has to be put back, and its other
        // keys, such as "active", stay as they were.
        f->editStep(id, 0, [&](tut::TutorialStep& s) {
            s.voice->path = c.voicePath;
            s.voice->durationMs = c.voiceMs;
            QJsonObject take = s.takes.at(0).toObject();
            take.insert("path", c.takePath);
            take.insert("video_ms", c.videoMs);
            s.takes = { take };
        });
        // Holds the change of user for this one call. It is reset before the check, and the
        // optional's destructor ends it too when the QVERIFY below returns early.
        std::optional<orvanta::test::ActingAsNobody> nobody;
        if (c.asNobody)
            QVERIFY(nobody.emplace().active());
        const QString text = failure(f->call("compose", { { "tutorial_id", id } }));
        nobody.reset();
        // Compares the start of the reply up to "；s2 ", which shows that s1 has exactly this one
        // problem and that s2's come after it.
        QVERIFY2(text.startsWith("[invalid] steps_not_ready — 还不能合成：" + c.expected + "；s2 "), qPrintable(text));
    }
    // A refusal must come before a job is made, so the service knows of none after this whole
    // series.
    QVERIFY(f->service.jobs().isEmpty());

    // compose_wait and compose_cancel of unknown jobs.
    QCOMPARE(failure(f->call("compose_wait", { { "job_id", "nope" } })),
        QString("[notfound] 没有合成任务 nope（job_id 写错了，或是 Orvanta 重启前的任务）。get_status 的 compose_jobs "
                "列出进行中的任务"));
    // An id of spaces alone is trimmed to nothing and counts as missing, not as unknown.
    QCOMPARE(failure(f->call("compose_wait", { { "job_id", "  " } })),
        QString("[invalid] 缺少 job_id（compose 的返回里有）"));
    QCOMPARE(failure(f->call("compose_cancel", { { "job_id", "nope" } })),
        QString("[notfound] 没有进行中的合成任务 nope（可能已完成或已取消）"));

    // review_notes_get of works that are no composed tutorial.
    database::Recording plain;
    plain.filePath = f->dir.filePath("Videos/Orvanta/rec.mp4");
    plain.fileName = "rec.mp4";
    QVERIFY(plain.store());
    database::Recording stray = plain;
    // The copy carries the id of the row just stored; 0 lets it be stored as a row of its own. It
    // is marked as a tutorial work, but its path is a take and not a film in a build folder, so it
    // is refused like the plain recording.
    stray.id = 0;
    stray.filePath = f->dir.filePath("Videos/Orvanta/tutorials/tut_x/takes/a.mp4");
    stray.captureMode = "tutorial";
    QVERIFY(stray.store());
    for (int work : { plain.id, stray.id })
        QCOMPARE(failure(f->call("review_notes_get", { { "id", work } })),
            QString("[invalid] 作品 %1 不是教程成片，没有审片意见（审片标记只针对 compose 出来的教程）").arg(work));
    QCOMPARE(failure(f->call("review_notes_get", { { "id", 9999 } })),
        QString("[notfound] 没有 id=9999 的作品。先调 works_list。"));
}

void TestComposeTools::buildFolderThroughLinkRefused()
{
    const QString id = f->makeTutorial(1000, 1);
    QVERIFY(!id.isEmpty());
    const QString build = f->store().dirFor(id) + "/build";
    const QString outside = f->dir.filePath("outside-build");
    QVERIFY(QDir().mkpath(outside));
    // QFile::link() does not replace an existing name, so a build folder has to go first. The call
    // also succeeds when there is none.
    QVERIFY(QDir(build).removeRecursively());
    QVERIFY(QFile::link(outside, build));
    const QString text = failure(f->call("compose", { { "tutorial_id", id } }));
    QCOMPARE(text, QString("[error] unsafe_path — %1 是符号链接，已拒绝，什么都没动").arg(build));
    QVERIFY(f->service.jobs().isEmpty());
    // Hidden entries are listed as well, because a job's work folder has a name that starts with a
    // dot.
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

void TestComposeTools::staleWorkFoldersAreCleared()
{
    // A program killed during a compose left its work folder behind.
    const QString id = f->makeTutorial(1000, 1);
    QVERIFY(!id.isEmpty());
    const QString stale = f->store().dirFor(id) + "/build/.compose-cmp_20250101_000000_1";
    // Used twice, since the first clean-up deletes what it made. Both files are empty, and the
    // temporary QFile objects close them when the return expression ends, so nothing keeps the
    // mark open.
    const auto leaveStale = [&stale] {
        // Its files, and the work folder's mark that no job holds any more.
        return QDir().mkpath(stale + "/segments") && QFile(stale + "/segments/seg_0.mp4").open(QIODevice::WriteOnly)
            && QFile(stale + "/" + fs::folderMarkName()).open(QIODevice::WriteOnly);
    };
    QVERIFY(leaveStale());
    // A folder of that name without the mark was not made by this program: it stays.
    const QString foreign = f->store().dirFor(id) + "/build/.compose-mine";
    QVERIFY(QDir().mkpath(foreign + "/keep"));
    f->service.removeStaleWorkFolders(f->root());
    QTRY_VERIFY(!QFileInfo::exists(stale));
    // The clean-up runs on the pool. Waiting until the pool is idle makes the next check mean
    // something: a removal still under way could otherwise delete the foreign folder after it was
    // looked at.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    QVERIFY(QFileInfo::exists(foreign + "/keep"));

    // And at the next compose of that tutorial, beside the folder of the job that started.
    QVERIFY(leaveStale());
    const ToolOutcome started = f->call("compose", { { "tutorial_id", id }, { "head_tail_ms", 0 } });
    QVERIFY2(failure(started).isEmpty(), qPrintable(started.text()));
    QTRY_VERIFY(!QFileInfo::exists(stale));
    // The running job's folder has the same ".compose-" prefix as the stale one and lies in the
    // same build folder, so clearing by name alone would take it away from the job.
    QVERIFY(QFileInfo::exists(f->store().dirFor(id) + "/build/.compose-" + started.data().value("job_id").toString()));
    f->call("compose_cancel", { { "job_id", started.data().value("job_id").toString() } });
}

void TestComposeTools::composeWaitDoneRecordsTheBuild()
{
    const QString id = f->makeTutorial(1000, 1);
    QVERIFY(!id.isEmpty());
    // Taken before the start, so that the event checks below see what was published from this
    // compose on.
    const qint64 before = f->bus.latestSeq();
    const ToolOutcome started = f->call("compose", { { "tutorial_id", id }, { "head_tail_ms", 0 } });
    QVERIFY2(failure(started).isEmpty(), qPrintable(started.text()));
    const QJsonObject reply = started.data();
    const QString jobId = reply.value("job_id").toString();
    // The pattern is anchored, so the whole id must match, as in cmp_20250101_000000_1.
    QVERIFY(QRegularExpression(QRegularExpression::anchoredPattern(R"(cmp_\d{8}_\d{6}_\d+)")).match(jobId).hasMatch());
    QCOMPARE(reply.value("steps").toInt(), 2);
    QVERIFY(reply.value("style").isNull());
    const QJsonObject visual = reply.value("visual").toObject();
    QCOMPARE(visual.value("pad").toObject(), QJsonObject({ { "mode", "black" } }));
    QCOMPARE(visual.value("subtitle").toObject(),
        QJsonObject({ { "font_px", 56 }, { "position", "bottom" }, { "outline_px", 4.5 } }));
    // The default of -1 tells a missing head_ms from a real 0; toBool(true) does the same for
    // timed_out further down.
    QCOMPARE(visual.value("head_ms").toInt(-1), 0);
    const QJsonObject from = visual.value("from").toObject();
    QCOMPARE(from.size(), 7);
    QCOMPARE(from.value("head_ms").toString(), QString("explicit")); // head_tail_ms was given
    QCOMPARE(from.value("pad.color").toString(), QString("default"));
    QVERIFY(reply.value("note").toString().startsWith("已开始合成（异步）"));

    QCOMPARE(failure(f->call("compose", { { "tutorial_id", id } })),
        QString("[busy] compose_in_progress — 这个教程正在合成（job_id=%1）。等 compose_done / compose_failed，或先 "
                "compose_cancel")
            .arg(jobId));
    // With a time-out of 0 the call reports the state at once: the job is still running, and that
    // counts as timed out, not as an error.
    const QJsonObject running = f->call("compose_wait", { { "job_id", jobId }, { "timeout_ms", 0 } }).data();
    QCOMPARE(running.value("status").toString(), QString("running"));
    QCOMPARE(running.value("timed_out").toBool(), true);

    // compose_wait trims the spaces around the id. The tool may wait 600 s, but f->call() gives up
    // after 60 s and returns the outcome as it stands, so the job has to end within that time.
    const ToolOutcome waited = f->call("compose_wait", { { "job_id", " " + jobId + " " }, { "timeout_ms", 600000 } });
    const QJsonObject done = waited.data();
    QVERIFY2(done.value("status").toString() == "done", qPrintable(waited.text()));
    QCOMPARE(done.value("timed_out").toBool(true), false);
    const int workId = done.value("work_id").toInt();
    QVERIFY(workId > 0);
    const QString path = done.value("path").toString();
    QVERIFY(path.startsWith(f->store().dirFor(id) + "/build/") && path.endsWith(".mp4"));
    QVERIFY(QFile::exists(done.value("srt_path").toString()));
    QVERIFY(QFile::exists(done.value("chapters_path").toString()));
    QCOMPARE(done.value("chapters").toArray().size(), 2);
    QCOMPARE(done.value("steps").toArray().at(1).toObject().value("step").toString(), QString("s2"));
    QVERIFY(done.value("warnings").isArray());

    // The work, its chapters and the build record.
    const auto row = database::Recording::findById(workId);
    QVERIFY(row);
    QCOMPARE(row->captureMode, QString("tutorial"));
    QCOMPARE(scalar(QString("SELECT COUNT(*) FROM chapters WHERE recording_id = %1").arg(workId)).toInt(), 2);
    const QJsonObject build = f->store().load(id)->extra.value("builds").toArray().last().toObject();
    QCOMPARE(build.value("job_id").toString(), jobId);
    QCOMPARE(build.value("work_id").toInt(), workId);
    // The record keeps the path relative to the tutorial folder, while the reply above gave it in
    // full.
    QVERIFY(build.value("path").toString().startsWith("build/"));
    QCOMPARE(build.value("cue_steps").toArray(), QJsonArray({ "s1", "s2" }));

    // The last progress event comes right before compose_done; client 1 took the job's events,
    // client 2 still gets them.
    const QList<mcp::McpEvent> events = f->eventsAfter(before);
    // Keeps the index of the last compose_done. It must be above 0, because the event just before
    // it is read next.
    int doneAt = -1;
    for (int i = 0; i < events.size(); ++i)
        if (events.at(i).type == "compose_done")
            doneAt = i;
    QVERIFY(doneAt > 0);
    QCOMPARE(events.at(doneAt - 1).detail,
        QJsonObject({ { "job_id", jobId }, { "tutorial_id", id }, { "stage", "done" }, { "percent", 100 } }));
    for (const mcp::McpEvent& e : events) {
        if (!e.type.startsWith("compose_"))
            continue;
        // A client has received an event either when its acknowledged number has reached it or
        // when that event alone was marked consumed, so both are asked.
        QVERIFY(f->registry.ackedSeq(1) >= e.seq || f->registry.isConsumed(1, e.seq));
        QVERIFY(f->registry.ackedSeq(2) < e.seq && !f->registry.isConsumed(2, e.seq));
    }

    // An ended job answers at once, whatever the time-out.
    QCOMPARE(f->call("compose_wait", { { "job_id", jobId }, { "timeout_ms", 0 } }).data().value("status").toString(),
        QString("done"));

    // The review notes of the composed work: tutorial.json and review.json are read on the pool,
    // the call answered when they are.
    auto pending = f->start("review_notes_get", { { "id", workId } });
    QVERIFY(!pending->done());
    QTRY_VERIFY(pending->done());
    // replyData() takes out the pending event count, so the remaining object can be compared as a
    // whole.
    QJsonObject notes = replyData(*pending);
    QCOMPARE(notes,
        QJsonObject({ { "work_id", workId }, { "tutorial_id", id }, { "marks", QJsonArray() },
            { "subtitle_edits", QJsonArray() }, { "instruction_text", "" } }));
    // Writes the mark directly and not through a tool; the next call has to read it from disk. The
    // step id "s2" turns into "第 2 步" in the instruction, and the reason Say into advice to change
    // the narration.
    QVERIFY(compose::markStepForRetake(f->store(), id, workId, "s2", compose::ReviewReason::Say, "语速太快"));
    notes = replyData(f->call("review_notes_get", { { "id", workId } }));
    QVERIFY(notes.value("instruction_text")
                .toString()
                .contains("\n1. 第 2 步 口播不对（语速太快） → 用 tutorial_update_step(step=s2) 改口播"));
}

void TestComposeTools::cancelAnswersTheWaiter()
{
    const QString id = f->makeTutorial();
    QVERIFY(!id.isEmpty());
    qputenv("ORVANTA_FFMPEG", fakeFfmpeg().toUtf8());
    qputenv("FAKE_SLOW_SEGMENTS", "1");
    const QString jobId = f->call("compose", { { "tutorial_id", id } }).data().value("job_id").toString();
    QVERIFY(!jobId.isEmpty());
    // Uses start() because this answer has to stay open while the test goes on to cancel the job.
    auto waiting = f->start("compose_wait", { { "job_id", jobId }, { "timeout_ms", 600000 } });
    // The list is checked for being empty first, as first() needs an element.
    QVERIFY(QTest::qWaitFor(
        [&] { return !f->service.jobs().isEmpty() && f->service.jobs().first().stage == "video"; }, 60000));
    QVERIFY(!waiting->done()); // progress does not end the wait

    // A job id with spaces is not trimmed by compose_cancel.
    QVERIFY(!failure(f->call("compose_cancel", { { "job_id", jobId + " " } })).isEmpty());
    QCOMPARE(replyData(f->call("compose_cancel", { { "job_id", jobId } })),
        QJsonObject({ { "job_id", jobId }, { "cancelled", true } }));
    // Counts the answers given to the waiting call. The cancel reply above can come earlier, so
    // this one is awaited.
    QTRY_COMPARE(waiting->calls, 1); // once the job's work folder has gone
    const QJsonObject cancelled = waiting->data();
    QCOMPARE(cancelled.value("status").toString(), QString("cancelled"));
    QCOMPARE(cancelled.value("reason").toString(), QString("cancelled"));
    QCOMPARE(cancelled.value("message").toString(), QString("合成已取消，没有生成成片"));
    QCOMPARE(cancelled.value("warnings").toArray(), QJsonArray());
    QCOMPARE(cancelled.value("timed_out").toBool(true), false);
    // Neither a partial film nor a hidden work folder may be left behind.
    QCOMPARE(entriesOf(f->store().dirFor(id) + "/build"), QStringList());
    QCOMPARE(failure(f->call("compose_cancel", { { "job_id", jobId } })),
        QString("[notfound] 没有进行中的合成任务 %1（可能已完成或已取消）").arg(jobId));
    // Runs the event loop a little longer, so that a second answer still queued would show in the
    // count.
    QTest::qWait(50);
    QCOMPARE(waiting->calls, 1); // answered exactly once
}

void TestComposeTools::completionPayloadAndMemory()
{
    const QString id = f->makeTutorial();
    QVERIFY(!id.isEmpty());
    // Shared ownership, because onFinished() returns before the completion is over. The reference
    // below is for reading only as long as this pointer lives.
    auto kept = std::make_shared<mcp::composetools::Shared>();
    mcp::composetools::Shared& shared = *kept;
    shared.bus = &f->bus;
    const QString root = f->root();
    shared.tutorialsRoot = [root] { return root; };

    compose::ComposeResult result;
    // No film is written under this path; the completion goes by the result it is handed.
    result.path = f->store().dirFor(id) + "/build/演示_1.mp4";
    result.durationMs = 5000;
    result.encoder = "libx264";
    compose::StepPlan plan;
    // The odd values test the rounding: 1.23456 is reported as 1.235, and 8 frozen frames at 30 a
    // second are 266.7 ms, reported as 267. A still tail of -1 means there is none, so its key is
    // left out.
    plan.speed = 1.23456;
    plan.freezeFrames = 8;
    plan.staticTailMs = -1;
    plan.rule = "freeze";
    // Three plans for a tutorial of two steps: the third still gets an entry, with an empty step
    // id.
    result.plans = { plan, plan, plan };
    // The last number of a cue is its step index. Index 7 has no step, so the record keeps an
    // empty string in its place and cue_steps stays in line with the cues: "s1", "", "s2".
    result.cues = { { 0, 100, "a", 0 }, { 100, 200, "b", 7 }, { 200, 300, "c", 1 } };
    result.warnings = { "w", "w" };
    mcp::composetools::onFinished(kept, "cmp_1", id, result);
    // The outcome is remembered only after the work on the pool has come back through the event
    // loop.
    QTRY_VERIFY(shared.finished.contains("cmp_1"));

    const QJsonObject payload = shared.finished.value("cmp_1").payload;
    QCOMPARE(payload.value("warnings").toArray(), QJsonArray({ "w" }));
    QVERIFY(!payload.contains("srt_path") && !payload.contains("chapters_path"));
    QCOMPARE(payload.value("chapters").toArray(), QJsonArray());
    const QJsonObject step = payload.value("steps").toArray().at(0).toObject();
    QCOMPARE(step.value("speed").toDouble(), 1.235);
    QCOMPARE(step.value("freeze_ms").toInt(), 267);
    QVERIFY(!step.contains("static_tail_from_ms"));
    QCOMPARE(payload.value("steps").toArray().at(2).toObject().value("step").toString(), QString()); // 2 steps only
    QCOMPARE(f->store().load(id)->extra.value("builds").toArray().last().toObject().value("cue_steps").toArray(),
        QJsonArray({ "s1", "", "s2" }));
    QCOMPARE(f->bus.eventsAfter(0, 1000).last().type, QString("compose_done"));

    // The same path again cannot become a second work: the job still ends "done", with a warning.
    QFile::remove(f->store().dirFor(id) + "/tutorial.json");
    // Two things fail here: the film's path is already stored as a work, and tutorial.json is
    // gone. The step ids come from that file, so they are empty now, and the build record must not
    // create the file anew.
    mcp::composetools::onFinished(kept, "cmp_2", id, result);
    QTRY_VERIFY(shared.finished.contains("cmp_2"));
    const QJsonObject second = shared.finished.value("cmp_2").payload;
    QVERIFY(second.value("work_id").isNull());
    QVERIFY(second.value("warnings").toArray().contains(QJsonValue("作品库：写录制库失败")));
    QCOMPARE(second.value("steps").toArray().at(0).toObject().value("step").toString(), QString());
    QVERIFY(!QFile::exists(f->store().dirFor(id) + "/tutorial.json"));

    // At most 50 outcomes are remembered; remembering again moves a job to the newest end.
    for (int i = 3; i <= 51; ++i)
        mcp::composetools::rememberFinished(shared, QString("cmp_%1").arg(i), "failed", {});
    // The loop adds 49 outcomes to cmp_1 and cmp_2, which makes 51, so the oldest, cmp_1, is
    // dropped.
    QVERIFY(!shared.finished.contains("cmp_1"));
    // Moves cmp_2 behind cmp_51 and leaves cmp_3 as the oldest. The next new id, cmp_52, therefore
    // pushes out cmp_3 and not cmp_2.
    mcp::composetools::rememberFinished(shared, "cmp_2", "done", {});
    mcp::composetools::rememberFinished(shared, "cmp_52", "done", {});
    QVERIFY(shared.finished.contains("cmp_2") && !shared.finished.contains("cmp_3"));
    QCOMPARE(shared.finished.size(), 50);
    // The order list must match the map in size: a job remembered twice may not leave its old
    // place behind.
    QCOMPARE(shared.finishedOrder.size(), 50);
}

// Gives the tests a QCoreApplication without a window system; its event loop is what delivers the
// queued answers.
QTEST_GUILESS_MAIN(TestComposeTools)
#include "tst_compose_tools.moc"
