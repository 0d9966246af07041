// The navigation rail offscreen: its parts, clicks and viewSelected, setCurrentView, the Settings
// button at the bottom, and which calls repaint the buttons.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "ui/kit/IconRail.h"
#include "ui/kit/UiStyle.h"

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

using namespace orvanta;

namespace
{

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    // Installing a filter leaves the widget's own handling in place. Each test declares its
    // counters after the rail, so they are destroyed first, and Qt drops a destroyed filter by
    // itself.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    // Public so that a test can set it back to zero once the first paints are over.
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        // False passes the event on; true would swallow it, and the button would no longer paint.
        return false;
    }
};

// Searches all descendants by object name and type, and gives null when nothing matches. Only
// parts() checks for that; the other tests dereference the result directly.
NavButton* item(IconRail& rail, const char* name)
{
    return rail.findChild<NavButton*>(QLatin1String(name));
}

} // namespace

class TestRail : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The path lies in a fresh temporary directory, so the settings used here do not come from
        // the account running the test.
        Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    }

    void parts()
    {
        IconRail rail;
        QCOMPARE(rail.objectName(), QStringLiteral("iconRail"));
        // Equal minimum and maximum widths mean that a layout can neither stretch nor squeeze the
        // rail.
        QCOMPARE(rail.minimumWidth(), 68);
        QCOMPARE(rail.maximumWidth(), 68);
        auto* logo = rail.findChild<QLabel*>(QStringLiteral("railLogo"));
        QVERIFY(logo);
        QCOMPARE(logo->size(), QSize(36, 36));
        QCOMPARE(logo->accessibleName(), QStringLiteral("Orvanta"));
        QVERIFY(!logo->pixmap().isNull());
        // Labels and tips are UTF-8 bytes, hence QString::fromUtf8 in the loop. The object name
        // doubles as the failure message when a button is missing.
        const struct {
            const char* name;
            const char* label;
            const char* tip;
        } expected[] = {
            { "railItemHome", "首页", "首页" },
            { "railItemLibrary", "作品库", "作品库：教程成片与录制" },
            { "railItemSettings", "设置", "设置：录制、配音、MCP 接入" },
        };
        for (const auto& e : expected) {
            NavButton* button = item(rail, e.name);
            QVERIFY2(button, e.name);
            QCOMPARE(button->size(), QSize(56, 52));
            QCOMPARE(button->sizeHint(), QSize(56, 52));
            QCOMPARE(button->text(), QString::fromUtf8(e.label));
            QCOMPARE(button->toolTip(), QString::fromUtf8(e.tip));
            QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        }
        QVERIFY(item(rail, "railItemHome")->isChecked());
        QCOMPARE(rail.currentView(), IconRail::Home);
    }

    // Follows one rail through a running signal count: 1 after the first click on Library, 2 after
    // the second, still 2 after setCurrentView, which moves the check mark silently.
    void clicksSelectViews()
    {
        IconRail rail;
        rail.show();
        QSignalSpy selected(&rail, &IconRail::viewSelected);
        NavButton* home = item(rail, "railItemHome");
        NavButton* library = item(rail, "railItemLibrary");
        QTest::mouseClick(library, Qt::LeftButton);
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.at(0).at(0).value<IconRail::View>(), IconRail::Library);
        QVERIFY(library->isChecked());
        QVERIFY(!home->isChecked());
        // The checked button again: stays checked and emits again.
        QTest::mouseClick(library, Qt::LeftButton);
        QCOMPARE(selected.size(), 2);
        QVERIFY(library->isChecked());
        QCOMPARE(rail.currentView(), IconRail::Library);

        rail.setCurrentView(IconRail::Home);
        QCOMPARE(selected.size(), 2);
        QVERIFY(home->isChecked());
        QVERIFY(!library->isChecked());
        QTest::mouseClick(item(rail, "railItemSettings"), Qt::LeftButton);
        QCOMPARE(selected.last().at(0).value<IconRail::View>(), IconRail::Settings);
        QVERIFY(!home->isChecked());
    }

    void settingsStaysAtTheBottom()
    {
        IconRail rail;
        rail.show();
        for (const int height : { 320, 500, 900 }) {
            rail.resize(68, height);
            // Wait for the new height, then let pending layout work run; the button's geometry
            // could otherwise still belong to the previous height.
            QTRY_COMPARE(rail.height(), height);
            QCoreApplication::processEvents();
            const QRect settings = item(rail, "railItemSettings")->geometry();
            // QRect::bottom() is top + height - 1, so the added 1 gives the real lower edge. At
            // height 320 that edge is 308, and the 52-pixel button starts at 256.
            QCOMPARE(settings.bottom() + 1, height - 12);
            QCOMPARE(settings.left(), (68 - 56) / 2);
        }
    }

    void indicatorRepaintsOnlyOnChange()
    {
        IconRail rail;
        rail.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rail));
        NavButton* home = item(rail, "railItemHome");
        NavButton* library = item(rail, "railItemLibrary");
        PaintCounter paints(home);
        // Paints left over from showing the window are delivered before the count restarts, so
        // that they are not taken for the indicator's.
        QCoreApplication::processEvents();
        paints.count = 0;

        rail.setRecordingIndicator(true, false);
        QVERIFY(home->indicatorOn());
        QVERIFY(!home->indicatorPaused());
        QVERIFY(!library->indicatorOn()); // only Home carries the dot
        QTRY_VERIFY(paints.count > 0);

        paints.count = 0;
        // The same state again must not schedule a paint. The 50 ms wait gives a wrongly requested
        // one time to arrive; checking at once would pass regardless.
        rail.setRecordingIndicator(true, false);
        QTest::qWait(50);
        QCOMPARE(paints.count, 0);

        // Only the paused flag differs here, and that alone has to repaint.
        rail.setRecordingIndicator(true, true);
        QVERIFY(home->indicatorPaused());
        QTRY_VERIFY(paints.count > 0);
        rail.setRecordingIndicator(false, false);
        QVERIFY(!home->indicatorOn());
    }

    void themeChangeRepaintsEveryButton()
    {
        IconRail rail;
        rail.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rail));
        PaintCounter home(item(rail, "railItemHome"));
        PaintCounter settings(item(rail, "railItemSettings"));
        QCoreApplication::processEvents();
        home.count = settings.count = 0;
        // The signal is emitted by hand with no setting changed, so the repaint has to come from
        // the connection to it. The first and last buttons stand for the rest.
        emit ThemeEvents::instance()->changed();
        QTRY_VERIFY(home.count > 0 && settings.count > 0);
    }

private:
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestRail)
#include "tst_uikit_rail.moc"
