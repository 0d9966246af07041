#include "support/TestEnv.h"
#include "ui/kit/IconRail.h"
#include "ui/main/MainWindow.h"
#include "ui/main/StatusStrip.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QtTest>

using namespace orvanta;

// The notice that tells the user why AI clients cannot connect, and lets them retry. It lives in
// the status strip, so every page shows it.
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
    auto* strip = window.findChild<QFrame*>(QStringLiteral("mainStatusBar"));
    QVERIFY(strip);
    auto* notice = strip->findChild<QWidget*>(QStringLiteral("aiConnectionNotice"));
    QVERIFY(notice);
    QVERIFY(!notice->isVisible());
    QCOMPARE(window.statusStrip()->aiConnectionProblem(), QString());

    const QString text = QStringLiteral("AI 连接未开启：无法在数据文件夹写入令牌文件（/x）。");
    window.statusStrip()->setAiConnectionProblem(text);
    QVERIFY(notice->isVisible());
    QCOMPARE(window.statusStrip()->aiConnectionProblem(), text);
    auto* label = notice->findChild<QLabel*>(QStringLiteral("aiConnectionNoticeText"));
    QVERIFY(label);
    QCOMPARE(label->text(), text);
    QCOMPARE(label->toolTip(), text);
    QCOMPARE(label->textFormat(), Qt::PlainText);

    // Every page shows it, the home page (where the MCP chip hides) included.
    auto* stack = window.findChild<QStackedWidget*>(QStringLiteral("mainViewStack"));
    QVERIFY(stack);
    for (int page = 0; page < stack->count(); ++page) {
        stack->setCurrentIndex(page);
        QVERIFY2(notice->isVisible(), qPrintable(QStringLiteral("page %1").arg(page)));
    }

    QSignalSpy retries(window.statusStrip(), &StatusStrip::aiConnectionRetryRequested);
    auto* retry = notice->findChild<QPushButton*>(QStringLiteral("aiConnectionRetry"));
    QVERIFY(retry);
    retry->click();
    QCOMPARE(retries.count(), 1);

    window.statusStrip()->setAiConnectionProblem(QString());
    QVERIFY(!notice->isVisible());
    QCOMPARE(window.statusStrip()->aiConnectionProblem(), QString());
}

QTEST_MAIN(TestMainWindowNotice)
#include "tst_mainwindow_notice.moc"
