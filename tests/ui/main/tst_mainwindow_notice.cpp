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
    void addedNoticeSitsBeforeTheKeyNotice();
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

// The AI tasks' notice, added to the strip after it is built, sits where it always sat: before
// the start/stop key's notice, on screen and for the Tab key.
void TestMainWindowNotice::addedNoticeSitsBeforeTheKeyNotice()
{
    test::TestEnv env;
    MainWindow window;
    window.show();
    StatusStrip* strip = window.statusStrip();
    auto* tasks = strip->findChild<QWidget*>(QStringLiteral("autoTaskNotice"));
    auto* keys = strip->findChild<QWidget*>(QStringLiteral("hotkeyNotice"));
    QVERIFY(tasks && keys);
    tasks->show();
    strip->showHotkeyNotice(QStringLiteral("保存的 Ctrl+Alt+K 被其他程序占用"));
    strip->layout()->activate();
    QVERIFY(tasks->isVisible() && keys->isVisible());
    QVERIFY(tasks->geometry().right() < keys->geometry().left());

    const QStringList buttons { QStringLiteral("unstoredRecordingClose"), QStringLiteral("autoTaskNoticeAction"),
                                QStringLiteral("autoTaskNoticeClose"), QStringLiteral("hotkeyNoticeAction"),
                                QStringLiteral("hotkeyNoticeClose") };
    QStringList chain;
    for (QWidget* w = strip->nextInFocusChain(); w != strip; w = w->nextInFocusChain()) {
        if (buttons.contains(w->objectName()))
            chain << w->objectName();
    }
    QCOMPARE(chain, buttons);
}

QTEST_MAIN(TestMainWindowNotice)
#include "tst_mainwindow_notice.moc"
