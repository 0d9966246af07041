/*
 * Checks the application's identity, its paths, what start-up creates, and how the recordings
 * folder follows its setting. The cases share one Application and one temporary environment and
 * depend on their order: the first needs the data folder to be absent, the second creates it and
 * starts the application in it. The entry at the end sets the environment variables before it
 * builds the Application.
 */
#include "app/Application.h"
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "support/TestEnv.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <sys/stat.h>

using namespace orvanta;

namespace {

// Gives the permission bits alone, as the mask drops the file type: 040700 becomes 0700. A path
// that cannot be read gives -1, which equals no mode.
int modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

} // namespace

class TestApplication : public QObject {
    Q_OBJECT
public:
    // Keeps a reference, so the environment must outlive the test object.
    explicit TestApplication(const test::TestEnv& env) : m_env(env) {}

private slots:
    void identityAndPaths();
    void initializeCreatesEverything();
    void recordingsPathSetting_data();
    void recordingsPathSetting();

private:
    const test::TestEnv& m_env;
};

void TestApplication::identityAndPaths()
{
    // ORVANTA_DEV was "0" before the application was built: development mode.
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Orvanta-Dev"));
    QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("Orvanta (Dev)"));
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("1.0.0"));
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("NorvQt"));
    const QString data = m_env.dataHome() + QStringLiteral("/NorvQt/Orvanta-Dev");
    QCOMPARE(Application::dataPath(), data);
    QCOMPARE(Application::logPath(), data + QStringLiteral("/logs"));
    QCOMPARE(Application::dbPath(), data + QStringLiteral("/orvanta.db"));
    QVERIFY(Application::looksLikeDevBuildPath(QStringLiteral("C:\\src\\Build\\Orvanta.exe")));
    // Path functions create nothing.
    QVERIFY(!QFileInfo::exists(data));
}

void TestApplication::initializeCreatesEverything()
{
    // A settings file that names another recordings folder before the first start.
    const QString data = Application::dataPath();
    // Deliberately not created, so that the checks after start-up can tell whether initialize()
    // made it.
    const QString custom = m_env.root() + QStringLiteral("/custom-recordings");
    QVERIFY(QDir().mkpath(data));
    {
        QFile ini(data + QStringLiteral("/config.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[storage]\noutputDir=%1\n").arg(custom).toUtf8());
    }
    // The hex digits are owner, user, group and others, so this is mode 0755. Starting from open
    // permissions shows that the 0700 checked below comes from initialize().
    QVERIFY(QFile::setPermissions(data, QFileDevice::Permissions(0x7755)));

    // qApp is the Application built in the entry, so the cast holds.
    static_cast<Application*>(qApp)->initialize();

    QCOMPARE(modeOf(data), 0700);
    QVERIFY(QFileInfo(Application::logPath()).isDir());
    // Start-up makes the default recordings folder, never the one from the settings.
    QVERIFY(QFileInfo(m_env.home() + QStringLiteral("/Videos/Orvanta-Dev")).isDir());
    QVERIFY(!QFileInfo::exists(custom));
    // The configured path is returned although the folder does not exist.
    QCOMPARE(Application::recordingsPath(), custom);

    QFile log(Application::logPath() + QStringLiteral("/app.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // A snapshot taken right after start-up; the checks on `text` below do not see lines logged
    // later.
    const QString text = QString::fromUtf8(log.readAll());
    QVERIFY(text.contains(QStringLiteral("[INF] Identity · dev=1 · appName=Orvanta-Dev · dataPath=") + data + '\n'));
    QVERIFY(text.contains(QStringLiteral("[INF] Screen · primary dpr=1 · logicalDpi=")));
    QVERIFY(text.endsWith(QStringLiteral("[INF] Orvanta v1.0.0 启动完成\n")));
    // The keyring is asked on its worker: its answer is logged when it comes, after start-up.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&log] {
            // The read above left the position at the end. The macro evaluates the lambda again on
            // each try, so every try must read the log from its start.
            log.seek(0);
            return QString::fromUtf8(log.readAll()).contains(QStringLiteral("CryptoService: 凭据后端"));
        }(),
        20000);
    QVERIFY(!text.contains(QStringLiteral("DatabaseManager 初始化失败")));
    QVERIFY(!text.contains(QStringLiteral("MigrationRunner 执行失败")));

    // A connection name of its own leaves the application's database connections alone.
    auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
    db.setDatabaseName(Application::dbPath());
    QVERIFY(db.open());
    QSqlQuery q(db);
    QVERIFY(q.exec(QStringLiteral("PRAGMA user_version")) && q.next());
    // user_version is 0 in a new SQLite file, so 7 shows that start-up set it. A change to the
    // number start-up leaves there must be matched here.
    QCOMPARE(q.value(0).toInt(), 7);
}

void TestApplication::recordingsPathSetting_data()
{
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<QString>("expected");
    const QString fallback = m_env.home() + QStringLiteral("/Videos/Orvanta-Dev");
    QTest::newRow("blanks only") << QVariant(QStringLiteral("   ")) << fallback;
    QTest::newRow("trimmed") << QVariant(QStringLiteral("  /srv/videos \t")) << QStringLiteral("/srv/videos");
    // An invalid QVariant tells the test to remove the key instead of setting it.
    QTest::newRow("removed") << QVariant() << fallback;
}

void TestApplication::recordingsPathSetting()
{
    QFETCH(QVariant, setting);
    QFETCH(QString, expected);
    ConfigManager& config = Singleton<ConfigManager>::instance();
    // Every row sets or removes the key, so neither the folder written to config.ini earlier nor
    // the previous row's value carries over.
    if (setting.isValid())
        config.setValue(QStringLiteral("storage/outputDir"), setting);
    else
        config.remove(QStringLiteral("storage/outputDir"));
    QCOMPARE(Application::recordingsPath(), expected);
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    // Declared first and so destroyed last, after the application and the test that use its
    // folders.
    test::TestEnv env;
    // No session bus: the credential check answers at once.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + env.root().toUtf8() + "/no-bus");
    // Must come before the Application is built; the names and paths expected above are those of
    // development mode.
    qputenv("ORVANTA_DEV", "0");
    Application app(argc, argv);
    TestApplication test(env);
    return ::orvanta::test::runTests(&test, argc, argv);
}

#include "tst_app_application.moc"
