// A library of 1,000 recordings whose thumbnails are on disk, on a private X server: the GUI
// thread keeps beating while the page reloads (cards built in slices, pictures decoded on the
// pool) and while the grid scrolls to its end.
#include "database/DatabaseTestSupport.h"

#include "support/GuiHeartbeat.h"
#include "support/LibraryFixture.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"
#include "ui/library/LibraryView.h"
#include "ui/library/WorkCard.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

using namespace orvanta;

class TestLibraryHeartbeat : public QObject
{
    Q_OBJECT
private slots:
    void reloadAndScrollOf1000Works();

private:
    test::TestEnv m_env;
    QTemporaryDir m_dir;
};

void TestLibraryHeartbeat::reloadAndScrollOf1000Works()
{
    QVERIFY(m_env.isValid());
    QVERIFY(test::openFreshDatabase(m_dir));
    QString error;
    QVERIFY2(test::seedRecordingsWithThumbnails(m_dir.filePath("thumbs"), 1000, &error), qPrintable(error));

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

    // A first reload warms what a running program has warm (fonts, styles); the measured one
    // also retires the whole first pool.
    view.reload();
    QTRY_VERIFY_WITH_TIMEOUT(!view.slicesPending(), 60000);

    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    view.reload();
    QTRY_VERIFY_WITH_TIMEOUT(!view.slicesPending(), 30000);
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
    qInfo("worst heartbeat delay: %lld ms while reloading, %lld ms while scrolling", reloadWorst, scrollWorst);
    QVERIFY2(reloadWorst < 100, qPrintable(QString::number(reloadWorst)));
    QVERIFY2(scrollWorst < 100, qPrintable(QString::number(scrollWorst)));
}

int main(int argc, char** argv)
{
    test::XvfbServer xvfb;
    QString error;
    if (!xvfb.start(&error)) {
        qCritical("%s", qPrintable(error));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestLibraryHeartbeat test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_library_heartbeat.moc"
