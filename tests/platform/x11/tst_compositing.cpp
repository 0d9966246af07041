// Whether a compositing manager runs, on a private X server with xcompmgr started and stopped.
#include "platform/x11/CompositingManager.h"

#include "support/XvfbServer.h"

#include <QGuiApplication>
#include <QProcess>
#include <QtTest>

using namespace orvanta::platform;

class TestCompositing : public QObject {
    Q_OBJECT
private slots:
    void followsTheCompositingManager()
    {
        CompositingManagerWatch* watch = CompositingManagerWatch::instance();
        QCOMPARE(CompositingManagerWatch::instance(), watch);
        QVERIFY(!compositingManagerRunning());
        QSignalSpy changed(watch, &CompositingManagerWatch::runningChanged);

        // xcompmgr takes the "_NET_WM_CM_S0" selection when it starts and loses it with its
        // connection when it is killed.
        QProcess xcompmgr;
        xcompmgr.setProcessChannelMode(QProcess::ForwardedChannels);
        xcompmgr.start(QStringLiteral("xcompmgr"), {});
        QVERIFY2(xcompmgr.waitForStarted(), qPrintable(xcompmgr.errorString()));
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, 10000);
        QCOMPARE(changed.at(0).at(0).toBool(), true);
        QVERIFY(compositingManagerRunning());

        xcompmgr.kill();
        QVERIFY(xcompmgr.waitForFinished());
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 2, 10000);
        QCOMPARE(changed.at(1).at(0).toBool(), false);
        QVERIFY(!compositingManagerRunning());
    }
};

ORVANTA_TEST_ENTRY(argc, argv)
{
    orvanta::test::XvfbServer xvfb;
    QString error;
    if (!xvfb.start(&error)) {
        qCritical("%s", qPrintable(error));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    TestCompositing test;
    return ::orvanta::test::runTests(&test, argc, argv);
}

#include "tst_compositing.moc"
