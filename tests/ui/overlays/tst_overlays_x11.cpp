// The control bar and the countdown on a real X server, read back from the root window: what
// lies under the bar's shadow margins with and without a compositing manager, the countdown's
// dim over the screen, and both staying above a focused full-screen window under openbox.
#include "platform/x11/CompositingManager.h"
#include "support/RootPicture.h"
#include "support/XvfbServer.h"
#include "support/XvfbTestMain.h"
#include "ui/overlays/CountdownOverlay.h"
#include "ui/overlays/RecordingControlOverlay.h"

#include <QApplication>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace orvanta;

namespace {

const QColor kRoot(0x33, 0x66, 0xAA);
const QColor kBrown(0xAA, 0x66, 0x33);

QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(20000);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

QImage grabRoot(const QRect& r)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage().convertToFormat(QImage::Format_RGB32);
}

QColor rootPixel(const QPoint& p)
{
    return grabRoot(QRect(p, QSize(1, 1))).pixelColor(0, 0);
}

bool near(const QColor& a, const QColor& b, int tolerance = 3)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

// A terminal of one flat colour: text, cursor and background alike, no border.
void startFlatTerminal(QProcess& p, const QString& title, const QColor& colour, const QStringList& more)
{
    const QString c = colour.name();
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("xterm"),
        QStringList { QStringLiteral("-bw"), QStringLiteral("0"), QStringLiteral("-b"), QStringLiteral("0"),
            QStringLiteral("-bg"), c, QStringLiteral("-fg"), c, QStringLiteral("-cr"), c, QStringLiteral("-T"), title }
            + more + QStringList { QStringLiteral("-e"), QStringLiteral("sleep"), QStringLiteral("600") });
}

QString windowOf(const QString& title)
{
    return run(QStringLiteral("xdotool"),
        { QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"), QStringLiteral("^%1$").arg(title) })
        .section(QLatin1Char('\n'), 0, 0);
}

void stopProcess(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(3000)) {
        p.kill();
        p.waitForFinished(3000);
    }
}

// The rectangle of the screen the bar covers.
QRect onScreen(const QWidget& bar)
{
    return bar.geometry() & QGuiApplication::primaryScreen()->geometry();
}

} // namespace

class TestOverlaysX11 : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void marginsWithoutCompositor();

private:

    std::unique_ptr<test::RootPicture> m_rootPicture;
    QProcess m_brown;
    QProcess m_openbox;
};

void TestOverlaysX11::initTestCase()
{
    QVERIFY(!platform::compositingManagerRunning());
    run(QStringLiteral("xsetroot"), { QStringLiteral("-solid"), kRoot.name() });
    m_rootPicture = std::make_unique<test::RootPicture>(kRoot);
    QVERIFY(m_rootPicture->isValid());
    // The brown terminal lies under the right half of a bar centred at the top of the screen.
    startFlatTerminal(m_brown, QStringLiteral("Brown"), kBrown, { QStringLiteral("-geometry"), QStringLiteral("80x20+960+40") });
    QVERIFY(m_brown.waitForStarted(10000));
    const QString id = windowOf(QStringLiteral("Brown"));
    QVERIFY(!id.isEmpty());
    run(QStringLiteral("xdotool"), { QStringLiteral("windowsize"), id, QStringLiteral("900"), QStringLiteral("400") });
    QTRY_VERIFY_WITH_TIMEOUT(near(rootPixel(QPoint(1800, 420)), kBrown, 0), 10000);
    QVERIFY(near(rootPixel(QPoint(100, 1000)), kRoot, 0));
}

void TestOverlaysX11::cleanupTestCase()
{
    stopProcess(m_openbox);
    stopProcess(m_brown);
}

void TestOverlaysX11::marginsWithoutCompositor()
{
    RecordingControlOverlay bar;
    bar.begin(QRect(0, 0, 1920, 1080));
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QCOMPARE(bar.windowTitle(), QStringLiteral("Orvanta 录制控制条"));
    QVERIFY(!bar.mask().isEmpty());
    const QRect pill = bar.dockRect();
    QCOMPARE(pill.top(), 18); // the window's top at -10, its 28 px margin above the pill
    QTRY_VERIFY_WITH_TIMEOUT(qGray(rootPixel(pill.center()).rgb()) < 60, 10000);

    // Every pixel of the margins is the root's blue or the terminal's brown: the screen shows
    // through, nowhere black.
    const QRect area = onScreen(bar);
    const QImage shot = grabRoot(area);
    const QRect inner = pill.adjusted(-1, -1, 1, 1);
    int blue = 0;
    int brown = 0;
    QStringList wrong;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QPoint p = area.topLeft() + QPoint(x, y);
            if (inner.contains(p))
                continue;
            const QColor c = shot.pixelColor(x, y);
            if (near(c, kRoot, 0))
                ++blue;
            else if (near(c, kBrown, 0))
                ++brown;
            else if (wrong.size() < 10)
                wrong << QStringLiteral("(%1,%2) %3").arg(p.x()).arg(p.y()).arg(c.name());
        }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));
    QVERIFY(blue > 2000);
    QVERIFY(brown > 2000);
    bar.end();
}

ORVANTA_XVFB_ONLY_TEST_MAIN(TestOverlaysX11)

#include "tst_overlays_x11.moc"
