/*
 * Exercises window placement memory on Qt's offscreen platform with two simulated monitors. The
 * free functions, which build layout keys and fingerprints and choose a place, are checked against
 * hand-made Screen and Slot values. WindowMemory itself is attached to real widgets and judged by
 * the JSON file it writes and by where the widget ends up. Each case gets a fresh temporary
 * directory from init(), while the monitor set is fixed once in the entry function, which has to
 * describe it before the QApplication exists.
 */
#include "platform/widgets/WindowMemory.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QScreen>
#include <QtTest>

using namespace orvanta::platform;
using windowmemory::Placement;
using windowmemory::Screen;
using windowmemory::Slot;

namespace {

// The two monitors of the test's offscreen platform (see main()).
const QString kLayout = QStringLiteral("1920x1080+2560x1440");

// A null available rectangle stands for a monitor without panels, so all of its geometry is
// usable. The physical size is set equal to the logical one, as at scale 1.
Screen screen(const QString& name, QRect geometry, QRect available = {})
{
    return Screen{name, geometry, available.isNull() ? geometry : available, geometry.width(), geometry.height()};
}

// A missing or malformed file gives an empty object, and looking up keys in that ends in 0 or
// false. Polling checks can therefore call this before the first save without a special case.
QJsonObject readJson(const QString& path, QByteArray* raw = nullptr)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = f.readAll();
    if (raw)
        *raw = data;
    return QJsonDocument::fromJson(data).object();
}

bool writeJson(const QString& path, const QJsonObject& o)
{
    // init() leaves the data directory uncreated, so opening the file would fail without this.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(o).toJson()) > 0;
}

// One layout record as stored in the file. The used value is the stamp that decides which layout
// is dropped when there are too many.
QJsonObject slotJson(const QString& screen, int pw, int ph, int x, int y, int w, int h, qint64 used)
{
    return QJsonObject{{"screen", screen}, {"pw", pw}, {"ph", ph}, {"x", x}, {"y", y},
                       {"w", w}, {"h", h}, {"max", false}, {"used", used}};
}

} // namespace

class TestWindowMemory : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and each data row, so no record carries over
    // from one case to the next.
    void init();
    void keysIgnoreOrderFingerprintsDoNot();
    void placement_data();
    void placement();
    void writesAndRestoresLayout();
    void savesAreDebouncedAndFlushedOnDestruction();
    void keepsAtMostSixteenLayouts();
    void unreadableFileStartsEmpty();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_file;
};

void TestWindowMemory::init()
{
    // Assigning the new directory deletes the previous one with its contents.
    m_dir = std::make_unique<QTemporaryDir>();
    // The data subdirectory does not exist yet; tests that write no file themselves also show that
    // WindowMemory creates it.
    m_file = m_dir->filePath(QStringLiteral("data/window-memory.json"));
    // Fails early if the offscreen configuration was not picked up, since the expected coordinates
    // all count on two monitors.
    QCOMPARE(QGuiApplication::screens().size(), 2);
}

void TestWindowMemory::keysIgnoreOrderFingerprintsDoNot()
{
    const QList<Screen> a{screen("A", {0, 0, 1920, 1080}), screen("B", {1920, 0, 1920, 1080})};
    // Same names and sizes with the positions exchanged: the key has to stay equal while the
    // fingerprint, which includes positions, has to differ.
    const QList<Screen> swapped{screen("A", {1920, 0, 1920, 1080}), screen("B", {0, 0, 1920, 1080})};
    QCOMPARE(windowmemory::layoutKey(a), QStringLiteral("1920x1080+1920x1080"));
    QCOMPARE(windowmemory::layoutKey(swapped), windowmemory::layoutKey(a));
    QCOMPARE(windowmemory::screenFingerprint(a), QStringLiteral("A@0,0,1920x1080|B@1920,0,1920x1080"));
    QVERIFY(windowmemory::screenFingerprint(swapped) != windowmemory::screenFingerprint(a));
    // The larger monitor comes first in this list but last in the key, so the key follows the
    // sizes and not the order of the list.
    const QList<Screen> mixed{screen("X", {0, 0, 2560, 1440}), screen("Y", {2560, 0, 1920, 1080})};
    QCOMPARE(windowmemory::layoutKey(mixed), QStringLiteral("1920x1080+2560x1440"));
}

void TestWindowMemory::placement_data()
{
    QTest::addColumn<int>("current");  // screen index the window is on
    QTest::addColumn<QRect>("window"); // its rectangle now
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<bool>("hasSlot");
    QTest::addColumn<QString>("slotScreen");
    QTest::addColumn<QRect>("slotRect"); // x, y relative to the monitor; w, h
    QTest::addColumn<bool>("moves");
    QTest::addColumn<QRect>("expected");

    // Screen 0 "A" 1920x1080 at 0,0 with a 40-pixel panel at the bottom; screen 1 "B"
    // 2560x1440 at 1920,0. Primary is A.
    const QRect slotOnB(100, 200, 800, 600);
    // The record is relative to B, so the target is 1920+100,200 with 800x600. This window is off
    // by 3, 4, 4 and 0 pixels, each within the tolerance.
    QTest::newRow("within 4 px stays") << 1 << QRect(2023, 196, 804, 600) << false << true << "B" << slotOnB << false << QRect();
    QTest::newRow("5 px off is moved") << 1 << QRect(2025, 200, 800, 600) << false << true << "B" << slotOnB << true
                                       << QRect(2020, 200, 800, 600);
    // The rectangle is far from the record, but for a maximised window only the monitor counts.
    QTest::newRow("maximised on the right screen stays") << 1 << QRect(1920, 0, 2560, 1440) << true << true << "B" << slotOnB
                                                         << false << QRect();
    QTest::newRow("back to the remembered screen") << 0 << QRect(10, 10, 800, 600) << false << true << "B" << slotOnB << true
                                                   << QRect(2020, 200, 800, 600);
    // No screen has this name; the recorded size 2560x1440 matches B, which takes its place.
    QTest::newRow("renamed screen of the same size") << 0 << QRect(10, 10, 800, 600) << false << true << "HDMI-9" << slotOnB
                                                     << true << QRect(2020, 200, 800, 600);
    // Both sides are cut to A's available 1920x1040, which leaves only the top-left corner as
    // position.
    QTest::newRow("too big both ways") << 1 << QRect(10, 10, 800, 600) << false << true << "A" << QRect(50, 50, 3000, 2000)
                                       << true << QRect(0, 0, 1920, 1040);
    // The height is cut to 1040, forcing y to 0. The width fits, so x is only pulled back from
    // 1500 to 1920-600=1320.
    QTest::newRow("too tall only") << 1 << QRect(10, 10, 800, 600) << false << true << "A" << QRect(1500, 50, 600, 2000)
                                   << true << QRect(1320, 0, 600, 1040);
    QTest::newRow("no record, on primary") << 0 << QRect(10, 10, 800, 600) << false << false << "" << QRect() << false << QRect();
    // Centred in the available area, not the full geometry: x=(1920-800)/2=560 and
    // y=(1040-600)/2=220.
    QTest::newRow("no record, centred on primary") << 1 << QRect(2000, 10, 800, 600) << false << false << "" << QRect() << true
                                                   << QRect(560, 220, 800, 600);
    // The width is cut to 1920 and x becomes 0, while y is still centred at (1040-600)/2=220.
    QTest::newRow("no record, too wide for primary") << 1 << QRect(2000, 10, 2400, 600) << false << false << "" << QRect()
                                                     << true << QRect(0, 220, 1920, 600);
}

void TestWindowMemory::placement()
{
    QFETCH(int, current);
    QFETCH(QRect, window);
    QFETCH(bool, maximized);
    QFETCH(bool, hasSlot);
    QFETCH(QString, slotScreen);
    QFETCH(QRect, slotRect);
    QFETCH(bool, moves);
    QFETCH(QRect, expected);

    const QList<Screen> screens{screen("A", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}),
                                screen("B", {1920, 0, 2560, 1440})};
    std::optional<Slot> slot;
    if (hasSlot) {
        // Every name but A is given B's size, which is what lets the renamed screen be matched by
        // size.
        const bool onA = slotScreen == QLatin1String("A");
        slot = Slot{slotScreen, onA ? 1920 : 2560, onA ? 1080 : 1440, slotRect.x(), slotRect.y(),
                    slotRect.width(), slotRect.height(), false, 1};
    }
    const auto placed = windowmemory::placeWindow(screens, current, 0, window, maximized, slot);
    QCOMPARE(placed.has_value(), moves);
    if (moves) {
        QCOMPARE(placed->rect, expected);
        // Tells a place taken from the record apart from the centring used without one.
        QCOMPARE(placed->fromRecord, hasSlot);
    }
}

void TestWindowMemory::writesAndRestoresLayout()
{
    {
        QWidget w;
        // Declared after the widget, so it is destroyed first, while the widget it watches still
        // exists.
        WindowMemory memory(&w, m_file);
        QVERIFY(!memory.hasRecord());
        w.resize(640, 480);
        w.move(100, 100);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.move(1920 + 300, 250); // the user puts it on the second monitor
        // Saving is delayed, so the file appears only some time after the last move.
        QTRY_VERIFY(QFileInfo::exists(m_file));
        QByteArray raw;
        const QJsonObject saved = readJson(m_file, &raw);
        QVERIFY2(!raw.contains('\n') && !raw.contains(' '), raw.constData()); // compact
        const QJsonObject slot = saved["layouts"].toObject()[kLayout].toObject();
        QCOMPARE(slot["screen"].toString(), QStringLiteral("B"));
        QCOMPARE(slot["pw"].toInt(), 2560);
        // Stored relative to B: the window's 2220 minus B's left edge 1920.
        QCOMPARE(slot["x"].toInt(), 300);
        QCOMPARE(slot["y"].toInt(), 250);
        QCOMPARE(slot["w"].toInt(), 640);
        QCOMPARE(slot["h"].toInt(), 480);
        QCOMPARE(slot["max"].toBool(), false);
        // A fresh record carries the current clock value, which makes it the newest.
        QCOMPARE(slot["used"].toInteger(), saved["clock"].toInteger());
        QVERIFY(memory.hasRecord());
    }

    // Next start: the window opens where it was left, not where the program puts it.
    QWidget again;
    WindowMemory memory(&again, m_file);
    // The record is read at construction, before the window is shown.
    QVERIFY(memory.hasRecord());
    again.resize(400, 300);
    again.move(50, 50);
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QCOMPARE(QRect(again.pos(), again.size()), QRect(1920 + 300, 250, 640, 480));
    QVERIFY(!memory.correct()); // already in place
}

void TestWindowMemory::savesAreDebouncedAndFlushedOnDestruction()
{
    QWidget w;
    auto memory = std::make_unique<WindowMemory>(&w, m_file);
    w.resize(640, 480);
    w.move(100, 100);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_VERIFY(QFileInfo::exists(m_file));
    // Leaves time for anything still pending from showing the window, so that the moves below
    // start with x=100 on disk.
    QTest::qWait(900);

    w.move(200, 100);
    QTest::qWait(500);
    // Restarts the delay. Had it run on from the first move, a save could have landed before the
    // check below.
    w.move(300, 100);
    QTest::qWait(500); // 1000 ms after the first move, 500 ms after the last: nothing written yet
    QCOMPARE(readJson(m_file)["layouts"].toObject()[kLayout].toObject()["x"].toInt(), 100);
    QTRY_COMPARE(readJson(m_file)["layouts"].toObject()[kLayout].toObject()["x"].toInt(), 300);

    w.move(400, 100);
    // No event loop runs between this and the read, so the destructor itself has to write the
    // file.
    memory.reset(); // a pending save is written at once
    QCOMPARE(readJson(m_file)["layouts"].toObject()[kLayout].toObject()["x"].toInt(), 400);
}

void TestWindowMemory::keepsAtMostSixteenLayouts()
{
    QJsonObject layouts;
    for (int i = 1; i <= 16; ++i)
        layouts.insert(QStringLiteral("%1x100").arg(i), slotJson("OLD", i, 100, 0, 0, 300, 200, i == 1 ? 9 : i + 20));
    layouts.insert(QStringLiteral("999x100"), slotJson("BAD", 999, 100, 0, 0, 0, 200, 50)); // no width: dropped
    QVERIFY(writeJson(m_file, QJsonObject{{"clock", 36}, {"layouts", layouts}}));

    QWidget w;
    WindowMemory memory(&w, m_file);
    w.resize(500, 400);
    w.move(100, 100);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Polls for the new key because the file already exists, so its existence would prove nothing.
    QTRY_VERIFY(readJson(m_file)["layouts"].toObject().contains(kLayout));

    const QJsonObject saved = readJson(m_file);
    const QJsonObject kept = saved["layouts"].toObject();
    // Sixteen valid records plus the new one make 17, so exactly one has to go.
    QCOMPARE(kept.size(), 16);
    QVERIFY(!kept.contains(QStringLiteral("1x100"))); // least recently recorded
    QVERIFY(!kept.contains(QStringLiteral("999x100")));
    QVERIFY(kept.contains(QStringLiteral("2x100")));
    // One past the stored 36. The rejected record's stamp of 50 does not push the clock forward.
    QCOMPARE(saved["clock"].toInteger(), 37);
    QCOMPARE(kept[kLayout].toObject()["used"].toInteger(), 37);
}

void TestWindowMemory::unreadableFileStartsEmpty()
{
    QDir().mkpath(QFileInfo(m_file).path());
    QFile f(m_file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("{not json");
    // Closing flushes the bytes before WindowMemory reads the file.
    f.close();
    QWidget w;
    WindowMemory memory(&w, m_file);
    QVERIFY(!memory.hasRecord());
    w.resize(500, 400);
    w.move(1920 + 10, 10); // not on the primary monitor and nothing remembered: centred there
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // These monitors have no panel, so x=(1920-500)/2=710 and y=(1080-400)/2=340.
    QCOMPARE(QRect(w.pos(), w.size()), QRect(710, 340, 500, 400));
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    orvanta::test::TestEnv env;
    // Two monitors side by side: A 1920x1080 (primary) and B 2560x1440.
    const QString config = env.root() + QStringLiteral("/screens.json");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    // Without frame margins pos() is also the client area's corner, and a pixel ratio of 1 keeps
    // physical and logical sizes equal, so the tests can compare plain numbers.
    file.write(R"({"synchronousWindowSystemEvents": true, "windowFrameMargins": false, "screens": [
        {"name": "A", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
        {"name": "B", "x": 1920, "y": 0, "width": 2560, "height": 1440, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    file.close();
    // Has to be set before the QApplication, which loads the platform plugin in its constructor.
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
    QApplication app(argc, argv);
    TestWindowMemory test;
    return ::orvanta::test::runTests(&test, argc, argv);
}

#include "tst_windowmemory.moc"
