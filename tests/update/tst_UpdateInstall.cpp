// Installation of a release through a child program (UpdateInstallChild) that holds an instance
// guard, runs the update service with the real archive check and launcher against the mock
// server, and ends in the program's teardown order.
#include "support/MinisignFixture.h"
#include "support/MockUpdateServer.h"
#include "support/ReleaseFixture.h"
#include "support/TestEnv.h"
#include "update/ReleaseApplier.h"

#include <QProcess>
#include <QtTest>

using orvanta::ReleaseApplier;
using orvanta::test::MinisignKey;
using orvanta::test::MockUpdateServer;
using orvanta::test::treeListing;

namespace
{

const QString kInstanceKey = QStringLiteral("Orvanta.SingleInstance.test");
const QString kPackageName = QStringLiteral("Orvanta-v9.9.9-linux-x86_64.tar.gz");

void writeInstallFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray readInstalled(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestUpdateInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void installs_data();
    void installs();

private:
    orvanta::test::TestEnv* m_env = nullptr;
    QTemporaryDir m_dir;
    MinisignKey m_key;
};

void TestUpdateInstall::initTestCase()
{
    qputenv("ORVANTA_DEV", "1"); // plain http to 127.0.0.1 is allowed only in development mode
    m_env = new orvanta::test::TestEnv;
    QVERIFY(m_env->isValid() && m_dir.isValid());
    m_key = MinisignKey::generate(m_dir.path(), QStringLiteral("key"));
    QVERIFY(m_key.isValid());
}

void TestUpdateInstall::installs_data()
{
    QTest::addColumn<QString>("shape"); // of the release archive
    QTest::addColumn<QString>("mode"); // of the child
    // "restart", "ready" (the unpacking failed), or the refusal: of the download for an archive of
    // the wrong content (it is never called ready), of the installation for a package altered
    // after it was called ready.
    QTest::addColumn<QString>("outcome");
    QTest::newRow("applied and restarted") << "good" << "install" << "restart";
    QTest::newRow("package altered after Ready") << "good" << "alter" << "install-failed 安装包签名校验失败，已拒绝安装";
    QTest::newRow(".. member") << "dotdot" << "install" << "failed 安装包内容不对（../outside：名称含有“..”），已拒绝安装";
    QTest::newRow("absolute member") << "absolute" << "install" << QStringLiteral("failed 安装包内容不对（%1/absolute：是绝对路径），已拒绝安装").arg(m_dir.path());
    QTest::newRow("symbolic link") << "symlink" << "install" << "failed 安装包内容不对（./lib/link：是符号链接），已拒绝安装";
    QTest::newRow("FIFO") << "fifo" << "install" << "failed 安装包内容不对（./lib/pipe：不是普通文件或文件夹），已拒绝安装";
    QTest::newRow("no orvanta-mcp") << "noSidecar" << "install" << "failed 安装包内容不对（缺少 orvanta-mcp），已拒绝安装";
    QTest::newRow("another VERSION") << "otherVersion" << "install" << "failed 安装包内容不对（VERSION 为 9.9.8，更新清单为 v9.9.9），已拒绝安装";
    QTest::newRow("staging folder cannot be made") << "good" << "blockStaging" << "ready";
}

void TestUpdateInstall::installs()
{
    QFETCH(QString, shape);
    QFETCH(QString, mode);
    QFETCH(QString, outcome);

    const QString row = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    const QString parent = m_env->home() + QStringLiteral("/.local/opt/") + row;
    const QString program = parent + QStringLiteral("/Orvanta");
    writeInstallFile(program + QStringLiteral("/Orvanta"), "old program");
    writeInstallFile(program + QStringLiteral("/orvanta-mcp"), "old sidecar");
    writeInstallFile(program + QStringLiteral("/licenses/THIRD-PARTY-NOTICES.txt"), "old notices");
    writeInstallFile(program + QStringLiteral("/VERSION"), "1.0.0\n");
    const QStringList before = treeListing(program);
    const ReleaseApplier applier(program);
    if (mode == QLatin1String("blockStaging"))
        writeInstallFile(applier.stagingDir(), "a file where the staging folder goes");

    // The new program records its arguments and whether the old instance still listened.
    const QString socket = m_env->runtimeDir() + QLatin1Char('/') + kInstanceKey;
    const QString marker = m_dir.filePath(row + QStringLiteral(".marker"));
    const QByteArray fakeProgram = QStringLiteral("#!/bin/sh\n"
                                                  "if [ -S '%1' ]; then socket=present; else socket=gone; fi\n"
                                                  "printf 'args=[%s] socket=%s\\n' \"$*\" \"$socket\" > '%2.tmp'\n"
                                                  "mv '%2.tmp' '%2'\n")
                                       .arg(socket, marker)
                                       .toUtf8();
    const orvanta::test::ReleaseArchive release = orvanta::test::makeReleaseArchive(m_dir.path(), shape, QStringLiteral("9.9.9"), fakeProgram);
    QVERIFY(!release.path.isEmpty());
    const QByteArray package = readInstalled(release.path);

    MockUpdateServer server;
    QVERIFY(server.listen());
    server.setFile("/pkg", package);
    server.setFile("/update.json",
        orvanta::test::updateManifest(QStringLiteral("v9.9.9"), package, server.url(QStringLiteral("/pkg")), MinisignKey::base64(m_key.sign(release.path))));
    const QString cache = m_dir.filePath(row + QStringLiteral("-cache"));
    const QString data = m_dir.filePath(row + QStringLiteral("-data"));
    QVERIFY(QDir().mkpath(data));
    QVERIFY(QFile::setPermissions(data, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(UPDATE_INSTALL_CHILD),
        {server.url(QStringLiteral("/update.json")), m_key.publicKeyBase64(), cache, program, data, kInstanceKey, marker,
            mode == QLatin1String("alter") ? mode : QStringLiteral("install")});
    // The mock server answers from this event loop, so wait for the child without blocking it.
    QTRY_VERIFY_WITH_TIMEOUT(child.state() == QProcess::NotRunning, 120000);
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    // The child's own lines; the log's lines go to the same output.
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                  .filter(QRegularExpression(QStringLiteral("^(socket|phase|check|prepare|launcher|install|again|failed|quit)\\b")));
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
    QCOMPARE(lines.first(), QStringLiteral("socket ") + socket);
    const QString quit = lines.last();
    QVERIFY2(quit.startsWith(QStringLiteral("quit ")), qPrintable(output));
    const QString packagePath = cache + QLatin1Char('/') + kPackageName;
    const int launcherCalls = int(lines.count(QStringLiteral("launcher")));
    const int prepareCalls = int(lines.count(QStringLiteral("prepare")));

    if (outcome == QLatin1String("restart")) {
        // The re-check runs with the phase still Ready; the second call changes nothing.
        QVERIFY2(lines.contains(QStringLiteral("install 5 1")) && lines.contains(QStringLiteral("again 5 1")), qPrintable(output));
        QCOMPARE(lines.count(QStringLiteral("phase 6 0")), 1);
        QCOMPARE(lines.count(QStringLiteral("check")), 2); // before Ready, and again before installing
        QCOMPARE(prepareCalls, 1);
        QCOMPARE(launcherCalls, 1);
        QVERIFY(lines.indexOf(QStringLiteral("prepare")) < lines.indexOf(QStringLiteral("phase 6 0")));
        QCOMPARE(treeListing(program), treeListing(release.tree));
        QCOMPARE(treeListing(applier.previousDir()), before);
        QVERIFY(!QFileInfo::exists(applier.stagingDir()));
        // The quit comes 1600 ms after the installation began, before the new program starts.
        QVERIFY2(quit.section(QLatin1Char(' '), 1, 1).toLongLong() >= 1600, qPrintable(quit));
        QCOMPARE(quit.section(QLatin1Char(' '), 2, 2), QStringLiteral("absent"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 30000);
        QCOMPARE(readInstalled(marker), QByteArray("args=[] socket=gone\n"));
        return;
    }

    // Whatever went wrong, the program's folder is as it was and nothing was extracted.
    QCOMPARE(treeListing(program), before);
    QVERIFY(!QFileInfo::exists(applier.previousDir()));
    QVERIFY(!QFileInfo::exists(parent + QStringLiteral("/outside")));
    if (outcome == QLatin1String("ready")) {
        // The unpacking failed: back to Ready without Installing, the package kept for another try.
        QCOMPARE(prepareCalls, 1);
        QCOMPARE(launcherCalls, 0);
        QCOMPARE(lines.count(QStringLiteral("phase 6 0")), 0);
        QVERIFY2(lines.at(lines.size() - 3) == QStringLiteral("phase 5 0"), qPrintable(output));
        QCOMPARE(lines.at(lines.size() - 2), QStringLiteral("install-failed 无法解开新版本，已下载的安装包仍保留，可以再试一次（详情见日志）"));
        QVERIFY(QFileInfo(applier.stagingDir()).isFile());
        QCOMPARE(readInstalled(packagePath), package);
        QVERIFY(QFile::exists(cache + QStringLiteral("/meta.json")));
        return;
    }
    QCOMPARE(prepareCalls, 0);
    QCOMPARE(launcherCalls, 0);
    QVERIFY(!QFileInfo::exists(applier.stagingDir()));
    const QStringList failures = lines.filter(QRegularExpression(QStringLiteral("^(install-)?failed ")));
    QCOMPARE(failures, QStringList {outcome});
    // A package of the wrong content never got as far as Ready.
    if (outcome.startsWith(QLatin1String("failed ")))
        QVERIFY2(!lines.contains(QStringLiteral("phase 5 0")), qPrintable(output));
    QVERIFY2(lines.at(lines.size() - 3) == QStringLiteral("phase 2 0"), qPrintable(output));
    QVERIFY(!QFile::exists(packagePath));
    QVERIFY(!QFile::exists(cache + QStringLiteral("/meta.json")));
}

QTEST_GUILESS_MAIN(TestUpdateInstall)
#include "tst_UpdateInstall.moc"
