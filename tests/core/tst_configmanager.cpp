#include "core/ConfigManager.h"

#include <QtTest>

using orvanta::ConfigManager;

class TestConfigManager : public QObject {
    Q_OBJECT
private slots:
    void beforeLoadUsesDefaultsAndDropsWrites();
    void writesReachDiskAtOnce();
    void removeAndReload();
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
    cfg.setValue("mcp/enabled", false);
    QSettings other(path, QSettings::IniFormat);
    QCOMPARE(other.value("recording/ai/autoSummary").toBool(), true);
    QCOMPARE(other.value("mcp/enabled").toBool(), false);
    QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
}

void TestConfigManager::removeAndReload()
{
    QTemporaryDir dir;
    ConfigManager cfg;
    cfg.load(dir.filePath("a.ini"));
    cfg.setValue("ui/themeMode", "dark");
    cfg.remove("ui/doesNotExist");
    cfg.remove("ui/themeMode");
    QVERIFY(!cfg.value("ui/themeMode").isValid());
    cfg.load(dir.filePath("b.ini"));
    cfg.setValue("ui/themeMode", "light");
    QSettings b(dir.filePath("b.ini"), QSettings::IniFormat);
    QCOMPARE(b.value("ui/themeMode").toString(), QStringLiteral("light"));
    QSettings a(dir.filePath("a.ini"), QSettings::IniFormat);
    QVERIFY(!a.contains("ui/themeMode"));
}

QTEST_GUILESS_MAIN(TestConfigManager)
#include "tst_configmanager.moc"
