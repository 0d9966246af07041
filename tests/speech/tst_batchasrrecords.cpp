/*
 * Checks the parts of batch recognition that need no network or database: whether live and batch
 * recognition are ready, the price and text helpers, and the passing of result records between
 * objects. The two readiness tests are table-driven, each row giving the inputs together with the
 * exact state and user-visible text. The last test sends an extraction result through a queued
 * signal and follows its temporary folder, which must live as long as a copy of the record does
 * and vanish with the last one.
 */
#include "speech/BatchAsrService.h"
#include "speech/BatchAsrTypes.h"

#include <QtTest>

using namespace orvanta::services::asr;

namespace
{

// The expected texts are spelled out here instead of being taken from the program, so a change of
// wording has to be made in both places.
const QString kOff = QStringLiteral("ASR 已关闭");
const QString kNotConfigured = QStringLiteral("ASR 未配置");
const QString kCloud = QStringLiteral("☁ ASR 阿里云");
const QString kIncomplete = QStringLiteral("阿里云凭据未填全，去「设置」补全");

} // namespace

class TestBatchAsrRecords : public QObject
{
    Q_OBJECT
private slots:
    void liveReadiness_data();
    void liveReadiness();
    void batchAvailability_data();
    void batchAvailability();
    void pricesAndTexts();
    void recordsTravelThroughQueuedSignals();
};

void TestBatchAsrRecords::liveReadiness_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<bool>("devMode");
    QTest::addColumn<bool>("localOnly");
    QTest::addColumn<bool>("allKeys");
    // State 0 means not usable, 1 the demo captions and 2 the cloud service. The test derives the
    // expected usable flag from it, so the demo counts as usable.
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("detail");

    // Complete keys and developer mode would each give a usable state on their own; local-only
    // mode is tested ahead of both.
    QTest::newRow("local-only wins") << "aliyun" << true << true << true << 0 << kOff
                                     << QStringLiteral("本地优先模式已开，不上传音频");
    QTest::newRow("aliyun complete") << "aliyun" << false << false << true << 2 << kCloud
                                     << QStringLiteral("阿里云 NLS 云端识别");
    QTest::newRow("aliyun complete in dev") << "aliyun" << true << false << true << 2 << kCloud
                                            << QStringLiteral("阿里云 NLS 云端识别");
    // Once "aliyun" is chosen, missing keys are reported even in developer mode; the demo does not
    // step in and hide them.
    QTest::newRow("aliyun incomplete, dev") << "aliyun" << true << false << false << 0 << kNotConfigured << kIncomplete;
    // The provider name is matched with its case, so "Aliyun" is not the cloud provider although
    // all keys are there. Developer mode then gives the demo, state 1.
    QTest::newRow("other case falls to dev") << "Aliyun" << true << false << true << 1
                                             << QStringLiteral("ASR 演示（开发版）")
                                             << QStringLiteral("开发版演示字幕（内容是假的）");
    // The demo exists only in developer mode. Outside it "mock" is simply not configured, and the
    // complete keys do not help because the provider is not "aliyun".
    QTest::newRow("mock outside dev") << "mock" << false << false << true << 0 << kNotConfigured
                                      << QStringLiteral("未配置，去「设置」填写阿里云凭据");
}

void TestBatchAsrRecords::liveReadiness()
{
    QFETCH(QString, provider);
    QFETCH(bool, devMode);
    QFETCH(bool, localOnly);
    QFETCH(bool, allKeys);
    QFETCH(int, state);
    QFETCH(QString, label);
    QFETCH(QString, detail);

    // One flag fills the last three fields, so the rows cover all keys or none, not a single
    // missing one.
    const AsrReadiness r = evaluateAsrReadiness({ provider, devMode, localOnly, allKeys, allKeys, allKeys });
    QCOMPARE(r.state, state);
    QCOMPARE(r.usable, state != 0);
    QCOMPARE(r.label, label);
    QCOMPARE(r.detail, detail);
}

void TestBatchAsrRecords::batchAvailability_data()
{
    // The number is cast to the engine type in batchAvailability(): 0 is DashScope and 1 the flash
    // engine.
    QTest::addColumn<int>("engine");
    QTest::addColumn<QString>("accessKeyId");
    QTest::addColumn<QString>("apiKey");
    QTest::addColumn<bool>("localOnly");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("detail");

    QTest::newRow("flash complete") << 1 << "id" << "" << false << true << QStringLiteral("阿里云 NLS 云端识别");
    // Three spaces count as no id, and the filled DashScope key does not make up for it, since the
    // flash engine does not use that key.
    QTest::newRow("flash blank id") << 1 << "   " << "key" << false << false << kIncomplete;
    QTest::newRow("flash local-only") << 1 << "id" << "" << true << false << QStringLiteral("本地优先模式已开，不上传音频");
    // The DashScope engine needs only its API key, never the Alibaba Cloud fields.
    QTest::newRow("dashscope key") << 0 << "" << "sk-1" << false << true << QStringLiteral("阿里云百炼 · 千问录音文件识别");
    // A space and a tab are a blank key too. The Alibaba Cloud fields are all filled in this row,
    // yet the message asks for the DashScope key.
    QTest::newRow("dashscope blank key")
        << 0 << "id" << " \t" << false << false
        << QStringLiteral("还没有填写 DashScope API Key，请在「设置 → 字幕与剪辑」填写（识别字幕、摘要、脚本对齐共用这一个 Key）");
    QTest::newRow("dashscope local-only") << 0 << "" << "sk-1" << true << false
                                          << QStringLiteral("本地优先模式已开，不上传音频");
}

void TestBatchAsrRecords::batchAvailability()
{
    QFETCH(int, engine);
    QFETCH(QString, accessKeyId);
    QFETCH(QString, apiKey);
    QFETCH(bool, localOnly);
    QFETCH(bool, usable);
    QFETCH(QString, detail);

    BatchAsrCredentials credentials;
    credentials.engine = BatchAsrEngine(engine);
    credentials.accessKeyId = accessKeyId;
    // The secret and app key stay filled in each row, so for the flash engine only the id column
    // decides whether the credentials are complete.
    credentials.accessKeySecret = QStringLiteral("secret");
    credentials.appKey = QStringLiteral("appkey");
    credentials.dashScopeApiKey = apiKey;
    const AsrReadiness r = BatchAsrService::evaluateAvailability(credentials, localOnly);
    QCOMPARE(r.usable, usable);
    QCOMPARE(r.state, usable ? int(AsrReadiness::Cloud) : int(AsrReadiness::NotReady));
    QCOMPARE(r.detail, detail);
}

void TestBatchAsrRecords::pricesAndTexts()
{
    // 3,600,000 ms is one hour, so the result is the hourly price of 3.3 yuan. The next line takes
    // half an hour of realtime at 3.5 yuan an hour, which is 1.75.
    QCOMPARE(BatchAsrService::estimateCostYuan(3600000), 3.3);
    QCOMPARE(BatchAsrService::estimateRealtimeCostYuan(1800000), 1.75);
    // A negative length costs nothing rather than giving a negative price.
    QCOMPARE(BatchAsrService::estimateCostYuan(-5), 0.0);
    QCOMPARE(BatchAsrService::estimateRealtimeCostYuan(-5), 0.0);
    QCOMPARE(BatchAsrService::ratePerHourYuan(BatchAsrEngine::DashScopeFiletrans), 0.792);
    // A value outside the engine list is treated as the flash engine, in the price and in the name
    // alike.
    QCOMPARE(BatchAsrService::ratePerHourYuan(BatchAsrEngine(7)), 3.3);
    QCOMPARE(BatchAsrService::engineDisplayName(BatchAsrEngine(7)), QStringLiteral("阿里云 · 录音文件识别极速版"));
    QCOMPARE(BatchAsrService::skipReasonText(BatchAsrSkipReason::NoAudioTrack), QStringLiteral("视频没有音轨"));
    QCOMPARE(BatchAsrService::skipReasonText(BatchAsrSkipReason::None), QString());
    // A value outside the list gives an empty text, just as None does.
    QCOMPARE(BatchAsrService::skipReasonText(BatchAsrSkipReason(7)), QString());
}

// A queued connection copies its arguments through the meta-type system; an unregistered type
// never arrives.
class Relay : public QObject
{
    Q_OBJECT
signals:
    void sent(const orvanta::services::asr::AudioExtractResult& result);
};

void TestBatchAsrRecords::recordsTravelThroughQueuedSignals()
{
    registerBatchAsrMetaTypes();
    Relay relay;
    AudioExtractResult received;
    bool arrived = false;
    // Sender and receiver share one thread, where the default connection would call the slot
    // directly. Forcing a queued one makes the record pass through the event queue as a copy.
    connect(
        &relay, &Relay::sent, this,
        [&](const AudioExtractResult& r) {
            received = r;
            arrived = true;
        },
        Qt::QueuedConnection);
    AudioExtractResult result;
    result.tempDir = std::make_shared<QTemporaryDir>();
    result.durationMs = 1234;
    // The path is kept now because the record that knows it is emptied before the folder is
    // checked.
    const QString folder = result.tempDir->path();
    emit relay.sent(result);
    // Drops the test's own share of the folder while the signal still waits in the queue, so from
    // here the queued copy is its only owner.
    result = AudioExtractResult();
    // Runs the event loop, without which the queued call would not be delivered.
    QTRY_VERIFY(arrived);
    QCOMPARE(received.durationMs, 1234);
    QVERIFY(QFileInfo(folder).isDir()); // the queued copy keeps the folder alive
    // A record nobody filled in reads as failed, so a forgotten status cannot pass for success.
    QCOMPARE(AudioExtractResult().status, int(AudioExtractResult::Failed));
    QCOMPARE(AudioExtractResult().envelopeWindowMs, 50);
    received = AudioExtractResult();
    QVERIFY(!QFileInfo::exists(folder)); // and the last holder removes it
}

QTEST_GUILESS_MAIN(TestBatchAsrRecords)
#include "tst_batchasrrecords.moc"
