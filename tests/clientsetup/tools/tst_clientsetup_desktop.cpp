// The client-setup tools as an AI client meets them: the real Orvanta under a private Xvfb and
// the real orvanta-mcp, once as the installed copy `cmake --install` makes, in a folder outside
// any build path (normal mode) and once from the build tree (development mode). What was written is
// read back byte for byte, and by jq and Python's tomllib.

#include "support/McpSidecarClient.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QtTest>

#include <memory>

using namespace orvanta::test;

namespace
{

// Drives the client-setup tools through a running program and its sidecar and compares the files
// they leave with exact expectations. initTestCase() makes the installed copy and the virtual
// display once for all tests. A test then seeds a home folder, calls startProgram(), which makes
// the client the tool calls need, previews with ok(), writes with commit() and reads the files
// back; cleanup() stops the program. Homes and data folders differ from test to test, while the
// installed copy, the display and the process object are shared.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the parent folders and replaces any earlier content. A failed QVERIFY returns from this
// helper alone: the test is marked failed, but its caller goes on.
void writeClientFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Standard output of a helper program fed `input`.
QByteArray runHelper(const QString& program, const QStringList& args, const QByteArray& input)
{
    QProcess process;
    process.start(program, args);
    // A helper that is not there gives a text that no comparison expects, so the failure names the
    // cause instead of showing an empty result.
    if (!process.waitForStarted(5000))
        return "not started";
    process.write(input);
    // Both helpers read their input to its end, so without this they would wait for more until the
    // time limit.
    process.closeWriteChannel();
    process.waitForFinished(20000);
    return process.readAllStandardOutput().trimmed();
}

// Holds what a plain rewrite through a JSON library would lose: a UTF-8 byte order mark, CRLF line
// ends, tabs, both kinds of comment and trailing commas.
const QByteArray kSeedJson = "\xEF\xBB\xBF{\r\n\t// my servers\r\n\t\"mcpServers\": {\r\n\t\t\"other\": {\"command\": \"o\", "
                             "/* keep */ \"env\": {\"TOKEN\": \"s3cret\"}},\r\n\t},\r\n}\r\n";
// The blank lines inside the triple-quoted string are part of its value, so an edit that squeezes
// blank lines would change notes.t.
const QByteArray kSeedToml = "model = \"o3\"\n\n[mcp_servers.other]\ncommand = \"o\"\n\n[notes]\nt = \"\"\"\nA\n\n\nB\n\"\"\"\n";
const QByteArray kSeedClaudeMd = "# My rules\n- be nice\n";

} // namespace

class TestClientSetupDesktop : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void outdatedGuidanceHint();
    void freshInstallExactBytes();
    void preservationAndRemoval();
    void refusalsLeaveEveryByte();
    void switchOffDeniesCommits();
    void buildTreeUsesDevelopmentFolders();

private:
    void startProgram(const QString& home, bool installed, const QByteArray& configIni = {});
    void stopProgram();
    QString installedDir() const { return m_env->root() + "/opt/orvanta"; }
    QJsonObject ok(const QString& tool, const QJsonObject& args);
    QString commitError(const QString& tool, const QJsonObject& args);
    QJsonObject commit(const QString& tool, QJsonObject args, const QString& id);

    // Members are destroyed in reverse order: the client and the program go before the display and
    // the folder they use.
    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<XvfbServer> m_xvfb;
    QProcess m_program;
    std::unique_ptr<McpSidecarClient> m_client;
    // Taken once in initTestCase(), because startProgram() overwrites ORVANTA_MCP_BINARY in the
    // test's own environment and the change outlasts the test.
    QString m_buildSidecar;
    int m_run = 0;
};

void TestClientSetupDesktop::initTestCase()
{
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
    // A skip inside initTestCase() skips the whole class, so a machine without the two programs
    // reports skips and not failures. An unset variable gives an empty path, which is not
    // executable either.
    if (!QFileInfo(qEnvironmentVariable("ORVANTA_BINARY")).isExecutable()
        || !QFileInfo(qEnvironmentVariable("ORVANTA_MCP_BINARY")).isExecutable())
        QSKIP("ORVANTA_BINARY and ORVANTA_MCP_BINARY must name the two programs");
    // The installed copy goes below this root, and it must not lie on a build path if it is to run
    // in normal mode.
    QVERIFY(!m_env->root().contains("/build/"));
    m_buildSidecar = qEnvironmentVariable("ORVANTA_MCP_BINARY");
    // The installed copy is what `cmake --install` makes of the build.
    if (qEnvironmentVariableIsEmpty("ORVANTA_BUILD_DIR"))
        QSKIP("ORVANTA_BUILD_DIR must name the build folder");
    QProcess install;
    install.setProcessChannelMode(QProcess::ForwardedChannels);
    // ORVANTA_CMAKE may name another cmake; without it the one on the PATH is used. The prefix
    // puts the result under the test's own root, so nothing outside it is installed.
    install.start(qEnvironmentVariable("ORVANTA_CMAKE", "cmake"),
        { "--install", qEnvironmentVariable("ORVANTA_BUILD_DIR"), "--prefix", installedDir() });
    QVERIFY(install.waitForFinished(120000));
    QCOMPARE(install.exitCode(), 0);
    QVERIFY(QFileInfo(installedDir() + "/Orvanta").isExecutable());
    QVERIFY(QFileInfo(installedDir() + "/orvanta-mcp").isExecutable());
    m_xvfb = std::make_unique<XvfbServer>(QStringLiteral("1280x800x24"));
    QString why;
    QVERIFY2(m_xvfb->start(&why), qPrintable(why));
}

// Starts Orvanta with its own home and data folder, waits until its bridge listens and connects
// the client. `installed`: the copies in one folder (normal mode); else the build tree.
void TestClientSetupDesktop::startProgram(const QString& home, bool installed, const QByteArray& configIni)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Values inherited from the surrounding test run must not steer the program. QT_QPA_PLATFORM,
    // for one, would choose a Qt platform plugin in place of the private display.
    for (const char* name : { "QT_QPA_PLATFORM", "ORVANTA_MCP_DATA_DIR", "ORVANTA_MCP_SOCKET", "ORVANTA_DEV" })
        env.remove(name);
    // A new number for each start gives data1, data2 and so on. The wait below looks for a line in
    // app.log, and a log left by an earlier run would satisfy it at once.
    const QString data = m_env->root() + QStringLiteral("/data%1").arg(++m_run);
    QDir().mkpath(home);
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_DATA_HOME", data);
    env.insert("DISPLAY", m_xvfb->display());
    // The folder name depends on the mode, and both the seeded config.ini and the log wait rely on
    // it. A wrong name would show up as a timeout on the log.
    const QString dataDir = data + (installed ? "/NorvQt/Orvanta" : "/NorvQt/Orvanta-Dev");
    // Written before the start, so the settings are in place when the program comes up.
    if (!configIni.isEmpty())
        writeClientFile(dataDir + "/config.ini", configIni);
    const QString binary = installed ? installedDir() + "/Orvanta" : qEnvironmentVariable("ORVANTA_BINARY");
    m_program.setProcessEnvironment(env);
    m_program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_program.start(binary, QStringList());
    QVERIFY(m_program.waitForStarted(5000));
    // readFile() gives an empty array while the log does not exist, so the poll simply goes on.
    // The text is the program's own log line and has to change together with it.
    QTRY_VERIFY_WITH_TIMEOUT(readFile(dataDir + "/logs/app.log").contains("McpHost · bridge 已启动"), 30000);
    // The client starts the sidecar that ORVANTA_MCP_BINARY names: the copy beside the copied
    // program, or the one of the build tree.
    qputenv("ORVANTA_MCP_BINARY", (installed ? installedDir() + "/orvanta-mcp" : m_buildSidecar).toUtf8());
    m_client = std::make_unique<McpSidecarClient>();
    // The client gets the same environment as the program, so both sides work with one home and
    // one data folder.
    QVERIFY(m_client->start(env));
}

void TestClientSetupDesktop::stopProgram()
{
    // The client is dropped while the program still runs, so its end of the connection closes
    // first.
    m_client.reset();
    // A test that failed before the start leaves the process not running, and then there is
    // nothing to end. Otherwise the wait matters: the next startProgram() uses this same QProcess,
    // which cannot be started while it runs.
    if (m_program.state() != QProcess::NotRunning) {
        m_program.terminate();
        m_program.waitForFinished(10000);
    }
}

// Qt Test calls this after each test function, failed or not, so no test has to stop the program
// itself.
void TestClientSetupDesktop::cleanup()
{
    stopProgram();
}

// Gives the data of a reply. An error does not fail the test here; it is logged with its text,
// which explains the comparison that fails later in the caller.
QJsonObject TestClientSetupDesktop::ok(const QString& tool, const QJsonObject& args)
{
    const QJsonObject result = m_client->call(tool, args);
    if (!resultError(result).isEmpty())
        qWarning("%s: %s", qPrintable(tool), qPrintable(resultError(result)));
    return resultData(result);
}

// The error text of a call that should be refused; it is empty for a call that went through, by
// the same measure ok() uses. Previews with wrong argument types go through it too.
QString TestClientSetupDesktop::commitError(const QString& tool, const QJsonObject& args)
{
    return resultError(m_client->call(tool, args));
}

// Repeats the preview's arguments with dry_run off and the plan id added, since a commit has to
// name the same targets and layers as its preview. `args` is a copy, so the caller can use its own
// again for another preview.
QJsonObject TestClientSetupDesktop::commit(const QString& tool, QJsonObject args, const QString& id)
{
    args.insert("dry_run", false);
    args.insert("plan_id", id);
    return ok(tool, args);
}

// Seeds a guidance block marked v0 while the current version is 1, waits until get_status flags
// it, then writes the guidance layer alone and expects the flag to be gone.
void TestClientSetupDesktop::outdatedGuidanceHint()
{
    const QString home = m_env->root() + "/home-hint";
    writeClientFile(home + "/.claude/CLAUDE.md", "mine\n\n<!-- ORVANTA:BEGIN v0 sep=0 -->\nold\n<!-- ORVANTA:END -->\n");
    writeClientFile(home + "/.claude.json",
        QString("{\"mcpServers\": {\"orvanta\": {\"command\": \"%1/orvanta-mcp\"}}}").arg(installedDir()).toUtf8());
    startProgram(home, true);
    // The hints are read on the setup worker at start-up and reported once known.
    QJsonObject status;
    // `status` lives outside the lambda so that the reply that ended the wait is the one examined
    // below.
    QVERIFY(QTest::qWaitFor(
        [&] {
            status = ok("get_status", {});
            return status.value("guidance_outdated").toBool();
        },
        15000));
    QCOMPARE(status.value("guidance_targets").toArray(),
        QJsonArray({ QJsonObject { { "target", "claude_code" }, { "path", home + "/.claude/CLAUDE.md" }, { "version", 0 },
            { "current_version", 1 } } }));
    const QJsonObject args { { "targets", QJsonArray { "claude_code" } }, { "layers", QJsonArray { "guidance" } } };
    const QString id = ok("client_setup", args).value("plan_id").toString();
    QVERIFY(commit("client_setup", args, id).value("ok").toBool());
    // Asked once, without polling: by the time the commit has answered, the hint must already be
    // up to date. The target list has to be absent then, not empty.
    status = ok("get_status", {});
    QCOMPARE(status.value("guidance_outdated"), QJsonValue(false));
    QVERIFY(!status.contains("guidance_targets"));
}

void TestClientSetupDesktop::freshInstallExactBytes()
{
    const QString home = m_env->root() + "/home-fresh";
    startProgram(home, true);
    const QJsonObject args { { "targets", QJsonArray { "claude_code", "codex" } } };
    const QJsonObject preview = ok("client_setup", args);
    QCOMPARE(preview.value("dry_run"), QJsonValue(true));
    QCOMPARE(preview.value("ok"), QJsonValue(true));
    QCOMPARE(preview.value("write_allowed"), QJsonValue(true));
    QCOMPARE(preview.value("plan_expires_in_s").toInt(), 600);
    const QString id = preview.value("plan_id").toString();
    // anchoredPattern() makes the pattern cover the whole id; without it a longer text holding
    // twelve hex digits would pass.
    QVERIFY(QRegularExpression(QRegularExpression::anchoredPattern("[0-9a-f]{12}")).match(id).hasMatch());
    const QJsonArray changes = preview.value("changes").toArray();
    QStringList order;
    for (const QJsonValue& c : changes) {
        order.append(c["target"].toString() + "/" + c["layer"].toString() + "/" + c["action"].toString() + "/"
            + c["status"].toString());
    }
    // Items come in the order of the requested targets, and for each target the connection stands
    // before the guidance.
    QCOMPARE(order,
        QStringList({ "claude_code/connection/create/will_write", "claude_code/guidance/create/will_write",
            "codex/connection/create/will_write", "codex/guidance/create/will_write" }));
    QCOMPARE(changes.at(0)["diff"].toString().split('\n').mid(0, 3),
        QStringList({ "--- " + home + "/.claude.json（不存在，将新建）", "+++ " + home + "/.claude.json", "@@ 第 1 行起 @@" }));
    // A preview must leave no trace, not even an empty .codex folder.
    QVERIFY(!QFileInfo::exists(home + "/.claude.json") && !QFileInfo::exists(home + "/.codex"));

    const QJsonObject done = commit("client_setup", args, id);
    QCOMPARE(done.value("partial"), QJsonValue(false));
    QCOMPARE(done.value("restart_hint").toString(), QString("对应客户端要重启（或在客户端里重连 MCP）才会加载新配置与规则"));
    const QString sidecar = installedDir() + "/orvanta-mcp";
    // Compared as bytes, since layout is part of the promise: the JSON is indented by two spaces
    // and ends with a newline, while the TOML below ends right after its last value.
    QCOMPARE(readFile(home + "/.claude.json"),
        QString("{\n  \"mcpServers\": {\n    \"orvanta\": {\n      \"command\": \"%1\",\n      \"args\": []\n    }\n  }\n}\n")
            .arg(sidecar)
            .toUtf8());
    QCOMPARE(readFile(home + "/.codex/config.toml"),
        QString("[mcp_servers.orvanta]\ncommand = \"%1\"\nargs = []").arg(sidecar).toUtf8());
    for (const QString& md : { home + "/.claude/CLAUDE.md", home + "/.codex/AGENTS.md" }) {
        // Both clients get the same guidance text. Any change to that text needs a new size and a
        // new digest here; the size, compared first, tells whether bytes were added or lost.
        QCOMPARE(readFile(md).size(), 937);
        QCOMPARE(sha256(readFile(md)), QString("4e971f147903f4b37ea13e78163103b6122f238e2e98c9ce4852f6bdc7c88826"));
    }
    // The commit above used the plan up, so the same id with the same targets is now unknown.
    QCOMPARE(commitError("client_setup", QJsonObject { { "targets", args["targets"] }, { "dry_run", false }, { "plan_id", id } }),
        "[invalid] plan_not_found：plan_id「" + id + "」不存在或已用过（每个 plan_id 只能写一次，主程序重启后失效）。请重新 dry_run 预览");

    // The status: its eight members and the dispatcher's count.
    const QJsonObject status = ok("client_setup_status", {});
    // keys() comes sorted, so this list is alphabetical whatever the order in the reply.
    QCOMPARE(status.keys(),
        QStringList({ "claude_desktop", "cursor", "entry", "guidance_version", "outdated", "pending_events", "sidecar",
            "sidecar_exists", "targets" }));
    QCOMPARE(status["targets"]["claude_code"]["connection"]["state"].toString(), QString("current"));
    QCOMPARE(status["targets"]["codex"]["guidance"]["state"].toString(), QString("up_to_date"));
    // This snippet has the layout QJsonDocument gives: four spaces, sorted keys and an empty array
    // over two lines. It therefore differs from the text written to .claude.json, though both mean
    // the same entry.
    QCOMPARE(status["cursor"]["connection_snippet"].toString(),
        QString("{\n    \"mcpServers\": {\n        \"orvanta\": {\n            \"args\": [\n            ],\n"
                "            \"command\": \"%1\"\n        }\n    }\n}\n")
            .arg(sidecar));
    QCOMPARE(status["cursor"]["guidance_snippet"].toString().toUtf8(), readFile(home + "/.claude/CLAUDE.md"));
    QCOMPARE(status["claude_desktop"]["config_path"].toString(), home + "/.config/Claude/claude_desktop_config.json");

    // What a real client gets for arguments of the wrong type.
    QCOMPARE(commitError("client_setup", { { "targets", args["targets"] }, { "layers", QJsonValue::Null } }),
        QString("[invalid] 参数 layers 应为 array"));
    // The string "false" must be refused rather than converted, or a client's typing mistake would
    // decide whether files are written.
    QCOMPARE(commitError("client_setup", { { "targets", args["targets"] }, { "dry_run", "false" } }),
        QString("[invalid] 参数 dry_run 应为 boolean"));
}

// Seeds three files in awkward forms, sets up, checks that the old content survived around the
// new, then removes and expects the seeds back byte for byte. Further rounds show that repeating
// this leaves nothing behind but backups.
void TestClientSetupDesktop::preservationAndRemoval()
{
    const QString home = m_env->root() + "/home-seeded";
    writeClientFile(home + "/dotfiles/claude.json", kSeedJson);
    // Mode 0640 differs from what a newly made file usually gets, so a backup that did not copy
    // the permissions would be noticed below.
    QFile::setPermissions(home + "/dotfiles/claude.json", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    // The client's path is a link into another folder, as dotfile users have it. Replacing the
    // link by a regular file would leave the real file stale, hence the isSymLink() check after
    // the removal.
    QVERIFY(QFile::link(home + "/dotfiles/claude.json", home + "/.claude.json"));
    writeClientFile(home + "/.codex/config.toml", kSeedToml);
    writeClientFile(home + "/.claude/CLAUDE.md", kSeedClaudeMd);
    startProgram(home, true);
    const QJsonObject args { { "targets", QJsonArray { "claude_code", "codex" } } };
    const QString sidecar = installedDir() + "/orvanta-mcp";

    const QJsonObject preview = ok("client_setup", args);
    const QString diff = preview["changes"][0]["diff"].toString();
    // The diff goes to the AI client, so the token's value must not appear in it, although the
    // file itself keeps it.
    QVERIFY(!diff.contains("s3cret"));
    QVERIFY(commit("client_setup", args, preview["plan_id"].toString())["ok"].toBool());

    const QByteArray json = readFile(home + "/.claude.json");
    QVERIFY(json.startsWith("\xEF\xBB\xBF{\r\n\t// my servers\r\n"));
    QVERIFY(json.contains("\"TOKEN\": \"s3cret\"")); // written bytes are never masked
    // With each CRLF pair taken out no newline may be left: the inserted lines must use the file's
    // own line ends.
    QVERIFY(!QString::fromUtf8(json).remove("\r\n").contains('\n'));
    // jq reads plain JSON: the comments and trailing commas go first.
    QString plain = QString::fromUtf8(json.mid(3));
    // mid(3) has cut the three bytes of the byte order mark. These patterns fit this seed, not
    // JSON at large: a // inside a string would be cut as well. The second drops a comma before a
    // closing bracket, so "},\r\n}" becomes "}\r\n}".
    plain.remove(QRegularExpression("//[^\r\n]*|/\\*.*?\\*/")).replace(QRegularExpression(",(\\s*[}\\]])"), "\\1");
    // With -r jq prints each result bare on its own line, hence path, newline, token.
    QCOMPARE(runHelper("jq", { "-r", ".mcpServers.orvanta.command, .mcpServers.other.env.TOKEN" }, plain.toUtf8()),
        sidecar.toUtf8() + "\ns3cret");
    const QByteArray toml = readFile(home + "/.codex/config.toml");
    QVERIFY(toml.startsWith(kSeedToml));
    // repr() writes newlines as \n, so the three in a row after A can be counted in the output.
    QCOMPARE(runHelper("python3", { "-c", "import sys,tomllib;d=tomllib.loads(sys.stdin.read());"
                                          "print(d['mcp_servers']['orvanta']['command'], repr(d['notes']['t']))" },
                 toml),
        sidecar.toUtf8() + " 'A\\n\\n\\nB\\n'");
    const QByteArray claudeMd = readFile(home + "/.claude/CLAUDE.md");
    // The seed has 21 bytes and a fresh guidance file 937, together 958; the other 7 come from
    // joining the block to text that was already there.
    QCOMPARE(claudeMd.size(), 965);
    QCOMPARE(sha256(claudeMd), QString("7807aa4cc76d8cddc81110c536d578ba6e827bc50c214ecde4470ecfb62d8a27"));
    const QHash<QString, QByteArray> seeds { { home + "/.claude.json", kSeedJson },
        { home + "/.codex/config.toml", kSeedToml }, { home + "/.claude/CLAUDE.md", kSeedClaudeMd } };
    for (auto it = seeds.begin(); it != seeds.end(); ++it) {
        const QFileInfo file(it.key());
        // The names begin with a dot, or may, so QDir::Hidden is needed. dir() does not follow the
        // link: the backup of .claude.json is expected beside the link, not in dotfiles.
        const QStringList backups = file.dir().entryList({ file.fileName() + ".orvanta-bak-*" }, QDir::Files | QDir::Hidden);
        QCOMPARE(backups.size(), 1);
        QCOMPARE(readFile(file.dir().filePath(backups.first())), it.value());
        QCOMPARE(QFileInfo(file.dir().filePath(backups.first())).permissions(), file.permissions());
    }

    const QString removal = ok("client_setup_remove", args)["plan_id"].toString();
    QVERIFY(commit("client_setup_remove", args, removal)["ok"].toBool());
    for (auto it = seeds.begin(); it != seeds.end(); ++it)
        QCOMPARE(readFile(it.key()), it.value());
    // This file did not exist before the set-up, so the removal has to delete it and not leave it
    // empty.
    QVERIFY(!QFileInfo::exists(home + "/.codex/AGENTS.md"));
    QVERIFY(QFileInfo(home + "/.claude.json").isSymLink());

    // Even rounds set up and odd ones remove: two more full cycles, ending in the removed state.
    for (int round = 0; round < 4; ++round) {
        const QString tool = round % 2 ? "client_setup_remove" : "client_setup";
        QVERIFY(commit(tool, args, ok(tool, args)["plan_id"].toString())["ok"].toBool());
    }
    for (auto it = seeds.begin(); it != seeds.end(); ++it) {
        const QFileInfo file(it.key());
        // By now each file has been through three set-ups and three removals, and exactly three
        // backups may stand beside it.
        QCOMPARE(file.dir().entryList({ file.fileName() + ".orvanta-bak-*" }, QDir::Files | QDir::Hidden).size(), 3);
        QCOMPARE(readFile(it.key()), it.value());
    }
}

void TestClientSetupDesktop::refusalsLeaveEveryByte()
{
    const QString home = m_env->root() + "/home-refusals";
    // The byte E9 followed by a quote is not valid UTF-8. The next two seeds are refused for other
    // reasons: the entry is written as a dotted key, and the guidance block has a begin marker
    // without an end.
    writeClientFile(home + "/.claude.json", "{\"name\": \"caf\xE9\"}");
    writeClientFile(home + "/.codex/config.toml", "mcp_servers.orvanta.command = \"z\"\n");
    writeClientFile(home + "/.claude/CLAUDE.md", "# Me\n<!-- ORVANTA:BEGIN v1 -->\nmine\n");
    startProgram(home, true);
    const QJsonObject args { { "targets", QJsonArray { "claude_code", "codex" } } };
    const QJsonObject preview = ok("client_setup", args);
    QCOMPARE(preview["ok"], QJsonValue(false));
    QStringList statuses;
    for (const QJsonValue& c : preview["changes"].toArray())
        statuses.append(c["status"].toString());
    // Just the last item, the codex guidance, has no file in its way. One item that cannot be
    // written is enough to make the preview's `ok` false.
    QCOMPARE(statuses, QStringList({ "will_skip", "will_skip", "will_skip", "will_write" }));
    QCOMPARE(preview["changes"][0]["error"].toString(), home + "/.claude.json 不是 UTF-8 编码，为免把其中的字符写坏，未改动");
    const QJsonObject status = ok("client_setup_status", {});
    QCOMPARE(status["targets"]["claude_code"]["connection"]["state"].toString(), QString("error"));
    QCOMPARE(status["targets"]["claude_code"]["guidance"]["state"].toString(), QString("broken"));
    QCOMPARE(status["targets"]["codex"]["connection"]["state"].toString(), QString("error"));

    // A file appended to between preview and commit.
    writeClientFile(home + "/.codex/AGENTS.md", "# Codex\n");
    const QJsonObject guidance { { "targets", QJsonArray { "codex" } }, { "layers", QJsonArray { "guidance" } } };
    const QString id = ok("client_setup", guidance)["plan_id"].toString();
    QFile file(home + "/.codex/AGENTS.md");
    QVERIFY(file.open(QIODevice::Append));
    file.write("more\n");
    file.close();
    const QString before = sha256(readFile(home + "/.codex/AGENTS.md"));
    QJsonObject commitArgs = guidance;
    commitArgs.insert("dry_run", false);
    commitArgs.insert("plan_id", id);
    QCOMPARE(commitError("client_setup", commitArgs),
        QString("[invalid] plan_stale：预览之后目标文件被改动过，现在要写的内容与给用户看的 diff 不一致，已拒绝。"
                "请重新 dry_run，把新的 diff 给用户确认后再写"));
    // The stale refusal used the plan up, so a second try finds no plan at all and a new preview
    // is needed.
    QVERIFY(commitError("client_setup", commitArgs).startsWith("[invalid] plan_not_found"));
    QCOMPARE(sha256(readFile(home + "/.codex/AGENTS.md")), before);
    // Refusing must come before the backup step; a copy here would mean the write had already
    // begun.
    QCOMPARE(QDir(home + "/.codex").entryList({ "*.orvanta-bak-*" }, QDir::Files | QDir::Hidden), QStringList());

    // A plan of client_setup committed through client_setup_remove, then through client_setup.
    const QString again = ok("client_setup", guidance)["plan_id"].toString();
    commitArgs.insert("plan_id", again);
    QVERIFY(commitError("client_setup_remove", commitArgs).startsWith("[invalid] plan_mismatch：这个 plan_id 是 client_setup 的预览"));
    // A mismatch, unlike a stale file, does not use the plan up: the same id still commits through
    // the right tool.
    QVERIFY(ok("client_setup", commitArgs)["ok"].toBool());
}

void TestClientSetupDesktop::switchOffDeniesCommits()
{
    const QString home = m_env->root() + "/home-off";
    startProgram(home, true, "[mcp]\nallowClientConfig=false\n");
    const QJsonObject args { { "targets", QJsonArray { "codex" } } };
    const QJsonObject preview = ok("client_setup", args);
    QCOMPARE(preview["write_allowed"], QJsonValue(false));
    QCOMPARE(preview["write_blocked_reason"].toString(),
        QString("用户关掉了「设置 → MCP 接入 → 允许 AI 修改客户端配置」，Orvanta 不会改客户端配置文件"));
    // With writing switched off the preview still shows the diff but hands out no id that could be
    // committed.
    QVERIFY(!preview.contains("plan_id"));
    // "abc" was never given out, so getting the denial and not plan_not_found shows that the
    // switch is looked at before the plan.
    QCOMPARE(commitError("client_setup", { { "targets", args["targets"] }, { "dry_run", false }, { "plan_id", "abc" } }),
        QString("[denied] 用户关掉了「设置 → MCP 接入 → 允许 AI 修改客户端配置」，Orvanta 不会改客户端配置文件。"
                "把 dry_run 的 diff 交给用户自己处理，或请用户重新开启。不要重试。"));
    QVERIFY(!QFileInfo::exists(home + "/.codex"));
}

void TestClientSetupDesktop::buildTreeUsesDevelopmentFolders()
{
    const QString home = m_env->root() + "/home-dev";
    startProgram(home, false);
    const QJsonObject args { { "targets", QJsonArray { "claude_code", "codex" } } };
    QVERIFY(commit("client_setup", args, ok("client_setup", args)["plan_id"].toString())["ok"].toBool());
    // The expected command is the path beside the program. It may be spelt differently from
    // ORVANTA_MCP_BINARY, so the two are compared by canonical path first.
    const QString sidecar = QFileInfo(qEnvironmentVariable("ORVANTA_BINARY")).absolutePath() + "/orvanta-mcp";
    QCOMPARE(QFileInfo(sidecar).canonicalFilePath(), QFileInfo(m_buildSidecar).canonicalFilePath());
    QVERIFY(readFile(home + "/.claude-dev/.claude.json").contains("\"orvanta-dev\": {\n      \"command\": \"" + sidecar.toUtf8()));
    QVERIFY(readFile(home + "/.codex-dev/config.toml").startsWith("[mcp_servers.orvanta-dev]\n"));
    QCOMPARE(readFile(home + "/.claude-dev/CLAUDE.md").size(), 937);
    QCOMPARE(readFile(home + "/.codex-dev/AGENTS.md").size(), 937);
    // A development run must stay out of the folders that the user's everyday clients read.
    QVERIFY(!QFileInfo::exists(home + "/.claude.json") && !QFileInfo::exists(home + "/.codex"));
    QCOMPARE(ok("client_setup_status", {})["entry"].toString(), QString("orvanta-dev"));
}

// The test process needs no display of its own; just the program it starts opens windows on the
// virtual one.
QTEST_GUILESS_MAIN(TestClientSetupDesktop)
#include "tst_clientsetup_desktop.moc"
