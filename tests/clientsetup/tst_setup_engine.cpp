// The setup engine on a temporary home: paths, reading, states, plans, diffs, backups and
// writes, compared byte for byte.

#include "support/NoFiles.h"
#include "clientsetup/ClientFiles.h"
#include "clientsetup/SetupPlan.h"
#include "clientsetup/SetupWorker.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMutex>
#include <QThread>
#include <QtTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvanta::mcp::clientsetup;
using orvanta::test::TestEnv;

namespace
{

// A file that can't be opened reads as empty, the same as an empty file, so tests that care about
// absence ask QFileInfo::exists as well.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates missing parent folders and replaces the content. The bytes are flushed when file goes
// out of scope, so the caller can read them back at once. A failing QVERIFY leaves just this
// helper: the case is marked as failed but runs on.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Returns a pointer into the list passed in, or null if the plan has no such change. The list must
// outlive the pointer, which is why callers keep the plan in a variable instead of passing a
// temporary.
const FileChange* changeOf(const QList<FileChange>& changes, Target target, Layer layer)
{
    for (const FileChange& c : changes) {
        if (c.target == target && c.layer == layer)
            return &c;
    }
    return nullptr;
}

} // namespace

class TestSetupEngine : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void vocabularyAndPaths();
    void readingKeepsEncodingAside();
    void sameInstallation_data();
    void sameInstallation();
    void outdatedGuidanceOnlyWhereRegistered();
    void freshInstallCreatesPrivateFiles();
    void preservesAndRestoresSeededFiles();
    void refusesFilesChangedAfterPlanning();
    void keepsExactModesEvenAsRoot_data();
    void keepsExactModesEvenAsRoot();
    void keepsOwnerWhenRootWrites_data();
    void keepsOwnerWhenRootWrites();
    void freshnessCoversBigFiles();
    void backupsAreNamedAndPruned();
    void planErrors();
    void notRegularFilesAreUnreadable();
    void diffLimitsAndMasks();
    void multiLineSecretsAreMasked_data();
    void multiLineSecretsAreMasked();
    void workerRunsJobsInOrder();

private:
    // Created once in initTestCase and shared by the cases; init gives each one its own folders
    // below its root.
    std::unique_ptr<TestEnv> m_env;
    Env m_app;
    QString m_home;
};

void TestSetupEngine::initTestCase()
{
    m_env = std::make_unique<TestEnv>();
    QVERIFY(m_env->isValid());
}

// A fresh home and program folder (with its sidecar) for every case.
void TestSetupEngine::init()
{
    // QtTest calls init before each data row as well as before each plain case, so the number goes
    // up per row: home1 with program1, then home2 with program2. No row finds files left by
    // another.
    static int round = 0;
    m_home = m_env->root() + QStringLiteral("/home%1").arg(++round);
    QDir().mkpath(m_home);
    const QString program = m_env->root() + QStringLiteral("/program%1").arg(round);
    // The sidecar has to exist, since planning an installation without it gives an error, as
    // planErrors shows. The tests don't run it, so a one-line script will do.
    writeAll(program + "/orvanta-mcp", "#!/bin/sh\n");
    m_app = Env { m_home, program + "/orvanta-mcp", false };
}

void TestSetupEngine::vocabularyAndPaths()
{
    // Keys match exactly, with neither case folding nor trimming. "cursor" is refused by
    // parseTarget yet accepted by parseUiTarget, so the two are not interchangeable.
    QVERIFY(!parseTarget("Codex") && !parseTarget("cursor") && !parseTarget(" codex"));
    QCOMPARE(*parseUiTarget("cursor"), Target::Cursor);
    QVERIFY(!parseLayer("Guidance"));
    // Values outside the enums show the two fallbacks, which differ: an unknown target gives an
    // empty key, an unknown layer gives "connection".
    QCOMPARE(targetKey(Target(9)), QString());
    QCOMPARE(layerKey(Layer(7)), QString("connection"));

    // Development mode moves Claude Code and Codex to folders of their own. Cursor keeps the same
    // file in both modes, so there the entry name orvanta-dev is what keeps the two installations
    // apart.
    Env dev = m_app;
    dev.devMode = true;
    QCOMPARE(entryName(dev), QString("orvanta-dev"));
    QCOMPARE(connectionPath(dev, Target::ClaudeCode), m_home + "/.claude-dev/.claude.json");
    QCOMPARE(guidancePath(dev, Target::ClaudeCode), m_home + "/.claude-dev/CLAUDE.md");
    QCOMPARE(connectionPath(dev, Target::Codex), m_home + "/.codex-dev/config.toml");
    QCOMPARE(guidancePath(dev, Target::Codex), m_home + "/.codex-dev/AGENTS.md");
    QCOMPARE(connectionPath(dev, Target::Cursor), m_home + "/.cursor/mcp.json");
    QCOMPARE(connectionPath(m_app, Target::ClaudeCode), m_home + "/.claude.json");
    QCOMPARE(guidancePath(m_app, Target::Codex), m_home + "/.codex/AGENTS.md");
    // An empty path means that the target has no guidance file.
    QVERIFY(guidancePath(m_app, Target::Cursor).isEmpty());

    // The Linux path follows XDG_CONFIG_HOME instead of the home in m_app, so it lies under the
    // test environment's home; the other two platforms use m_home.
    QCOMPARE(claudeDesktopConfigPath(m_app, "linux"), m_env->home() + "/.config/Claude/claude_desktop_config.json");
    QCOMPARE(claudeDesktopConfigPath(m_app, "winnt"), m_home + "/AppData/Roaming/Claude/claude_desktop_config.json");
    QCOMPARE(claudeDesktopConfigPath(m_app, "darwin"),
        m_home + "/Library/Application Support/Claude/claude_desktop_config.json");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_env->root() + "/xdg"));
    QCOMPARE(connectionPath(m_app, Target::ClaudeDesktop), m_env->root() + "/xdg/Claude/claude_desktop_config.json");
    // The environment belongs to the whole process, so the variable is set back for the cases that
    // follow.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_env->home() + "/.config"));
}

void TestSetupEngine::readingKeepsEncodingAside()
{
    const QString path = m_home + "/.claude.json";
    writeAll(path, "\xEF\xBB\xBF{\"mcpServers\": {}}");
    Decoded read = readText(path);
    QVERIFY(read.ok && read.exists && read.hadBom);
    QCOMPARE(read.text, QString("{\"mcpServers\": {}}"));
    // raw keeps the bytes as they are on disk: 3 for the byte order mark and 18 for the JSON,
    // while text has just the 18 characters.
    QCOMPARE(read.raw.size(), 21);

    // A lone E9 byte is é in Latin-1 and invalid in UTF-8. Decoding it to a replacement character
    // and writing that back would destroy the user's text, so the read has to fail.
    writeAll(path, "{\"name\": \"caf\xE9\"}");
    read = readText(path);
    QVERIFY(!read.ok);
    QCOMPARE(read.error, path + " 不是 UTF-8 编码，为免把其中的字符写坏，未改动");
    QCOMPARE(connectionState(m_app, Target::ClaudeCode).state, QString("error"));

    QVERIFY(QDir().mkpath(m_home + "/.claude"));
    // The link points to a file that does not exist. It must be reported as existing but
    // unreadable: taken for absent, it would look like a file to create.
    QVERIFY(QFile::link(m_home + "/gone", m_home + "/.claude/CLAUDE.md"));
    read = readText(m_home + "/.claude/CLAUDE.md");
    QVERIFY(!read.ok && read.exists);
    QVERIFY(read.error.startsWith("无法读取 " + m_home + "/.claude/CLAUDE.md（"));
    const GuidanceState guidance = guidanceState(m_app, Target::ClaudeCode);
    // Guidance has no separate error state: a file that can't be read is Broken, with version -1.
    QCOMPARE(guidance.state, orvanta::mcp::guidance::State::Broken);
    QCOMPARE(guidance.version, -1);

    // An absent file is no error: ok stays true, and exists tells it apart from an empty one.
    read = readText(m_home + "/absent.json");
    QVERIFY(read.ok && !read.exists && read.text.isEmpty());
}

void TestSetupEngine::sameInstallation_data()
{
    QTest::addColumn<QString>("command"); // {program} is the program folder
    QTest::addColumn<QString>("state");
    QTest::newRow("the sidecar itself") << "{program}/orvanta-mcp" << "current";
    // Paths are compared after being resolved, so redundant parts, and in the next row a linked
    // folder, still lead to the same sidecar.
    QTest::newRow("redundant ./ and //") << "{program}/.//./orvanta-mcp" << "current";
    QTest::newRow("through a link to the program folder") << "{link}/orvanta-mcp" << "current";
    // The test creates this file as well, so the row fails on its name and not on a missing file.
    QTest::newRow("letter case differs") << "{program}/Orvanta-MCP" << "stale";
    // The copy has the same bytes as the sidecar, so a comparison by content would wrongly call it
    // current.
    QTest::newRow("a copy elsewhere") << "{copy}/orvanta-mcp" << "stale";
    QTest::newRow("gone") << "{program}/missing/orvanta-mcp" << "stale";
    QTest::newRow("no command") << "" << "stale";
}

void TestSetupEngine::sameInstallation()
{
    QFETCH(QString, command);
    QFETCH(QString, state);
    const QString program = QFileInfo(m_app.sidecarPath).absolutePath();
    QVERIFY(QFile::link(program, m_home + "/bin-link"));
    writeAll(m_home + "/copy/orvanta-mcp", "#!/bin/sh\n");
    writeAll(m_home + "/ORVANTA-CASE", ""); // a file whose name differs only in case exists too
    writeAll(program + "/Orvanta-MCP", "#!/bin/sh\n");
    // The placeholders are filled in here because the folders change with each row. command is the
    // row's fetched copy, and the last line compares it with the reported one.
    command.replace("{program}", program).replace("{link}", m_home + "/bin-link").replace("{copy}", m_home + "/copy");
    // For the empty command the entry is written without a command key, which must also come out
    // as stale with an empty command.
    const QString entry = command.isEmpty() ? QString("{\"args\": []}") : QString("{\"command\": \"%1\"}").arg(command);
    writeAll(m_home + "/.claude.json", QString("{\"mcpServers\": {\"orvanta\": %1}}").arg(entry).toUtf8());
    const ConnectionState now = connectionState(m_app, Target::ClaudeCode);
    QCOMPARE(now.state, state);
    // The command is reported as the file spells it, with ./ and // left in; resolving it serves
    // the comparison alone.
    QCOMPARE(now.command, command);
}

// Both guidance files hold the same version 0 block, but just the Claude Code configuration has an
// orvanta entry. Codex lists another server, so its old block must not be reported.
void TestSetupEngine::outdatedGuidanceOnlyWhereRegistered()
{
    const QByteArray oldBlock = "<!-- ORVANTA:BEGIN v0 -->\nold\n<!-- ORVANTA:END -->\n";
    writeAll(m_home + "/.claude/CLAUDE.md", oldBlock);
    writeAll(m_home + "/.codex/AGENTS.md", oldBlock);
    writeAll(m_home + "/.claude.json",
        QString("{\"mcpServers\": {\"orvanta\": {\"command\": \"%1\"}}}").arg(m_app.sidecarPath).toUtf8());
    writeAll(m_home + "/.codex/config.toml", "[mcp_servers.other]\ncommand = \"x\"\n");
    const QJsonArray outdated = outdatedGuidance(m_app);
    QCOMPARE(outdated,
        QJsonArray({ QJsonObject { { "target", "claude_code" }, { "path", m_home + "/.claude/CLAUDE.md" }, { "version", 0 },
            { "current_version", 1 } } }));
    const QJsonObject status = statusJson(m_app);
    // QJsonObject returns its keys sorted, so the expected lists are alphabetical whatever the
    // order of insertion.
    QCOMPARE(status.keys(),
        QStringList({ "claude_desktop", "cursor", "entry", "guidance_version", "outdated", "sidecar", "sidecar_exists",
            "targets" }));
    // targets holds the two clients that have a guidance layer; cursor and claude_desktop stand
    // beside it at the top level.
    QCOMPARE(status.value("targets").toObject().keys(), QStringList({ "claude_code", "codex" }));
    const QJsonObject codex = status.value("targets").toObject().value("codex").toObject();
    QCOMPARE(codex.value("connection").toObject().value("state").toString(), QString("not_configured"));
    // The status of Codex itself still says outdated. Registration decides what goes into the
    // outdated list, not the state of each file.
    QCOMPARE(codex.value("guidance").toObject(),
        QJsonObject({ { "path", m_home + "/.codex/AGENTS.md" }, { "state", "outdated" }, { "version", 0 } }));
    QCOMPARE(status.value("outdated").toArray(), outdated);
}

void TestSetupEngine::freshInstallCreatesPrivateFiles()
{
    // A plan goes target by target with the connection before the guidance, an order that
    // changes.first() here and the indexes in planErrors rely on. Three targets with two layers
    // would make six changes.
    const QList<FileChange> changes
        = plan(m_app, { Target::ClaudeCode, Target::Codex, Target::Cursor }, { Layer::Connection, Layer::Guidance }, false);
    QCOMPARE(changes.size(), 5); // no guidance layer for Cursor
    for (const FileChange& c : changes) {
        QCOMPARE(c.action, QString("create"));
        QVERIFY(!c.existed);
    }
    const QStringList diff = diffText(changes.first()).split('\n');
    QCOMPARE(diff.mid(0, 3),
        QStringList({ "--- " + m_home + "/.claude.json（不存在，将新建）", "+++ " + m_home + "/.claude.json", "@@ 第 1 行起 @@" }));
    for (const QString& line : diff.mid(3))
        QVERIFY(line.startsWith('+'));
    for (const FileChange& c : changes) {
        const ApplyResult r = apply(c);
        QVERIFY2(r.ok, qPrintable(r.error));
        // Nothing was there before, so there is nothing to back up.
        QVERIFY(r.backupPath.isEmpty());
        QCOMPARE(readAll(c.path), c.after);
        // Qt reports the owner's rights twice, as owner and as current user, so mode 0600 reads as
        // 0x6600. Nobody else may read these files, as client configurations can hold tokens.
        QCOMPARE(QFileInfo(c.path).permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    }
    // A new TOML file ends without a line ending, unlike the table appended to an existing file in
    // the next case, which takes one.
    QCOMPARE(readAll(m_home + "/.codex/config.toml"),
        QString("[mcp_servers.orvanta]\ncommand = \"%1\"\nargs = []").arg(m_app.sidecarPath).toUtf8());
    // Planning again after the install must find nothing to do; otherwise each run would rewrite
    // the files and leave backups.
    for (const FileChange& c : plan(m_app, { Target::ClaudeCode, Target::Codex }, { Layer::Connection, Layer::Guidance }, false))
        QCOMPARE(c.action, QString("none"));
    QCOMPARE(connectionState(m_app, Target::Codex).state, QString("current"));
    QCOMPARE(guidanceState(m_app, Target::ClaudeCode).state, orvanta::mcp::guidance::State::UpToDate);
}

void TestSetupEngine::preservesAndRestoresSeededFiles()
{
    // This text combines what a parse and rewrite would lose: a byte order mark, CRLF, tabs, a
    // comment and trailing commas.
    const QByteArray json = "\xEF\xBB\xBF{\r\n\t// mine\r\n\t\"mcpServers\": {\r\n\t\t\"other\": {\"command\": \"o\", "
                            "\"env\": {\"TOKEN\": \"s3cret\"}},\r\n\t},\r\n}\r\n";
    // The blank lines inside the multi-line string belong to its value, so tidying blank lines
    // around the removed table must not touch them.
    const QByteArray toml = "[mcp_servers.other]\ncommand = \"o\"\n\n[notes]\nt = \"\"\"\nA\n\n\nB\n\"\"\"\n";
    const QByteArray claudeMd = "# My rules\n- be nice\n";
    writeAll(m_home + "/dotfiles/claude.json", json);
    // The client file is a link into a dotfiles folder, as people who keep their settings under
    // version control have it. Writing has to go to the file behind the link and leave the link in
    // place.
    QVERIFY(QFile::link(m_home + "/dotfiles/claude.json", m_home + "/.claude.json"));
    // Mode 0640, which is neither the 0600 of a new file nor a usual default, so it shows whether
    // the mode is carried over.
    QFile::setPermissions(m_home + "/dotfiles/claude.json", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    writeAll(m_home + "/.codex/config.toml", toml);
    writeAll(m_home + "/.claude/CLAUDE.md", claudeMd);
    const QList<Target> targets { Target::ClaudeCode, Target::Codex };
    const QList<Layer> layers { Layer::Connection, Layer::Guidance };

    const QList<FileChange> install = plan(m_app, targets, layers, false);
    const FileChange* connection = changeOf(install, Target::ClaudeCode, Layer::Connection);
    QCOMPARE(connection->action, QString("update"));
    QVERIFY(connection->after.startsWith("\xEF\xBB\xBF{\r\n\t// mine\r\n\t\"mcpServers\": {\r\n\t\t\"other\": {\"command\": \"o\", "
                                         "\"env\": {\"TOKEN\": \"s3cret\"}},\r\n\t\t\"orvanta\": {\r\n"));
    // Once the CRLF pairs are taken out, a remaining LF would be a line added with the wrong
    // ending.
    QVERIFY(!QString::fromUtf8(connection->after).remove("\r\n").contains('\n'));
    for (const FileChange& c : install) {
        const ApplyResult r = apply(c);
        QVERIFY2(r.ok, qPrintable(r.error));
        // A backup is made exactly when there was a file before. AGENTS.md is the one created
        // here, so it gets none.
        QCOMPARE(r.backupPath.isEmpty(), !c.existed);
        if (c.existed) {
            QCOMPARE(readAll(r.backupPath), c.before);
            QCOMPARE(QFileInfo(r.backupPath).permissions(), QFileInfo(c.path).permissions());
            // The name ends in date and time, eight and six digits. The pattern allows no suffix
            // after them because this is the first backup of each file.
            QVERIFY(QFileInfo(r.backupPath).fileName().contains(QRegularExpression("\\.orvanta-bak-\\d{8}-\\d{6}$")));
        }
    }
    QVERIFY(QFileInfo(m_home + "/.claude.json").isSymLink());
    QCOMPARE(QFileInfo(m_home + "/dotfiles/claude.json").permissions() & 0x0770,
        QFile::ReadGroup | QFile::ReadUser | QFile::WriteUser);
    // 937 bytes for the block with its line ending, as pinned in tst_guidance_block.cpp, plus 21
    // for the user's two lines, 1 for the added blank line and 6 for " sep=1" make 965.
    QCOMPARE(readAll(m_home + "/.claude/CLAUDE.md").size(), 965);
    QCOMPARE(readAll(m_home + "/.codex/config.toml"),
        toml + "\n[mcp_servers.orvanta]\ncommand = \"" + m_app.sidecarPath.toUtf8() + "\"\nargs = []\n");

    const QList<FileChange> removal = plan(m_app, targets, layers, true);
    // AGENTS.md held nothing but the block, so removal leaves it empty and the plan deletes it.
    // CLAUDE.md has the user's own lines and is written back instead.
    QCOMPARE(changeOf(removal, Target::Codex, Layer::Guidance)->action, QString("delete"));
    QVERIFY(diffText(*changeOf(removal, Target::Codex, Layer::Guidance)).split('\n').at(1).endsWith("（删除文件）"));
    for (const FileChange& c : removal)
        QVERIFY(apply(c).ok);
    // The point of the whole case: after install and removal each seeded file has its original
    // bytes again.
    QCOMPARE(readAll(m_home + "/dotfiles/claude.json"), json);
    QCOMPARE(readAll(m_home + "/.codex/config.toml"), toml);
    QCOMPARE(readAll(m_home + "/.claude/CLAUDE.md"), claudeMd);
    QVERIFY(!QFileInfo::exists(m_home + "/.codex/AGENTS.md"));
    for (const FileChange& c : plan(m_app, targets, layers, true))
        QCOMPARE(c.action, QString("none"));
}

// A plan stores the bytes it was worked out from, and apply compares them with the disk before it
// writes. Otherwise an edit saved by a client in between would be lost.
void TestSetupEngine::refusesFilesChangedAfterPlanning()
{
    writeAll(m_home + "/.claude.json", "{}");
    const QList<FileChange> changes = plan(m_app, { Target::ClaudeCode }, { Layer::Connection, Layer::Guidance }, false);
    // One more space changes nothing in the JSON but is still a changed file. The guidance file
    // was planned as a new one and has since appeared, which must be refused too.
    writeAll(m_home + "/.claude.json", "{} ");
    writeAll(m_home + "/.claude/CLAUDE.md", "appeared\n");
    for (const FileChange& c : changes) {
        const QByteArray now = readAll(c.path);
        const ApplyResult r = apply(c);
        QVERIFY(!r.ok);
        QCOMPARE(r.error, c.path + " 在计算改动后又被其它程序改过，已放弃写入 —— 请重新调用");
        QCOMPARE(readAll(c.path), now);
        // No backup may be left either, so the comparison has to come before the backup is made.
        QVERIFY(backupsOf(c.path).isEmpty());
    }
    // The opposite case: a file that was there when planned and has since been deleted must not be
    // brought back.
    const QList<FileChange> again = plan(m_app, { Target::ClaudeCode }, { Layer::Guidance }, false);
    QFile::remove(m_home + "/.claude/CLAUDE.md");
    QVERIFY(!apply(again.first()).ok);
    QVERIFY(!QFileInfo::exists(m_home + "/.claude/CLAUDE.md"));
}

// The file's own bits decide, not what the writing user may do: root (as CI runs) could write
// a read-only file and QSaveFile would hand the copy root's view of the permissions.
void TestSetupEngine::keepsExactModesEvenAsRoot_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("written");
    // The mode without a write bit for the owner. It can be read, so planning succeeds and the
    // refusal comes from apply.
    QTest::newRow("0400: refused, untouched") << 0400 << false;
    QTest::newRow("0640: rewritten 0640, backup 0640") << 0640 << true;
    QTest::newRow("0604: rewritten 0604, backup 0604") << 0604 << true;
}

void TestSetupEngine::keepsExactModesEvenAsRoot()
{
    QFETCH(int, mode);
    QFETCH(bool, written);
    const QString path = m_home + "/.claude.json";
    const QByteArray seed = "{\"mcpServers\": {}}\n";
    writeAll(path, seed);
    // Set explicitly after writing, because the mode of a newly created file depends on the umask.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    const FileChange* change = nullptr;
    const QList<FileChange> changes = plan(m_app, { Target::ClaudeCode }, { Layer::Connection }, false);
    change = changeOf(changes, Target::ClaudeCode, Layer::Connection);
    QVERIFY(change && change->action == QLatin1String("update"));
    const ApplyResult r = apply(*change);
    // Stands before the branch because it holds for both outcomes: neither a refusal nor a rewrite
    // may change the mode.
    QCOMPARE(fileMode(path), mode);
    if (!written) {
        QVERIFY(!r.ok);
        QCOMPARE(r.error, "无法写入 " + path + "（文件是只读的）");
        QCOMPARE(readAll(path), seed);
        // The write bit must be checked before the backup, or a refusal would leave a copy behind.
        QVERIFY(backupsOf(path).isEmpty());
        return;
    }
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(readAll(path), change->after);
    // A backup with a wider mode than its file would show the user's settings to others.
    QCOMPARE(fileMode(r.backupPath), mode);
    QCOMPARE(readAll(r.backupPath), seed);
}

// Run as root (as `sudo` or a system service may), a user's client file and its backup stay the
// user's: a file rewritten as root's would no longer be readable by the user at mode 0600.
void TestSetupEngine::keepsOwnerWhenRootWrites_data()
{
    QTest::addColumn<int>("target");
    QTest::addColumn<int>("layer");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("seed");
    // The four rows take the two connection formats, JSON and TOML, and the two Markdown files, so
    // each kind of write is seen to keep the owner. Target and layer travel as int and are cast
    // back when planning.
    QTest::newRow(".claude.json") << int(Target::ClaudeCode) << int(Layer::Connection) << ".claude.json" << QByteArray("{}\n");
    QTest::newRow("CLAUDE.md") << int(Target::ClaudeCode) << int(Layer::Guidance) << ".claude/CLAUDE.md" << QByteArray("my notes\n");
    QTest::newRow("config.toml") << int(Target::Codex) << int(Layer::Connection) << ".codex/config.toml"
                                 << QByteArray("model = \"o3\"\n");
    QTest::newRow("AGENTS.md") << int(Target::Codex) << int(Layer::Guidance) << ".codex/AGENTS.md" << QByteArray("rules\n");
}

void TestSetupEngine::keepsOwnerWhenRootWrites()
{
    // Other users can't give files away, so the case is skipped for them rather than failed.
    if (::geteuid() != 0)
        QSKIP("giving a file to another user needs root; CI runs as root");
    QFETCH(int, target);
    QFETCH(int, layer);
    QFETCH(QString, file);
    QFETCH(QByteArray, seed);
    // The numbers need no account on the machine: chown accepts any id. They differ from each
    // other so that a mix-up of user and group would show.
    const uid_t uid = 1234;
    const gid_t gid = 1235;
    const QString path = m_home + u'/' + file;
    writeAll(path, seed);
    QCOMPARE(::chown(QFile::encodeName(path).constData(), uid, gid), 0);
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0600), 0);
    const QList<FileChange> changes = plan(m_app, { Target(target) }, { Layer(layer) }, false);
    const FileChange* change = changeOf(changes, Target(target), Layer(layer));
    QVERIFY(change && change->action == QLatin1String("update"));
    const ApplyResult r = apply(*change);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(readAll(path), change->after);
    QCOMPARE(readAll(r.backupPath), seed);
    // Both the rewritten file and its backup are new files made by root, so each has to be handed
    // back to the owner.
    for (const QString& written : { path, r.backupPath }) {
        const std::optional<FileOwner> owner = fileOwner(written);
        QVERIFY(owner);
        QCOMPARE(owner->uid, uid);
        QCOMPARE(owner->gid, gid);
        QCOMPARE(fileMode(written), 0600);
    }
}

// The check before a write reads a big file to its end: a byte changed far in, or a file cut
// short, is refused; the file as planned is written.
void TestSetupEngine::freshnessCoversBigFiles()
{
    const QString path = m_home + "/.claude.json";
    const QByteArray big = "{\"history\": \"" + QByteArray(300000, 'x') + "\"}\n";
    QByteArray lateByte = big;
    // The text is 300016 bytes long and this is the last x but one. The length and the JSON stay
    // valid, so neither a size check nor a parse would notice the change, nor would a comparison
    // of the first part.
    lateByte[big.size() - 5] = 'y';
    // Three edits: one byte changed at the same length, one byte cut off, and one byte added after
    // the planned content.
    for (const QByteArray& edited : { lateByte, big.chopped(1), big + "\n" }) {
        writeAll(path, big);
        const QList<FileChange> changes = plan(m_app, { Target::ClaudeCode }, { Layer::Connection }, false);
        writeAll(path, edited);
        QVERIFY(!apply(changes.first()).ok);
        QCOMPARE(readAll(path), edited);
    }
    // The counterpart to the refusals: the same big file, left as planned, is written.
    writeAll(path, big);
    const QList<FileChange> changes = plan(m_app, { Target::ClaudeCode }, { Layer::Connection }, false);
    QVERIFY(apply(changes.first()).ok);
    QCOMPARE(readAll(path), changes.first().after);
}

void TestSetupEngine::backupsAreNamedAndPruned()
{
    const QString path = m_home + "/.codex/AGENTS.md";
    QStringList made;
    for (int k = 0; k < 5; ++k) {
        // The block from the round before is overwritten, so each plan has something to do. With
        // the block still there the action would be none and no backup would be made.
        writeAll(path, QByteArray("round ") + QByteArray::number(k) + "\n");
        const QList<FileChange> changes = plan(m_app, { Target::Codex }, { Layer::Guidance }, false);
        const ApplyResult r = apply(changes.first());
        QVERIFY(r.ok);
        made.append(r.backupPath);
    }
    const QStringList kept = backupsOf(path);
    // Three of the five backups are kept, newest first, so the first one holds round 4. The rounds
    // may fall within one second, so the order can't rest on the time in the name alone but has to
    // take the number suffix into account.
    QCOMPARE(kept.size(), 3);
    QCOMPARE(readAll(kept.first()), QByteArray("round 4\n"));
    // Whether the first two rounds share a second depends on the speed of the run, so the suffix
    // is checked just when they do.
    if (made.at(1).startsWith(made.at(0)))
        QCOMPARE(made.at(1), made.at(0) + "-2"); // two backups in the same second
}

void TestSetupEngine::planErrors()
{
    // The setup breaks three things at once: a block without an end marker, a Codex entry written
    // as a dotted key, and a missing sidecar.
    writeAll(m_home + "/.claude/CLAUDE.md", "a\n<!-- ORVANTA:BEGIN v1 -->\nmine\n");
    writeAll(m_home + "/.codex/config.toml", "mcp_servers.orvanta.command = \"z\"\n");
    QFile::remove(m_app.sidecarPath);
    const QList<FileChange> changes
        = plan(m_app, { Target::ClaudeCode, Target::Codex }, { Layer::Connection, Layer::Guidance }, false);
    // Without the sidecar there is no command to register, so the connection layer fails before
    // anything is written.
    QCOMPARE(changes.at(0).error,
        QString("找不到 %1（应与 Orvanta 主程序在同一目录），请重新安装后再接入").arg(m_app.sidecarPath));
    QCOMPARE(changes.at(1).error,
        m_home + "/.claude/CLAUDE.md 里 Orvanta 托管区的标记不配对（缺「<!-- ORVANTA:END -->」或有多个起始标记），"
                 "为免吞掉中间的用户内容，不会改写 —— 请手动补上结束标记或删掉这段后再试");
    QCOMPARE(changes.at(3).action, QString("create")); // the guidance layer is still planned
    for (const FileChange& c : changes.mid(0, 2)) {
        QCOMPARE(c.action, QString("none"));
        QVERIFY(diffText(c).isEmpty());
        // Applying a change that carries an error returns that same error, so a caller may pass
        // the whole plan to apply without sorting it first.
        QCOMPARE(apply(c).error, c.error);
    }
    // With the sidecar back, the plan gets as far as the Codex file and reports the dotted key.
    // Appending a [mcp_servers.orvanta] table beside it would define the same table twice, which
    // TOML forbids.
    writeAll(m_app.sidecarPath, "#!/bin/sh\n");
    QCOMPARE(plan(m_app, { Target::Codex }, { Layer::Connection }, false).first().error,
        m_home + "/.codex/config.toml：mcp_servers.orvanta 用了内联表或点号键写法。Orvanta 只改写 [mcp_servers.<名字>] "
                 "这种表写法，为免出现重复定义，未改动 —— 请改成表写法或删掉该条后再试");
}

// A FIFO or a device where a client file should be is read without waiting on it: the state says
// so, a plan carries the error, and nothing is written over it.
void TestSetupEngine::notRegularFilesAreUnreadable()
{
    // Puts a FIFO at the path, removing a file that is there, as mkfifo fails on an existing name.
    // Opening a FIFO for reading normally blocks until a writer comes, so code that opens before
    // checking the file type would hang the test.
    const auto makeFifo = [](const QString& path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QVERIFY(!QFileInfo::exists(path) || QFile::remove(path));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    };
    const QString json = m_home + "/.claude.json";
    const QString md = m_home + "/.claude/CLAUDE.md";
    makeFifo(json);
    makeFifo(md);
    const QJsonObject claude = statusJson(m_app).value("targets").toObject().value("claude_code").toObject();
    const QJsonObject connection = claude.value("connection").toObject();
    QCOMPARE(connection.value("state").toString(), QString("error"));
    QCOMPARE(connection.value("error").toString(), "无法读取 " + json + "（不是普通文件）");
    const QJsonObject guidance = claude.value("guidance").toObject();
    // As with the dangling link, an unreadable guidance file shows as broken; the error text gives
    // the cause.
    QCOMPARE(guidance.value("state").toString(), QString("broken"));
    QCOMPARE(guidance.value("error").toString(), "无法读取 " + md + "（不是普通文件）");

    // A link to an endless file (a FIFO) claims 0 bytes and never ends.
    const QString toml = m_home + "/.codex/config.toml";
    QDir().mkpath(m_home + "/.codex");
    QVERIFY(orvanta::test::linkToEndless(toml));
    const QList<FileChange> changes = plan(m_app, { Target::Codex }, { Layer::Connection }, false);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().error, "无法读取 " + toml + "（不是普通文件）");
    QCOMPARE(changes.first().action, QString("none"));
    QVERIFY(!apply(changes.first()).ok);
    // The refusal must leave the link as it was, still pointing to the FIFO.
    QCOMPARE(QFileInfo(toml).symLinkTarget(), orvanta::test::endlessFifo());

    // A file that became a FIFO after the plan is not written over.
    const QString agents = m_home + "/.codex/AGENTS.md";
    // The empty file is the harder of the two: a FIFO reports 0 bytes as well, so a comparison by
    // size alone would take it for the planned file.
    for (const QByteArray& planned : { QByteArray(), QByteArray("mine\n") }) {
        writeAll(agents, planned);
        const QList<FileChange> install = plan(m_app, { Target::Codex }, { Layer::Guidance }, false);
        // An existing empty file is an update, not a create: the action follows existence and not
        // content.
        QCOMPARE(install.first().action, QString("update"));
        makeFifo(agents);
        const ApplyResult r = apply(install.first());
        QVERIFY(!r.ok);
        QCOMPARE(r.error, agents + " 在计算改动后又被其它程序改过，已放弃写入 —— 请重新调用");
        // lstat looks at the name itself without opening it, so the check can't block on the FIFO
        // and a regular file put in its place would show.
        struct stat info {};
        QCOMPARE(::lstat(QFile::encodeName(agents).constData(), &info), 0);
        QVERIFY(S_ISFIFO(info.st_mode));
        QVERIFY(backupsOf(agents).isEmpty());
        // The next round writes to this path again, and opening a FIFO for writing would wait for
        // a reader.
        QFile::remove(agents);
    }
}

void TestSetupEngine::diffLimitsAndMasks()
{
    QByteArray many;
    for (int k = 0; k < 100; ++k)
        many += "line " + QByteArray::number(k) + "\n";
    // The change is put together by hand, because diffText needs just its fields and no file on
    // disk.
    FileChange change;
    change.target = Target::Codex;
    change.layer = Layer::Guidance;
    change.path = m_home + "/AGENTS.md";
    change.existed = true;
    change.before = "keep 1\nkeep 2\nkeep 3\n" + many + "tail 1\ntail 2\ntail 3\n";
    change.after = "keep 1\nkeep 2\nkeep 3\nnew\ntail 1\ntail 2\ntail 3\n";
    change.action = "update";
    QStringList lines = diffText(change).split('\n');
    QCOMPARE(lines.at(2), QString("@@ 第 2 行起 @@"));
    QCOMPARE(lines.mid(3, 2), QStringList({ " keep 2", " keep 3" }));
    QCOMPARE(lines.at(5 + 79), QString("-line 79"));
    QCOMPARE(lines.at(5 + 80), QString("- …（省略 20 行）"));
    QCOMPARE(lines.mid(5 + 81), QStringList({ "+new", " tail 1", " tail 2" }));

    // From here on the changes are of the connection layer, whose values are masked because such
    // files hold tokens.
    change.layer = Layer::Connection;
    change.target = Target::ClaudeCode;
    change.before = "{}\n";
    // type, command and args are shown, since the user has to check them, and so is the number 5.
    // The other strings become ***, whatever their key is called or which server they belong to.
    change.after = "{\"mcpServers\": {\"a\": {\"type\": \"stdio\", \"command\": \"/c\", \"args\": [\"-k\"], "
                   "\"env\": {\"ACCESS\": \"tok\", \"apiKey\": \"k\", \"n\": 5}}, \"x\": {\"PASSWORD\": \"p\"}}}\n";
    lines = diffText(change).split('\n');
    QCOMPARE(lines.mid(2), QStringList({ "@@ 第 1 行起 @@", "-{}",
                               "+{\"mcpServers\": {\"a\": {\"type\": \"stdio\", \"command\": \"/c\", \"args\": [\"-k\"], "
                               "\"env\": {\"ACCESS\": \"***\", \"apiKey\": \"***\", \"n\": 5}}, \"x\": {\"PASSWORD\": \"***\"}}}" }));
    change.target = Target::Codex;
    change.before = "";
    change.existed = false;
    // The TOML counterpart: a quoted table name with a dot in it, an inline table masked value by
    // value, and a single-quoted string that comes out as a double-quoted "***".
    change.after = "[mcp_servers.\"a.b\"]\ncommand = \"/c\"\nargs = [\"-k\"]\nenv = { TOKEN = \"t\" }\nbearer_token = 'x'\n";
    QCOMPARE(diffText(change).split('\n').mid(3),
        QStringList({ "+[mcp_servers.\"a.b\"]", "+command = \"/c\"", "+args = [\"-k\"]", "+env = { TOKEN = \"***\" }",
            "+bearer_token = \"***\"" }));
    // A file on one line: each side is one line, cut after masking.
    change.target = Target::ClaudeCode;
    change.existed = true;
    change.before = "{\"token\": \"" + QByteArray(5000, 's') + "\", \"h\": \"" + QByteArray(5000, 'x') + "\"}";
    change.after = change.before;
    // Renaming one key makes the two sides differ while both keep their length of over 10000
    // characters.
    change.after.replace("\"h\"", "\"g\"");
    lines = diffText(change).split('\n');
    QCOMPARE(lines.size(), 5);
    // Masking first shortens the line to a few characters, so nothing is cut. Cutting first could
    // split a secret string and leave its beginning unmasked.
    QCOMPARE(lines.at(3), QString("-{\"token\": \"***\", \"h\": \"***\"}"));
    change.target = Target::Codex;
    // The opening line of a multi-line literal string, whose closing quotes stand on the next
    // line.
    change.before = "note = '''" + QByteArray(1000, 'n') + "\n'''\n";
    change.after = "args = [\"" + QByteArray(1000, 'a') + "\"]\n";
    lines = diffText(change).split('\n');
    QCOMPARE(lines.at(3), QString("-note = \"***\""));
    // args is not masked, so this line does get cut. It has 9 characters before the value, 1000
    // letters and 2 after, 1011 in all; the first 400 are those 9 and 391 letters.
    QCOMPARE(lines.at(5), "+args = [\"" + QString(391, 'a') + " …（此行共 1011 字，只显示前 400 字）");
}

void TestSetupEngine::multiLineSecretsAreMasked_data()

{
    QTest::addColumn<QString>("table"); // where the value stands: our table or its env sub-table
    QTest::addColumn<QString>("value"); // the key line and the lines that follow it
    // The word SECRET in each value is what the test looks for in the preview. The third value has
    // an escaped quote followed by two plain ones: a scan that ignored the backslash would end the
    // string there and show the next line. The others cover both kinds of quotes, a comment after
    // the end, two strings in one array, and triple quotes that open and close on one line.
    const QStringList values {
        "API_KEY = \"\"\"\nsk-MULTILINE-SECRET-1\n\"\"\"",
        "API_KEY = '''\nsk-MULTILINE-SECRET-1\n'''",
        "API_KEY = \"\"\"sk-MULTILINE-\\\"\"\"\nSECRET-1\"\"\"",
        "note = '''SECRET-0\nsk-MULTILINE-SECRET-1''' # comment",
        "pair = [\"\"\"\nsk-MULTILINE-SECRET-1\"\"\", '''\nSECRET-2\n''']",
        "one = \"\"\"SECRET-1\"\"\"",
    };
    // Six values in two tables make twelve rows, named "entry 0" to "env 5".
    for (const QString& table : { QString("[mcp_servers.orvanta]"), QString("[mcp_servers.orvanta.env]") }) {
        for (qsizetype k = 0; k < values.size(); ++k)
            QTest::addRow("%s %d", table.endsWith("env]") ? "env" : "entry", int(k)) << table << values.at(k);
    }
}

// A multi-line TOML string shows as "***" on each of its lines, in the install preview (whose
// hunk spans the table once an HTTP-only sub-table after it goes) and in the removal preview.
void TestSetupEngine::multiLineSecretsAreMasked()
{
    QFETCH(QString, table);
    QFETCH(QString, value);
    // The old command differs from the sidecar, so the install has a change to show in this table.
    QString text = "[mcp_servers.orvanta]\ncommand = \"/old\"\nargs = []\n";
    if (table.endsWith("env]"))
        text += "\n[mcp_servers.orvanta.env]\n";
    text += value + "\nafter = 1\n\n[mcp_servers.orvanta.http_headers]\nX = \"h\"\n";
    writeAll(m_home + "/.codex/config.toml", text.toUtf8());
    for (const bool remove : { false, true }) {
        const QList<FileChange> changes = plan(m_app, { Target::Codex }, { Layer::Connection }, remove);
        QCOMPARE(changes.first().action, QString("update"));
        const QString diff = diffText(changes.first());
        QVERIFY2(!diff.contains("SECRET"), qPrintable(diff));
        // The number after the string must be shown unmasked. A scan that missed the closing
        // quotes would go on masking, hide this line and still pass the check above.
        QVERIFY2(diff.contains("\n-after = 1"), qPrintable(diff)); // the scan is back out of the string
        // Just the first value starts this way. Its three lines, the key, the content and the
        // closing quotes, must give three masked lines, so that the preview keeps the line count
        // of the file.
        if (value.startsWith("API_KEY = \"\"\"\n"))
            QVERIFY2(diff.contains("\n-API_KEY = \"***\"\n-***\n-***\n"), qPrintable(diff));
    }
}

// Jobs run one after the other off the GUI thread; a result whose asker has gone is dropped.
void TestSetupEngine::workerRunsJobsInOrder()
{
    SetupWorker worker;
    QList<int> ran;
    QList<int> answered;
    QList<bool> answeredOnGuiThread;
    bool ranOnGuiThread = false;
    // Guards ran and ranOnGuiThread, which the jobs write on the worker's thread and the test
    // reads at the end. The answers arrive on the GUI thread, so their lists need no lock.
    QMutex lock;
    auto gone = std::make_unique<QObject>();
    for (int k = 0; k < 3; ++k) {
        // The middle job belongs to an object that is destroyed before its answer can be
        // delivered.
        QObject* asker = k == 1 ? gone.get() : &worker;
        worker.run<int>(
            asker,
            [&, k] {
                QMutexLocker locked(&lock);
                ranOnGuiThread = ranOnGuiThread || QThread::currentThread() == qApp->thread();
                ran.append(k);
                return k;
            },
            [&](int result) {
                answeredOnGuiThread.append(QThread::currentThread() == qApp->thread());
                answered.append(result);
            });
    }
    // The event loop has not run since the jobs were queued, so no answer has been delivered yet,
    // even if the job itself is already done.
    gone.reset();
    // Runs the event loop until the answers are in or the time is up; a plain comparison would see
    // an empty list.
    QTRY_COMPARE(answered, QList<int>({ 0, 2 }));
    QCOMPARE(answeredOnGuiThread, QList<bool>({ true, true }));
    QMutexLocker locked(&lock);
    // Job 1 did run in its turn: losing the asker drops the answer, not the work.
    QCOMPARE(ran, QList<int>({ 0, 1, 2 }));
    QVERIFY(!ranOnGuiThread);
}

QTEST_GUILESS_MAIN(TestSetupEngine)
#include "tst_setup_engine.moc"
