// A 200 MiB update downloads and is verified while the title-bar badge and the About card are
// shown: the GUI thread does no long work between two beats (progress reports that change nothing
// shown do no work, the digest and signature are checked on the thread pool). What is measured is
// the thread's own CPU time: on a busy two-core machine the X server itself answers late, which is
// no work of ours; the beats' delay is printed for a person to read.

#include "update/ui/UpdateBadge.h"
#include "update/ui/UpdateCardController.h"

#include "core/AppIdentity.h"
#include "support/GuiHeartbeat.h"
#include "support/TimeBound.h"
#include "support/UpdateStage.h"
#include "support/XvfbTestMain.h"
#include "ui/kit/SettingCard.h"

#include <QProgressBar>
#include <QThread>
#include <QVBoxLayout>
#include <QtTest>

using namespace orvanta;
using namespace orvanta::test;
using Phase = UpdateService::Phase;

namespace {

// The loopback server on a thread of its own while it lives, so that the GUI thread carries only
// the program's work; it comes back before the stage ends.
class ServerThread
{
public:
    explicit ServerThread(QObject* server)
        : m_server(server)
    {
        m_thread.start();
        m_server->moveToThread(&m_thread);
    }
    ~ServerThread()
    {
        QThread* home = QThread::currentThread();
        QMetaObject::invokeMethod(m_server, [this, home] { m_server->moveToThread(home); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

private:
    QObject* m_server;
    QThread m_thread;
};

} // namespace

class TestUpdateHeartbeat : public QObject
{
    Q_OBJECT

private slots:
    void largeDownloadKeepsTheGuiResponsive();
};

void TestUpdateHeartbeat::largeDownloadKeepsTheGuiResponsive()
{
    qputenv("ORVANTA_DEV", "1"); // plain http to 127.0.0.1
    applyApplicationIdentity(true);
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    UpdateStage stage;
    QVERIFY2(stage.isValid(), "minisign or the loopback server failed");
    const qint64 size = 200LL * 1024 * 1024;
    QVERIFY(stage.offerPackage(QStringLiteral("big"), size));

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    UpdateService* service = stage.makeService(&window, QStringLiteral("/big.json"));
    layout->addWidget(new UpdateBadge([] {}, &window, service));
    auto* card = new SettingCard(&window, QStringLiteral("aboutUpdateCard"));
    new UpdateCardController(card, service);
    layout->addWidget(card);
    window.resize(760, 360);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    service->checkManually();
    QTRY_COMPARE_WITH_TIMEOUT(service->phase(), Phase::Available, 30000);

    ServerThread serverThread(&stage.server());
    GuiHeartbeat heartbeat;
    heartbeat.start();
    service->downloadUpdate();
    QTRY_COMPARE_WITH_TIMEOUT(service->phase(), Phase::Downloading, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(service->phase() == Phase::Ready && !service->isVerifying(), 240000);
    heartbeat.stop();
    QCOMPARE(service->downloadTotal(), size);
    ORVANTA_TIME_BOUND(heartbeat.worstBusyMs() < 100, QString::number(heartbeat.worstBusyMs()));
    qInfo("GUI thread busy at most %lld ms between beats, worst delay %lld ms, over a %lld MiB download and verification",
        heartbeat.worstBusyMs(), heartbeat.worstDelayMs(), size >> 20);
}

ORVANTA_XVFB_TEST_MAIN(TestUpdateHeartbeat)
#include "tst_update_heartbeat.moc"
