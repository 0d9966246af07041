#include "core/ConfigManager.h"

#include <QtTest>

#include <unistd.h>

using orvanta::ConfigManager;

namespace {

// The file's bytes as they are on disk: a second QSettings in this process would answer from
// the cache it shares with the first and never show whether anything was written.
QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes stdout into a file while alive.
class StdoutCapture {
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        QVERIFY(m_file.open());
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(m_file.handle(), STDOUT_FILENO);
    }
    QString take()
    {
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        m_file.seek(0);
        return QString::fromUtf8(m_file.readAll());
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

} // namespace

class TestConfigManager : public QObject {
    Q_OBJECT
private slots:
    void beforeLoadUsesDefaultsAndDropsWrites();
    void writesReachDiskAtOnce();
    void removeAndReload();
    void damagedFileIsLeftAsItIs();
    void damagedShapesAreNeverWritten_data();
    void damagedShapesAreNeverWritten();
};

void TestConfigManager::beforeLoadUsesDefaultsAndDropsWrites()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
    {
        QSettings s(path, QSettings::IniFormat);
        s.setValue("storage/outputDir", "/from/file");
    }
    ConfigManager cfg;
    QCOMPARE(cfg.value("storage/outputDir", "dflt").toString(), QStringLiteral("dflt"));
    cfg.setValue("storage/outputDir", "/lost");
    cfg.load(path);
    QCOMPARE(cfg.value("storage/outputDir").toString(), QStringLiteral("/from/file"));
}

void TestConfigManager::writesReachDiskAtOnce()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
    ConfigManager cfg;
    cfg.load(path);
    QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    cfg.setValue("recording/ai/autoSummary", true);
    QVERIFY2(bytesOf(path).contains("[recording]\nai\\autoSummary=true\n"), bytesOf(path).constData());
    cfg.setValue("mcp/enabled", false);
    QVERIFY2(bytesOf(path).contains("[mcp]\nenabled=false\n"), bytesOf(path).constData());
    QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    // A batch reaches the disk whole when the call returns.
    cfg.setValues({ { QStringLiteral("privacy/localOnlyMode"), true }, { QStringLiteral("ui/closeToTray"), false } });
    QVERIFY2(bytesOf(path).contains("[privacy]\nlocalOnlyMode=true\n"), bytesOf(path).constData());
    QVERIFY2(bytesOf(path).contains("[ui]\ncloseToTray=false\n"), bytesOf(path).constData());
}

void TestConfigManager::removeAndReload()
{
    QTemporaryDir dir;
    ConfigManager cfg;
    cfg.load(dir.filePath("a.ini"));
    cfg.setValue("ui/themeMode", "dark");
    cfg.setValue("ui/scale", 2);
    cfg.remove("ui/doesNotExist");
    cfg.remove("ui/themeMode");
    QVERIFY(!cfg.value("ui/themeMode").isValid());
    QCOMPARE(bytesOf(dir.filePath("a.ini")), QByteArray("[ui]\nscale=2\n"));
    cfg.load(dir.filePath("b.ini"));
    cfg.setValue("ui/themeMode", "light");
    QCOMPARE(bytesOf(dir.filePath("b.ini")), QByteArray("[ui]\nthemeMode=light\n"));
    QCOMPARE(bytesOf(dir.filePath("a.ini")), QByteArray("[ui]\nscale=2\n"));
}

void TestConfigManager::damagedFileIsLeftAsItIs()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
    const QByteArray damaged("[storage\noutputDir=/from/file\nno equals sign here\n");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(damaged);
    }
    StdoutCapture out;
    {
        ConfigManager cfg;
        cfg.load(path);
        QCOMPARE(cfg.value("storage/outputDir", "dflt").toString(), QStringLiteral("dflt"));
        cfg.setValue("ui/themeMode", "dark"); // kept for this run only
        QCOMPARE(cfg.value("ui/themeMode").toString(), QStringLiteral("dark"));
        cfg.setValue("ui/a/b", 1);
        cfg.setValues({ { QStringLiteral("ui/c"), 2 } });
        QCOMPARE(cfg.value("ui/c").toInt(), 2);
        cfg.remove("ui/a");
        QVERIFY(!cfg.value("ui/a/b").isValid());
    }
    const QString log = out.take();
    QCOMPARE(bytesOf(path), damaged);
    QCOMPARE(
        log.count(QStringLiteral("[WRN] ConfigManager · %1 无法解析，本次使用默认设置，文件保持原样").arg(path)), 1);
}

void TestConfigManager::damagedShapesAreNeverWritten_data()
{
    QTest::addColumn<QByteArray>("damaged");
    QByteArray noise(8192, Qt::Uninitialized);
    quint32 state = 0x2545F491u; // fixed bytes: the same file every run
    for (char& c : noise) {
        state = state * 1664525u + 1013904223u;
        c = char(state >> 24);
    }
    QTest::newRow("8 KiB of noise") << noise;
    QTest::newRow("noise, [[[broken and a 1 MiB line")
        << noise + "\n[[[broken\nkey=value\n" + QByteArray(1 << 20, 'x') + "\n";
    QTest::newRow("header without ]") << QByteArray("[library\naiTagBackfillV1=false\n");
    QTest::newRow("NUL in a key") << QByteArray("[ui]\nthe\0meMode=dark\n", 22);
}

// Whatever ran first, a file QSettings cannot parse is never rewritten from the little it made of
// it, and the warning is logged once.
void TestConfigManager::damagedShapesAreNeverWritten()
{
    QFETCH(QByteArray, damaged);
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(damaged), damaged.size());
    }
    StdoutCapture out;
    {
        ConfigManager cfg;
        cfg.load(path);
        cfg.setValue("library/aiTagBackfillV1", true);
        QVERIFY(cfg.value("library/aiTagBackfillV1").toBool());
    }
    const QString log = out.take();
    QVERIFY(bytesOf(path) == damaged);
    QCOMPARE(log.count(QStringLiteral("[WRN] ConfigManager · %1 无法解析，本次使用默认设置，文件保持原样").arg(path)), 1);
}

QTEST_GUILESS_MAIN(TestConfigManager)
#include "tst_configmanager.moc"
