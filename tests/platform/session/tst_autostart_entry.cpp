// The autostart entry as something else than a file: read off the GUI thread, each gives its
// reason at once, and the window's thread goes on meanwhile.

#include "platform/session/Autostart.h"
#include "support/GuiHeartbeat.h"
#include "support/NoFiles.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>


using namespace orvanta;
using namespace orvanta::platform;

class TestAutostartEntry : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void entryThatIsNoFile_data();
    void entryThatIsNoFile();

private:
    std::unique_ptr<test::TestEnv> m_env;
};

void TestAutostartEntry::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
    QCoreApplication::setApplicationName(QStringLiteral("Orvanta"));
}

void TestAutostartEntry::cleanup()
{
    QDir(QFileInfo(autoStartEntryPath()).absolutePath()).removeRecursively();
}

void TestAutostartEntry::entryThatIsNoFile_data()
{
    // A link is followed (a dotfile manager may keep the entry elsewhere): to a device it is no file.
    orvanta::test::addNoFileRows(QStringLiteral("不是普通文件"));
}

void TestAutostartEntry::entryThatIsNoFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString path = autoStartEntryPath();
    QVERIFY(path.endsWith(QStringLiteral("/autostart/Orvanta.desktop")));
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QVERIFY(orvanta::test::placeNoFile(kind, path));

    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    QObject context;
    std::optional<AutoStartState> state;
    readAutoStartLater(&context, [&state](AutoStartState answer) { state = answer; });
    QVERIFY(!state); // never before the call returns
    QTRY_VERIFY(state);
    const bool enabled = autoStartEnabled();
    QTest::qWait(3 * test::GuiHeartbeat::kIntervalMs);
    heartbeat.stop();

    QVERIFY(!state->enabled);
    QCOMPARE(state->problem, reason);
    QVERIFY(!enabled);
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 100), heartbeat.figures());
}

QTEST_GUILESS_MAIN(TestAutostartEntry)
#include "tst_autostart_entry.moc"
