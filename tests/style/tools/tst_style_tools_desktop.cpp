// The style tools as an AI client meets them: the real Orvanta under a private Xvfb with a
// temporary home and a fresh data folder, and the real orvanta-mcp as the client's pipe.

#include "support/TestEnv.h"
#include "support/XvfbServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSettings>
#include <QtTest>

#include <memory>

using namespace orvanta::test;

namespace
{

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// orvanta-mcp spoken to line by line.
class McpClient
{
public:
    bool start(const QProcessEnvironment& env)
    {
        process.setProcessEnvironment(env);
        process.start(qEnvironmentVariable("ORVANTA_MCP_BINARY"), QStringList());
        if (!process.waitForStarted(5000))
            return false;
        return request("initialize",
            { { "protocolVersion", "2025-06-18" },
                { "clientInfo", QJsonObject { { "name", "claude-code" }, { "version", "2.0" } } },
                { "capabilities", QJsonObject() } })
            .contains("result");
    }

    // The whole response to one request.
    QJsonObject request(const QString& method, const QJsonObject& params)
    {
        const QJsonObject message { { "jsonrpc", "2.0" }, { "id", ++m_id }, { "method", method },
            { "params", params } };
        process.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
        QJsonObject found;
        (void)QTest::qWaitFor(
            [&] {
                m_buffer += process.readAllStandardOutput();
                qsizetype newline;
                while ((newline = m_buffer.indexOf('\n')) >= 0) {
                    const QJsonObject line = QJsonDocument::fromJson(m_buffer.left(newline)).object();
                    m_buffer.remove(0, newline + 1);
                    if (line.value("id").toInt(-1) == m_id)
                        found = line;
                }
                return !found.isEmpty();
            },
            20000);
        return found;
    }

    // A tools/call's result object.
    QJsonObject call(const QString& tool, const QJsonObject& args = {})
    {
        return request("tools/call", { { "name", tool }, { "arguments", args } }).value("result").toObject();
    }

    QProcess process;

private:
    int m_id = 0;
    QByteArray m_buffer;
};

QString text(const QJsonObject& result)
{
    return result.value("content").toArray().at(0).toObject().value("text").toString();
}

QJsonObject data(const QJsonObject& result)
{
    return result.value("isError").toBool() ? QJsonObject() : QJsonDocument::fromJson(text(result).toUtf8()).object();
}

QString error(const QJsonObject& result)
{
    return result.value("isError").toBool() ? text(result) : QString();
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
    void switchOffDeniesChanges();

private:
    void startProgram();
    void stopProgram();

    QString dataDir() const { return m_env->dataHome() + "/NorvQt/Orvanta-Dev"; }
    QString stylesRoot() const { return dataDir() + "/styles"; }

    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<XvfbServer> m_xvfb;
    QProcessEnvironment m_processEnv;
    QProcess m_program;
    std::unique_ptr<McpClient> m_client;
};

void TestStyleToolsDesktop::initTestCase()
{
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
    if (!QFileInfo(qEnvironmentVariable("ORVANTA_BINARY")).isExecutable()
        || !QFileInfo(qEnvironmentVariable("ORVANTA_MCP_BINARY")).isExecutable())
        QSKIP("ORVANTA_BINARY and ORVANTA_MCP_BINARY must name the two programs");
    m_xvfb = std::make_unique<XvfbServer>(QStringLiteral("1280x800x24"));
    QString why;
    QVERIFY2(m_xvfb->start(&why), qPrintable(why));

    m_processEnv = QProcessEnvironment::systemEnvironment();
    for (const char* name : { "QT_QPA_PLATFORM", "ORVANTA_MCP_DATA_DIR", "ORVANTA_MCP_SOCKET" })
        m_processEnv.remove(name);
    m_processEnv.insert("ORVANTA_DEV", "1");
    m_processEnv.insert("DISPLAY", m_xvfb->display());
    startProgram();
    QVERIFY(!QFileInfo::exists(stylesRoot()));
}

// Starts Orvanta, waits until its bridge listens (once more than before) and connects the client.
void TestStyleToolsDesktop::startProgram()
{
    const QString log = dataDir() + "/logs/app.log";
    const QString listening = QStringLiteral("McpHost · bridge 已启动");
    const int before = QString::fromUtf8(readFile(log)).count(listening);
    m_program.setProcessEnvironment(m_processEnv);
    m_program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_program.start(qEnvironmentVariable("ORVANTA_BINARY"), QStringList());
    QVERIFY(m_program.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromUtf8(readFile(log)).count(listening) > before, 30000);
    m_client = std::make_unique<McpClient>();
    QVERIFY(m_client->start(m_processEnv));
}

void TestStyleToolsDesktop::stopProgram()
{
    if (m_client && m_client->process.state() != QProcess::NotRunning) {
        m_client->process.closeWriteChannel();
        m_client->process.waitForFinished(5000);
    }
    if (m_program.state() != QProcess::NotRunning) {
        m_program.terminate();
        m_program.waitForFinished(10000);
    }
}

void TestStyleToolsDesktop::cleanupTestCase()
{
    stopProgram();
}

void TestStyleToolsDesktop::freshFolderBootstraps()
{
    const QJsonObject list = data(m_client->call("instructor_list"));
    const QJsonArray instructors = list.value("instructors").toArray();
    QCOMPARE(instructors.size(), 2);
    QJsonObject own = instructors.at(0).toObject();
    QVERIFY(!own.value("created_at").toString().isEmpty());
    QVERIFY(!own.value("updated_at").toString().isEmpty());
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

    const QJsonObject resolved = data(m_client->call("style_resolve"));
    const QJsonObject expected { { "style_id", "builtin/neutral" }, { "name", "中性（内置）" }, { "status", "active" },
        { "source", "global_default" }, { "via", "instructor_default" }, { "instructor", "qingshanke" },
        { "instructor_name", "青山客" }, { "source_label", "全局默认（未单独设置，经讲师「青山客」的讲师默认）" },
        { "voice_source", "default" } };
    for (auto it = expected.begin(); it != expected.end(); ++it)
        QCOMPARE(resolved.value(it.key()), it.value());
    QVERIFY(resolved.value("profile").isObject());
    QVERIFY(!resolved.contains("warnings"));
    QVERIFY(!resolved.value("voice_hint").toString().isEmpty());
}

void TestStyleToolsDesktop::draftDefaultTrashRestore()
{
    const QJsonObject profile { { "meta",
        QJsonObject { { "id", "daily" }, { "name", "日常" }, { "instructor", "qingshanke" } } } };
    QJsonObject saved = data(m_client->call("style_save", { { "profile", profile } }));
    QCOMPARE(saved.value("style_id").toString(), QString("qingshanke/daily"));
    QVERIFY(saved.value("created").toBool());
    QCOMPARE(saved.value("status").toString(), QString("draft"));
    QCOMPARE(saved.value("next").toString(),
        QString("这是草稿：确认可用后 style_save(status=\"active\")，再 style_set_default 设为默认"));
    const QJsonObject waited
        = data(m_client->call("events_wait", { { "types", QJsonArray { "style_changed" } }, { "timeout_ms", 5000 } }));
    QCOMPARE(waited.value("events").toArray().at(0).toObject().value("detail").toObject(),
        QJsonObject({ { "action", "created" }, { "style_id", "qingshanke/daily" }, { "client", "claude-code" } }));

    QCOMPARE(error(m_client->call("style_set_default", { { "style_id", "qingshanke/daily" } })),
        QString("[invalid] style_is_draft — qingshanke/daily 还是草稿，不能设为默认。确认可用后 "
                "style_save(status=\"active\") 再设"));
    saved = data(m_client->call("style_save", { { "profile", profile }, { "status", "active" } }));
    QCOMPARE(saved.value("status").toString(), QString("active"));
    const QJsonObject set = data(m_client->call("style_set_default", { { "style_id", "qingshanke/daily" } }));
    QCOMPARE(set.value("style_id").toString(), QString("qingshanke/daily"));

    const QJsonObject deleted = data(m_client->call("style_delete", { { "style_id", "qingshanke/daily" } }));
    QCOMPARE(deleted.value("cleared_defaults").toArray(), QJsonArray({ "global" }));
    QCOMPARE(deleted.value("restore").toString(), QString("style_restore(style_id=\"qingshanke/daily\") 可还原"));
    const QJsonArray trash = data(m_client->call("style_list", { { "include_trash", true } })).value("trash").toArray();
    QCOMPARE(trash.size(), 1);
    QCOMPARE(trash.at(0).toObject().value("style_id").toString(), QString("qingshanke/daily"));
    QCOMPARE(data(m_client->call("style_restore", { { "style_id", "qingshanke/daily" } })).value("style_id").toString(),
        QString("qingshanke/daily"));
    QVERIFY(QFileInfo(stylesRoot() + "/qingshanke/daily.json").isFile());
}

void TestStyleToolsDesktop::refusals()
{
    const QJsonObject bad { { "meta",
        QJsonObject { { "id", "Daily" }, { "name", "日常" }, { "instructor", "qingshanke" } } } };
    QCOMPARE(error(m_client->call("style_save", { { "profile", bad } })),
        QString("[invalid] meta.id「Daily」不合法：小写字母 / 数字开头，只含小写字母、数字、_、-，最长 48（如 "
                "\"daily-tips\"）"));
    QCOMPARE(
        error(m_client->call("style_delete", { { "style_id", "neutral" } })), QString("[invalid] 内置风格不能删除"));

    QTemporaryDir elsewhere;
    QVERIFY(QFile::link(elsewhere.path(), stylesRoot() + "/evil"));
    QCOMPARE(error(m_client->call("instructor_save", { { "instructor_id", "evil" }, { "name", "x" } })),
        QString("[error] unsafe_path — %1/evil 是链接（联接点 / 符号链接）或不在数据目录内，已拒绝，什么都没动")
            .arg(stylesRoot()));
    QVERIFY(QDir(elsewhere.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    QFile::remove(stylesRoot() + "/evil");
}

void TestStyleToolsDesktop::sidecarAndTutorialsUseStyles()
{
    const QJsonArray resources
        = m_client->request("resources/list", {}).value("result").toObject().value("resources").toArray();
    QJsonObject neutral;
    for (const QJsonValue& entry : resources) {
        if (entry["uri"].toString() == "orvanta://styles/builtin/neutral")
            neutral = entry.toObject();
    }
    QCOMPARE(neutral.value("name").toString(), QString("课程风格 · 中性（内置）"));
    QVERIFY(neutral.value("description").toString().contains("（正式）"));

    const QJsonObject prompt = m_client->request(
        "prompts/get", { { "name", "write_script" }, { "arguments", QJsonObject { { "topic", "排序" } } } });
    const QString body = prompt["result"]["messages"][0]["content"]["text"].toString();
    QVERIFY2(body.contains("## 课程风格：中性（内置）（`builtin/neutral`，讲师 青山客，来源 global_default）"),
        qPrintable(body.left(400)));

    const QJsonObject created = m_client->call("tutorial_create",
        { { "title", "排序" },
            { "steps", QJsonArray { QJsonObject { { "title", "打开" }, { "narration", "先打开" } } } } });
    QVERIFY2(error(created).isEmpty(), qPrintable(text(created)));
    QVERIFY(!data(created).contains("warnings"));
    const QString dir = data(created).value("dir").toString();
    const QJsonObject tutorial = QJsonDocument::fromJson(readFile(dir + "/tutorial.json")).object();
    QCOMPARE(tutorial.value("style").toObject().value("style_id").toString(), QString("builtin/neutral"));
}

void TestStyleToolsDesktop::switchOffDeniesChanges()
{
    // The user turns "mcp/allowStyle" off while the program is closed.
    stopProgram();
    {
        QSettings config(dataDir() + "/config.ini", QSettings::IniFormat);
        config.setValue("mcp/allowStyle", false);
    }
    startProgram();
    const QJsonObject profile { { "meta",
        QJsonObject { { "id", "weekly" }, { "name", "每周" }, { "instructor", "qingshanke" } } } };
    QCOMPARE(error(m_client->call("style_save", { { "profile", profile } })),
        QString("[denied] style_not_allowed — style_save 需要的能力已被用户关闭（「设置 → 课程风格 → "
                "允许管理课程风格」）。请把这个开关名转告用户，由用户决定是否打开；不要重试。"));
    QVERIFY(!QFileInfo::exists(stylesRoot() + "/qingshanke/weekly.json"));
    QCOMPARE(data(m_client->call("style_list")).value("total").toInt(), 2);
}

QTEST_GUILESS_MAIN(TestStyleToolsDesktop)
#include "tst_style_tools_desktop.moc"
