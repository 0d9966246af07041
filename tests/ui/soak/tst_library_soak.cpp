// 作品库 with 1,000 works in the main window, under a person's hands on a private X server: the
// mouse wheel over the grid, click after click tens of ms apart, both ways, while the cards are
// still being made and the old pool retired, across a resize and a theme switch; then a soak of
// the pages a user lives in (作品库, 审片, 高级剪辑): scroll, resize, switch theme, open and close
// the detail page, round after round. Nothing may crash (the sanitizer run has this test too).
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseTestSupport.h"
#include "support/LibraryFixture.h"
#include "support/TestEnv.h"
#include "support/XvfbTestMain.h"
#include "ui/kit/AppTheme.h"
#include "ui/kit/IconRail.h"
#include "ui/kit/UiStyle.h"
#include "ui/library/LibraryView.h"
#include "ui/library/RecordingDetailView.h"
#include "ui/library/ReviewView.h"
#include "ui/library/WorkCard.h"
#include "ui/main/MainWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>

using namespace orvanta;

namespace
{

constexpr int kSoakWorks = 1000;

// One click of a mouse wheel over the middle of `viewport`, the pointer moved there first (so
// cards under it are entered and left as they come and go): down for `down`, else up.
void wheelClick(QWidget* viewport, bool down)
{
    const QPoint at = viewport->rect().center();
    const QPoint global = viewport->mapToGlobal(at);
    if (QCursor::pos() != global)
        QCursor::setPos(global);
    QWheelEvent event(QPointF(at), QPointF(global), QPoint(), QPoint(0, down ? -120 : 120), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
}

// The cards shown lie around the viewport and those within it are shown: the page follows where
// it was scrolled to.
bool cardsFollowTheViewport(LibraryView* library, QScrollArea* scroll)
{
    const QRect view(QPoint(0, scroll->verticalScrollBar()->value()), scroll->viewport()->size());
    int inView = 0;
    for (const int id : library->visibleWorkIds()) {
        WorkCard* card = library->cardFor(id);
        if (!card || !card->geometry().intersects(view))
            continue;
        if (card->isHidden())
            return false;
        ++inView;
    }
    return inView > 0;
}

// As a person leaves the focus in the grid: a click on 复制路径 of the first card in view, which
// keeps the focus in that card while the wheel then scrolls it away.
void focusACardInView(LibraryView* library, QScrollArea* scroll)
{
    const QRect view(QPoint(0, scroll->verticalScrollBar()->value()), scroll->viewport()->size());
    for (const int id : library->visibleWorkIds()) {
        WorkCard* card = library->cardFor(id);
        if (!card || card->isHidden() || !card->geometry().intersects(view))
            continue;
        auto* copy = card->findChild<QAbstractButton*>(QStringLiteral("workCopyPath"));
        QVERIFY(copy);
        if (!copy->isVisible() || !view.contains(copy->mapTo(card->parentWidget(), copy->rect().center())))
            continue;
        QTest::mouseClick(copy, Qt::LeftButton);
        copy->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(copy->hasFocus());
        return;
    }
    QFAIL("no card in view");
}

} // namespace

class TestLibrarySoak : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void wheelThroughSlicesResizeAndTheme();
    void pagesAUserLivesIn();

private:
    test::TestEnv m_env;
    QTemporaryDir m_dir;
};

void TestLibrarySoak::initTestCase()
{
    QVERIFY(m_env.isValid());
    QVERIFY(m_dir.isValid());
    Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    applyAppTheme(*qApp, QLocale(QLocale::Chinese, QLocale::China)); // as the program starts
    QVERIFY(test::openFreshDatabase(m_dir));
    QString error;
    QVERIFY2(test::seedRecordingsWithThumbnails(m_dir.filePath("thumbs"), kSoakWorks, &error), qPrintable(error));
}

void TestLibrarySoak::cleanup()
{
    UiStyle::setMode(ThemeMode::Light);
}

// 300 clicks down and 300 up, 15 ms apart, over a grid that is reloaded (its pool retired and
// made anew in slices) four times on the way, with the window made smaller and larger and the
// theme switched twice.
void TestLibrarySoak::wheelThroughSlicesResizeAndTheme()
{
    MainWindow window;
    window.resize(1330, 830);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* rail = window.findChild<IconRail*>();
    auto* library = window.findChild<LibraryView*>(QStringLiteral("libraryView"));
    QVERIFY(rail && library);
    emit rail->viewSelected(IconRail::Library);
    QTRY_VERIFY(library->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!library->slicesPending() && library->visibleWorkIds().size() == kSoakWorks, 60000);
    auto* scroll = library->findChild<QScrollArea*>(QStringLiteral("libraryScroll"));
    QVERIFY(scroll);
    QScrollBar* bar = scroll->verticalScrollBar();
    focusACardInView(library, scroll);

    QElapsedTimer clock;
    clock.start();
    int clicks = 0;
    const auto turn = [&](bool down) {
        wheelClick(scroll->viewport(), down);
        ++clicks;
        if (clicks % 75 == 10)
            library->reload();
        if (clicks % 75 == 60 && !library->slicesPending())
            focusACardInView(library, scroll);
        if (clicks % 150 == 40)
            window.resize(960, 640);
        if (clicks % 150 == 110)
            window.resize(1330, 830);
        if (clicks == 120)
            UiStyle::setMode(ThemeMode::Dark);
        if (clicks == 420)
            UiStyle::setMode(ThemeMode::Light);
        QTest::qWait(15);
    };
    for (int i = 0; i < 300; ++i)
        turn(true);
    QVERIFY(bar->value() > 0);
    for (int i = 0; i < 300; ++i)
        turn(false);
    QTRY_VERIFY_WITH_TIMEOUT(!library->slicesPending(), 60000);
    qInfo("600 clicks: %lld ms", clock.elapsed());
    // 300 clicks up from wherever the way down ended: the top.
    QTRY_COMPARE(bar->value(), 0);
    QTRY_VERIFY(cardsFollowTheViewport(library, scroll));
    // And down again, a click at a time with nothing between: each click scrolls, and the cards
    // follow.
    for (int i = 0; i < 60 && bar->value() < bar->maximum(); ++i) {
        const int before = bar->value();
        wheelClick(scroll->viewport(), true);
        QTest::qWait(5);
        QVERIFY(bar->value() > before);
    }
    QTRY_VERIFY(cardsFollowTheViewport(library, scroll));
    qInfo("wheel test: %lld ms", clock.elapsed());
}

// Round after round for ORVANTA_SOAK_SECONDS (20 by default, 25 in the sanitizer run; at least one
// round): in 作品库 the
// wheel down and up with the window resized and the theme switched, then a work's 审片 page, its
// 高级剪辑 (the detail page) and back out, and 作品库 again.
void TestLibrarySoak::pagesAUserLivesIn()
{
    bool given = false;
    const int seconds = qEnvironmentVariableIntValue("ORVANTA_SOAK_SECONDS", &given);
    const qint64 soakMs = 1000LL * (given ? seconds : 20);
    MainWindow window;
    window.resize(1330, 830);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* rail = window.findChild<IconRail*>();
    auto* library = window.findChild<LibraryView*>(QStringLiteral("libraryView"));
    auto* review = window.findChild<ReviewView*>(QStringLiteral("reviewView"));
    auto* stack = window.findChild<QStackedWidget*>(QStringLiteral("mainViewStack"));
    RecordingDetailView* detail = window.recordingDetail();
    QVERIFY(rail && library && review && stack && detail);
    auto* scroll = library->findChild<QScrollArea*>(QStringLiteral("libraryScroll"));
    QVERIFY(scroll);
    const auto click = [&window](const char* name) {
        auto* button = window.findChild<QAbstractButton*>(QString::fromLatin1(name));
        QVERIFY2(button && button->isVisible(), name);
        QTest::mouseClick(button, Qt::LeftButton);
    };

    QElapsedTimer clock;
    clock.start();
    int rounds = 0;
    do {
        ++rounds;
        emit rail->viewSelected(IconRail::Library);
        QTRY_COMPARE(stack->currentWidget(), library);
        QTRY_VERIFY_WITH_TIMEOUT(!library->visibleWorkIds().isEmpty(), 60000);
        QTRY_VERIFY(cardsFollowTheViewport(library, scroll));
        focusACardInView(library, scroll);
        for (int i = 0; i < 40; ++i) {
            wheelClick(scroll->viewport(), i < 25);
            if (i == 10)
                window.resize(rounds % 2 ? 1000 : 1330, rounds % 2 ? 660 : 830);
            if (i == 20)
                UiStyle::setMode(rounds % 2 ? ThemeMode::Dark : ThemeMode::Light);
            if (i == 30 && rounds % 3 == 0)
                library->reload();
            QTest::qWait(10);
        }
        const QList<int> ids = library->visibleWorkIds();
        QVERIFY(!ids.isEmpty());
        emit library->reviewRequested(ids.at((rounds * 37) % ids.size()), false);
        QTRY_COMPARE(stack->currentWidget(), review);
        click("reviewAdvancedCut");
        QTRY_COMPARE(stack->currentWidget(), detail);
        click("recordingDetailTabSubtitle");
        click("recordingDetailTabCut");
        QTest::qWait(20);
        click("recordingDetailBackButton");
        QTRY_COMPARE(stack->currentWidget(), review);
        click("reviewBack");
        QTRY_VERIFY(stack->currentWidget() != review);
    } while (clock.elapsed() < soakMs);
    qInfo("%d rounds in %lld ms", rounds, clock.elapsed());
}

ORVANTA_XVFB_ONLY_TEST_MAIN(TestLibrarySoak)

#include "tst_library_soak.moc"
