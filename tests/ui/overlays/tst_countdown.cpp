// The countdown before a user recording on the offscreen platform: finishing, cancelling,
// deleting itself, and the sizes of its digit and hint.
#include "ui/overlays/CountdownOverlay.h"

#include <QApplication>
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
    QVERIFY(overlay->isVisible());
    QCOMPARE(overlay->geometry(), QGuiApplication::primaryScreen()->geometry());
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
    // The count is only painted: its accessible name carries it (the overlay sends Qt's
    // name-change event with each new name, which reaches a screen reader over AT-SPI).
    QPointer<CountdownOverlay> overlay = new CountdownOverlay;
    overlay->start(3);
    QCOMPARE(overlay->accessibleName(), QStringLiteral("3 秒后开始录制，按 Esc 取消"));
    overlay->onTick();
    QCOMPARE(overlay->accessibleName(), QStringLiteral("2 秒后开始录制，按 Esc 取消"));
    overlay->onTick();
    QCOMPARE(overlay->accessibleName(), QStringLiteral("1 秒后开始录制，按 Esc 取消"));
    QTest::keyClick(overlay.data(), Qt::Key_Escape);
    QTRY_VERIFY(overlay.isNull());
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
    QApplication app(argc, argv);
    TestCountdown test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_countdown.moc"
