// The real program on a data folder that is not as it wrote it, seen from outside as a user and
// an AI client see it (the window read as a screen reader does, the real orvanta-mcp as the
// client): a library that cannot be opened (a full disk, a FIFO or a folder at "orvanta.db") is
// said to be so, never shown as empty; the settings files and the databases standing as links to
// files of the test's own never have their targets written; a folder at "instance.lock" or at
// "mcp-bridge.token" is told in Chinese (the client hears that the AI connection is off, not
// that the program is not running); a fresh home gets a private data folder from its first mkdir.
// Runs as root, as CI does: the full disk is a small tmpfs in a mount namespace of this test.

#include "database/MigrationRunner.h"
#include "support/FillVolume.h"
#include "support/McpSidecarClient.h"
#include "support/ProgramWorld.h"
#include "support/TestEntry.h"

#include <QCryptographicHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace orvanta::test;

namespace datafolder_test
{

QByteArray dfBytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

int dfModeOf(const QString& path)
{
    struct stat info {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

mode_t dfTypeOf(const QString& path)
{
    struct stat info {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

void dfWriteBytes(const QString& path, const QByteArray& bytes, int mode)
{
    QFile file(path);
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
}

// The names of every label the registry's applications show, walked as a screen reader walks them
// (until `deadline`: a program whose window does not answer is not waited on for ever).
QStringList dfLabelNames(AtSpiClient& reader, const QDeadlineTimer& deadline)
{
    QStringList names;
    for (const AtSpiNode& application : reader.applications()) {
        QList<AtSpiNode> queue { application };
        for (int visited = 0; !queue.isEmpty() && visited < 20000 && !deadline.hasExpired(); ++visited) {
            const AtSpiNode node = queue.takeFirst();
            if (node.isNull())
                continue;
            const QString role = reader.roleName(node);
            if (role == QLatin1String("label"))
                names << reader.name(node);
            if (role == QLatin1String("list") || role == QLatin1String("table"))
                continue;
            queue << reader.children(node);
        }
    }
    return names;
}

} // namespace datafolder_test

using namespace datafolder_test;

class TestAppDataFolder : public QObject
{
    Q_OBJECT
public:
    explicit TestAppDataFolder(bool privateMounts)
        : m_privateMounts(privateMounts)
    {
    }

private slots:
    void init();
    void cleanup();
    void unopenableLibraryIsTold_data();
    void unopenableLibraryIsTold();
    void linkedFilesKeepTheirTargets();
    void instanceLockFolderIsToldInChinese();
    void bridgeTokenFolderIsToldToClients();
    void unreachableBridgeIsToldAsConnectionOff();
    void freshHomeGetsAPrivateFolder();

private:
    QString dataFolder() const { return m_world.dataFolder(); }
    QString updateSettings() const { return m_world.updateSettings(); }
    // Starts the program (its output gathered in m_output) and waits for its first paint.
    void start();
    void stop();
    QString output() const { return QString::fromUtf8(m_output); }
    void startAccessibility();

    const bool m_privateMounts;
    ProgramWorld m_world;
    std::unique_ptr<QProcess> m_program;
    QByteArray m_output;
    QString m_mounted;
};

void TestAppDataFolder::init()
{
    QString why;
    QVERIFY2(m_world.begin(&why), qPrintable(why));
    m_output.clear();
}

void TestAppDataFolder::cleanup()
{
    stop();
    if (!m_mounted.isEmpty())
        ::umount2(QFile::encodeName(m_mounted).constData(), MNT_DETACH);
    m_mounted.clear();
    m_world.end();
}

void TestAppDataFolder::start()
{
    m_program = std::make_unique<QProcess>();
    m_program->setProcessEnvironment(m_world.environment);
    // Every log line reaches standard output, also when the log file cannot be written.
    m_program->setProcessChannelMode(QProcess::MergedChannels);
    connect(m_program.get(), &QProcess::readyRead, this, [this] { m_output += m_program->readAll(); });
    m_program->start(qEnvironmentVariable("ORVANTA_BINARY"));
    QVERIFY2(m_program->waitForStarted(10000), qPrintable(m_program->errorString()));
    QTRY_VERIFY2_WITH_TIMEOUT(output().contains(QStringLiteral("主窗口已绘制")), m_output.right(3000).constData(), 30000);
}

void TestAppDataFolder::stop()
{
    if (!m_program || m_program->state() == QProcess::NotRunning)
        return;
    m_program->terminate();
    if (!m_program->waitForFinished(10000)) {
        m_program->kill();
        m_program->waitForFinished(5000);
    }
}

void TestAppDataFolder::startAccessibility()
{
    QString why;
    QVERIFY2(m_world.startAccessibility(&why), qPrintable(why));
}

void TestAppDataFolder::unopenableLibraryIsTold_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("told"); // in the reason the window and the client get
    QTest::newRow("the data folder's disk full") << "full" << "磁盘已满";
    QTest::newRow("orvanta.db a FIFO") << "fifo" << "是一个管道（FIFO）";
    QTest::newRow("orvanta.db a folder") << "folder" << "是一个文件夹";
}

// The library page and the home page's recent works say that the library could not be opened and
// why, never that there are no works; get_status carries the reason and works_list answers with
// it; what stands at "orvanta.db" is left as it was.
void TestAppDataFolder::unopenableLibraryIsTold()
{
    QFETCH(QString, shape);
    QFETCH(QString, told);
    const QString db = dataFolder() + QStringLiteral("/orvanta.db");
    QVERIFY(QDir().mkpath(dataFolder()));
    QByteArray dbBefore;
    if (shape == "full") {
        QVERIFY2(m_privateMounts, "a mount namespace of its own is needed for the tmpfs (run as root, as CI does)");
        QVERIFY2(::mount("tmpfs", QFile::encodeName(dataFolder()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                     "size=600k,mode=0700")
                == 0,
            std::strerror(errno));
        m_mounted = dataFolder();
        // A library with a work in it, as the program keeps it (write-ahead log), then the disk full.
        {
            QSqlDatabase fixture = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("datafolder_fixture"));
            fixture.setDatabaseName(db);
            QVERIFY(fixture.open());
            QSqlQuery query(fixture);
            QVERIFY(query.exec(QStringLiteral("PRAGMA journal_mode=WAL")));
            query.finish();
            QVERIFY(orvanta::database::MigrationRunner::run(fixture));
            QVERIFY2(query.exec(QStringLiteral(
                         "INSERT INTO recordings (file_path, file_name, capture_mode, audio_source, video_encoder, "
                         "container, title) VALUES ('/videos/years.mp4', 'years.mp4', 'fullscreen', 'none', "
                         "'libx264', 'mp4', '多年的录制')")),
                qPrintable(query.lastError().text()));
            query.finish();
            fixture.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("datafolder_fixture"));
        QVERIFY(!QFileInfo::exists(db + QStringLiteral("-wal")));
        dbBefore = dfBytesOf(db);
        QVERIFY(fillVolumeOf(dataFolder()) > 0);
    } else if (shape == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(db).constData(), 0600), 0);
    } else {
        QVERIFY(QDir().mkpath(db));
    }
    startAccessibility();
    start();
    if (QTest::currentTestFailed())
        return;

    // The window: the library's empty state and the home page's recent works both give the reason.
    AtSpiClient reader(m_world.accessibilityAddress());
    QVERIFY(reader.isConnected());
    QStringList labels;
    const QDeadlineTimer deadline(60000);
    bool toldTwice = false;
    while (!toldTwice && !deadline.hasExpired()) {
        labels = dfLabelNames(reader, deadline);
        int count = 0;
        for (const QString& name : std::as_const(labels))
            count += name.startsWith(QStringLiteral("作品库打不开：")) && name.contains(told) ? 1 : 0;
        toldTwice = count >= 2;
        if (!toldTwice)
            QTest::qWait(500);
    }
    QVERIFY2(toldTwice, qPrintable(labels.join(QStringLiteral(" | "))));
    for (const QString& name : std::as_const(labels))
        QVERIFY2(!name.startsWith(QStringLiteral("还没有作品")), qPrintable(name));

    // The client.
    McpSidecarClient client;
    QVERIFY(client.start(m_world.environment));
    const QJsonObject status = client.call(QStringLiteral("get_status"), {}, 20000);
    if (shape == "full") {
        // No room for the bridge's token either: the client hears that the AI connection is off
        // and why, not that the program is not running.
        const QString error = resultError(status);
        QVERIFY2(error.contains(QStringLiteral("AI 连接没有开启")) && error.contains(QStringLiteral("磁盘已满")),
            qPrintable(resultText(status)));
        QVERIFY2(!error.contains(QStringLiteral("未运行")), qPrintable(error));
    } else {
        const QString library = resultData(status).value(QStringLiteral("library_error")).toString();
        QVERIFY2(library.startsWith(QStringLiteral("作品库打不开：")) && library.contains(told), qPrintable(resultText(status)));
        const QJsonObject works = client.call(QStringLiteral("works_list"), {}, 20000);
        QVERIFY2(resultError(works).contains(QStringLiteral("作品库打不开：")), qPrintable(resultText(works)));
    }
    client.stop();
    stop();

    // Nothing was written over it.
    if (shape == "full")
        QCOMPARE(dfBytesOf(db), dbBefore);
    else if (shape == "fifo")
        QCOMPARE(dfTypeOf(db), mode_t(S_IFIFO));
    else
        QVERIFY(QDir(db).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// config.ini, the update's settings file and both databases each a link to a file of the test's
// own (a dotfiles repository): a start (which writes a setting, the one-time tagging of AI
// recordings, while the library opens) and an AI call, then a start with the library's link in
// place too, leave every target's bytes and mode as they were, make nothing beside them, and
// leave no lock file; the settings files' values are read all the same.
void TestAppDataFolder::linkedFilesKeepTheirTargets()
{
    const QString own = m_world.env().home() + QStringLiteral("/dotfiles/");
    struct Linked {
        QString link;
        QString target;
        QByteArray bytes;
        int mode;
    };
    const QList<Linked> linked {
        { dataFolder() + QStringLiteral("/config.ini"), own + QStringLiteral("config.ini"), "[ui]\nthemeMode=dark\n", 0644 },
        { updateSettings(), own + QStringLiteral("Orvanta-Dev.conf"), "[update]\nskippedVersion=9.9.9\n", 0640 },
        // Empty, as a file a user keeps for later: SQLite following the link made a database of it.
        { dataFolder() + QStringLiteral("/orvanta.db"), own + QStringLiteral("orvanta.db"), QByteArray(), 0644 },
        { dataFolder() + QStringLiteral("/mcp-audit.db"), own + QStringLiteral("mcp-audit.db"), QByteArray(), 0644 },
    };
    QVERIFY(QDir().mkpath(dataFolder()));
    QVERIFY(QFile::setPermissions(dataFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    for (const Linked& file : linked) {
        dfWriteBytes(file.target, file.bytes, file.mode);
        QVERIFY(QDir().mkpath(QFileInfo(file.link).absolutePath()));
        if (!file.link.endsWith(QStringLiteral("/orvanta.db")))
            QVERIFY(QFile::link(file.target, file.link));
    }
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            // The library the first start made makes way for a link to the user's file.
            for (const char* suffix : { "", "-wal", "-shm" })
                QFile::remove(linked.at(2).link + QLatin1String(suffix));
            QVERIFY(QFile::link(linked.at(2).target, linked.at(2).link));
        }
        start();
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(output().contains(QStringLiteral("McpHost · bridge 已启动")), 20000);
        McpSidecarClient client;
        QVERIFY(client.start(m_world.environment));
        const QJsonObject status = client.call(QStringLiteral("get_status"), {}, 20000);
        const QString library = resultData(status).value(QStringLiteral("library_error")).toString();
        if (round == 0) {
            QVERIFY2(resultError(status).isEmpty() && library.isEmpty(), qPrintable(resultText(status)));
            QVERIFY(output().contains(QStringLiteral("McpAudit · 不打开审计库")));
            // The one-time tagging of AI recordings runs once the library is open and then writes
            // the settings: wait for that write, which replaces the link with a file.
            QTRY_COMPARE_WITH_TIMEOUT(dfTypeOf(dataFolder() + QStringLiteral("/config.ini")), mode_t(S_IFREG), 20000);
        } else
            QVERIFY2(library.contains(QStringLiteral("是一个链接")), qPrintable(resultText(status)));
        client.stop();
        stop();
        m_output.clear();
    }

    for (const Linked& file : linked) {
        QCOMPARE(dfBytesOf(file.target), file.bytes);
        QCOMPARE(dfModeOf(file.target), file.mode);
        for (const char* companion : { "-wal", "-shm", "-journal", ".lock" })
            QVERIFY2(!QFileInfo::exists(file.target + QLatin1String(companion)), qPrintable(file.target + companion));
        QVERIFY2(!QFileInfo::exists(file.link + QStringLiteral(".lock")), qPrintable(file.link));
    }
    // The settings were read through the link, and written as a file of the data folder.
    const QString config = dataFolder() + QStringLiteral("/config.ini");
    QCOMPARE(dfTypeOf(config), mode_t(S_IFREG));
    QCOMPARE(dfModeOf(config), 0600);
    const QByteArray written = dfBytesOf(config);
    QVERIFY2(written.contains("themeMode=dark") && written.contains("aiTagBackfillV1=true"), written.constData());
    // The databases' links are refused, not replaced.
    QCOMPARE(dfTypeOf(linked.at(2).link), mode_t(S_IFLNK));
    QCOMPARE(dfTypeOf(linked.at(3).link), mode_t(S_IFLNK));
}

// A folder at the instance lock: the start is refused with the reason in Chinese and what to do.
void TestAppDataFolder::instanceLockFolderIsToldInChinese()
{
    QVERIFY(QDir().mkpath(dataFolder() + QStringLiteral("/instance.lock")));
    // Without a display the refusal is printed only (no message box waits for an answer).
    m_world.environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess program;
    program.setProcessEnvironment(m_world.environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(qEnvironmentVariable("ORVANTA_BINARY"));
    QVERIFY(program.waitForFinished(30000));
    const QString said = QString::fromUtf8(program.readAll());
    QCOMPARE(program.exitCode(), 1);
    QVERIFY2(said.contains(QStringLiteral("Orvanta 无法启动：打不开实例锁 %1（这是一个文件夹）。请把它移走或删除后再启动 Orvanta。")
                               .arg(dataFolder() + QStringLiteral("/instance.lock"))),
        qPrintable(said));
    QVERIFY2(!said.contains(QStringLiteral("Is a directory")), qPrintable(said));
}

// A folder at the bridge's token file: the program runs, and a client is told that its AI
// connection is off and why; the window says so with the same reason.
void TestAppDataFolder::bridgeTokenFolderIsToldToClients()
{
    const QString token = dataFolder() + QStringLiteral("/mcp-bridge.token");
    QVERIFY(QDir().mkpath(token));
    start();
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(output().contains(QStringLiteral("McpHost · bridge 未启动")), 20000);
    QVERIFY2(output().contains(QStringLiteral("AI 连接未开启：令牌文件写不进数据文件夹（mcp-bridge.token：那里是一个同名的文件夹，请把它移走）")),
        qPrintable(output().right(3000)));
    McpSidecarClient client;
    QVERIFY(client.start(m_world.environment));
    const QJsonObject status = client.call(QStringLiteral("get_status"), {}, 20000);
    const QString error = resultError(status);
    QVERIFY2(error.startsWith(QStringLiteral("[need_gui] Orvanta 正在运行，但它的 AI 连接没有开启"))
            && error.contains(QStringLiteral("同名的文件夹")),
        qPrintable(resultText(status)));
    client.stop();
    QVERIFY(QFileInfo(token).isDir());
}

// The bridge's socket cannot be listened on (its path is too long for a local socket): a client
// finds nothing to connect to, and is told that the program runs with its AI connection off.
void TestAppDataFolder::unreachableBridgeIsToldAsConnectionOff()
{
    const QString runtime = m_world.env().root() + QLatin1Char('/') + QString(120, QLatin1Char('r'));
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    m_world.environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    start();
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(output().contains(QStringLiteral("McpHost · bridge 未启动")), 20000);
    McpSidecarClient client;
    QVERIFY(client.start(m_world.environment));
    const QJsonObject status = client.call(QStringLiteral("get_status"), {}, 20000);
    QVERIFY2(resultError(status).startsWith(QStringLiteral("[need_gui] Orvanta 正在运行，但它的 AI 连接没有开启")),
        qPrintable(resultText(status)));
    client.stop();
    stop();
    // Once the program has gone, the client is told that it is not running.
    QVERIFY(client.start(m_world.environment));
    const QJsonObject later = client.call(QStringLiteral("get_status"), {}, 20000);
    QVERIFY2(resultError(later).contains(QStringLiteral("Orvanta 主程序未运行")), qPrintable(resultText(later)));
    client.stop();
}

// A first start in a fresh home: every folder the program makes for its data is 0700 from its
// mkdir, so nothing needs tightening and no warning says it did.
void TestAppDataFolder::freshHomeGetsAPrivateFolder()
{
    QVERIFY(!QFileInfo::exists(m_world.env().dataHome() + QStringLiteral("/NorvQt")));
    start();
    if (QTest::currentTestFailed())
        return;
    for (const QString& folder :
        { m_world.env().dataHome() + QStringLiteral("/NorvQt"), dataFolder(), dataFolder() + QStringLiteral("/logs") })
        QCOMPARE(dfModeOf(folder), 0700);
    QVERIFY2(!output().contains(QStringLiteral("已改回 0700")), qPrintable(output().right(3000)));
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    // The small tmpfs is mounted in a mount namespace of this process and the programs it
    // starts, made before any thread starts, and private so that nothing reaches the host.
    const bool privateMounts = ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    QCoreApplication app(argc, argv);
    TestAppDataFolder test(privateMounts);
    return ::orvanta::test::runTests(&test, argc, argv);
}

#include "tst_app_data_folder.moc"
