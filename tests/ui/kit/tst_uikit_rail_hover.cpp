// Hovering the navigation rail with a real pointer (xdotool on a private X server): an unchecked
// button shows the hover fill and the ink colour, the checked one does not change, and leaving
// restores the plain look.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "support/XvfbServer.h"
#include "support/XvfbTestMain.h"
#include "ui/kit/IconRail.h"
#include "ui/kit/UiStyle.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QTemporaryDir>
#include <QtTest>

using namespace orvanta;

namespace
{

// True only if xdotool ran, finished within five seconds and exited with 0. With --sync it returns
// after the pointer has moved, but Qt still has to process the resulting events, so callers wait
// or poll afterwards.
bool pointerTo(const QPoint& global)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"),
        { QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
            QString::number(global.y()) });
    return p.waitForFinished(5000) && p.exitCode() == 0;
}

// Compares channel by channel and ignores alpha; a tolerance of 0 demands equal red, green and
// blue.
bool near(const QColor& a, const QColor& b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

// Counts the pixels of a colour inside an area given in image coordinates. QRect's right and
// bottom are inclusive, hence <= in both loops. The tolerance of 8 admits slight blending, while
// strongly antialiased edges are left out.
int countNear(const QImage& image, const QRect& area, const QColor& color)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += near(image.pixelColor(x, y), color, 8);
    return n;
}

} // namespace

class TestRailHover : public QObject
{
    Q_OBJECT
private slots:
    void hoverShowsFillAndInk()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Singleton<ConfigManager>::instance().load(dir.filePath(QStringLiteral("config.ini")));
        const Palette& p = UiStyle::lightPalette();
        const QColor canvas = UiStyle::color(p.canvas);

        QWidget window;
        // The window fills itself with the canvas colour, so the colour behind an unhovered button
        // is known exactly.
        window.setAutoFillBackground(true);
        QPalette pal = window.palette();
        pal.setColor(QPalette::Window, canvas);
        window.setPalette(pal);
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // Created without a parent; adding it to the layout hands it to the window, which deletes
        // it.
        auto* rail = new IconRail;
        layout->addWidget(rail);
        layout->addStretch();
        window.resize(240, 400);
        window.move(100, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* home = rail->findChild<NavButton*>(QStringLiteral("railItemHome"));
        auto* library = rail->findChild<NavButton*>(QStringLiteral("railItemLibrary"));
        // Button rectangles are converted to window coordinates because the images are grabs of
        // the whole window.
        const QRect homeRect(home->mapTo(&window, QPoint(0, 0)), home->size());
        const QRect libraryRect(library->mapTo(&window, QPoint(0, 0)), library->size());
        // Four pixels in from the left edge and halfway down the 52-pixel button: a spot that
        // shows background, as the exact canvas comparison below confirms.
        const QPoint fillPoint = libraryRect.topLeft() + QPoint(4, 26);

        // Park the pointer inside the window but to the right of the rail, so that the reference
        // image has no hovered button.
        QVERIFY(pointerTo(window.mapToGlobal(QPoint(200, 380))));
        QTest::qWait(100);
        const QImage before = window.grab().toImage();
        QVERIFY(near(before.pixelColor(fillPoint), canvas, 0));
        QVERIFY(countNear(before, libraryRect, UiStyle::color(p.muted)) > 10);
        QCOMPARE(countNear(before, libraryRect, UiStyle::color(p.ink)), 0);

        // Over Library: the hover fill (ink at 5 %) over the canvas, icon and label in ink.
        QVERIFY(pointerTo(library->mapToGlobal(QPoint(28, 26))));
        QImage hovered;
        // Every retry grabs anew and stores the image, so afterwards `hovered` holds the grab that
        // met the condition.
        QTRY_VERIFY_WITH_TIMEOUT(
            (hovered = window.grab().toImage()).pixelColor(fillPoint) != before.pixelColor(fillPoint), 3000);
        // Ink is 22, 24, 29, mixed 5 to 95 with the canvas. A canvas channel of 247 over ink 22
        // gives 1.1 + 234.65, rounded to 236. The check below allows 2 for rounding while
        // blending.
        const QColor expected(qRound(0.05 * 22 + 0.95 * canvas.red()), qRound(0.05 * 24 + 0.95 * canvas.green()),
            qRound(0.05 * 29 + 0.95 * canvas.blue()));
        QVERIFY2(near(hovered.pixelColor(fillPoint), expected, 2), qPrintable(hovered.pixelColor(fillPoint).name()));
        QVERIFY(countNear(hovered, libraryRect, UiStyle::color(p.ink)) > 10);

        // Over the checked Home button: nothing changes in its painting.
        QVERIFY(pointerTo(home->mapToGlobal(QPoint(28, 26))));
        QImage onHome;
        // Library turning plain again shows that the pointer's move has been processed; only then
        // does comparing Home mean anything.
        QTRY_VERIFY_WITH_TIMEOUT(
            (onHome = window.grab().toImage()).pixelColor(fillPoint) == before.pixelColor(fillPoint), 3000);
        QCOMPARE(onHome.copy(homeRect), before.copy(homeRect));
        QCOMPARE(onHome.copy(libraryRect), before.copy(libraryRect)); // left again: plain
    }
};

ORVANTA_XVFB_ONLY_TEST_MAIN(TestRailHover)

#include "tst_uikit_rail_hover.moc"
