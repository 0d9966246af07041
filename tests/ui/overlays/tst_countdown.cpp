// The countdown before a user recording under its own X server, with Qt's AT-SPI bridge on a
// private accessibility bus: finishing, cancelling, deleting itself, the name-change events a
// screen reader hears, and the sizes of its digit and hint.
#include "ui/overlays/CountdownOverlay.h"

#include "support/DbusSession.h"
#include "support/OverlayShown.h"
#include "support/XvfbTestMain.h"

#include <QAccessible>
#include <QApplication>
#include <QDBusConnection>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QtTest>


using namespace orvanta;

namespace {

const QString kHint = QStringLiteral("即将开始录制   按 Esc 取消");

// The bounding box of the pixels brighter than `floor` in the rows from `top` down.
QRect brightBox(const QImage& image, int floor, int top, int bottom)
{
    QRect box;
    for (int y = top; y < bottom; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qRed(image.pixel(x, y)) > floor)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// Every accessibility update of the application reaches the handler installed here in place of
// the AT-SPI bridge (Qt passes updates on only while the bridge is active). The names carried by
// the name-change events of `watched` are kept, in order.
class NameChanges
{
public:
    explicit NameChanges(QObject* watched)
    {
        s_watched = watched;
        s_names.clear();
        m_previous = QAccessible::installUpdateHandler(&NameChanges::record);
    }
    ~NameChanges()
    {
        QAccessible::installUpdateHandler(m_previous);
        s_watched = nullptr;
    }
    Q_DISABLE_COPY_MOVE(NameChanges)

    QStringList names() const { return s_names; }

private:
    static void record(QAccessibleEvent* event)
    {
        if (event->type() != QAccessible::NameChanged || event->object() != s_watched)
            return;
        QAccessibleInterface* iface = event->accessibleInterface();
        s_names.append(iface ? iface->text(QAccessible::Name) : QString());
    }

    static inline QObject* s_watched = nullptr;
    static inline QStringList s_names;
    QAccessible::UpdateHandler m_previous = nullptr;
};

// The session's accessibility service as a desktop runs it: it names the bus screen readers
// listen on (the private session bus itself here).
class AccessibilityBus : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Bus")
public:
    explicit AccessibilityBus(QString address)
        : m_address(std::move(address))
    {
    }

public slots:
    QString GetAddress() const { return m_address; }

private:
    QString m_address;
};

} // namespace

class TestCountdown : public QObject
{
    Q_OBJECT
private slots:
    void belowOneFinishesAtOnce_data();
    void belowOneFinishesAtOnce();
    void oneSecond();
    void escapeCancels();
    void readersHearTheCount();
    void sizes_data();
    void sizes();
};

void TestCountdown::belowOneFinishesAtOnce_data()
{
    QTest::addColumn<int>("seconds");
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -3;
}

void TestCountdown::belowOneFinishesAtOnce()
{
    QFETCH(int, seconds);
    QPointer<CountdownOverlay> overlay = new CountdownOverlay;
    QSignalSpy finished(overlay.data(), &CountdownOverlay::finished);
    QSignalSpy cancelled(overlay.data(), &CountdownOverlay::cancelled);
    overlay->start(seconds);
    QCOMPARE(finished.size(), 1);
    QVERIFY(!overlay->isVisible());
    QTRY_VERIFY(overlay.isNull());
    QCOMPARE(finished.size(), 1);
    QCOMPARE(cancelled.size(), 0);
}

void TestCountdown::oneSecond()
{
    QPointer<CountdownOverlay> overlay = new CountdownOverlay;
    QSignalSpy finished(overlay.data(), &CountdownOverlay::finished);
    QSignalSpy cancelled(overlay.data(), &CountdownOverlay::cancelled);
    QElapsedTimer clock;
    clock.start();
    overlay->start(1);
    // The count starts when the overlay is on screen, after the picture of the screen under it.
    QVERIFY(test::waitShownAndExposed(overlay));
    QCOMPARE(overlay->geometry(), QGuiApplication::primaryScreen()->geometry());
    QCOMPARE(finished.size(), 0);
    QVERIFY(finished.wait(10000));
    QVERIFY(clock.elapsed() >= 900); // a coarse timer may fire up to 5 % early
    QVERIFY(overlay.isNull() || !overlay->isVisible());
    QTRY_VERIFY(overlay.isNull());
    QCOMPARE(finished.size(), 1);
    QCOMPARE(cancelled.size(), 0);
}

void TestCountdown::escapeCancels()
{
    QPointer<CountdownOverlay> overlay = new CountdownOverlay;
    QSignalSpy finished(overlay.data(), &CountdownOverlay::finished);
    QSignalSpy cancelled(overlay.data(), &CountdownOverlay::cancelled);
    overlay->start(3);
    QVERIFY(test::waitShownAndExposed(overlay));
    QVERIFY(QTest::qWaitForWindowActive(overlay.data()));
    QCOMPARE(QApplication::focusWidget(), overlay.data());
    QTest::keyClick(overlay.data(), Qt::Key_Space); // other keys do nothing
    QCOMPARE(cancelled.size(), 0);
    QTest::keyClick(overlay.data(), Qt::Key_Escape);
    QCOMPARE(cancelled.size(), 1);
    QVERIFY(!overlay->isVisible());
    QVERIFY(!overlay->findChild<QTimer*>(QStringLiteral("countdownOverlayTimer"))->isActive());
    // A tick already on its way, and a second Esc, change nothing.
    overlay->onTick();
    overlay->onTick();
    overlay->onTick();
    QTest::keyClick(overlay.data(), Qt::Key_Escape);
    QTRY_VERIFY(overlay.isNull());
    QCOMPARE(cancelled.size(), 1);
    QCOMPARE(finished.size(), 0);
}

void TestCountdown::readersHearTheCount()
{
    // The count is only painted: its accessible name carries it, and each new name goes out as
    // Qt's name-change event, which reaches a screen reader over AT-SPI.
    QTRY_VERIFY(QAccessible::isActive());
    QPointer<CountdownOverlay> overlay = new CountdownOverlay;
    QStringList heard;
    {
        NameChanges changes(overlay.data());
        overlay->start(3);
        QCOMPARE(overlay->accessibleName(), QStringLiteral("3 秒后开始录制，按 Esc 取消"));
        overlay->onTick();
        QCOMPARE(overlay->accessibleName(), QStringLiteral("2 秒后开始录制，按 Esc 取消"));
        overlay->onTick();
        QCOMPARE(overlay->accessibleName(), QStringLiteral("1 秒后开始录制，按 Esc 取消"));
        heard = changes.names();
    }
    QTest::keyClick(overlay.data(), Qt::Key_Escape);
    QTRY_VERIFY(overlay.isNull());
    // Each new name once, in order: a reader says every second once.
    const QStringList expected { QStringLiteral("3 秒后开始录制，按 Esc 取消"),
        QStringLiteral("2 秒后开始录制，按 Esc 取消"), QStringLiteral("1 秒后开始录制，按 Esc 取消") };
    QCOMPARE(heard, expected);
}

void TestCountdown::sizes_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("hintPixels");
    QTest::newRow("1080 high") << QSize(1920, 1080) << 30;
    QTest::newRow("720 high") << QSize(1280, 720) << 20;
    QTest::newRow("600 high") << QSize(800, 600) << 18;
}

void TestCountdown::sizes()
{
    QFETCH(QSize, size);
    QFETCH(int, hintPixels);
    auto* overlay = new CountdownOverlay;
    overlay->start(3);
    overlay->findChild<QTimer*>(QStringLiteral("countdownOverlayTimer"))->stop();
    overlay->setGeometry(QRect(QPoint(0, 0), size));
    QImage shot(size, QImage::Format_RGB32);
    shot.fill(Qt::black);
    overlay->render(&shot);
    const int h = size.height();

    QFont digitFont = overlay->font();
    digitFont.setWeight(QFont::Bold);
    digitFont.setPixelSize(h / 3);
    const QRect digit = brightBox(shot, 128, 0, h / 2 + h / 6);
    const QRect digitExpected = QFontMetrics(digitFont).tightBoundingRect(QStringLiteral("3"));
    QVERIFY2(qAbs(digit.height() - digitExpected.height()) <= 3,
        qPrintable(QStringLiteral("digit %1 px high, expected %2").arg(digit.height()).arg(digitExpected.height())));
    QVERIFY(qAbs(digit.center().x() - size.width() / 2) <= digit.width() / 4 + 2);

    QFont hintFont = overlay->font();
    hintFont.setPixelSize(hintPixels);
    const QRect hint = brightBox(shot, 60, h / 2 + h / 6, h);
    const QRect hintExpected = QFontMetrics(hintFont).tightBoundingRect(kHint);
    QVERIFY2(qAbs(hint.height() - hintExpected.height()) <= 2,
        qPrintable(QStringLiteral("hint %1 px high, expected %2").arg(hint.height()).arg(hintExpected.height())));
    QVERIFY2(qAbs(hint.width() - hintExpected.width()) <= 4,
        qPrintable(QStringLiteral("hint %1 px wide, expected %2").arg(hint.width()).arg(hintExpected.width())));
    // The hint is light grey on the dim, the digit white.
    QCOMPARE(qRed(shot.pixel(0, 0)), 0);
    delete overlay;
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    test::TestEnv env;
    if (!env.isValid()) {
        qCritical("no temporary folder for the test environment");
        return 1;
    }
    test::DbusSession bus;
    test::XvfbServer xvfb;
    QString error;
    if (!bus.start(&error) || !xvfb.start(&error)) {
        qCritical("%s", qPrintable(error));
        return 1;
    }
    // Qt's AT-SPI bridge turns active once the session's accessibility service answers and a
    // screen reader is said to listen.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    AccessibilityBus a11y(bus.address());
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.registerObject(QStringLiteral("/org/a11y/bus"), &a11y, QDBusConnection::ExportAllSlots)
        || !session.registerService(QStringLiteral("org.a11y.Bus"))) {
        qCritical("no accessibility service on the private bus");
        return 1;
    }
    TestCountdown test;
    return ::orvanta::test::runTests(&test, argc, argv);
}

#include "tst_countdown.moc"
