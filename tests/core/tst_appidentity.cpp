/*
 * Checks how a program's path and ORVANTA_DEV decide development mode, which data folder each mode
 * gets, and that private folders end up with owner-only rights. One TestEnv, built before the
 * other slots run, supplies the data home and the scratch root they share. The path table is fed
 * to its test one row at a time. The environment variable and the application identity belong to
 * the whole process, so each slot that depends on them sets them first.
 */
#include "core/AppIdentity.h"
#include "support/TestEnv.h"

#include <QtTest>

#include <sys/stat.h>

using namespace orvanta;

// Keeps setuid, setgid and sticky along with the rwx bits, so 0100644 gives 0644 and a stray
// sticky bit would not pass for 0700. A failed stat gives -1, which equals no mode.
static int modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

class TestAppIdentity : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void devBuildPath_data();
    void devBuildPath();
    void developmentModeRule();
    void dataPathFollowsMode();
    void privateDirIsOwnerOnly();

private:
    std::unique_ptr<test::TestEnv> m_env;
};

void TestAppIdentity::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
}

void TestAppIdentity::devBuildPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("dev");
    QTest::newRow("windows BUILD folder") << "C:\\Users\\me\\src\\orvanta\\BUILD\\Orvanta.exe" << true;
    QTest::newRow("program files") << "C:\\Program Files\\Orvanta\\Orvanta.exe" << false;
    QTest::newRow("build tree") << "/home/me/orvanta/build/src/app/Orvanta" << true;
    QTest::newRow("build-release") << "/home/me/orvanta/Build-Release/Orvanta" << true;
    QTest::newRow("cmake-build-") << "/home/me/orvanta/cmake-build-debug/Orvanta" << true;
    QTest::newRow("out") << "/home/me/orvanta/out/Orvanta" << true;
    // Folder names are matched whole: "output" starts with "out" and still does not count.
    QTest::newRow("output is not out") << "/home/me/orvanta/output/Orvanta" << false;
    QTest::newRow("build- other suffix") << "/home/me/orvanta/build-app/src/app/Orvanta" << false;
    QTest::newRow("name ending in build") << "/home/me/mybuild/Orvanta" << false;
    // Only folders count; the last part is the program's own name.
    QTest::newRow("build as the file name") << "/usr/local/bin/build" << false;
    QTest::newRow("installed") << "/opt/orvanta/bin/Orvanta" << false;
}

void TestAppIdentity::devBuildPath()
{
    QFETCH(QString, path);
    QFETCH(bool, dev);
    QCOMPARE(looksLikeDevBuildPath(path), dev);
}

void TestAppIdentity::developmentModeRule()
{
    // A value inherited from the shell would decide the result before the path is looked at.
    qunsetenv("ORVANTA_DEV");
    QVERIFY(!applyDevelopmentModeRule(QStringLiteral("/opt/orvanta/bin/Orvanta")));
    QVERIFY(qEnvironmentVariableIsEmpty("ORVANTA_DEV"));

    QVERIFY(applyDevelopmentModeRule(QStringLiteral("/src/orvanta/build/src/app/Orvanta")));
    // A match on the path also sets the variable, so later readers in this process see the same
    // mode.
    QCOMPARE(qgetenv("ORVANTA_DEV"), QByteArray("1"));

    // Any non-empty value, the digit zero included, means development mode; the path is not read.
    qputenv("ORVANTA_DEV", "0");
    QVERIFY(applyDevelopmentModeRule(QStringLiteral("/opt/orvanta/bin/Orvanta")));
    QCOMPARE(qgetenv("ORVANTA_DEV"), QByteArray("0"));
    qunsetenv("ORVANTA_DEV");
}

void TestAppIdentity::dataPathFollowsMode()
{
    applyApplicationIdentity(false);
    QCOMPARE(sharedDataPath(), m_env->dataHome() + QStringLiteral("/NorvQt/Orvanta"));
    // Switching within one process shows that the path is worked out from the current identity,
    // not kept from the first call.
    applyApplicationIdentity(true);
    QCOMPARE(sharedDataPath(), m_env->dataHome() + QStringLiteral("/NorvQt/Orvanta-Dev"));
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("NorvQt"));
}

void TestAppIdentity::privateDirIsOwnerOnly()
{
    const QString fresh = m_env->root() + QStringLiteral("/a/b/data");
    QVERIFY(ensurePrivateDir(fresh));
    QCOMPARE(modeOf(fresh), 0700);

    // A folder that already exists with loose rights is tightened.
    const QString loose = m_env->root() + QStringLiteral("/loose");
    QVERIFY(QDir().mkpath(loose));
    // Set explicitly because mkpath's result depends on the umask: under 077 the folder would
    // already be 0700 and the check would prove nothing.
    QVERIFY(::chmod(QFile::encodeName(loose).constData(), 0755) == 0);
    QVERIFY(ensurePrivateDir(loose));
    QCOMPARE(modeOf(loose), 0700);

    // A file in the way is an error with a reason.
    const QString blocked = m_env->root() + QStringLiteral("/file");
    QFile file(blocked);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QString error;
    // The parent is a regular file, so creating the folder fails even for root, which a read-only
    // parent would not ensure.
    QVERIFY(!ensurePrivateDir(blocked + QStringLiteral("/sub"), &error));
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(TestAppIdentity)
#include "tst_appidentity.moc"
