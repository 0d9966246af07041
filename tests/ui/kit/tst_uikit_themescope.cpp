// A theme switch on a real X server without replacing the application's sheet: the shown page
// of a stack takes the new colours at once, a hidden page and a hidden bound widget only when
// they are next shown (and then before they paint), and windows and menus opened afterwards,
// with a parent or without, come up in the new theme.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "support/XvfbServer.h"
#include "support/XvfbTestMain.h"
#include "ui/kit/AppTheme.h"
#include "ui/kit/UiStyle.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

using namespace orvanta;

namespace
{

QColor canvasOf(const Palette& p)
{
    return UiStyle::color(p.canvas);
}

// The colour the application's sheet gives a plain widget's background.
QColor background(QWidget* widget)
{
    return widget->palette().color(QPalette::Window);
}

// Records, at each paint of the watched widget, the background it had then.
class PaintProbe : public QObject
{
public:
    explicit PaintProbe(QWidget* widget)
        : m_widget(widget)
    {
        widget->installEventFilter(this);
    }
    QList<QColor> atPaint;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_widget && event->type() == QEvent::Paint)
            atPaint << background(m_widget);
        return false;
    }

private:
    QWidget* m_widget;
};

// A window with a stack of two pages, the first one shown.
struct StackWindow : QWidget {
    StackWindow()
    {
        (new QVBoxLayout(this))->addWidget(stack);
        stack->addWidget(shown);
        stack->addWidget(hidden);
        resize(400, 300);
    }
    QStackedWidget* stack = new QStackedWidget(this);
    QWidget* shown = new QWidget;
    QWidget* hidden = new QWidget;
};

// Counts the restyles of the widgets it watches: a polish under a sheet takes the widget's
// palette back, then sets the sheet's again.
class PolishCounter : public QObject
{
public:
    explicit PolishCounter(int* count)
        : m_count(count)
    {
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::PaletteChange)
            ++*m_count;
        return false;
    }

private:
    int* m_count;
};

// Counts the events that have a widget measured and laid out again.
class SizeChangeCounter : public QObject
{
public:
    explicit SizeChangeCounter(int* count)
        : m_count(count)
    {
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange)
            ++*m_count;
        return false;
    }

private:
    int* m_count;
};

} // namespace

class TestThemeScope : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void shownPageAtOnceHiddenPageWhenShown();
    void hiddenPageFollowsInSlicesBeforeItIsShown();
    void applicationSheetStaysOnSwitch();
    void laterWindowsAndMenusFollow();
    void switchChangesColoursOnly();

private:
    QTemporaryDir m_dir;
};

void TestThemeScope::initTestCase()
{
    QVERIFY(m_dir.isValid());
    Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    applyAppTheme(*qApp, QLocale(QStringLiteral("en_US")));
    UiStyle::setMode(ThemeMode::Light);
}

void TestThemeScope::cleanup()
{
    UiStyle::setMode(ThemeMode::Light);
}

void TestThemeScope::shownPageAtOnceHiddenPageWhenShown()
{
    const Palette& light = UiStyle::lightPalette();
    const Palette& dark = UiStyle::darkPalette();
    StackWindow window;
    QWidget* shown = window.shown;
    QWidget* hidden = window.hidden;
    QStackedWidget* stack = window.stack;
    auto* hiddenChild = new QLineEdit(hidden);
    auto* bound = new QLabel(QStringLiteral("bound"), hidden);
    bound->move(0, 40);
    UiStyle::bindStyleSheet(
        bound, [] { return QStringLiteral("QLabel { color: %1; }").arg(UiStyle::palette().danger); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(background(shown), canvasOf(light));
    QCOMPARE(background(hidden), canvasOf(light));
    const QString lightBound = bound->styleSheet();

    UiStyle::setMode(ThemeMode::Dark);
    QCOMPARE(background(shown), canvasOf(dark));
    QCOMPARE(background(&window), canvasOf(dark));
    // Left for its next show: not restyled yet.
    QCOMPARE(background(hidden), canvasOf(light));
    QCOMPARE(bound->styleSheet(), lightBound);

    PaintProbe probe(hidden);
    stack->setCurrentWidget(hidden);
    QCOMPARE(background(hidden), canvasOf(dark));
    QCOMPARE(hiddenChild->palette().color(QPalette::Base), UiStyle::color(dark.surface));
    QCOMPARE(bound->palette().color(QPalette::WindowText), UiStyle::color(dark.danger));
    QTRY_VERIFY(!probe.atPaint.isEmpty());
    QCOMPARE(probe.atPaint.first(), canvasOf(dark));

    // And back: the page that was shown under the dark theme goes light when shown again.
    UiStyle::setMode(ThemeMode::Light);
    QCOMPARE(background(hidden), canvasOf(light));
    QCOMPARE(background(shown), canvasOf(dark));
    stack->setCurrentWidget(shown);
    QCOMPARE(background(shown), canvasOf(light));
}

// A hidden page of many widgets (the library's cards) is restyled after the switch a slice per
// turn, while it stays hidden, down to its last widget; shown afterwards it is restyled no more.
void TestThemeScope::hiddenPageFollowsInSlicesBeforeItIsShown()
{
    const Palette& dark = UiStyle::darkPalette();
    StackWindow window;
    QWidget* hidden = window.hidden;
    QList<QLineEdit*> fields;
    for (int i = 0; i < 300; ++i)
        fields << new QLineEdit((new QWidget(hidden)));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    UiStyle::setMode(ThemeMode::Dark);
    QVERIFY(background(hidden) != canvasOf(dark));
    QTRY_COMPARE(fields.last()->palette().color(QPalette::Base), UiStyle::color(dark.surface));
    QVERIFY(!hidden->isVisible());
    QCOMPARE(background(hidden), canvasOf(dark));
    for (QLineEdit* field : std::as_const(fields))
        QCOMPARE(field->palette().color(QPalette::Base), UiStyle::color(dark.surface));

    int polished = 0;
    PolishCounter counter(&polished);
    for (QLineEdit* field : std::as_const(fields))
        field->installEventFilter(&counter);
    window.stack->setCurrentWidget(hidden);
    QVERIFY(hidden->isVisible());
    QCOMPARE(polished, 0);
    QCOMPARE(fields.first()->palette().color(QPalette::Base), UiStyle::color(dark.surface));
}

void TestThemeScope::applicationSheetStaysOnSwitch()
{
    const QString before = qApp->styleSheet();
    QCOMPARE(before, UiStyle::applicationStyleSheet());
    UiStyle::setMode(ThemeMode::Dark);
    QCOMPARE(qApp->styleSheet(), before);
    // The compact setting does change it.
    Singleton<ConfigManager>::instance().setValue(QStringLiteral("ui/compactMode"), true);
    UiStyle::notifyThemeChanged();
    QVERIFY(qApp->styleSheet() != before);
    QCOMPARE(qApp->styleSheet(), UiStyle::applicationStyleSheet());
    Singleton<ConfigManager>::instance().setValue(QStringLiteral("ui/compactMode"), false);
    UiStyle::notifyThemeChanged();
    QCOMPARE(qApp->styleSheet(), before);
}

void TestThemeScope::laterWindowsAndMenusFollow()
{
    const Palette& dark = UiStyle::darkPalette();
    QWidget window;
    window.resize(300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Made before the switch, shown after it.
    QMenu earlier(&window);
    earlier.addAction(QStringLiteral("earlier"));
    earlier.ensurePolished();

    UiStyle::setMode(ThemeMode::Dark);
    QMenu child(&window);
    child.addAction(QStringLiteral("child"));
    QMenu orphan;
    orphan.addAction(QStringLiteral("orphan"));
    QWidget dialog;
    dialog.resize(200, 100);
    for (QMenu* menu : { &earlier, &child, &orphan }) {
        menu->popup(QPoint(50, 50));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QCOMPARE(menu->palette().color(QPalette::Window), UiStyle::color(dark.surface));
        menu->hide();
    }
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(background(&dialog), canvasOf(dark));
}

// A switch restyles what is on screen for its new colours without telling any widget its style or
// font changed, as those events have labels measure their text again and a scroll area lay out
// its whole content there and then: a label with a sheet of its own, a bound one and a scroll
// area take the dark colours, keep their fonts and get neither event.
void TestThemeScope::switchChangesColoursOnly()
{
    const Palette& dark = UiStyle::darkPalette();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* own = new QLabel(QStringLiteral("own"), &window);
    own->setStyleSheet(QStringLiteral("QLabel { font-size: 15px; }"));
    auto* bound = new QLabel(QStringLiteral("bound"), &window);
    UiStyle::bindStyleSheet(bound, [] {
        return QStringLiteral("QLabel { color: %1; font-size: 15px; }").arg(UiStyle::palette().danger);
    });
    auto* area = new QScrollArea(&window);
    area->setWidget(new QLabel(QStringLiteral("inside")));
    layout->addWidget(own);
    layout->addWidget(bound);
    layout->addWidget(area);
    window.resize(300, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    int changes = 0;
    SizeChangeCounter counter(&changes);
    for (QWidget* widget : { static_cast<QWidget*>(own), static_cast<QWidget*>(bound), static_cast<QWidget*>(area) })
        widget->installEventFilter(&counter);
    UiStyle::setMode(ThemeMode::Dark);
    QCOMPARE(changes, 0);
    QCOMPARE(own->palette().color(QPalette::WindowText), UiStyle::color(dark.ink));
    QCOMPARE(bound->palette().color(QPalette::WindowText), UiStyle::color(dark.danger));
    QCOMPARE(area->palette().color(QPalette::Window), canvasOf(dark));
    QCOMPARE(own->font().pixelSize(), 15);
    QCOMPARE(bound->font().pixelSize(), 15);
}

ORVANTA_XVFB_ONLY_TEST_MAIN(TestThemeScope)

#include "tst_uikit_themescope.moc"
