// The real program's update settings file ("Orvanta-Dev.conf") is read as config.ini is: a FIFO
// there holds nothing, and a damaged one is named in config.ini's notice in the window (read as a
// screen reader does). Under a private X server and home, with the real orvanta-mcp as a client.

#include "support/DesktopProgram.h"
#include "support/McpSidecarClient.h"
#include "support/ProgramWorld.h"
#include "support/TimeBound.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

using namespace orvanta::test;

namespace
{

QByteArray settingsBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString logText(const QString& path)
{
    return QString::fromUtf8(settingsBytes(path));
}

// A row's update settings file that is a folder instead of a file.
const char kSettingsFolderRow[] = "<a folder>";

} // namespace

class TestAppSettingsFiles : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void updateSettingsFifoHoldsNothing();
    void damagedSettingsAreToldInOneNotice_data();
    void damagedSettingsAreToldInOneNotice();
    void dataFolderFilesHoldNothing_data();
    void dataFolderFilesHoldNothing();

private:
    QString dataFolder() const { return m_world.dataFolder(); }
    QString logPath() const { return dataFolder() + QStringLiteral("/logs/app.log"); }
    QString updateSettings() const { return m_world.updateSettings(); }
    void start();

    ProgramWorld m_world;
    std::unique_ptr<DesktopProgram> m_program;
};

void TestAppSettingsFiles::init()
{
    QString why;
    QVERIFY2(m_world.begin(&why), qPrintable(why));
    QVERIFY(QDir().mkpath(QFileInfo(updateSettings()).absolutePath()));
}

void TestAppSettingsFiles::cleanup()
{
    if (m_program)
        m_program->stop();
    m_program.reset();
    m_world.end();
}

void TestAppSettingsFiles::start()
{
    m_program = std::make_unique<DesktopProgram>(logPath());
    QString why;
    QVERIFY2(m_program->start(m_world.environment, &why), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(logText(logPath()).contains(QStringLiteral("主窗口已绘制")), 30000);
}

// A FIFO at the update's settings file: the window paints and another client's get_status is
// answered at once; the FIFO is left as it is and named once in the log.
void TestAppSettingsFiles::updateSettingsFifoHoldsNothing()
{
    QCOMPARE(::mkfifo(QFile::encodeName(updateSettings()).constData(), 0600), 0);
    start();
    // The pages hidden at the first paint are built in the turns after it, the About page's update
    // card among them, which asks for the last check's time: give them that long. (A wait that
    // can only make a held window show; it cannot fail a sound one.)
    QTest::qWait(3000);
    McpSidecarClient client;
    QVERIFY(client.start(m_world.environment));
    QElapsedTimer clock;
    clock.start();
    const QJsonObject status = client.call(QStringLiteral("get_status"), {}, 20000);
    const qint64 answeredMs = clock.elapsed();
    QVERIFY2(resultError(status).isEmpty() && !resultData(status).isEmpty(), qPrintable(resultText(status)));
    client.stop();
    QVERIFY(!QFileInfo(updateSettings()).isFile() && QFileInfo::exists(updateSettings()));
    QCOMPARE(logText(logPath()).count(QStringLiteral("ConfigManager · %1 不是普通文件").arg(updateSettings())), 1);
    ORVANTA_TIME_BOUND(answeredMs < 1000, QString::number(answeredMs));
}

void TestAppSettingsFiles::damagedSettingsAreToldInOneNotice_data()
{
    QTest::addColumn<QByteArray>("updateBytes");
    QTest::addColumn<QByteArray>("configBytes"); // empty: no config.ini
    QTest::addColumn<QString>("notice");
    const QString told = QStringLiteral("设置文件 %1 已损坏，原文件保持不动；本次使用默认设置，改动不会保存");
    QTest::newRow("the update's, a NUL byte") << QByteArray("[update]\nskippedVersion=1.\0\n", 28) << QByteArray()
                                              << told.arg(QStringLiteral("Orvanta-Dev.conf"));
    // Two notices would show only the last one: both files are named in one.
    QTest::newRow("both, a NUL byte and a line the parser refuses")
        << QByteArray("[update\nlastCheck=1\n") << QByteArray("[ui]\ntheme=da\0rk\n", 17)
        << told.arg(QStringLiteral("config.ini、Orvanta-Dev.conf"));
    // A folder is no damaged file: each is told with what is wrong with it.
    QTest::newRow("the update's a folder, config.ini damaged")
        << QByteArray(kSettingsFolderRow) << QByteArray("[ui]\ntheme=da\0rk\n", 17)
        << QStringLiteral("设置文件 config.ini 已损坏，Orvanta-Dev.conf 是文件夹，不是文件，原文件保持不动；本次使用默认设置，改动不会保存");
}

// Damaged settings files are told in the window in one notice that names each, and are kept
// byte for byte.
void TestAppSettingsFiles::damagedSettingsAreToldInOneNotice()
{
    QFETCH(QByteArray, updateBytes);
    QFETCH(QByteArray, configBytes);
    QFETCH(QString, notice);
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly)
            && file.write(bytes) == bytes.size();
    };
    const QString config = dataFolder() + QStringLiteral("/config.ini");
    if (updateBytes == kSettingsFolderRow)
        QVERIFY(QDir().mkpath(updateSettings()));
    else
        QVERIFY(write(updateSettings(), updateBytes));
    if (!configBytes.isEmpty())
        QVERIFY(write(config, configBytes));
    QString why;
    QVERIFY2(m_world.startAccessibility(&why), qPrintable(why));
    start();

    // The notice's label stays in the accessible tree after the notice has gone. One notice
    // names every file: a notice of its own for each would leave only the last one to read.
    AtSpiClient reader(m_world.accessibilityAddress());
    QVERIFY(reader.isConnected());
    const auto told = [&reader, &notice] {
        for (const AtSpiNode& application : reader.applications()) {
            if (!reader.find(application, QStringLiteral("label"), notice).isNull())
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(told(), 30000);
    if (updateBytes == kSettingsFolderRow)
        QVERIFY(QFileInfo(updateSettings()).isDir());
    else
        QCOMPARE(settingsBytes(updateSettings()), updateBytes);
    if (!configBytes.isEmpty())
        QCOMPARE(settingsBytes(config), configBytes);
}

void TestAppSettingsFiles::dataFolderFilesHoldNothing_data()
{
    QTest::addColumn<QString>("name"); // in the data folder
    QTest::addColumn<QString>("kind");
    // Read with a plain read on the GUI thread, these held the start for ever (a FIFO) or read a
    // 2 GB file whole; a log opened for writing waits for a reader of its FIFO.
    QTest::newRow("window memory as a FIFO") << "window-memory.json" << "fifo";
    QTest::newRow("window memory as a link to 2 GB") << "window-memory.json" << "sparse";
    QTest::newRow("the log as a FIFO") << "logs/app.log" << "fifo";
    // Written at every start: a writer that follows the link rewrites the test's own file.
    QTest::newRow("the tool catalog as a link") << "mcp-tools.json" << "link";
    QTest::newRow("the bridge token as a link") << "mcp-bridge.token" << "link";
}

// Files of the data folder that are not what the program wrote: the window paints, another client
// is answered within a second, and nothing outside the folder is read in full or written.
void TestAppSettingsFiles::dataFolderFilesHoldNothing()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    const QString path = dataFolder() + QLatin1Char('/') + name;
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QVERIFY(QFile::setPermissions(dataFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QString outside = m_world.env().home() + QStringLiteral("/outside");
    const QByteArray outsideBytes = "the test's own file\n";
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        QFile file(outside);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(outsideBytes), outsideBytes.size());
        if (kind == "sparse")
            QVERIFY(file.resize(qint64(2) << 30));
        file.close();
        QVERIFY(QFile::link(outside, path));
    }
    const qint64 outsideSize = QFileInfo(outside).size();

    // Its standard output carries every log line, also when the log file cannot be opened.
    QProcess program;
    program.setProcessEnvironment(m_world.environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    connect(&program, &QProcess::readyRead, this, [&] { output += program.readAll(); });
    program.start(qEnvironmentVariable("ORVANTA_BINARY"));
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
    auto stop = qScopeGuard([&] {
        program.terminate();
        if (!program.waitForFinished(10000))
            program.kill();
        program.waitForFinished(5000);
    });
    QTRY_VERIFY2_WITH_TIMEOUT(QString::fromUtf8(output).contains(QStringLiteral("主窗口已绘制")), output.right(2000).constData(), 30000);
    McpSidecarClient client;
    QVERIFY(client.start(m_world.environment));
    QElapsedTimer clock;
    clock.start();
    const QJsonObject status = client.call(QStringLiteral("get_status"), {}, 20000);
    const qint64 answeredMs = clock.elapsed();
    QVERIFY2(resultError(status).isEmpty() && !resultData(status).isEmpty(), qPrintable(resultText(status)));
    client.stop();
    stop.dismiss();
    program.terminate();
    QVERIFY(program.waitForFinished(10000));

    if (name == QLatin1String("logs/app.log")) {
        // Never opened, so left as it is (the window memory's is replaced by the file written at quit).
        struct stat info {
        };
        QVERIFY(::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode));
    }
    if (kind != "fifo") {
        QCOMPARE(QFileInfo(outside).size(), outsideSize);
        QFile file(outside);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.read(outsideBytes.size()), outsideBytes);
    }
    if (kind == "link") {
        QVERIFY2(!QFileInfo(path).isSymLink() && QFileInfo(path).isFile(), qPrintable(path));
        QVERIFY(QFileInfo(path).size() > 0);
    }
    ORVANTA_TIME_BOUND(answeredMs < 1000, QString::number(answeredMs));
}

QTEST_MAIN(TestAppSettingsFiles)
#include "tst_app_settings_files.moc"
