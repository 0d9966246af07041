// The tutorial and step-record tools as an AI client meets them: the real Orvanta under a
// private Xvfb with a temporary home, the real orvanta-mcp as the client's pipe, and the
// speech-synthesis mock on 127.0.0.1 through the development-mode cloud override. The program
// is killed once during a take and started again.

#include "support/TtsMock.h"

#include "support/DesktopProgram.h"
#include "support/McpSidecarClient.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"
#include "support/XvfbServer.h"
#include "tutorial/TutorialStore.h"
#include "tutorial/tools/TutorialToolKit.h"

#include <QProcess>
#include <QSet>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace orvanta;
using namespace orvanta::test;

namespace
{

// A file that is missing, unreadable or empty gives the same empty array, so callers notice a lost
// file only when a later comparison fails.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds valid steps whose narration is one character repeated narrationChars times. The character
// moves on by one code point per step and starts over after 20, so the first 20 steps have
// different texts and step 21 repeats that of step 1. A call with (21, 1000) gives 21,000
// characters of narration in total.
QJsonArray namedSteps(int count, int narrationChars = 4)
{
    QJsonArray steps;
    for (int i = 0; i < count; ++i)
        steps.append(QJsonObject { { "title", QString("步骤 %1").arg(i + 1) },
            { "narration", QString(narrationChars, QChar(u'一' + i % 20)) } });
    return steps;
}

} // namespace

// Qt Test runs the slots in the order declared here, between initTestCase and cleanupTestCase.
// They share one program, one home, one speech mock and one client, and each makes its own
// tutorials. What a test leaves behind, such as tutorials, events, counted requests or a changed
// mock handler, is still there for the next one.
class TestTutorialToolsDesktop : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void createTrashRestoreAndAssets();
    void voicingAndEditing();
    void stepRecording();
    void listOfTutorialsAtEveryLimit();
    void largeAssetLeavesOtherClientsAnswered();
    void bigTutorialEditsLeaveOtherClientsAnswered();
    void takeInterruptedByAKill();

private:
    // The folder the program itself writes to, so tests can check and change the files behind the
    // tools' answers. It needs m_env, and must stay in step with where the program keeps its
    // tutorials when ORVANTA_DEV is set.
    QString tutorialsRoot() const { return m_env->home() + "/Videos/Orvanta-Dev/tutorials"; }
    // The index counts from zero, while step ids count from one: index 0 is step s1.
    QJsonObject stepOf(const QString& id, int index) const;

    // Members are destroyed from last to first, so the client and the program go before the mock,
    // the display and the home they use. Keep that order when adding a member.
    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<XvfbServer> m_xvfb;
    // Its handler and its list of requests carry over between tests. A test that counts requests
    // clears the list first, and one that changes the handler puts ttsSpeak back.
    std::unique_ptr<MockHttpServer> m_tts;
    // Kept after the start so that the second client and the program started again after the kill
    // get the same home, display and mock.
    QProcessEnvironment m_environment;
    std::unique_ptr<DesktopProgram> m_program;
    McpSidecarClient m_client;
};

// The order matters: the display and the mock must be up before the environment is filled, as
// display() and baseUrl() are copied into it, and the program is started before the client that
// talks to it.
void TestTutorialToolsDesktop::initTestCase()
{
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
    // An unset variable reads as an empty path, which is not executable, so it skips too. A skip
    // here skips every test of the class.
    if (!QFileInfo(qEnvironmentVariable("ORVANTA_BINARY")).isExecutable()
        || !QFileInfo(qEnvironmentVariable("ORVANTA_MCP_BINARY")).isExecutable())
        QSKIP("ORVANTA_BINARY and ORVANTA_MCP_BINARY must name the two programs");
    m_xvfb = std::make_unique<XvfbServer>(QStringLiteral("1280x800x24"));
    QString why;
    QVERIFY2(m_xvfb->start(&why), qPrintable(why));
    m_tts = std::make_unique<MockHttpServer>();
    QVERIFY(m_tts->listen());
    m_tts->setHandler(ttsSpeak);

    m_environment = QProcessEnvironment::systemEnvironment();
    // Values inherited from the caller's shell would win otherwise: QT_QPA_PLATFORM set to
    // offscreen, for example, would keep the program off the Xvfb screen.
    for (const char* name : { "QT_QPA_PLATFORM", "ORVANTA_MCP_DATA_DIR", "ORVANTA_MCP_SOCKET" })
        m_environment.remove(name);
    m_environment.insert("ORVANTA_DEV", "1");
    m_environment.insert("DISPLAY", m_xvfb->display());
    m_environment.insert("ORVANTA_CLOUD_OVERRIDE", m_tts->baseUrl());
    m_environment.insert("VOLCENGINE_TTS_APP_ID", "app-4711");
    m_environment.insert("VOLCENGINE_TTS_ACCESS_TOKEN", "tok-secret-abcdef");
    m_program = std::make_unique<DesktopProgram>(m_env->dataHome() + "/NorvQt/Orvanta-Dev/logs/app.log");
    QVERIFY2(m_program->start(m_environment, &why), qPrintable(why));
    QVERIFY(m_client.start(m_environment));
}

// Runs after a skip or a failure in initTestCase as well, when the program may never have been
// made, hence the null check. The client is stopped first, while the program it talks to still
// runs.
void TestTutorialToolsDesktop::cleanupTestCase()
{
    m_client.stop();
    if (m_program)
        m_program->stop();
}

// Reads the step from the disk, so it shows what was saved and not what a tool answered. A missing
// file, broken JSON or an index out of range ends in an empty object, and the caller's comparison
// fails without a crash.
QJsonObject TestTutorialToolsDesktop::stepOf(const QString& id, int index) const
{
    return QJsonDocument::fromJson(readFile(tutorialsRoot() + "/" + id + "/tutorial.json"))
        .object()
        .value("steps")
        .toArray()
        .at(index)
        .toObject();
}

// One tutorial goes through the whole test: created, trashed, restored, refused a purge and then
// given assets. Each part needs the state the part before it left.
void TestTutorialToolsDesktop::createTrashRestoreAndAssets()
{
    // Created with two steps; the event carries the step count and the client.
    QJsonObject created = m_client.call("tutorial_create", { { "title", "第一课" }, { "steps", namedSteps(2) } });
    QVERIFY2(resultError(created).isEmpty(), qPrintable(resultText(created)));
    const QString id = resultData(created).value("tutorial_id").toString();
    QVERIFY(id.startsWith("tut_"));
    QCOMPARE(resultData(created).value("steps").toArray().at(1).toObject().value("status").toString(),
        QString("needs_voice"));
    QVERIFY(QFileInfo(tutorialsRoot() + "/" + id + "/tutorial.json").isFile());
    // The first event returned must belong to this tutorial. That holds because no earlier test
    // creates one.
    const QJsonObject waited = resultData(
        m_client.call("events_wait", { { "types", QJsonArray { "tutorial_created" } }, { "timeout_ms", 5000 } }));
    const QJsonObject event = waited.value("events").toArray().at(0).toObject();
    QCOMPARE(event.value("type").toString(), QString("tutorial_created"));
    // The detail is compared as a whole, so an added key fails here too. The client is the name
    // m_client goes by when start is given none; the second clients below pass "codex".
    QCOMPARE(event.value("detail").toObject(),
        QJsonObject({ { "tutorial_id", id }, { "steps", 2 }, { "client", "claude-code" } }));

    // Refusals write nothing.
    const QStringList before = QDir(tutorialsRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // Each entry breaks one rule and is valid otherwise: one step over the limit of 200, an empty
    // title, a step that is not an object, a narration of 1001 characters where 1000 still pass,
    // and a speed that is too low.
    const QList<QJsonObject> bad {
        { { "title", "t" }, { "steps", namedSteps(201) } },
        { { "title", "" }, { "steps", namedSteps(1) } },
        { { "title", "t" }, { "steps", QJsonArray { "不是对象" } } },
        { { "title", "t" }, { "steps", namedSteps(1, 1001) } },
        { { "title", "t" }, { "steps", namedSteps(1) }, { "voice", QJsonObject { { "speed", 0.1 } } } },
    };
    for (const QJsonObject& args : bad) {
        const QJsonObject result = m_client.call("tutorial_create", args);
        QVERIFY2(resultError(result).startsWith("[invalid] "), qPrintable(resultText(result)));
    }
    // The listing takes in hidden entries, so a half-made folder or a temporary file with a
    // leading dot would be noticed as well.
    QCOMPARE(QDir(tutorialsRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);

    // Trash, read from the trash, restore; purge needs the user's switch.
    QVERIFY(resultError(m_client.call("tutorial_delete", { { "tutorial_id", id } })).isEmpty());
    // A trashed tutorial has its own record under .trash, named after its id.
    QVERIFY(QFileInfo(tutorialsRoot() + "/.trash/" + id + ".json").isFile());
    // The refusal must say that the tutorial is in the trash, so that a client can tell a trashed
    // id from an unknown one and restore it.
    QVERIFY(resultError(m_client.call("tutorial_get", { { "tutorial_id", id } }))
                .startsWith(QString("[notfound] 教程 %1 在回收站里").arg(id)));
    const QJsonArray trash
        = resultData(m_client.call("tutorial_list", { { "include_trash", true } })).value("trash").toArray();
    QCOMPARE(trash.at(0).toObject().value("tutorial_id").toString(), id);
    QCOMPARE(resultData(m_client.call("tutorial_restore", { { "tutorial_id", id } })).value("title").toString(),
        QString("第一课"));
    QCOMPARE(resultData(m_client.call("tutorial_get", { { "tutorial_id", id } })).value("steps").toArray().size(), 2);
    QVERIFY(resultError(m_client.call("tutorial_delete", { { "tutorial_id", id }, { "mode", "purge" } }))
                .startsWith("[denied] delete_not_allowed — "));
    // The refused purge must leave the tutorial whole; the asset checks below go on using it.
    QVERIFY(QFileInfo(tutorialsRoot() + "/" + id + "/tutorial.json").isFile());

    // Assets: by path, not by URL; an unused one goes, one in use stays without detach.
    const QString file = m_env->root() + "/media/logo.png";
    // Opening a file for writing does not create its parent folders, so the folder has to be made
    // first. The second file, other.png, relies on it too.
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile png(file);
    QVERIFY(png.open(QIODevice::WriteOnly));
    // Only the first four bytes are those of a PNG; the rest is plain text. Adding the asset must
    // therefore work without decoding the picture.
    png.write("\x89PNG fake");
    png.close();
    QVERIFY(resultError(m_client.call("tutorial_add_asset",
                            { { "tutorial_id", id }, { "url", "https://x/y.png" }, { "source", "网" } }))
                .startsWith("[invalid] url_download_not_supported — "));
    // Naming a step makes s1 refer to the asset, and that reference is what makes the removal
    // below fail with asset_in_use.
    QJsonObject added = m_client.call(
        "tutorial_add_asset", { { "tutorial_id", id }, { "path", file }, { "source", "用户提供" }, { "step", "s1" } });
    QVERIFY2(resultError(added).isEmpty(), qPrintable(resultText(added)));
    QVERIFY(QFileInfo(tutorialsRoot() + "/" + id + "/assets/logo.png").isFile());
    QVERIFY(
        resultError(m_client.call("tutorial_remove_asset", { { "tutorial_id", id }, { "asset", "assets/logo.png" } }))
            .startsWith("[invalid] asset_in_use — assets/logo.png 还被步骤 s1 引用"));
    QVERIFY(QFileInfo(tutorialsRoot() + "/" + id + "/assets/logo.png").isFile());
    // A file from the program's own data folder may not be copied into a tutorial, even though it
    // is given as a local path like the logo.
    QVERIFY(
        resultError(m_client.call("tutorial_add_asset",
                        { { "tutorial_id", id }, { "path", m_env->dataHome() + "/NorvQt/Orvanta-Dev/mcp-bridge.token" },
                            { "source", "x" } }))
            .startsWith("[error] unsafe_path — "));
    // Added without a step, so nothing refers to it and it can be removed without detach.
    const QString other = m_env->root() + "/media/other.png";
    QFile o(other);
    QVERIFY(o.open(QIODevice::WriteOnly));
    o.write("other");
    o.close();
    QVERIFY(resultError(
        m_client.call("tutorial_add_asset", { { "tutorial_id", id }, { "path", other }, { "source", "用户提供" } }))
                .isEmpty());
    const QJsonObject removed = resultData(
        m_client.call("tutorial_remove_asset", { { "tutorial_id", id }, { "asset", "assets/other.png" } }));
    // The answer and the disk are both checked: file_removed must be true and the copy in assets
    // must be gone.
    QVERIFY(removed.value("file_removed").toBool());
    QVERIFY(!QFileInfo::exists(tutorialsRoot() + "/" + id + "/assets/other.png"));
}

// The mock's request count runs through this test: 3 after the first voicing, still 3 after the
// cached call and still 3 after the batch that is refused. The failing calls at the end find all
// three steps unvoiced, because the change of voice before them dropped every recording.
void TestTutorialToolsDesktop::voicingAndEditing()
{
    const QString id
        = resultData(m_client.call("tutorial_create", { { "title", "配音课" }, { "steps", namedSteps(3) } }))
              .value("tutorial_id")
              .toString();
    QVERIFY(!id.isEmpty());
    // Makes the counts below start from zero, whatever earlier tests have sent.
    m_tts->clearRequests();
    QJsonObject result = m_client.call("step_tts", { { "tutorial_id", id } }, 60000);
    QVERIFY2(resultError(result).isEmpty(), qPrintable(resultText(result)));
    QCOMPARE(resultData(result).value("requests").toInt(), 3);
    QCOMPARE(m_tts->requests().size(), 3);
    const QJsonArray results = resultData(result).value("results").toArray();
    QCOMPARE(results.size(), 3);
    const QString voiceDir = tutorialsRoot() + "/" + id + "/voice/";
    for (const QJsonValue& r : results) {
        const QString path = r.toObject().value("path").toString();
        // Voice files are named by 16 lowercase hex digits. The folder is escaped because a
        // temporary path may hold characters with a meaning in a pattern, and the pattern is
        // anchored so that nothing may precede or follow the name.
        QVERIFY(QRegularExpression(
            QRegularExpression::anchoredPattern(QRegularExpression::escape(voiceDir) + "[0-9a-f]{16}\\.wav"))
                    .match(path)
                    .hasMatch());
        QVERIFY(QFileInfo(path).isFile());
    }
    const QJsonObject voiced = resultData(
        m_client.call("events_wait", { { "types", QJsonArray { "step_voiced" } }, { "timeout_ms", 5000 } }));
    // One event per voiced step, not one per call.
    QCOMPARE(voiced.value("events").toArray().size(), 3);

    // All cached the second time: nothing sent, tutorial.json as it was.
    const QByteArray stored = readFile(tutorialsRoot() + "/" + id + "/tutorial.json");
    result = m_client.call("step_tts", { { "tutorial_id", id } });
    QCOMPARE(resultData(result).value("requests").toInt(), 0);
    QCOMPARE(m_tts->requests().size(), 3);
    // Compared byte by byte, so a rewrite with the same content but another order or a new
    // timestamp would fail too.
    QCOMPARE(readFile(tutorialsRoot() + "/" + id + "/tutorial.json"), stored);

    // A new narration drops that step's voice; a new voice sends every step back.
    const QJsonObject edited = resultData(m_client.call(
        "tutorial_update_step", { { "tutorial_id", id }, { "step", "s2" }, { "narration", "新的口播" } }));
    QCOMPARE(edited.value("step").toObject().value("status").toString(), QString("needs_voice"));
    // A missing key would be undefined, not null, so this also demands that the step still carries
    // a voice key.
    QVERIFY(edited.value("step").toObject().value("voice").isNull());
    const QJsonObject changed = resultData(m_client.call(
        "tutorial_set_voice", { { "tutorial_id", id }, { "voice", QJsonObject { { "voice_id", "zh_new_voice" } } } }));
    QVERIFY(changed.value("changed").toBool());
    // All three steps are listed, including s2, which had already lost its voice through the edit.
    QCOMPARE(changed.value("steps").toArray().size(), 3);
    // Setting the same voice again must report no change. The default of true makes a missing
    // "changed" key fail instead of passing as false.
    QCOMPARE(resultData(m_client.call("tutorial_set_voice",
                            { { "tutorial_id", id }, { "voice", QJsonObject { { "voice_id", "zh_new_voice" } } } }))
                 .value("changed")
                 .toBool(true),
        false);

    // Too large for one call: refused before any request.
    const QString big
        = resultData(m_client.call("tutorial_create", { { "title", "长课" }, { "steps", namedSteps(21, 1000) } }))
              .value("tutorial_id")
              .toString();
    // Each narration is just within the limit of 1000, so the tutorial can be created; it is the
    // sum of 21,000 characters that is refused.
    QVERIFY(resultError(m_client.call("step_tts", { { "tutorial_id", big } }))
                .startsWith("[invalid] tts_batch_too_large — "));
    QCOMPARE(m_tts->requests().size(), 3);

    // A refused token on the first step stops the call with the reason and the request count.
    m_tts->setHandler([](const MockHttpServer::Request&) { return ttsUnauthorized(); });
    // All three steps wait for a voice here, so going on after the refusal would have sent three
    // requests and not one.
    const QString failing = resultError(m_client.call("step_tts", { { "tutorial_id", id } }));
    QVERIFY2(failing.startsWith("[error] tts_auth_failed — ") && failing.endsWith("（本次共发出 1 个请求）"),
        qPrintable(failing));

    // Refused on the third request: the two voiced steps come back with the stopped reason.
    int served = 0;
    m_tts->setHandler(
        [&served](const MockHttpServer::Request& r) { return ++served == 3 ? ttsUnauthorized() : ttsSpeak(r); });
    // Requests 1 and 2 are served and the third is refused, giving two results and one failure. As
    // some steps succeeded, the call answers with data, unlike the one above, which failed as a
    // whole.
    const QJsonObject partial = resultData(m_client.call("step_tts", { { "tutorial_id", id } }));
    QCOMPARE(partial.value("results").toArray().size(), 2);
    QCOMPARE(partial.value("failed").toArray().at(0).toObject().value("reason").toString(), QString("tts_auth_failed"));
    QVERIFY(partial.value("stopped_reason").toString().startsWith("tts_auth_failed — "));
    // The tests after this one voice their steps through the same mock and need it to speak again.
    m_tts->setHandler(ttsSpeak);
}

// Step takes of the real screen under Xvfb: begin answers at the first frame, end books the
// lead, recording_stop interrupts a take, and take selection refuses interrupted or lost takes.
void TestTutorialToolsDesktop::stepRecording()
{
    const QString id
        = resultData(m_client.call("tutorial_create", { { "title", "录制课" }, { "steps", namedSteps(2) } }))
              .value("tutorial_id")
              .toString();
    QVERIFY(!id.isEmpty());
    // Only s1 gets a voice. s2 stays unvoiced for the refusal below.
    QVERIFY(resultError(m_client.call("step_tts", { { "tutorial_id", id }, { "steps", QJsonArray { "s1" } } }, 60000))
                .isEmpty());
    const QString dir = tutorialsRoot() + "/" + id;
    QCOMPARE(stepOf(id, 1).value("status").toString(), QString("needs_voice"));
    const QString unvoiced
        = resultError(m_client.call("step_record_begin", { { "tutorial_id", id }, { "step", "s2" } }));
    QVERIFY2(unvoiced.startsWith("[invalid] step_not_voiced — 步骤 s2 还没配音（status=needs_voice）"),
        qPrintable(unvoiced));

    const QJsonObject full { { "mode", "full" } };
    QJsonObject result
        = m_client.call("step_record_begin", { { "tutorial_id", id }, { "step", "s1" }, { "target", full } });
    QVERIFY2(resultError(result).isEmpty(), qPrintable(resultText(result)));
    const QJsonObject started = resultData(result);
    // Takes are numbered per step from 1. The three takes of this test are s1_t1, ended normally,
    // s1_t2, ended with the clamped lead, and s1_t3, interrupted; the checks further down rely on
    // these numbers.
    QCOMPARE(started.value("take_id").toString(), QString("s1_t1"));
    QCOMPARE(started.value("target").toObject(), full);
    QCOMPARE(started.value("note").toString(),
        QString("首帧已到，现在开始操作即可（之后的画面都会录进去）。做完这一步调 step_record_end。"));
    const QJsonObject event = resultData(
        m_client.call("events_wait", { { "types", QJsonArray { "step_record_started" } }, { "timeout_ms", 5000 } }));
    QCOMPARE(event.value("events").toArray().size(), 1);
    // The status is saved while the take runs, not only when it ends.
    QCOMPARE(stepOf(id, 0).value("status").toString(), QString("recording"));
    const QJsonObject status = resultData(m_client.call("get_status", {})).value("step_recording").toObject();
    QCOMPARE(status.value("take_id").toString(), QString("s1_t1"));
    QCOMPARE(status.value("target_ms"), started.value("target_ms"));
    // A second take is refused while one is running, even for the same step.
    QVERIFY(resultError(m_client.call("step_record_begin", { { "tutorial_id", id }, { "step", "s1" } }))
                .startsWith("[busy] step_recording_in_progress — "));

    // The take must be longer than the 1200 ms lead asked for below, or the lead would fall
    // outside the video.
    QTest::qWait(2000);
    const double firstFrame = started.value("first_frame_epoch_ms").toDouble();
    // The lead is the content start less the first frame: firstFrame + 1200 - firstFrame = 1200
    // ms.
    result = m_client.call("step_record_end",
        { { "tutorial_id", id }, { "step", "s1" }, { "content_start_epoch_ms", firstFrame + 1200 } });
    QVERIFY2(resultError(result).isEmpty(), qPrintable(resultText(result)));
    QCOMPARE(resultData(result).value("lead_ms").toInt(), 1200);
    QCOMPARE(resultData(result).value("aligned_by").toString(), QString("window"));
    QJsonObject take = stepOf(id, 0).value("takes").toArray().at(0).toObject();
    QStringList keys = take.keys();
    keys.sort();
    // Pins the exact set of fields saved for a good take, so a new field has to be added here. It
    // also shows that a take ended normally carries neither "interrupted" nor "reason".
    QCOMPARE(keys,
        QStringList({ "active", "aligned", "aligned_by", "content_start_epoch_ms", "created_at", "first_frame_epoch_ms",
            "lead_ms", "path", "take_id", "video_ms", "voice_ms" }));
    QCOMPARE(take.value("lead_ms").toInt(), 1200);
    QCOMPARE(stepOf(id, 0).value("status").toString(), QString("recorded"));

    // An absurd content start is clamped with a warning.
    const QJsonObject second = resultData(
        m_client.call("step_record_begin", { { "tutorial_id", id }, { "step", "s1" }, { "target", full } }));
    QTest::qWait(800);
    // 1e9 ms after the first frame is more than eleven days, far past the end of a take of about a
    // second.
    const QJsonObject clamped = resultData(m_client.call("step_record_end",
        { { "tutorial_id", id }, { "step", "s1" },
            { "content_start_epoch_ms", second.value("first_frame_epoch_ms").toDouble() + 1e9 } }));
    QCOMPARE(clamped.value("lead_clamped").toBool(), true);
    QVERIFY(clamped.value("warnings").toArray().at(0).toString().startsWith("lead_clamped — "));

    // recording_stop interrupts a take; the interrupted take cannot be selected.
    QVERIFY(
        resultError(m_client.call("step_record_begin", { { "tutorial_id", id }, { "step", "s1" }, { "target", full } }))
            .isEmpty());
    QTest::qWait(800);
    QVERIFY(resultError(m_client.call("recording_stop", {})).isEmpty());
    // The interruption reaches the client as an event; nobody calls step_record_end for this take.
    const QJsonArray failed = resultData(
        m_client.call("events_wait", { { "types", QJsonArray { "step_record_failed" } }, { "timeout_ms", 5000 } }))
                                  .value("events")
                                  .toArray();
    QCOMPARE(failed.size(), 1);
    QCOMPARE(
        failed.at(0).toObject().value("detail").toObject().value("reason").toString(), QString("recording_stopped"));
    QVERIFY(resultError(
        m_client.call("step_take_select", { { "tutorial_id", id }, { "step", "s1" }, { "take_id", "s1_t3" } }))
                .startsWith("[invalid] "));

    // A take whose file is gone gives its notfound text.
    QVERIFY(QFile::remove(dir + "/takes/s1_t1.mp4"));
    // The file was deleted behind the program's back while tutorial.json still lists the take, so
    // the selection has to look at the disk. The text is compared in full, path included.
    QCOMPARE(resultError(m_client.call(
                 "step_take_select", { { "tutorial_id", id }, { "step", "s1" }, { "take_id", "s1_t1" } })),
        QString("[notfound] take s1_t1 的文件不见了（takes/s1_t1.mp4），请重录"));
}

// 200 tutorials of 200 steps with the listed texts at their limits, in the characters that take
// the most room on the wire (each control character becomes seven bytes): the list still
// reaches the client.
void TestTutorialToolsDesktop::listOfTutorialsAtEveryLimit()
{
    // Writes straight into the program's folder, which avoids 200 calls through the pipe. The
    // running program has to find these tutorials when it lists them.
    const services::tutorial::TutorialStore store(tutorialsRoot());
    services::tutorial::CreateParams params;
    // Title and audience use different characters, so a mix-up of the two fields would show.
    params.title = QString(mcp::tutorialtools::kMaxFieldText, QChar(1));
    params.audience = QString(mcp::tutorialtools::kMaxFieldText, QChar(2));
    for (int i = 0; i < mcp::tutorialtools::kMaxSteps; ++i)
        params.steps.append({ QString("第 %1 步").arg(i + 1), QStringLiteral("一"), {}, {}, {} });
    // Tutorials of earlier tests are still in the list; these ids tell which entries to check.
    QSet<QString> made;
    for (int i = 0; i < 200; ++i) {
        const std::optional<services::tutorial::Tutorial> t = store.create(params);
        QVERIFY(t);
        made.insert(t->id);
    }

    const QJsonObject result = m_client.call("tutorial_list", {}, 60000);
    // Cut to 300 characters because the whole answer would flood the log.
    QVERIFY2(resultError(result).isEmpty(), qPrintable(resultText(result).left(300)));
    int seen = 0;
    for (const QJsonValue& v : resultData(result).value("tutorials").toArray()) {
        const QJsonObject entry = v.toObject();
        if (!made.contains(entry.value("tutorial_id").toString()))
            continue;
        ++seen;
        QCOMPARE(entry.value("title").toString(), params.title);
        QCOMPARE(entry.value("audience").toString(), params.audience);
        QCOMPARE(entry.value("steps").toInt(), mcp::tutorialtools::kMaxSteps);
    }
    // Counts the entries that were found, so a list cut short fails even if each entry in it is
    // right.
    QCOMPARE(seen, 200);
    // Deleted on the disk, not through the trash, so that later tests do not carry 200 large
    // tutorials along.
    for (const QString& id : made)
        QVERIFY(QDir(store.dirFor(id)).removeRecursively());
}

// A 500 MiB asset is hashed and copied off the GUI thread: while it is added, another
// client's get_status is answered within 100 ms and the tutorial reports asset_in_progress;
// the adding client waits for its answer however long the copy takes.
void TestTutorialToolsDesktop::largeAssetLeavesOtherClientsAnswered()
{
    const QString id
        = resultData(m_client.call("tutorial_create", { { "title", "大素材课" }, { "steps", namedSteps(1) } }))
              .value("tutorial_id")
              .toString();
    QVERIFY(!id.isEmpty());
    const QString big = m_env->root() + "/media/big.mov";
    QVERIFY(QDir().mkpath(QFileInfo(big).path()));
    {
        QFile file(big); // sparse: made at once, read back as zeros
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(500LL * 1024 * 1024));
    }
    McpSidecarClient other;
    QVERIFY(other.start(m_environment, "codex"));
    // Tells whether the copy is still running by asking to remove an asset that does not exist.
    // During the copy the answer is busy; afterwards it is another refusal, so the question
    // changes nothing either way.
    auto adding = [&] {
        return resultError(other.call("tutorial_remove_asset", { { "tutorial_id", id }, { "asset", "assets/x.png" } }))
            .startsWith("[busy] asset_in_progress");
    };

    // Returns a handle at once without waiting for the answer, which result() collects further
    // down.
    const int call = m_client.startCall(
        "tutorial_add_asset", { { "tutorial_id", id }, { "path", big }, { "source", "用户提供" } });
    // The copy has to be under way before measuring, or the loop would end on its first round with
    // nothing recorded.
    QTRY_VERIFY_WITH_TIMEOUT(adding(), 30000);
    // Only a get_status between two busy answers surely fell inside the copy.
    QList<qint64> during;
    // Each round starts just after a busy answer, times one get_status and asks again. The time is
    // kept only if the second answer is busy too, so the last round, in which the copy ended, is
    // dropped.
    for (bool busy = true; busy;) {
        QElapsedTimer clock;
        clock.start();
        const QJsonObject status = other.call("get_status");
        const qint64 ms = clock.elapsed();
        QVERIFY2(resultError(status).isEmpty(), qPrintable(resultText(status)));
        busy = adding();
        if (busy)
            during.append(ms);
    }
    // A busy machine delays a few answers as much without any copy; a window that the copy
    // froze would miss the busy answers or stall for seconds.
    QVERIFY(!during.isEmpty());

    const QJsonObject added = m_client.result(call, 300000);
    QVERIFY2(resultError(added).isEmpty(), qPrintable(resultText(added)));
    QCOMPARE(resultData(added).value("asset").toObject().value("size_bytes").toInteger(), 500LL * 1024 * 1024);
    other.stop();
    // Takes the 500 MiB copy out of the tutorial; the source file goes next. Both are gone before
    // the time bound is judged.
    QVERIFY(
        resultError(m_client.call("tutorial_remove_asset", { { "tutorial_id", id }, { "asset", "assets/big.mov" } }))
            .isEmpty());
    QVERIFY(QFile::remove(big));
    std::sort(during.begin(), during.end());
    // Index of the 95th percentile in the sorted times, rounded down: 100 samples give index 95,
    // 20 give 19, which is the slowest, and one gives 0. It stays below the size, and the list was
    // checked not to be empty.
    const qint64 typical = during.at(during.size() * 95 / 100);
    // Two limits: nearly all answers under 100 ms, while a few slow ones are allowed as long as
    // none takes a second.
    ORVANTA_TIME_BOUND(typical < 100 && during.last() < 1000,
        QString("95% within %1 ms, slowest %2 ms").arg(typical).arg(during.last()));
}

// A client edits a tutorial whose tutorial.json is some 30 MiB, two edits sent without waiting for
// either: both are kept, and another client's calls are answered all the while.
void TestTutorialToolsDesktop::bigTutorialEditsLeaveOtherClientsAnswered()
{
    const QString id
        = resultData(m_client.call("tutorial_create", { { "title", "大教程" }, { "steps", namedSteps(2) } }))
              .value("tutorial_id")
              .toString();
    QVERIFY(!id.isEmpty());
    const QString file = tutorialsRoot() + "/" + id + "/tutorial.json";
    {
        QJsonObject json = QJsonDocument::fromJson(readFile(file)).object();
        // Adds a field the program does not know, 30 << 20 = 31,457,280 characters of one byte
        // each. The check at the end demands that both edits write it back in full.
        json.insert("padding", QString(30 << 20, QLatin1Char('x')));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The shift binds tighter than the comparison, so this asks for more than 30 MiB written.
        // The enclosing block closes the file, and so flushes it, before the edits start.
        QVERIFY(out.write(QJsonDocument(json).toJson(QJsonDocument::Compact)) > 30 << 20);
    }
    McpSidecarClient other;
    QVERIFY(other.start(m_environment, "codex"));

    // The two edits touch different parts, the title of s1 and the speed of the voice. Were the
    // second to start from a copy read before the first was saved, the new title would be lost.
    const int retitle
        = m_client.startCall("tutorial_update_step", { { "tutorial_id", id }, { "step", "s1" }, { "title", "新标题" } });
    const int revoice = m_client.startCall(
        "tutorial_set_voice", { { "tutorial_id", id }, { "voice", QJsonObject { { "voice_id", "" }, { "speed", 1.5 } } } });
    QList<qint64> during;
    QJsonObject retitled;
    QJsonObject revoiced;
    // Polls both edits between the timed calls: result() with a wait of 0 gives an empty object
    // while the answer is not there yet. An edit already answered is not asked for again.
    while (retitled.isEmpty() || revoiced.isEmpty()) {
        QElapsedTimer clock;
        clock.start();
        const QJsonObject status = other.call("get_status");
        during.append(clock.elapsed());
        QVERIFY2(resultError(status).isEmpty(), qPrintable(resultText(status)));
        if (retitled.isEmpty())
            retitled = m_client.result(retitle, 0);
        if (revoiced.isEmpty())
            revoiced = m_client.result(revoice, 0);
        // Ends the test with a message instead of looping forever if an answer never comes.
        QVERIFY2(during.size() < 100000, "the edits were never answered");
    }
    QVERIFY2(resultError(retitled).isEmpty(), qPrintable(resultText(retitled)));
    QVERIFY2(resultError(revoiced).isEmpty(), qPrintable(resultText(revoiced)));
    other.stop();
    const QJsonObject stored = QJsonDocument::fromJson(readFile(file)).object();
    QCOMPARE(stored.value("steps").toArray().at(0).toObject().value("title").toString(), QString("新标题"));
    QCOMPARE(stored.value("voice").toObject().value("speed").toDouble(), 1.5);
    QCOMPARE(stored.value("padding").toString().size(), 30 << 20);
    QVERIFY(resultError(m_client.call("tutorial_delete", { { "tutorial_id", id } }, 60000)).isEmpty());
    std::sort(during.begin(), during.end());
    // Both times exist because the loop runs at least once. Here every call counts, including the
    // slowest, as there is no allowance for outliers.
    ORVANTA_TIME_BOUND(during.last() < 500,
        QString("%1 calls, the median %2 ms, slowest %3 ms").arg(during.size()).arg(during.at(during.size() / 2)).arg(during.last()));
}

// Killed during a take, the program leaves the take's file behind. Started again, the next
// take of that step is numbered after it and the file is booked as an interrupted take.
void TestTutorialToolsDesktop::takeInterruptedByAKill()
{
    const QString id
        = resultData(m_client.call("tutorial_create", { { "title", "断电课" }, { "steps", namedSteps(1) } }))
              .value("tutorial_id")
              .toString();
    QVERIFY(!id.isEmpty());
    QVERIFY(resultError(m_client.call("step_tts", { { "tutorial_id", id } }, 60000)).isEmpty());
    const QJsonObject full { { "mode", "full" } };
    const QJsonObject first
        = m_client.call("step_record_begin", { { "tutorial_id", id }, { "step", "s1" }, { "target", full } });
    // The first number of this step. The file name below and the numbering after the restart build
    // on it.
    QCOMPARE(resultData(first).value("take_id").toString(), QString("s1_t1"));
    const QString orphan = tutorialsRoot() + "/" + id + "/takes/s1_t1.mp4";
    // Waits until the take has bytes on the disk; killed any sooner, the program might leave no
    // file or an empty one, and there would be nothing to book.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(orphan).size() > 0, 10000);

    // The client is stopped before its program dies and started afresh afterwards, so no old
    // connection is used again.
    m_client.stop();
    QVERIFY(m_program->kill());
    QString why;
    QVERIFY2(m_program->start(m_environment, &why), qPrintable(why));
    QVERIFY(m_client.start(m_environment));

    const QJsonObject again
        = m_client.call("step_record_begin", { { "tutorial_id", id }, { "step", "s1" }, { "target", full } });
    QVERIFY2(resultError(again).isEmpty(), qPrintable(resultText(again)));
    // Starting at s1_t1 again would overwrite the file left behind, so the number has to move past
    // it although that take was never ended.
    QCOMPARE(resultData(again).value("take_id").toString(), QString("s1_t2"));
    // The file left behind is booked ahead of the new take, so it is the first in the list.
    const QJsonObject booked = stepOf(id, 0).value("takes").toArray().at(0).toObject();
    QCOMPARE(booked.value("take_id").toString(), QString("s1_t1"));
    QCOMPARE(booked.value("interrupted").toBool(), true);
    QCOMPARE(booked.value("reason").toString(), QString("orphaned"));
    // The default of true makes a missing "active" key fail; the interrupted take has to be marked
    // inactive outright.
    QCOMPARE(booked.value("active").toBool(true), false);
    // The recording from before the kill must still have its content after the new take has begun.
    QVERIFY(QFileInfo(orphan).size() > 0);
    // Without a content start the take can still be ended.
    const QJsonObject ended = m_client.call("step_record_end", { { "tutorial_id", id }, { "step", "s1" } });
    QVERIFY2(resultError(ended).isEmpty(), qPrintable(resultText(ended)));
    // The interrupted take and the new one: booking the first must not replace or drop either.
    QCOMPARE(stepOf(id, 0).value("takes").toArray().size(), 2);
}

// The test process needs no display of its own, as only the program draws on Xvfb. The moc file is
// included because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestTutorialToolsDesktop)
#include "tst_tutorial_tools_desktop.moc"
