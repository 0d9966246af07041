// A library of 1,000 recordings whose thumbnails are on disk, on a private X server with the
// program's theme: the GUI thread keeps beating while the page reloads (cards built in slices,
// pictures decoded on the pool), while the grid scrolls to its end, and while the search box
// filters the grid.
#include "database/DatabaseTestSupport.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "support/GuiHeartbeat.h"
#include "support/LibraryFixture.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"
#include "support/XvfbServer.h"
#include "support/XvfbTestMain.h"
#include "ui/kit/AppTheme.h"
#include "ui/library/LibraryView.h"
#include "ui/library/WorkCard.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

using namespace orvanta;

class TestLibraryHeartbeat : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void reloadScrollAndSearchOf1000Works();

private:
    test::TestEnv m_env;
    QTemporaryDir m_dir;
};

void TestLibraryHeartbeat::initTestCase()
{
    QVERIFY(m_env.isValid());
    QVERIFY(m_dir.isValid());
    Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    applyAppTheme(*qApp, QLocale(QStringLiteral("zh_CN")));
    QVERIFY(test::openFreshDatabase(m_dir));
    QString error;
    QVERIFY2(test::seedRecordingsWithThumbnails(m_dir.filePath("thumbs"), 1000, &error), qPrintable(error));
}

void TestLibraryHeartbeat::reloadScrollAndSearchOf1000Works()
{
    LibraryView view;
    view.resize(1240, 860);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const auto pictured = [&view] {
        int n = 0;
        for (const int id : view.visibleWorkIds()) {
            const WorkCard* card = view.cardFor(id);
            n += card && !card->thumb->picture.isNull();
        }
        return n;
    };

    // A first reload warms what a running program has warm (fonts, styles, the decoded
    // pictures); the measured one also retires the whole first pool.
    view.reload();
    QTRY_VERIFY_WITH_TIMEOUT(!view.slicesPending(), 120000);
    QTRY_COMPARE_WITH_TIMEOUT(pictured(), 1000, 120000);

    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    view.reload();
    QTRY_VERIFY_WITH_TIMEOUT(!view.slicesPending(), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(pictured(), 1000, 60000);
    heartbeat.stop();
    const qint64 reloadWorst = heartbeat.worstDelayMs();

    QScrollBar* bar = view.findChild<QScrollArea*>("libraryScroll")->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    heartbeat.start();
    while (bar->value() < bar->maximum()) {
        bar->setValue(bar->value() + 120);
        QTest::qWait(16);
    }
    heartbeat.stop();
    const qint64 scrollWorst = heartbeat.worstDelayMs();

    // A keystroke that keeps about a quarter of the works (those with a 7 in their number), then
    // its removal, which brings every card back.
    auto* search = view.findChild<QLineEdit*>("librarySearch");
    heartbeat.start();
    QTest::keyClick(search, Qt::Key_7);
    QTRY_VERIFY_WITH_TIMEOUT(!view.slicesPending(), 30000);
    QTest::keyClick(search, Qt::Key_Backspace);
    QTRY_VERIFY_WITH_TIMEOUT(!view.slicesPending(), 30000);
    QTest::qWait(100);
    heartbeat.stop();
    const qint64 searchWorst = heartbeat.worstDelayMs();
    QCOMPARE(view.visibleWorkIds().size(), 1000);

    qInfo("worst heartbeat delay: %lld ms while reloading, %lld ms while scrolling, %lld ms while searching",
        reloadWorst, scrollWorst, searchWorst);
    ORVANTA_TIME_BOUND(reloadWorst < 100, QString::number(reloadWorst));
    ORVANTA_TIME_BOUND(scrollWorst < 100, QString::number(scrollWorst));
    ORVANTA_TIME_BOUND(searchWorst < 100, QString::number(searchWorst));
}

ORVANTA_XVFB_ONLY_TEST_MAIN(TestLibraryHeartbeat)

#include "tst_library_heartbeat.moc"
