// The application theme on a real X server: fonts, pop-up shapes, the combo pop-up width and
// the wheel guard (wheel turns from xdotool).
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "support/XvfbServer.h"
#include "support/XvfbTestMain.h"
#include "ui/kit/AppTheme.h"
#include "ui/kit/UiStyle.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextCharFormat>
#include <QVBoxLayout>
#include <QtTest>

using namespace orvanta;

namespace
{

// Applies the application theme to a running QApplication and checks its effect on real widgets
// shown on an X server. The theme is applied once before the other cases, which build plain Qt
// widgets and rely on that application-wide state; the font case applies it again for each data
// row. Wheel cases go through xdotool, so a turn reaches the widget by way of the X server and not
// as a synthetic Qt event. Because X answers late, those cases wait for the window to be exposed
// before acting and poll for the outcome.
bool xdotool(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    // The wait gives false if the program can't be started or runs past 5 seconds, so the exit
    // code is read only from a finished run.
    return p.waitForFinished(5000) && p.exitCode() == 0;
}

// One wheel click (button 4 up, 5 down) at a global position.
bool wheelAt(const QPoint& global, int button)
{
    // --sync holds xdotool until the pointer has moved, so the click lands on the target. If the
    // move fails, && skips the click instead of sending it to whatever lies under the pointer.
    return xdotool({ QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
               QString::number(global.y()) })
        && xdotool({ QStringLiteral("click"), QString::number(button) });
}

// Finds the pop-up window among the combo box's children. Its class is private to Qt, so it can
// only be recognised by its meta-object name. Qt creates it on demand, so call this after
// showPopup(); null means no such child exists.
QWidget* popupContainer(QComboBox& combo)
{
    for (QWidget* w : combo.findChildren<QWidget*>()) {
        if (qstrcmp(w->metaObject()->className(), "QComboBoxPrivateContainer") == 0)
            return w;
    }
    return nullptr;
}

} // namespace

class TestAppTheme : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void fontFollowsAntialiasing_data();
    void fontFollowsAntialiasing();
    void menuMaskLeavesOutCorners();
    void smallMenuGetsWholeRectangle();
    void comboPopupWidensInsideScreen();
    void wheelOverSpinBoxScrollsTheArea();
    void wheelOutsideScrollAreaIsDropped();
    void scrollBarsKeepTheWheel();
    void calendarHasNoWeekNumbersOrRedWeekends();
    void dialogButtonsHaveNoIcons();
    void placeholdersFollowTheInk();

private:
    // Holds config.ini for the whole run. As a member it outlives the test slots, and the
    // directory is removed with the test object.
    QTemporaryDir m_dir;
};

// Runs before the other slots. The configuration comes from a fresh temporary directory, so
// settings of the user running the test don't leak in, and it is loaded before the theme is
// applied.
void TestAppTheme::initTestCase()
{
    QVERIFY(m_dir.isValid());
    Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    const AppThemeStatus status = applyAppTheme(*qApp, QLocale(QStringLiteral("en_US")));
    QVERIFY(status.translations.skipped);
    QCOMPARE(qApp->styleSheet(), UiStyle::applicationStyleSheet());
}

void TestAppTheme::fontFollowsAntialiasing_data()
{
    QTest::addColumn<QByteArray>("value"); // null: unset
    QTest::addColumn<QStringList>("families");
    QTest::addColumn<bool>("grayscale");
    const QStringList gray { "Microsoft YaHei UI", "Segoe UI", "Noto Sans CJK SC" };
    QTest::newRow("unset") << QByteArray() << gray << true;
    QTest::newRow("gray") << QByteArray("gray") << gray << true;
    // The value is matched without regard to case or surrounding blanks, so this row still turns
    // grayscale off and picks the other font list.
    QTest::newRow("cleartype in mixed case with blanks")
        << QByteArray(" ClearType ") << QStringList { "Segoe UI", "Noto Sans SC", "Noto Sans CJK SC" } << false;
    // Only the whole word counts: "clear" falls back to grayscale like an unset variable.
    QTest::newRow("prefix of cleartype") << QByteArray("clear") << gray << true;
}

// Each row applies the theme again, which shows that the variable is read on the call and that a
// second call replaces the font left by the row before.
void TestAppTheme::fontFollowsAntialiasing()
{
    QFETCH(QByteArray, value);
    QFETCH(QStringList, families);
    QFETCH(bool, grayscale);
    if (value.isNull())
        qunsetenv("ORVANTA_FONT_AA");
    else
        qputenv("ORVANTA_FONT_AA", value);
    const AppThemeStatus status = applyAppTheme(*qApp, QLocale(QStringLiteral("en_US")));
    // Cleared before the checks, since a failing QCOMPARE returns at once and would leave the
    // variable set for the next row.
    qunsetenv("ORVANTA_FONT_AA");
    QCOMPARE(status.grayscaleAntialiasing, grayscale);
    const QFont font = QApplication::font();
    QCOMPARE(font.families(), families);
    QCOMPARE(font.pixelSize(), 13);
    QCOMPARE(bool(font.styleStrategy() & QFont::NoSubpixelAntialias), grayscale);
}

void TestAppTheme::menuMaskLeavesOutCorners()
{
    QMenu menu;
    for (int i = 0; i < 5; ++i)
        menu.addAction(QStringLiteral("菜单项 %1").arg(i));
    menu.popup(QPoint(200, 200));
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    // No compositing manager runs on this server: an opaque window, shaped by its mask.
    QVERIFY(!menu.testAttribute(Qt::WA_TranslucentBackground));
    const QRegion mask = menu.mask();
    const int w = menu.width();
    const int h = menu.height();
    // Two corner radii of 12 need 24 px each way; below that the corner arcs would overlap and the
    // pixel positions checked here would mean nothing.
    QVERIFY(w >= 24 && h >= 24);
    for (const QPoint& corner : { QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1) })
        QVERIFY(!mask.contains(corner));
    // Radius 12: the top row starts 9 px in (12 - sqrt(144 - 11.5^2), rounded); the sides are whole.
    QVERIFY(mask.contains(QPoint(9, 0)));
    // The sum gives 12 - 3.43 = 8.57, rounded to 9, so pixels 0 to 8 of the top row are cut away
    // and 8 is the last one outside.
    QVERIFY(!mask.contains(QPoint(8, 0)));
    // The bottom row mirrors the top one: w - 10 is 9 px in from the last column w - 1, and w - 9
    // is already cut away.
    QVERIFY(mask.contains(QPoint(w - 10, h - 1)));
    QVERIFY(!mask.contains(QPoint(w - 9, h - 1)));
    QVERIFY(mask.contains(QPoint(0, 12)) && mask.contains(QPoint(w - 1, h - 13)));
    // A resize reshapes the mask.
    menu.resize(w + 40, h);
    // x = w + 39 is the last column at the new width, which the old mask could not contain. Half
    // the height keeps the point clear of the corner arcs.
    QTRY_VERIFY(menu.mask().contains(QPoint(w + 39, h / 2)));
    menu.hide();
}

// At 20 px a side the menu is smaller than two radii (24), so the mask must be the full rectangle
// without rounding. The fixed size stops the menu from growing to fit its action.
void TestAppTheme::smallMenuGetsWholeRectangle()
{
    QMenu menu;
    menu.addAction(QStringLiteral("x"));
    menu.setFixedSize(20, 20);
    menu.popup(QPoint(100, 100));
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    QCOMPARE(menu.mask(), QRegion(0, 0, 20, 20));
    menu.hide();
}

void TestAppTheme::comboPopupWidensInsideScreen()
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget window;
    auto* combo = new QComboBox(&window);
    combo->setFixedWidth(200);
    combo->addItem(QStringLiteral("短"));
    combo->addItem(QStringLiteral("一个很长很长的选项，需要远远超过两百像素的宽度才能完整显示出来"));
    // Near the right edge of the screen: the widened pop-up must move left to stay inside.
    window.setGeometry(available.right() - 240, 100, 220, 60);
    // The combo box starts at about right - 230, so some 230 px remain beside it while the long
    // entry needs 300 or more. Opened at the combo box's left edge, the widened pop-up would leave
    // the screen.
    combo->move(10, 10);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    combo->showPopup();
    QWidget* container = popupContainer(*combo);
    QVERIFY(container);
    QTRY_VERIFY(container->isVisible());
    auto* view = container->findChild<QAbstractItemView*>();
    QVERIFY(view);
    const int needed = view->sizeHintForColumn(0);
    // Guards the premise: if the font made the entry narrower, a pop-up as wide as the 200 px
    // combo box might do and the case would prove little.
    QVERIFY2(needed >= 300, qPrintable(QString::number(needed)));
    QTRY_VERIFY2(
        container->width() >= needed, qPrintable(QStringLiteral("%1 < %2").arg(container->width()).arg(needed)));
    // The viewport is checked as well as the container, because frames and a scroll bar take their
    // share of the outer width.
    QVERIFY(view->viewport()->width() >= needed);
    const QRect popup = container->geometry();
    QVERIFY2(available.contains(popup),
        qPrintable(QStringLiteral("%1,%2 %3x%4").arg(popup.x()).arg(popup.y()).arg(popup.width()).arg(popup.height())));
    combo->hidePopup();
}

void TestAppTheme::wheelOverSpinBoxScrollsTheArea()
{
    QScrollArea area;
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* spin = new QSpinBox;
    spin->setRange(0, 100);
    spin->setValue(50);
    layout->addWidget(spin);
    // Makes the content far taller than the 300 px area, so the vertical bar has a range to move
    // in.
    layout->addSpacing(2000);
    area.setWidget(content);
    area.setGeometry(50, 50, 300, 300);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    spin->setFocus(); // focused or not, the wheel leaves the value alone
    QScrollBar* bar = area.verticalScrollBar();
    QCOMPARE(bar->value(), 0);
    QVERIFY(wheelAt(spin->mapToGlobal(spin->rect().center()), 5));
    QTRY_VERIFY(bar->value() > 0);
    // Read after the bar has moved, when the wheel event has surely been handled; an earlier check
    // could pass before the event arrived.
    QCOMPARE(spin->value(), 50);
}

void TestAppTheme::wheelOutsideScrollAreaIsDropped()
{
    QWidget dialog;
    auto* spin = new QSpinBox(&dialog);
    spin->setRange(0, 100);
    spin->setValue(50);
    spin->move(10, 10);
    dialog.setGeometry(400, 50, 200, 80);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(wheelAt(spin->mapToGlobal(spin->rect().center()), 4));
    // Nothing visible should happen, so there is no condition to poll for. The pause gives the
    // event time to arrive; if it got through, the value would leave 50.
    QTest::qWait(300);
    QCOMPARE(spin->value(), 50);
}

void TestAppTheme::scrollBarsKeepTheWheel()
{
    QScrollBar bar(Qt::Vertical);
    bar.setRange(0, 100);
    bar.setGeometry(700, 50, 20, 300);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QVERIFY(wheelAt(bar.mapToGlobal(bar.rect().center()), 5));
    QTRY_VERIFY(bar.value() > 0);
}

void TestAppTheme::calendarHasNoWeekNumbersOrRedWeekends()
{
    QCalendarWidget calendar;
    // The calendar is never shown, so this brings on the polishing that showing it would, and the
    // formats below are in place afterwards.
    calendar.ensurePolished();
    QCOMPARE(calendar.verticalHeaderFormat(), QCalendarWidget::NoVerticalHeader);
    QCOMPARE(calendar.weekdayTextFormat(Qt::Saturday), QTextCharFormat());
    QCOMPARE(calendar.weekdayTextFormat(Qt::Sunday), QTextCharFormat());
    QCOMPARE(calendar.headerTextFormat().foreground().color(), UiStyle::color(UiStyle::palette().muted));
}

void TestAppTheme::dialogButtonsHaveNoIcons()
{
    // The desktop theme would give 保存 a floppy and 取消 a red cross; the pages' buttons have none.
    QDialogButtonBox box(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    for (QAbstractButton* button : box.buttons())
        QVERIFY2(button->icon().isNull(), qPrintable(button->text()));
}

// The style sheet would give placeholders half the ink; they keep 62 % of it, in each theme
// after a switch as well.
void TestAppTheme::placeholdersFollowTheInk()
{
    UiStyle::setMode(ThemeMode::Light);
    QWidget window;
    auto* line = new QLineEdit(&window);
    line->setPlaceholderText(QStringLiteral("搜索标题"));
    auto* text = new QPlainTextEdit(&window);
    text->setPlaceholderText(QStringLiteral("备注"));
    // A sheet of its own polishes the field again, and so does a change of its enabled state.
    auto* own = new QLineEdit(&window);
    own->setStyleSheet(QStringLiteral("QLineEdit { color:%1; }").arg(UiStyle::palette().ink));
    window.ensurePolished();
    own->setEnabled(false);
    own->setEnabled(true);
    // A lambda, so that the ink is read from the palette of the mode in force at each comparison.
    const auto expected = [] {
        QColor ink = UiStyle::color(UiStyle::palette().ink);
        ink.setAlphaF(0.62f);
        return ink;
    };
    // Starts in the current mode, then goes to dark and back, so a colour kept from the earlier
    // theme would show in either direction.
    for (const ThemeMode mode : { ThemeMode::Light, ThemeMode::Dark, ThemeMode::Light }) {
        UiStyle::setMode(mode);
        // The list type is spelled out because the three pointers have different types and could
        // not be deduced as one.
        for (QWidget* field : std::initializer_list<QWidget*> { line, text, own })
            QCOMPARE(field->palette().color(QPalette::PlaceholderText), expected());
    }
}

ORVANTA_XVFB_ONLY_TEST_MAIN(TestAppTheme)

#include "tst_uikit_apptheme.moc"
