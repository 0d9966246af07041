// Icons on a screen with device pixel ratio 1.5 (QT_SCALE_FACTOR): rendered at the physical
// size that Qt asks for, through the engine's scaled-pixmap hook.
#include "ui/kit/IconFactory.h"

#include <QApplication>
#include <QLabel>
#include <QtTest>

using namespace orvanta;

class TestIconsHiDpi : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QCOMPARE(qApp->devicePixelRatio(), 1.5); }

    void iconPixmapsFollowTheRatio()
    {
        const QIcon icon = IconFactory::make(IconFactory::Plus, Qt::black, 16);
        const QPixmap atScreen = icon.pixmap(QSize(16, 16));
        QCOMPARE(atScreen.size(), QSize(24, 24));
        QCOMPARE(atScreen.devicePixelRatio(), 1.5);
        const QPixmap atTwo = icon.pixmap(QSize(16, 16), 2.0);
        QCOMPARE(atTwo.size(), QSize(32, 32));
        QCOMPARE(atTwo.devicePixelRatio(), 2.0);
        // Sharp: the 2-unit stroke covers whole physical pixels at full opacity, not a blurred
        // upscale of a 16 px picture.
        const QImage image = atScreen.toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(qAlpha(image.pixel(12, 12)), 255);
        QCOMPARE(qAlpha(image.pixel(17, 12)), 255);
        QCOMPARE(qAlpha(image.pixel(5, 5)), 0);
    }

    void logoFollowsThePrimaryScreen()
    {
        const QPixmap logo = IconFactory::appLogo(32);
        QCOMPARE(logo.size(), QSize(48, 48));
        QCOMPARE(logo.devicePixelRatio(), 1.5);
    }

    void widgetsGrabIconsAtTheRatio()
    {
        QLabel label;
        label.setPixmap(IconFactory::make(IconFactory::Search, Qt::black).pixmap(QSize(20, 20)));
        label.resize(20, 20);
        const QPixmap shot = label.grab();
        QCOMPARE(shot.size(), QSize(30, 30));
    }
};

ORVANTA_TEST_ENTRY(argc, argv)
{
    qputenv("QT_SCALE_FACTOR", "1.5");
    QApplication app(argc, argv);
    TestIconsHiDpi test;
    return ::orvanta::test::runTests(&test, argc, argv);
}

#include "tst_uikit_icons_hidpi.moc"
