// The home page's desktop picture on a 3840x2160 X server: grabbed and scaled on a pool thread,
// handed over later through the event loop, no bigger than the preview asked for, of what the
// screen shows (read in bands of rows), one grab at a time.
#include "ui/main/DesktopSnapshot.h"

#include "support/ChangingWindow.h"
#include "support/TimeBound.h"
#include "support/XvfbServer.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

using namespace orvanta;

class TestDesktopSnapshot : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void pictureArrivesLaterScaledAndOfTheRoot();

private:
    std::unique_ptr<test::XvfbServer> m_xvfb;
};

void TestDesktopSnapshot::initTestCase()
{
    for (const char* program : { "Xvfb", "xsetroot" }) {
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
            QSKIP("Xvfb or xsetroot missing");
    }
    m_xvfb = std::make_unique<test::XvfbServer>(QStringLiteral("3840x2160x24"));
    QString error;
    QVERIFY2(m_xvfb->start(&error), qPrintable(error));
    QCOMPARE(QProcess::execute(QStringLiteral("xsetroot"), { QStringLiteral("-solid"), QStringLiteral("#2e8b57") }), 0);
}

void TestDesktopSnapshot::pictureArrivesLaterScaledAndOfTheRoot()
{
    // The lower part of the screen is another colour, from a row that is no band's first, down to
    // the short band at the bottom.
    test::ChangingWindow lower(QRect(0, 1000, 3840, 1160));
    QVERIFY(lower.isValid());
    lower.fill(0xffd700);
    DesktopSnapshot snapshot;
    QSignalSpy taken(&snapshot, &DesktopSnapshot::taken);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(snapshot.request(QRect(0, 0, 3840, 2160), QSize(900, 520)));
    // The caller goes on at once (a grab of this screen on the GUI thread took up to 1.5 s);
    // the picture comes through the event loop.
    ORVANTA_TIME_BOUND(clock.elapsed() < 100, QString::number(clock.elapsed()));
    QCOMPARE(taken.count(), 0);
    QVERIFY(snapshot.isRunning());
    QVERIFY(!snapshot.request(QRect(0, 0, 3840, 2160), QSize(900, 520))); // one at a time
    QVERIFY(taken.wait(30000));
    QCOMPARE(taken.count(), 1);
    const QImage picture = taken.first().first().value<QImage>();
    QCOMPARE(picture.size(), QSize(900, 506)); // 16:9 kept inside what the preview holds
    for (const QPoint& at : { QPoint(0, 0), QPoint(450, 200), QPoint(899, 225) })
        QCOMPARE(QColor(picture.pixel(at)), QColor(0x2e, 0x8b, 0x57));
    for (const QPoint& at : { QPoint(0, 245), QPoint(450, 400), QPoint(899, 505) })
        QCOMPARE(QColor(picture.pixel(at)), QColor(0xff, 0xd7, 0x00));

    // Done: the next request grabs again, and a part of the screen is just that part.
    QVERIFY(!snapshot.isRunning());
    QVERIFY(snapshot.request(QRect(1920, 0, 1920, 1080), QSize(4000, 4000)));
    QVERIFY(taken.wait(30000));
    QCOMPARE(taken.last().first().value<QImage>().size(), QSize(1920, 1080)); // never scaled up
}

QTEST_GUILESS_MAIN(TestDesktopSnapshot)
#include "tst_desktop_snapshot.moc"
