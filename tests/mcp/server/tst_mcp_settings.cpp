/*
 * Checks how the switches that allow AI clients to do things are read from and written to the
 * configuration file, and what their keys and display names are. The configuration is a
 * process-wide singleton, so init() points it at an emptied file named after the running test
 * before each one. Changes go through the store and are then checked from three sides: the signal,
 * a fresh load, and the file itself through a separate QSettings.
 */
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "mcp/server/McpSettingsStore.h"
#include "support/TestEnv.h"

#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace orvanta;
using namespace orvanta::mcp;

// Lets a Capability travel in a QVariant, which is how the spies below hand back the signal's
// first argument.
Q_DECLARE_METATYPE(orvanta::mcp::Capability)

class TestMcpSettings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void defaultsWithoutMcpKeys();
    void handWrittenOffValuesReadAsOff();
    void writesOnlyOnChangeAndSignalsOnce();
    void capabilityNoneIsTheMasterSwitch();
    void namesAndKeys();

private:
    std::unique_ptr<test::TestEnv> m_env;
    QString m_iniPath;
};

void TestMcpSettings::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
    // Done before the first spy is made, so that the spies can record arguments of this type.
    qRegisterMetaType<Capability>();
}

void TestMcpSettings::init()
{
    // A fresh config.ini per test.
    m_iniPath = m_env->root() + QStringLiteral("/config-%1.ini").arg(QTest::currentTestFunction());
    // Has to come before the load, or values left by an earlier run would be read in.
    QFile::remove(m_iniPath);
    Singleton<ConfigManager>::instance().load(m_iniPath);
}

void TestMcpSettings::defaultsWithoutMcpKeys()
{
    // An unrelated key makes sure the defaults come from the absence of the mcp keys, not of all
    // settings.
    Singleton<ConfigManager>::instance().setValue("ui/themeMode", "dark");
    const McpCapabilities caps = McpSettingsStore().load();
    QVERIFY(caps.mcpEnabled);
    QVERIFY(caps.allowRecord);
    // Deleting is the one capability that is off unless the user turns it on.
    QVERIFY(!caps.allowDelete);
    QVERIFY(caps.allowCompose && caps.allowTts && caps.allowStyle && caps.allowClientConfig);
    QVERIFY(caps.allows(Capability::None));
    QVERIFY(!caps.allows(Capability::Delete));
    // A value outside the enum is refused.
    QVERIFY(!caps.allows(Capability(42)));

    McpCapabilities off;
    off.mcpEnabled = false;
    QVERIFY(off.allows(Capability::None)); // allows() leaves the master switch to the caller
}

void TestMcpSettings::handWrittenOffValuesReadAsOff()
{
    {
        // The inner block matters: QSettings writes its file at the latest when it is destroyed,
        // and load() must find the values there.
        QSettings ini(m_iniPath, QSettings::IniFormat);
        // Off may be written as text or as a number, and both have to read as off.
        ini.setValue("mcp/allowRecord", "false");
        ini.setValue("mcp/allowStyle", 0);
        ini.setValue("mcp/allowDelete", "true");
    }
    Singleton<ConfigManager>::instance().load(m_iniPath);
    const McpCapabilities caps = McpSettingsStore().load();
    QVERIFY(!caps.allowRecord);
    QVERIFY(!caps.allowStyle);
    QVERIFY(caps.allowDelete);
    // No key was written for the master switch, so it keeps its default.
    QVERIFY(caps.mcpEnabled);
}

void TestMcpSettings::writesOnlyOnChangeAndSignalsOnce()
{
    McpSettingsStore store;
    QSignalSpy spy(&store, &McpSettingsStore::changed);

    store.setCapability(Capability::Record, true); // already on by default
    store.setMasterEnabled(true);
    QCOMPARE(spy.count(), 0);
    // Setting a value that equals the default does not even create the key.
    QVERIFY(!QSettings(m_iniPath, QSettings::IniFormat).contains("mcp/allowRecord"));

    store.setCapability(Capability::Record, false);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<Capability>(), Capability::Record);
    QCOMPARE(spy.at(0).at(1).toBool(), false);
    // A new QSettings object reads what was stored, independent of the store and the singleton.
    QCOMPARE(QSettings(m_iniPath, QSettings::IniFormat).value("mcp/allowRecord").toBool(), false);
    QVERIFY(!store.load().allowRecord);

    store.setCapability(Capability::Record, false);
    QCOMPARE(spy.count(), 1);

    // The comparison is against the file, not a cached copy.
    Singleton<ConfigManager>::instance().setValue("mcp/allowDelete", true);
    // The value was changed behind the store's back, so it already matches and no signal follows.
    // Setting it to false is then a real change.
    store.setCapability(Capability::Delete, true);
    QCOMPARE(spy.count(), 1);
    store.setCapability(Capability::Delete, false);
    QCOMPARE(spy.count(), 2);
}

void TestMcpSettings::capabilityNoneIsTheMasterSwitch()
{
    McpSettingsStore store;
    QSignalSpy spy(&store, &McpSettingsStore::changed);
    store.setCapability(Capability::None, false);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<Capability>(), Capability::None);
    QCOMPARE(QSettings(m_iniPath, QSettings::IniFormat).value("mcp/enabled").toBool(), false);
    // Capability::None and the master switch are two ways to one key: it is already off, so
    // nothing is announced.
    store.setMasterEnabled(false);
    QCOMPARE(spy.count(), 1);
    store.setMasterEnabled(true);
    QCOMPARE(spy.count(), 2);
    QVERIFY(store.load().mcpEnabled);
}

void TestMcpSettings::namesAndKeys()
{
    QCOMPARE(masterSwitchKey(), QStringLiteral("mcp/enabled"));
    QCOMPARE(capabilityConfigKey(Capability::ClientConfig), QStringLiteral("mcp/allowClientConfig"));
    QCOMPARE(capabilityConfigKey(Capability::None), QStringLiteral("mcp/enabled"));
    // Values outside the enum fall back to the master switch, for the key here and for the name at
    // the end.
    QCOMPARE(capabilityConfigKey(Capability(-3)), QStringLiteral("mcp/enabled"));
    QCOMPARE(masterSwitchName(), QStringLiteral("设置 → MCP 接入 → 允许 AI 客户端连接"));
    QCOMPARE(capabilitySwitchName(Capability::Style), QStringLiteral("设置 → 课程风格 → 允许管理课程风格"));
    QCOMPARE(capabilitySwitchName(Capability::Compose), QStringLiteral("设置 → MCP 接入 → 允许合成导出"));
    QCOMPARE(capabilitySwitchName(Capability(9)), masterSwitchName());
}

QTEST_GUILESS_MAIN(TestMcpSettings)
#include "tst_mcp_settings.moc"
