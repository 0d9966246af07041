// The library page through a theme switch while it is hidden behind another page, on a private
// X server: once it is shown again, every card that comes into view (scrolled to, one after the
// other) has the new palette's colours before it paints.
#include "database/DatabaseTestSupport.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "support/LibraryFixture.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"
#include "support/XvfbTestMain.h"
#include "ui/kit/AppTheme.h"
#include "ui/kit/UiStyle.h"
#include "ui/library/LibraryView.h"
#include "ui/library/WorkCard.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtTest>

using namespace orvanta;

namespace
{

// The colours a card's frame, title and facts took from the sheets.
QString cardColours(WorkCard* card)
{
    auto* title = card->findChild<QLabel*>(QStringLiteral("workTitle"));
    auto* meta = card->findChild<QLabel*>(QStringLiteral("workMeta"));
    // A missing label gives a text no colour triple can equal, so the caller's comparison fails
    // with a readable value and no null pointer is followed.
    if (!title || !meta)
        return QStringLiteral("no title or facts");
    // The order is frame, title, facts; expectedColours() must join its three colours in the same
    // order and with the same blanks.
    return card->palette().color(QPalette::Window).name() + QLatin1Char(' ')
        + title->palette().color(QPalette::WindowText).name() + QLatin1Char(' ')
        + meta->palette().color(QPalette::WindowText).name();
}

QString expectedColours(const Palette& p)
{
    return UiStyle::color(p.surface).name() + QLatin1Char(' ') + UiStyle::color(p.ink).name() + QLatin1Char(' ')
        + UiStyle::color(p.muted).name();
}

} // namespace

class TestLibraryTheme : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyCardShownAfterASwitchHasTheNewPalette();

private:
    test::TestEnv m_env;
    QTemporaryDir m_dir;
};

void TestLibraryTheme::initTestCase()
{
    QVERIFY(m_env.isValid());
    QVERIFY(m_dir.isValid());
    Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    applyAppTheme(*qApp, QLocale(QStringLiteral("en_US")));
    // The test's first comparison expects the light palette, so the mode is pinned here after the
    // settings and theme are in place.
    UiStyle::setMode(ThemeMode::Light);
}

// The mode is set through static calls and outlives the test's widgets; the test leaves it dark.
void TestLibraryTheme::cleanupTestCase()
{
    UiStyle::setMode(ThemeMode::Light);
}

void TestLibraryTheme::everyCardShownAfterASwitchHasTheNewPalette()
{
    QVERIFY(test::openFreshDatabase(m_dir, QStringLiteral("theme.db")));
    QString error;
    QVERIFY2(test::seedRecordingsWithThumbnails(m_dir.filePath(QStringLiteral("thumbnails")), 40, &error),
        qPrintable(error));

    QWidget window;
    auto* stack = new QStackedWidget(&window);
    (new QVBoxLayout(&window))->addWidget(stack);
    auto* other = new QWidget;
    auto* library = new LibraryView;
    stack->addWidget(other);
    stack->addWidget(library);
    stack->setCurrentWidget(library);
    // At this width the grid has at most four columns, so 40 cards need ten rows or more and most
    // start below the visible part.
    window.resize(1100, 760);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy counts(library, &LibraryView::countsChanged);
    library->reload();
    // wait() counts only signals that arrive while it runs; this works because the page reads its
    // works on a worker thread.
    QVERIFY(counts.wait(30000));
    // The counts arrive with just the first slice of cards, and cardFor() is needed for all 40
    // below.
    QVERIFY(QTest::qWaitFor([library] { return !library->slicesPending(); }, 30000));
    const QList<int> ids = library->visibleWorkIds();
    QCOMPARE(ids.size(), 40);
    // Shows that the card really wore the light colours first, so the dark ones found later must
    // come from the switch.
    QCOMPARE(cardColours(library->cardFor(ids.first())), expectedColours(UiStyle::lightPalette()));

    // The page must be hidden before the mode changes and shown only afterwards, or the switch
    // would reach a visible page.
    stack->setCurrentWidget(other);
    UiStyle::setMode(ThemeMode::Dark);
    stack->setCurrentWidget(library);
    auto* scroll = library->findChild<QScrollArea*>(QStringLiteral("libraryScroll"));
    QVERIFY(scroll);
    const QString dark = expectedColours(UiStyle::darkPalette());
    for (const int id : ids) {
        WorkCard* card = library->cardFor(id);
        QVERIFY(card);
        // isVisible() is also true for a card scrolled out of view, so the scrolling has to be
        // done explicitly.
        scroll->ensureWidgetVisible(card);
        QTRY_VERIFY(card->isVisible());
        // Compared at once, with no wait for colours that arrive late.
        QCOMPARE(cardColours(card), dark);
    }
}

ORVANTA_XVFB_ONLY_TEST_MAIN(TestLibraryTheme)

#include "tst_library_theme.moc"
