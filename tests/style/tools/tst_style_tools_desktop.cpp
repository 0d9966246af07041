// The style tools as an AI client meets them: the real Orvanta under a private Xvfb with a
// temporary home and a fresh data folder, and the real orvanta-mcp as the client's pipe.

#include "core/Singleton.h"
#include "database/DatabaseManager.h"
#include "database/MigrationRunner.h"
#include "database/Recording.h"
#include "speech/CryptoService.h"
#include "support/DbusSession.h"
#include "support/McpSidecarClient.h"
#include "support/MediaFixture.h"
#include "support/MockDashScopeServer.h"
#include "support/SubtitleCorpus.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"
#include "support/XvfbServer.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QtTest>

#include <memory>

#include <unistd.h>

using namespace orvanta::test;

namespace
{

// Starts the two built programs named by environment variables and talks to them over the
// sidecar's pipe, checking replies, files in the data folder, cost, response times and CPU use.
// One data folder serves the whole run, so the tests lean on their order: the restored
// qingshanke/daily is counted again by the last test. startProgram() and stopProgram() bracket
// each change to the settings or the database, which are written only while the program is closed.
// readFile() gives empty bytes for a file it cannot open, so a log that does not exist yet simply
// counts as having no lines.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// CPU seconds (user and system) that a process has used so far, from /proc in 10 ms ticks.
double cpuSeconds(qint64 pid)
{
    // The second field is the program's name in brackets and may hold spaces, so the split begins
    // after the last ')' and the space behind it. Index 0 is then field 3 of the line, and user
    // and system time, fields 14 and 15, land at 11 and 12. With 100 ticks a second, 250 and 50
    // ticks make 3.0 s. If the process is gone the result is 0.
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

} // namespace

class TestStyleToolsDesktop : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void freshFolderBootstraps();
    void draftDefaultTrashRestore();
    void refusals();
    void sidecarAndTutorialsUseStyles();
    void analyzeSubtitleFile();
    void analyzeLinksAndMissingFile();
    void analyzePaidRecognition();
    void analyzeAtScaleKeepsTheProgramResponsive();
    void switchOffDeniesChanges();

private:
    void startProgram();
    void stopProgram();

    // Where the program keeps its log, config.ini, database and styles when it runs with
    // ORVANTA_DEV=1, so this path and that variable belong together.
    QString dataDir() const { return m_env->dataHome() + "/NorvQt/Orvanta-Dev"; }
    QString stylesRoot() const { return dataDir() + "/styles"; }

    // Gives the id of the new work, or 0 if the database could not be opened, migrated or written.
    int addRecording(const QString& video, qint64 durationMs);

    // Members are destroyed in reverse order, so the client and the program go before the bus, the
    // display and the home folder they use. Keep m_env first.
    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<XvfbServer> m_xvfb;
    DbusSession m_bus; // with the Secret Service, for the paid recognition's key
    // Stays false when the keyring could not be started. Only analyzePaidRecognition depends on
    // it.
    bool m_keyring = false;
    // Shared by the program and its clients. Changes made by a test last for all later starts.
    QProcessEnvironment m_processEnv;
    QProcess m_program;
    std::unique_ptr<McpSidecarClient> m_client;
};

void TestStyleToolsDesktop::initTestCase()
{
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
    // A skip in initTestCase skips every test, so a build without the two programs reports no
    // failures.
    if (!QFileInfo(qEnvironmentVariable("ORVANTA_BINARY")).isExecutable()
        || !QFileInfo(qEnvironmentVariable("ORVANTA_MCP_BINARY")).isExecutable())
        QSKIP("ORVANTA_BINARY and ORVANTA_MCP_BINARY must name the two programs");
    m_xvfb = std::make_unique<XvfbServer>(QStringLiteral("1280x800x24"));
    QString why;
    QVERIFY2(m_xvfb->start(&why), qPrintable(why));
    // The chain stops at the first step that does not work, so no bus is started when its programs
    // are missing. This is not fatal: the other tests run without a keyring.
    m_keyring = DbusSession::missingPrograms(true).isEmpty() && m_bus.start(&why) && m_bus.startKeyring(&why);
    if (!m_keyring)
        qWarning("no Secret Service, paid recognition is not tried: %s", qPrintable(why));

    // Copied after the display and the bus are up, so that any variables they set in this process
    // are included.
    m_processEnv = QProcessEnvironment::systemEnvironment();
    // Values inherited from the developer's shell could send the program to another platform
    // plugin, data folder or socket than the private ones used here.
    for (const char* name : { "QT_QPA_PLATFORM", "ORVANTA_MCP_DATA_DIR", "ORVANTA_MCP_SOCKET" })
        m_processEnv.remove(name);
    m_processEnv.insert("ORVANTA_DEV", "1");
    m_processEnv.insert("DISPLAY", m_xvfb->display());
    startProgram();
    // The settings window's Style page sets the fresh folder up once it is built, a turn or two
    // after the window's first paint.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(stylesRoot() + "/defaults.json").isFile(), 30000);
}

// Starts Orvanta, waits until its bridge listens (once more than before) and connects the client.
void TestStyleToolsDesktop::startProgram()
{
    const QString log = dataDir() + "/logs/app.log";
    const QString listening = QStringLiteral("McpHost · bridge 已启动");
    // The log survives a restart and still holds the lines of earlier runs, so finding the line is
    // not enough. The count is taken before the start: with one line there already, the wait ends
    // at two.
    const int before = QString::fromUtf8(readFile(log)).count(listening);
    // Set again on each start, because tests edit m_processEnv between runs.
    m_program.setProcessEnvironment(m_processEnv);
    // The program's error output goes straight to the test's own, where it can be read beside a
    // failure.
    m_program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_program.start(qEnvironmentVariable("ORVANTA_BINARY"), QStringList());
    QVERIFY(m_program.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromUtf8(readFile(log)).count(listening) > before, 30000);
    // A new client for each run, made only after the bridge is listening, since the sidecar has to
    // connect to it.
    m_client = std::make_unique<McpSidecarClient>();
    QVERIFY(m_client->start(m_processEnv));
}

void TestStyleToolsDesktop::stopProgram()
{
    // The client is stopped first, by closing its input so that it can end by itself. The checks
    // on pointer and state let this be called when nothing was started or everything has already
    // stopped.
    if (m_client && m_client->process.state() != QProcess::NotRunning) {
        m_client->process.closeWriteChannel();
        m_client->process.waitForFinished(5000);
    }
    if (m_program.state() != QProcess::NotRunning) {
        // Asks the program to quit and waits, because callers go on to write its config.ini and
        // database, which it must no longer be using.
        m_program.terminate();
        m_program.waitForFinished(10000);
    }
}

void TestStyleToolsDesktop::cleanupTestCase()
{
    stopProgram();
}

// Has to run before any other test: it expects the untouched folder, with no global default.
void TestStyleToolsDesktop::freshFolderBootstraps()
{
    const QJsonObject list = resultData(m_client->call("instructor_list"));
    const QJsonArray instructors = list.value("instructors").toArray();
    QCOMPARE(instructors.size(), 2);
    QJsonObject own = instructors.at(0).toObject();
    QVERIFY(!own.value("created_at").toString().isEmpty());
    QVERIFY(!own.value("updated_at").toString().isEmpty());
    // The two times change from run to run. With them taken out the rest can be compared as a
    // whole object, which also rules out unexpected keys.
    own.remove("created_at");
    own.remove("updated_at");
    QCOMPARE(own,
        QJsonObject(
            { { "instructor_id", "qingshanke" }, { "name", "青山客" }, { "default_style", "builtin/neutral" } }));
    QCOMPARE(instructors.at(1).toObject(),
        QJsonObject({ { "instructor_id", "builtin" }, { "name", "内置" }, { "default_style", "builtin/neutral" },
            { "builtin", true } }));
    QCOMPARE(list.value("total").toInt(), 2);
    QCOMPARE(list.value("default_instructor").toString(), QString("qingshanke"));
    QCOMPARE(list.value("default_style"), QJsonValue(""));
    QCOMPARE(list.value("client_bindings").toObject(), QJsonObject());
    QVERIFY(QFileInfo(stylesRoot() + "/qingshanke/instructor.json").isFile());
    QVERIFY(QFileInfo(stylesRoot() + "/defaults.json").isFile());

    const QJsonObject resolved = resultData(m_client->call("style_resolve"));
    const QJsonObject expected { { "style_id", "builtin/neutral" }, { "name", "中性（内置）" }, { "status", "active" },
        { "source", "global_default" }, { "via", "instructor_default" }, { "instructor", "qingshanke" },
        { "instructor_name", "青山客" }, { "source_label", "全局默认（未单独设置，经讲师「青山客」的讲师默认）" },
        { "voice_source", "default" } };
    // Only the listed keys are compared, since the reply also holds a full profile and a hint
    // text, which are checked separately below.
    for (auto it = expected.begin(); it != expected.end(); ++it)
        QCOMPARE(resolved.value(it.key()), it.value());
    QVERIFY(resolved.value("profile").isObject());
    QVERIFY(!resolved.contains("warnings"));
    QVERIFY(!resolved.value("voice_hint").toString().isEmpty());
}

// Leaves two things behind for later tests: an active qingshanke/daily on disk, and no global
// default, as the delete cleared it and the restore does not set it again.
void TestStyleToolsDesktop::draftDefaultTrashRestore()
{
    const QJsonObject profile { { "meta",
        QJsonObject { { "id", "daily" }, { "name", "日常" }, { "instructor", "qingshanke" } } } };
    QJsonObject saved = resultData(m_client->call("style_save", { { "profile", profile } }));
    QCOMPARE(saved.value("style_id").toString(), QString("qingshanke/daily"));
    QVERIFY(saved.value("created").toBool());
    QCOMPARE(saved.value("status").toString(), QString("draft"));
    QCOMPARE(saved.value("next").toString(),
        QString("这是草稿：确认可用后 style_save(status=\"active\")，再 style_set_default 设为默认"));
    // This save is the first style change of the run, so its event is expected at index 0. A
    // change made earlier would take that place.
    const QJsonObject waited
        = resultData(m_client->call("events_wait", { { "types", QJsonArray { "style_changed" } }, { "timeout_ms", 5000 } }));
    QCOMPARE(waited.value("events").toArray().at(0).toObject().value("detail").toObject(),
        QJsonObject({ { "action", "created" }, { "style_id", "qingshanke/daily" }, { "client", "claude-code" } }));

    QCOMPARE(resultError(m_client->call("style_set_default", { { "style_id", "qingshanke/daily" } })),
        QString("[invalid] style_is_draft — qingshanke/daily 还是草稿，不能设为默认。确认可用后 "
                "style_save(status=\"active\") 再设"));
    saved = resultData(m_client->call("style_save", { { "profile", profile }, { "status", "active" } }));
    QCOMPARE(saved.value("status").toString(), QString("active"));
    const QJsonObject set = resultData(m_client->call("style_set_default", { { "style_id", "qingshanke/daily" } }));
    QCOMPARE(set.value("style_id").toString(), QString("qingshanke/daily"));

    const QJsonObject deleted = resultData(m_client->call("style_delete", { { "style_id", "qingshanke/daily" } }));
    // The style was made the default just above, so the delete has to report that it cleared it.
    QCOMPARE(deleted.value("cleared_defaults").toArray(), QJsonArray({ "global" }));
    QCOMPARE(deleted.value("restore").toString(), QString("style_restore(style_id=\"qingshanke/daily\") 可还原"));
    const QJsonArray trash = resultData(m_client->call("style_list", { { "include_trash", true } })).value("trash").toArray();
    QCOMPARE(trash.size(), 1);
    QCOMPARE(trash.at(0).toObject().value("style_id").toString(), QString("qingshanke/daily"));
    QCOMPARE(resultData(m_client->call("style_restore", { { "style_id", "qingshanke/daily" } })).value("style_id").toString(),
        QString("qingshanke/daily"));
    // Looks at the file itself, as the reply alone would not show that it came back from the
    // trash.
    QVERIFY(QFileInfo(stylesRoot() + "/qingshanke/daily.json").isFile());
}

void TestStyleToolsDesktop::refusals()
{
    const QJsonObject bad { { "meta",
        QJsonObject { { "id", "Daily" }, { "name", "日常" }, { "instructor", "qingshanke" } } } };
    QCOMPARE(resultError(m_client->call("style_save", { { "profile", bad } })),
        QString("[invalid] meta.id「Daily」不合法：小写字母 / 数字开头，只含小写字母、数字、_、-，最长 48（如 "
                "\"daily-tips\"）"));
    QCOMPARE(
        resultError(m_client->call("style_delete", { { "style_id", "neutral" } })), QString("[invalid] 内置风格不能删除"));

    QTemporaryDir elsewhere;
    // The link sits in the running program's own styles folder and points outside it, so a write
    // that followed it would show up in elsewhere.
    QVERIFY(QFile::link(elsewhere.path(), stylesRoot() + "/evil"));
    QCOMPARE(resultError(m_client->call("instructor_save", { { "instructor_id", "evil" }, { "name", "x" } })),
        QString("[error] unsafe_path — %1/evil 是符号链接，已拒绝，什么都没动")
            .arg(stylesRoot()));
    QVERIFY(QDir(elsewhere.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    // Removes the link, not the folder it points to, so that the later tests find the styles
    // folder without it.
    QFile::remove(stylesRoot() + "/evil");
}

void TestStyleToolsDesktop::sidecarAndTutorialsUseStyles()
{
    const QJsonArray resources
        = m_client->request("resources/list", {}).value("result").toObject().value("resources").toArray();
    QJsonObject neutral;
    // Picked by URI, because the list holds other resources as well and its order is not part of
    // this check.
    for (const QJsonValue& entry : resources) {
        if (entry["uri"].toString() == "orvanta://styles/builtin/neutral")
            neutral = entry.toObject();
    }
    QCOMPARE(neutral.value("name").toString(), QString("课程风格 · 中性（内置）"));
    QVERIFY(neutral.value("description").toString().contains("（正式）"));

    // Names no style, so the prompt must contain the one resolved for this client. The heading
    // shows the instructor whose default led there, although the style itself is built in.
    const QJsonObject prompt = m_client->request(
        "prompts/get", { { "name", "write_script" }, { "arguments", QJsonObject { { "topic", "排序" } } } });
    const QString body = prompt["result"]["messages"][0]["content"]["text"].toString();
    QVERIFY2(body.contains("## 课程风格：中性（内置）（`builtin/neutral`，讲师 青山客，来源 global_default）"),
        qPrintable(body.left(400)));

    // No style is passed here either: the tool has to resolve one and record it with the tutorial.
    const QJsonObject created = m_client->call("tutorial_create",
        { { "title", "排序" },
            { "steps", QJsonArray { QJsonObject { { "title", "打开" }, { "narration", "先打开" } } } } });
    QVERIFY2(resultError(created).isEmpty(), qPrintable(resultText(created)));
    QVERIFY(!resultData(created).contains("warnings"));
    const QString dir = resultData(created).value("dir").toString();
    // Read from disk, because the style has to be stored in the tutorial and not only named in the
    // reply.
    const QJsonObject tutorial = QJsonDocument::fromJson(readFile(dir + "/tutorial.json")).object();
    QCOMPARE(tutorial.value("style").toObject().value("style_id").toString(), QString("builtin/neutral"));
}

void TestStyleToolsDesktop::analyzeSubtitleFile()
{
    const QString folder = m_env->root() + "/subs";
    QVERIFY(QDir().mkpath(folder));
    QFile srt(folder + "/a.srt");
    QVERIFY(srt.open(QIODevice::WriteOnly));
    // Three cues with pauses of 0.5 s and 1 s between them, a greeting at the start and a farewell
    // at the end, so that timing, openings and closings all have something to work on.
    srt.write("1\n00:00:00,000 --> 00:00:02,000\n大家好，今天我们来讲排序。\n\n"
              "2\n00:00:02,500 --> 00:00:05,000\n先看最简单的冒泡排序，好吧？\n\n"
              "3\n00:00:06,000 --> 00:00:08,000\n好，今天就讲到这里。\n");
    srt.close();

    const QJsonObject analysed = resultData(m_client->call(
        "style_analyze", { { "sources", QJsonObject { { "subtitle_files", QJsonArray { srt.fileName() } } } } }));
    QCOMPARE(analysed.value("analyzed"), QJsonValue(true));
    // Subtitles are already text, so no recognition may be used, and the asr object must say only
    // that.
    QCOMPARE(analysed.value("asr").toObject(), QJsonObject({ { "used", false } }));
    for (const char* key : { "metrics", "sources", "catchphrase_candidates", "openings", "closings", "samples",
             "draft_profile", "draft_hints", "notes" })
        QVERIFY2(analysed.contains(key), key);
    const QJsonObject draft = analysed.value("draft_profile").toObject();
    const QJsonObject meta = draft.value("meta").toObject();
    QCOMPARE(meta.value("status").toString(), QString("draft"));
    QCOMPARE(meta.value("instructor").toString(), QString("qingshanke"));
    // The id contains eight and then four digits that change between runs, so its shape is checked
    // instead of its value. anchoredPattern makes the whole id match, not just a part of it.
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(R"(analyzed-\d{8}-\d{4})"))
                 .match(meta.value("id").toString())
                 .hasMatch(),
        qPrintable(meta.value("id").toString()));
    QCOMPARE(analysed.value("next").toString(),
        QString("按 draft_hints 把 draft_profile 的 writing 补全、改好 meta.id / name，再 "
                "style_save(profile, status=\"draft\")；本工具不保存任何东西"));
    // The analysis returns a draft but must not save it; the client does that in a separate step.
    QVERIFY(!QFileInfo::exists(stylesRoot() + "/qingshanke/" + meta.value("id").toString() + ".json"));

    // The draft goes back exactly as it came, so whatever the analysis produces must pass
    // style_save's own checks.
    const QJsonObject saved = m_client->call("style_save", { { "profile", draft }, { "status", "draft" } });
    QVERIFY2(resultError(saved).isEmpty(), qPrintable(resultText(saved)));
    QCOMPARE(resultData(saved).value("style_id").toString(), "qingshanke/" + meta.value("id").toString());
    // Put in the trash again, as switchOffDeniesChanges later counts the styles and expects two.
    QVERIFY(resultError(m_client->call("style_delete", { { "style_id", resultData(saved).value("style_id") } })).isEmpty());
}

void TestStyleToolsDesktop::analyzeLinksAndMissingFile()
{
    QJsonObject links = resultData(m_client->call("style_analyze",
        { { "sources", QJsonObject { { "platform_urls", QJsonArray { "https://example.com/v/1" } } } } }));
    // pending_events depends on what else has happened in the run. Without it the reply can be
    // compared whole.
    links.remove("pending_events");
    // Links alone are not an error: the call succeeds with analyzed=false and tells the client how
    // to get the subtitles itself.
    QCOMPARE(links,
        QJsonObject({ { "analyzed", false },
            { "platform_hints",
                QJsonArray { QJsonObject { { "url", "https://example.com/v/1" },
                    { "hint",
                        "Orvanta 不下载平台视频。请先用 Quillmoor 的 get_transcript(url=\"https://example.com/v/1\") "
                        "取字幕，把结果存成本地 .srt（有时间轴，能算节奏）或 .txt（只有文风），再把文件放进 "
                        "sources.subtitle_files 重新调 style_analyze" } } } },
            { "next",
                "先按 platform_hints 用 Quillmoor get_transcript 取字幕存成本地文件，再以 subtitle_files 重新调 "
                "style_analyze" } }));
    // A missing file is skipped and named. As no other source is left, the whole call is refused.
    QCOMPARE(resultError(m_client->call("style_analyze",
                 { { "sources", QJsonObject { { "subtitle_files", QJsonArray { "/nonexistent.srt" } } } } })),
        QString("[invalid] no_usable_source — 没有可分析的字幕：字幕文件不存在，已跳过：/nonexistent.srt"));
}

// A library work in the program's database (written while the program is stopped).
int TestStyleToolsDesktop::addRecording(const QString& video, qint64 durationMs)
{
    // The test process opens the program's database file itself, through the same class the
    // program uses. That is why the program has to be stopped first.
    auto& manager = orvanta::Singleton<orvanta::database::DatabaseManager>::instance();
    // The migrations are run here as well, so the tables are up to date before a row is written.
    if (!manager.initialize(dataDir() + "/orvanta.db")
        || !orvanta::database::MigrationRunner::run(manager.diskDatabase()))
        return 0;
    orvanta::database::Recording recording;
    recording.filePath = video;
    recording.fileName = QFileInfo(video).fileName();
    recording.title = QStringLiteral("十分钟讲排序");
    recording.durationMs = durationMs;
    const int id = recording.store() ? recording.id : 0;
    // Closes the database in this process before the program is started on the same file again.
    manager.shutdown();
    return id;
}

void TestStyleToolsDesktop::analyzePaidRecognition()
{
    if (!m_keyring)
        QSKIP("dbus-daemon or gnome-keyring-daemon missing");
    orvanta::test::MockDashScopeServer dashScope;
    QVERIFY(dashScope.listen());
    // Stored as the development build the program is: it has keyring items of its own.
    qputenv("ORVANTA_DEV", "1");
    // The program reads its key from the keyring, so it has to be there before the restart. The
    // key is made up and is meant for the mock server only.
    const bool stored = orvanta::Singleton<orvanta::services::security::CryptoService>::instance().store(
        "dashscope/api_key", "sk-style0123456789");
    // Unset before the result is checked, because a failing QVERIFY returns at once and would
    // leave the variable set for the rest of the run.
    qunsetenv("ORVANTA_DEV");
    QVERIFY(stored);
    const QString video = m_env->root() + "/works/talk.mp4";
    QVERIFY(QDir().mkpath(QFileInfo(video).absolutePath()));
    QString why;
    // A plain two-second tone is enough, since the mock server stands in for the real recognition.
    QVERIFY2(makeMedia({ "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac" }, video, &why),
        qPrintable(why));

    // The user picks DashScope with "允许配音" off; the program restarts with the mock as its cloud.
    stopProgram();
    // The library entry claims 600000 ms although the file lasts 2 s, and the estimate follows the
    // library. Ten minutes at 0.792 yuan an hour are 0.132, shown as 0.14, so the estimate is
    // rounded up to the next cent.
    const int work = addRecording(video, 600000);
    QVERIFY(work > 0);
    {
        // QSettings writes its changes out when it is destroyed. The inner block makes that happen
        // before startProgram() lets the program read the file.
        QSettings config(dataDir() + "/config.ini", QSettings::IniFormat);
        config.setValue("asr/batch/engine", "dashscope");
        config.setValue("mcp/allowTts", false);
    }
    // Sends the program's cloud requests to the mock. It stays in the shared environment, so the
    // later restarts use it too.
    m_processEnv.insert("ORVANTA_CLOUD_OVERRIDE", dashScope.baseUrl());
    startProgram();
    const QJsonObject args { { "sources", QJsonObject { { "work_ids", QJsonArray { work } } } } };
    const QString summary = "识别 1 条共 10 分钟预计 ¥0.14（阿里云百炼 · 千问录音文件识别 ¥0.792/小时）";
    const QString free
        = "免费的做法：用 Quillmoor get_transcript 取平台字幕、或给视频配同名 .srt，再以 subtitle_files 调";
    // The arguments lack max_cost as well, but the switch is checked first, so the answer is the
    // denial and not the cost. It still quotes the estimate and the free way.
    QCOMPARE(resultError(m_client->call("style_analyze", args)),
        "[denied] asr_not_allowed — 这些来源没有字幕，需要计费识别（" + summary
            + "）；计费的云语音服务（配音 / 识别）共用「设置 → MCP 接入 → "
              "允许配音」开关，现在关着。请把开关名转告用户。"
            + free);

    stopProgram();
    {
        QSettings config(dataDir() + "/config.ini", QSettings::IniFormat);
        config.setValue("mcp/allowTts", true);
    }
    startProgram();
    // Until the restarted program's keyring has answered, the call says to try again later.
    QString answer;
    // The assignment inside the condition is intended: each try makes the call again, and the last
    // answer is kept for the comparison below.
    QTRY_VERIFY_WITH_TIMEOUT(
        !(answer = resultError(m_client->call("style_analyze", args))).contains("系统密钥环尚未回应"), 30000);
    // With the switch on, the cost limit is next. A missing max_cost counts as 0.00, so nothing is
    // ever spent without a stated limit.
    QCOMPARE(answer,
        "[invalid] asr_cost_exceeds_max — 这些来源没有字幕，" + summary + "，超过 max_cost ¥0.00，一个请求都没发。"
            + free + "；确要识别：先征得用户同意，再传 max_cost ≥ 0.14");
    // Covers both refusals: neither may have sent a request to the cloud.
    QVERIFY(dashScope.hits().isEmpty());

    QJsonObject paid = args;
    // Exactly the estimate. The limit is inclusive, so an equal amount is enough.
    paid.insert("max_cost", 0.14);
    const QJsonObject result = m_client->call("style_analyze", paid);
    QVERIFY2(resultError(result).isEmpty(), qPrintable(resultText(result)));
    // duration_s is the 600 s from the library entry, which is what the estimate was made from.
    QCOMPARE(resultData(result).value("asr").toObject(),
        QJsonObject({ { "used", true }, { "engine", "阿里云百炼 · 千问录音文件识别" }, { "items", 1 },
            { "duration_s", 600 }, { "rate_per_hour_yuan", 0.792 }, { "estimated_cost_yuan", 0.14 } }));
    QCOMPARE(resultData(result).value("sources").toArray().at(0)["origin"].toString(), QString("asr"));
    QVERIFY(dashScope.steps().contains(orvanta::test::MockDashScopeServer::Submit));
    const QStringList cached = QDir(stylesRoot() + "/_cache").entryList({ "*.json" }, QDir::Files);
    // The refused calls before must not have left a cache file, so the one found belongs to the
    // paid analysis.
    QCOMPARE(cached.size(), 1);
    QVERIFY2(
        QRegularExpression(QRegularExpression::anchoredPattern("[0-9a-f]{32}\\.json")).match(cached.at(0)).hasMatch(),
        qPrintable(cached.at(0)));

    // Recognition stored the subtitles with the work: the same call is free now.
    const qsizetype requests = dashScope.hits().size();
    const QJsonObject again = resultData(m_client->call("style_analyze", paid));
    QCOMPARE(again.value("asr").toObject(), QJsonObject({ { "used", false } }));
    QCOMPARE(again.value("sources").toArray().at(0)["origin"].toString(), QString("library"));
    // The request count has not moved, which shows that the second call stayed local, even though
    // its max_cost would have allowed another recognition.
    QCOMPARE(dashScope.hits().size(), requests);
}

void TestStyleToolsDesktop::analyzeAtScaleKeepsTheProgramResponsive()
{
    const QString corpus = m_env->root() + "/corpus";
    QVERIFY(writeVariedSubtitles(corpus, 60, 250000));
    // subtitle_dirs is given as a plain string here, not as an array, and the one folder has to be
    // accepted like that.
    const QJsonObject args { { "sources", QJsonObject { { "subtitle_dirs", corpus } } } };

    // Another client's get_status answers within 100 ms while the analysis runs. On a machine
    // whose CPUs are taken by other work a round trip through three processes can take longer
    // with nothing running at all: the bound is then twice the slowest of 200 idle calls. A
    // scheduler may still hold one call of hundreds back once; an analysis that blocks the
    // program's loop, whole or in slices, holds back every call that meets a slice, so up to one
    // call in a hundred may pass the bound but none may wait a second.
    McpSidecarClient other;
    QVERIFY(other.start(m_processEnv, "codex"));
    qint64 idleSlowest = 0;
    // Measured before the analysis starts, because the bound must reflect only the load that other
    // work puts on the machine.
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer one;
        one.start();
        QVERIFY(resultError(other.call("get_status")).isEmpty());
        idleSlowest = std::max(idleSlowest, one.elapsed());
    }
    // For example, a slowest idle call of 30 ms keeps the bound at 100 ms, while one of 80 ms
    // raises it to 160 ms.
    const qint64 bound = std::max<qint64>(100, 2 * idleSlowest);
    // Only sends the call and returns its id. The reply is collected in the loop below, so the
    // analysis runs while the other client asks.
    const int id = m_client->startCall("style_analyze", args);
    QJsonObject analysed;
    qint64 slowest = 0;
    int asked = 0;
    int late = 0;
    // Ends when the analysis has answered. The limit of 5000 calls stops an endless loop; analysed
    // is then still empty and the check for 60 sources fails.
    while (analysed.isEmpty() && asked < 5000) {
        QElapsedTimer one;
        one.start();
        const QJsonObject status = other.call("get_status");
        const qint64 took = one.elapsed();
        slowest = std::max(slowest, took);
        late += took >= bound ? 1 : 0;
        ++asked;
        QVERIFY2(resultError(status).isEmpty(), qPrintable(resultText(status)));
        // A waiting time of 0 only looks whether the reply has come, so the status calls follow
        // each other without a pause.
        analysed = m_client->result(id, 0);
    }
    QVERIFY2(resultError(analysed).isEmpty(), qPrintable(resultText(analysed)));
    QCOMPARE(resultData(analysed).value("sources").toArray().size(), 60);
    const QString figures = QStringLiteral("%1 of %2 calls over %3 ms, slowest %4 ms")
                                .arg(late).arg(asked).arg(bound).arg(slowest);
    // Whole-number form of "at most one in a hundred": of 300 calls 3 may be late but not 4, and
    // with fewer than 100 calls none may.
    ORVANTA_TIME_BOUND(late * 100 <= asked && slowest < 1000, figures);

    // A client that leaves during its analysis: the program stops computing.
    McpSidecarClient leaving;
    QVERIFY(leaving.start(m_processEnv, "cursor"));
    // The reply is never read, since this client is killed while the program is still computing
    // for it.
    leaving.startCall("style_analyze", args);
    const qint64 pid = m_program.processId();
    const double before = cpuSeconds(pid);
    // Killing the client too early would prove nothing, so at least half a second of CPU time has
    // to be used first.
    QTRY_VERIFY_WITH_TIMEOUT(cpuSeconds(pid) - before > 0.5, 20000); // the analysis is under way
    // Killed instead of closed, so the program gets no goodbye and has to notice the broken
    // connection by itself.
    leaving.process.kill();
    QVERIFY(leaving.process.waitForFinished(5000));
    // Gives the program 1.5 s to notice and wind down. After that, a thread still computing would
    // add about 1 s of CPU time during the next second, well above the 0.2 s allowed for idle
    // work.
    QTest::qWait(1500);
    const double settled = cpuSeconds(pid);
    QTest::qWait(1000);
    QVERIFY2(cpuSeconds(pid) - settled < 0.2, qPrintable(QString::number(cpuSeconds(pid) - settled)));
}

void TestStyleToolsDesktop::switchOffDeniesChanges()
{
    // The user turns "mcp/allowStyle" off while the program is closed.
    stopProgram();
    {
        // Written in a block of its own so that the change is on disk before the restart.
        QSettings config(dataDir() + "/config.ini", QSettings::IniFormat);
        config.setValue("mcp/allowStyle", false);
    }
    startProgram();
    const QJsonObject profile { { "meta",
        QJsonObject { { "id", "weekly" }, { "name", "每周" }, { "instructor", "qingshanke" } } } };
    QCOMPARE(resultError(m_client->call("style_save", { { "profile", profile } })),
        QString("[denied] style_not_allowed — style_save 需要的能力已被用户关闭（「设置 → 课程风格 → "
                "允许管理课程风格」）。请把这个开关名转告用户，由用户决定是否打开；不要重试。"));
    // The refusal must come before any writing, so no file may exist for the style.
    QVERIFY(!QFileInfo::exists(stylesRoot() + "/qingshanke/weekly.json"));
    // Listing still works with the switch off. The two styles are the built-in one and the daily
    // that draftDefaultTrashRestore left behind, so this number depends on the earlier tests.
    QCOMPARE(resultData(m_client->call("style_list")).value("total").toInt(), 2);
}

// The test itself opens no window and so needs no display. Only the program it starts uses the
// private one, through DISPLAY in m_processEnv.
QTEST_GUILESS_MAIN(TestStyleToolsDesktop)
#include "tst_style_tools_desktop.moc"
