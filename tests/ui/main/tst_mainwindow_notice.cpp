#include "support/TestEnv.h"
#include "ui/main/MainWindow.h"

#include <QAction>
#include <QLabel>
#include <QSignalSpy>
#include <QToolBar>
#include <QtTest>

using namespace orvanta;

// The notice that tells the user why AI clients cannot connect, and lets them retry.
class TestMainWindowNotice : public QObject
{
    Q_OBJECT
private slots:
    void noticeShowsHidesAndRetries();
};

void TestMainWindowNotice::noticeShowsHidesAndRetries()
{
    test::TestEnv env;
    MainWindow window;
    window.show();
    auto* notice = window.findChild<QToolBar*>(QStringLiteral("aiConnectionNotice"));
    QVERIFY(notice);
    QVERIFY(!notice->isVisible());
    QCOMPARE(window.aiConnectionProblem(), QString());

    const QString text = QStringLiteral("AI 连接未开启：无法在数据文件夹写入令牌文件（/x）。");
    window.setAiConnectionProblem(text);
    QVERIFY(notice->isVisible());
    QCOMPARE(window.aiConnectionProblem(), text);
    QCOMPARE(notice->findChild<QLabel*>()->text(), text);

    QSignalSpy retries(&window, &MainWindow::aiConnectionRetryRequested);
    const QList<QAction*> actions = notice->actions();
    QVERIFY(!actions.isEmpty());
    actions.last()->trigger();
    QCOMPARE(retries.count(), 1);

    window.setAiConnectionProblem(QString());
    QVERIFY(!notice->isVisible());
}

QTEST_MAIN(TestMainWindowNotice)
#include "tst_mainwindow_notice.moc"
