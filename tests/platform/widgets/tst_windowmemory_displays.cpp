// The window memory on a real X server whose monitors come and go while the program runs:
// `xrandr --setmonitor` and `--delmonitor` make Qt add and remove screens, as plugging a
// monitor in and out does.
#include "platform/widgets/WindowMemory.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"

#include <QApplication>
#include <QScreen>
#include <QtTest>

using namespace orvanta;
using platform::WindowMemory;

namespace
{

// LEFT 1920x1080 at 0,0 (primary, it holds the server's one output) and RIGHT 1280x1024 at
// 1920,0; the sizes in millimetres keep both at 96 dpi.
const QString kBoth = QStringLiteral("1280x1024+1920x1080");
const QString kLeftOnly = QStringLiteral("1920x1080");

bool xrandr(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xrandr"), args);
    return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool plugRight(const QString& geometry = QStringLiteral("1280/339x1024/271+1920+0"))
{
    return xrandr({ QStringLiteral("--setmonitor"), QStringLiteral("RIGHT"), geometry, QStringLiteral("none") });
}

bool unplugRight()
{
    return xrandr({ QStringLiteral("--delmonitor"), QStringLiteral("RIGHT") });
}

// The screens as Qt sees them: "name x,y wxh" in Qt's order.
QStringList screens()
{
    QStringList out;
    const auto list = QGuiApplication::screens();
    for (const QScreen* s : list) {
        const QRect g = s->geometry();
        out << QStringLiteral("%1 %2,%3 %4x%5").arg(s->name()).arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height());
    }
    return out;
}

const QStringList kBothScreens { QStringLiteral("LEFT 0,0 1920x1080"), QStringLiteral("RIGHT 1920,0 1280x1024") };

QJsonObject displaySlotJson(const QString& screen, int pw, int ph, int x, int y, qint64 used)
{
    return QJsonObject { { "screen", screen }, { "pw", pw }, { "ph", ph }, { "x", x }, { "y", y }, { "w", 640 },
        { "h", 480 }, { "max", false }, { "used", used } };
}

bool writeDisplaysJson(const QString& path, const QJsonObject& o)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(o).toJson()) > 0;
}

QRect placeOf(const QWidget& w)
{
    return QRect(w.pos(), w.size());
}

} // namespace

class TestWindowMemoryDisplays : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void returnsToTheRememberedMonitorOfEachLayout();
    void newLayoutCentresOnThePrimary();
    void minimisedDuringAChange_data();
    void minimisedDuringAChange();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<test::LogCapture> m_log;
    QString m_file;
};

void TestWindowMemoryDisplays::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_file = m_dir->filePath(QStringLiteral("window-memory.json"));
    m_log = std::make_unique<test::LogCapture>(m_dir->filePath(QStringLiteral("app.log")));
    // Both monitors, RIGHT in its first size, whatever the previous case left.
    if (screens() != kBothScreens) {
        unplugRight();
        QTRY_COMPARE(screens(), QStringList { QStringLiteral("LEFT 0,0 1920x1080") });
        QVERIFY(plugRight());
        QTRY_COMPARE(screens(), kBothScreens);
    }
    QCOMPARE(QGuiApplication::primaryScreen()->name(), QStringLiteral("LEFT"));
}

void TestWindowMemoryDisplays::returnsToTheRememberedMonitorOfEachLayout()
{
    QJsonObject layouts;
    layouts.insert(kBoth, displaySlotJson(QStringLiteral("RIGHT"), 1280, 1024, 100, 100, 2));
    layouts.insert(kLeftOnly, displaySlotJson(QStringLiteral("LEFT"), 1920, 1080, 300, 200, 1));
    QVERIFY(writeDisplaysJson(m_file, QJsonObject { { "clock", 2 }, { "layouts", layouts } }));

    QWidget w;
    WindowMemory memory(&w, m_file);
    w.resize(640, 480);
    w.move(50, 50);
    m_log->mark();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_COMPARE(placeOf(w), QRect(2020, 100, 640, 480));
    QCOMPARE(m_log->count("INF", QStringLiteral("[winpos] 纠偏: 放回记录的屏 (2020,100) 640x480")), 1);

    // RIGHT is unplugged: the window goes to its place of the one-monitor layout.
    m_log->mark();
    QVERIFY(unplugRight());
    QTRY_COMPARE(screens(), QStringList { QStringLiteral("LEFT 0,0 1920x1080") });
    QTRY_COMPARE(m_log->count("INF", QStringLiteral("[winpos] 显示器变化: LEFT 1920x1080")), 1);
    QTRY_COMPARE_WITH_TIMEOUT(placeOf(w), QRect(300, 200, 640, 480), 5000);
    QCOMPARE(m_log->count("INF", QStringLiteral("[winpos] 纠偏: 放回记录的屏 (300,200) 640x480")), 1);

    // Plugged in again: back on RIGHT where it was.
    m_log->mark();
    QVERIFY(plugRight());
    QTRY_COMPARE(screens(), kBothScreens);
    QTRY_COMPARE(m_log->count("INF", QStringLiteral("[winpos] 显示器变化: LEFT 1920x1080, RIGHT 1280x1024")), 1);
    QTRY_COMPARE_WITH_TIMEOUT(placeOf(w), QRect(2020, 100, 640, 480), 5000);
    QCOMPARE(m_log->count("INF", QStringLiteral("[winpos] 纠偏: 放回记录的屏 (2020,100) 640x480")), 1);
    // The corrections' own moves are not the user's: neither layout's record changed.
    QCOMPARE(m_log->count("INF", QStringLiteral("记录位置")), 0);
}

void TestWindowMemoryDisplays::newLayoutCentresOnThePrimary()
{
    QJsonObject layouts;
    layouts.insert(kBoth, displaySlotJson(QStringLiteral("RIGHT"), 1280, 1024, 100, 100, 1));
    QVERIFY(writeDisplaysJson(m_file, QJsonObject { { "clock", 1 }, { "layouts", layouts } }));
    QWidget w;
    WindowMemory memory(&w, m_file);
    w.resize(640, 480);
    w.move(2020, 100);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_COMPARE(placeOf(w), QRect(2020, 100, 640, 480));

    // RIGHT comes back in another resolution (a monitor is replaced as a whole): a layout
    // without a record; the window leaves RIGHT for the middle of the primary monitor.
    m_log->mark();
    QVERIFY(unplugRight());
    // Qt takes a monitor that comes back under its name before Qt saw it go for the old one.
    QTRY_COMPARE(screens(), QStringList { QStringLiteral("LEFT 0,0 1920x1080") });
    QVERIFY(plugRight(QStringLiteral("1024/271x768/203+1920+0")));
    QTRY_COMPARE(
        screens(), (QStringList { QStringLiteral("LEFT 0,0 1920x1080"), QStringLiteral("RIGHT 1920,0 1024x768") }));
    QTRY_COMPARE(m_log->count("INF", QStringLiteral("[winpos] 显示器变化: LEFT 1920x1080, RIGHT 1024x768")), 1);
    QTRY_COMPARE_WITH_TIMEOUT(placeOf(w), QRect(640, 300, 640, 480), 5000);
    QCOMPARE(m_log->count("INF", QStringLiteral("[winpos] 纠偏: 没有记录,放主屏 (640,300) 640x480")), 1);
}

void TestWindowMemoryDisplays::minimisedDuringAChange_data()
{
    QTest::addColumn<int>("minimisedBeforeMs"); // how long before the display change
    QTest::addColumn<bool>("recording"); // what keepMinimized answers
    QTest::addColumn<bool>("restored");
    QTest::addColumn<QString>("line");
    QTest::newRow("minimised by the change")
        << 0 << false << true << QStringLiteral("窗口在屏幕变化时被系统最小化,恢复(不抢焦点)");
    QTest::newRow("kept while recording")
        << 0 << true << false << QStringLiteral("窗口在屏幕变化时最小化,但应用要求保持最小化(录制中),不恢复");
    QTest::newRow("minimised by the user before") << 2500 << false << false << QString();
}

void TestWindowMemoryDisplays::minimisedDuringAChange()
{
    QFETCH(int, minimisedBeforeMs);
    QFETCH(bool, recording);
    QFETCH(bool, restored);
    QFETCH(QString, line);

    QWidget w;
    WindowMemory memory(&w, m_file);
    memory.keepMinimized = [recording] { return recording; };
    w.resize(640, 480);
    w.move(300, 200);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.showMinimized();
    QVERIFY(w.isMinimized());
    QTest::qWait(minimisedBeforeMs);

    m_log->mark();
    QVERIFY(unplugRight());
    QTRY_COMPARE(m_log->count("INF", QStringLiteral("[winpos] 显示器变化: LEFT 1920x1080")), 1);
    QTest::qWait(2500); // the first correction runs 1700 ms after the change
    QCOMPARE(!w.isMinimized(), restored);
    const QStringList restoreLines = m_log->lines().filter(QStringLiteral("恢复"));
    QCOMPARE(restoreLines.size(), line.isEmpty() ? 0 : 1);
    if (!line.isEmpty())
        QVERIFY2(restoreLines.constFirst().endsWith(QStringLiteral("[INF] [winpos] ") + line),
            qPrintable(restoreLines.constFirst()));
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    test::TestEnv env;
    // One output of 3200x1080 split into two monitors.
    test::XvfbServer xvfb(QStringLiteral("3200x1080x24"));
    QString error;
    if (!xvfb.start(&error)) {
        qCritical("%s", qPrintable(error));
        return 1;
    }
    if (!xrandr({ QStringLiteral("--output"), QStringLiteral("screen"), QStringLiteral("--primary") })
        || !xrandr({ QStringLiteral("--setmonitor"), QStringLiteral("LEFT"), QStringLiteral("1920/508x1080/286+0+0"),
            QStringLiteral("screen") })
        || !plugRight()) {
        qCritical("xrandr could not set up the monitors");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    TestWindowMemoryDisplays test;
    return ::orvanta::test::runTests(&test, argc, argv);
}

#include "tst_windowmemory_displays.moc"
