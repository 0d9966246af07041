// Rounded pop-ups on a real X server, grabbed from the screen: without a compositing manager
// their corners are painted opaque within the window mask; with xcompmgr running they are
// translucent windows again.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "platform/x11/CompositingManager.h"
#include "support/XvfbServer.h"
#include "support/XvfbTestMain.h"
#include "ui/kit/AppStyle.h"
#include "ui/kit/AppTheme.h"
#include "ui/kit/UiStyle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

#include <cmath>

using namespace orvanta;

namespace
{

QWidget* comboPopup(QComboBox& combo)
{
    for (QWidget* w : combo.findChildren<QWidget*>()) {
        if (qstrcmp(w->metaObject()->className(), "QComboBoxPrivateContainer") == 0)
            return w;
    }
    return nullptr;
}

QImage grabScreen(QWidget* window)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, window->x(), window->y(), window->width(), window->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The screen's pixels under a top-level widget, as a person sees them once the pop-up has
// finished opening (a combo list may roll open): two grabs in a row that agree, with the
// surface colour painted inside the top edge.
QImage onScreen(QWidget* window)
{
    const QRgb surface = UiStyle::color(UiStyle::palette().surface).rgb();
    QImage last = grabScreen(window);
    for (int i = 0; i < 100; ++i) {
        QTest::qWait(50);
        QImage next = grabScreen(window);
        if (next == last && next.pixel(next.width() / 2, 2) == surface)
            return next;
        last = next;
    }
    return last;
}

// Pixels inside the window mask that lie on the rounded outline of radius r at the four
// corners (between r - 2.5 and r + 0.5 from each corner's centre) and are darker than `floor`.
QStringList darkCornerPixels(QWidget* window, int r, const QColor& floor)
{
    const QImage shot = onScreen(window);
    const QRegion mask = window->mask();
    const int w = window->width();
    const int h = window->height();
    const QPointF centres[] = { QPointF(r, r), QPointF(w - r, r), QPointF(r, h - r), QPointF(w - r, h - r) };
    const QRect squares[] = { { 0, 0, r, r }, { w - r, 0, r, r }, { 0, h - r, r, r }, { w - r, h - r, r, r } };
    QStringList dark;
    for (int corner = 0; corner < 4; ++corner) {
        const QRect square = squares[corner];
        for (int y = square.top(); y <= square.bottom(); ++y) {
            for (int x = square.left(); x <= square.right(); ++x) {
                const double d = std::hypot(x + 0.5 - centres[corner].x(), y + 0.5 - centres[corner].y());
                if (d < r - 2.5 || d > r + 0.5 || !mask.contains(QPoint(x, y)))
                    continue;
                const QColor c = shot.pixelColor(x, y);
                if (qGray(c.rgb()) < qGray(floor.rgb()) - 2)
                    dark << QStringLiteral("%1,%2 %3").arg(x).arg(y).arg(c.name());
            }
        }
    }
    return dark;
}

} // namespace

class TestPopups : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cornersWithoutCompositor();
    void translucentWithCompositor();

private:
    QTemporaryDir m_dir;
};

void TestPopups::initTestCase()
{
    QVERIFY(m_dir.isValid());
    Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    applyAppTheme(*qApp, QLocale(QStringLiteral("en_US")));
    UiStyle::setMode(ThemeMode::Light);
    QVERIFY(!platform::compositingManagerRunning());
}

void TestPopups::cornersWithoutCompositor()
{
    const QColor border = UiStyle::color(UiStyle::palette().border);

    QMenu menu;
    for (int i = 0; i < 6; ++i)
        menu.addAction(QStringLiteral("菜单项 %1").arg(i));
    menu.popup(QPoint(200, 200));
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    QVERIFY(!menu.testAttribute(Qt::WA_TranslucentBackground));
    QTRY_VERIFY(!menu.mask().isEmpty());
    QStringList dark = darkCornerPixels(&menu, 12, border);
    QVERIFY2(dark.isEmpty(), qPrintable(QStringLiteral("menu: ") + dark.join(QStringLiteral("; "))));
    // The menu held the focus; once it is gone the application turns inactive, which closes
    // every open pop-up. Let that arrive before the next one opens, or it closes the combo list.
    const bool menuHeldFocus = QGuiApplication::applicationState() == Qt::ApplicationActive;
    menu.hide();
    if (menuHeldFocus)
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::applicationState() != Qt::ApplicationActive, 10000);

    QWidget window;
    auto* combo = new QComboBox(&window);
    combo->addItems({ QStringLiteral("整个屏幕"), QStringLiteral("选择区域"), QStringLiteral("单个窗口") });
    combo->setFixedWidth(220);
    combo->move(10, 10);
    window.setGeometry(600, 100, 260, 80);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    combo->showPopup();
    QWidget* list = comboPopup(*combo);
    QVERIFY(list);
    QTRY_VERIFY(list->isVisible() && !list->mask().isEmpty());
    QVERIFY(!list->testAttribute(Qt::WA_TranslucentBackground));
    dark = darkCornerPixels(list, 8, border);
    QVERIFY2(dark.isEmpty(), qPrintable(QStringLiteral("combo list: ") + dark.join(QStringLiteral("; "))));
    combo->hidePopup();

    // A page's own pop-up frame asks for its radius.
    QFrame popover(nullptr, Qt::Popup);
    popover.setObjectName(QStringLiteral("samplePopover"));
    popover.setProperty(kPopupRadiusProperty, 12);
    popover.setStyleSheet(QStringLiteral("QFrame#samplePopover { background:%1; border:1px solid %2; border-radius:12px; }")
                              .arg(UiStyle::palette().surface, UiStyle::palette().border));
    popover.setGeometry(300, 300, 240, 120);
    popover.show();
    QVERIFY(QTest::qWaitForWindowExposed(&popover));
    QVERIFY(!popover.testAttribute(Qt::WA_TranslucentBackground));
    QTRY_VERIFY(!popover.mask().isEmpty());
    dark = darkCornerPixels(&popover, 12, border);
    QVERIFY2(dark.isEmpty(), qPrintable(QStringLiteral("popover: ") + dark.join(QStringLiteral("; "))));
    // Its sheet's border is drawn, not painted over.
    QCOMPARE(onScreen(&popover).pixelColor(0, 60), border);
}

void TestPopups::translucentWithCompositor()
{
    QProcess xcompmgr;
    xcompmgr.setProcessChannelMode(QProcess::ForwardedChannels);
    xcompmgr.start(QStringLiteral("xcompmgr"), {});
    QVERIFY2(xcompmgr.waitForStarted(), qPrintable(xcompmgr.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(platform::compositingManagerRunning(), 10000);

    QMenu menu;
    menu.addAction(QStringLiteral("打开文件夹"));
    menu.popup(QPoint(200, 200));
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    QVERIFY(menu.testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(menu.windowHandle()->format().hasAlpha());
    menu.hide();

    xcompmgr.kill();
    xcompmgr.waitForFinished();
    QTRY_VERIFY_WITH_TIMEOUT(!platform::compositingManagerRunning(), 10000);
}

ORVANTA_XVFB_ONLY_TEST_MAIN(TestPopups)

#include "tst_uikit_popups.moc"
