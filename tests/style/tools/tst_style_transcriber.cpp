// The style transcriber over its private batch recognition service: prices and engine names
// per setting, refusals (local-only mode, busy, service gone, no jobs) answered at once in
// every outcome, and a recording that already has subtitles read back without recognition.

#include "style/tools/StyleTranscriber.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseTestSupport.h"
#include "database/Recording.h"
#include "database/Subtitle.h"
#include "speech/CryptoService.h"
#include "support/DbusSession.h"
#include "support/SecretWait.h"
#include "support/TestEnv.h"

#include <QFile>
#include <QtTest>

#include <memory>
#include <optional>

using namespace orvanta;
using namespace orvanta::mcp;

namespace
{

ConfigManager& config()
{
    return Singleton<ConfigManager>::instance();
}

using Outcomes = QList<StyleTranscribeOutcome>;

// The transcriber once the keyring has answered the reads it asked for when it was made.
StyleTranscriber transcriberAsked(QObject* parent)
{
    // The parent owns the lifetime of what the transcriber works with: noJobsAndServiceGone()
    // deletes it and the transcriber then reports its service as closed. Each test therefore has
    // to keep its parent alive for as long as it wants answers from the service.
    StyleTranscriber transcriber = makeStyleTranscriber(parent);
    test::readSecrets({ QStringLiteral("aliyun/access_key_id"), QStringLiteral("aliyun/access_key_secret"),
                        QStringLiteral("dashscope/api_key") });
    return transcriber;
}

} // namespace

class TstStyleTranscriber : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void ratesAndEngineNames_data();
    void ratesAndEngineNames();
    void localOnlyRefusesEveryJob();
    void storedSubtitlesWithoutRecognition();
    void noJobsAndServiceGone();

private:
    int addRecording(const QString& name);

    // Null until initTestCase() fills it.
    std::unique_ptr<test::TestEnv> m_env;
    QTemporaryDir m_dir;
    test::DbusSession m_bus;
};

void TstStyleTranscriber::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid() && m_dir.isValid());
    config().load(m_env->root() + QStringLiteral("/config.ini"));
    QVERIFY(test::openFreshDatabase(m_dir));
    // A skip raised in initTestCase() skips the whole test class, so no test below has to ask
    // again whether the bus and the keyring are there.
    if (!test::DbusSession::missingPrograms(true).isEmpty())
        QSKIP("dbus-daemon or gnome-keyring-daemon missing");
    QString error;
    // The session bus comes up before the keyring, and both before the key is stored, since
    // CryptoService::store() needs somewhere to put it.
    QVERIFY2(m_bus.start(&error), qPrintable(error));
    QVERIFY2(m_bus.startKeyring(&error), qPrintable(error));
    // Stored once and never removed by cleanup(), so the tests that choose the dashscope engine
    // are not turned away for lack of a key.
    QVERIFY(Singleton<services::security::CryptoService>::instance().store("dashscope/api_key", "sk-style0123456789"));
}

// Qt calls this after every test function and every data row. Without it the local-only mode set
// in localOnlyRefusesEveryJob() would still be on in storedSubtitlesWithoutRecognition(), which
// expects an empty availability().
void TstStyleTranscriber::cleanup()
{
    for (const char* key : { "privacy/localOnlyMode", "asr/batch/realtimeFallback", "asr/batch/engine" })
        config().remove(QLatin1String(key));
}

// Writes a small file into the temporary folder and stores a recording row of ten minutes that
// points to it. The result is the new row's id, or 0 when the file or the row could not be
// written, so callers check for id > 0.
int TstStyleTranscriber::addRecording(const QString& name)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("not really a video") < 0)
        return 0;
    database::Recording recording;
    recording.filePath = path;
    recording.fileName = name;
    recording.durationMs = 600000;
    return recording.store() ? recording.id : 0;
}

void TstStyleTranscriber::ratesAndEngineNames_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<bool>("fallback");
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("name");
    QTest::newRow("dashscope") << "dashscope" << true << 0.792 << QStringLiteral("阿里云百炼 · 千问录音文件识别");
    // The two flash rows differ only in the fallback setting, which moves the hourly rate from 3.3
    // to 3.5 and leaves the engine name as it is.
    QTest::newRow("flash, fallback on") << "aliyun_flash" << true << 3.5
                                        << QStringLiteral("阿里云 · 录音文件识别极速版");
    QTest::newRow("flash, fallback off") << "aliyun_flash" << false << 3.3
                                         << QStringLiteral("阿里云 · 录音文件识别极速版");
}

void TstStyleTranscriber::ratesAndEngineNames()
{
    QFETCH(QString, engine);
    QFETCH(bool, fallback);
    QFETCH(double, rate);
    QFETCH(QString, name);
    config().setValue("asr/batch/engine", engine);
    config().setValue("asr/batch/realtimeFallback", fallback);
    // Declared before the transcriber, so it is destroyed after it.
    QObject parent;
    const StyleTranscriber transcriber = transcriberAsked(&parent);
    // QCOMPARE compares doubles with a relative tolerance, so rates such as 0.792 need no exact
    // binary match.
    QCOMPARE(transcriber.ratePerHourYuan(), rate);
    QCOMPARE(transcriber.engineName(), name);
}

void TstStyleTranscriber::localOnlyRefusesEveryJob()
{
    config().setValue("asr/batch/engine", "dashscope");
    config().setValue("privacy/localOnlyMode", true);
    QObject parent;
    const StyleTranscriber transcriber = transcriberAsked(&parent);
    QCOMPARE(transcriber.availability(), QStringLiteral("本地优先模式已开，不上传音频"));
    // An empty optional means the callback has not run. A plain list could not tell that from a
    // callback that was given no outcomes, which is what noJobsAndServiceGone() looks for.
    std::optional<Outcomes> got;
    transcriber.transcribe({ { 41, "/a.mp4", 1000 }, { 42, "/b.mp4", 1000 } }, [&](const Outcomes& o) { got = o; });
    QVERIFY(got); // synchronously
    // A refusal still gives one outcome per job in the order of the jobs, so a caller can match
    // them by position or by workId.
    QCOMPARE(got->size(), 2);
    QCOMPARE(got->at(1).workId, 42);
    QVERIFY(!got->at(0).ok);
    QCOMPARE(got->at(0).error, QStringLiteral("本地优先模式已开，不上传音频"));
}

void TstStyleTranscriber::storedSubtitlesWithoutRecognition()
{
    config().setValue("asr/batch/engine", "dashscope");
    const int id = addRecording("has-subs.mp4");
    QVERIFY(id > 0);
    // Three rows for three cases: the first gets a polished text below, the second holds only
    // spaces, and the third is left as it was inserted.
    QCOMPARE(database::Subtitle::insertBatch(id,
                 { { 0, 900, QStringLiteral("原来的"), {} }, { 1000, 1500, QStringLiteral("   "), {} },
                     { 2000, 2600, QStringLiteral("第三句"), {} } },
                 QStringLiteral("mock")),
        3);
    const QList<database::Subtitle> rows = database::Subtitle::findByRecording(id);
    QCOMPARE(database::Subtitle::updatePolishedBatch({ { rows.first().id, QStringLiteral("改过的") } }), 1);

    QObject parent;
    const StyleTranscriber transcriber = transcriberAsked(&parent);
    QCOMPARE(transcriber.availability(), QString());
    std::optional<Outcomes> got;
    int calls = 0;
    // The callback writes to locals by reference and runs after transcribe() has returned, so this
    // function must not leave the scope in the normal course before the wait below is over.
    transcriber.transcribe({ { id, m_dir.filePath("has-subs.mp4"), 600000 } }, [&](const Outcomes& o) {
        got = o;
        ++calls;
    });
    QVERIFY(!got); // the batch runs on

    // While it runs: busy, and a second call is answered at once.
    QCOMPARE(transcriber.availability(), QStringLiteral("识别正忙（上一批还在跑），稍后再试"));
    std::optional<Outcomes> busy;
    transcriber.transcribe({ { id, "", 0 } }, [&](const Outcomes& o) { busy = o; });
    QVERIFY(busy);
    // The outcome carries a shorter text than availability(), without the advice to try again
    // later.
    QCOMPARE(busy->first().error, QStringLiteral("识别正忙（上一批还在跑）"));

    // QTRY_VERIFY keeps the event loop running while it waits, which the pending batch needs to
    // deliver its answer.
    QTRY_VERIFY(got);
    QCOMPARE(calls, 1);
    QCOMPARE(got->size(), 1);
    const StyleTranscribeOutcome& outcome = got->first();
    QCOMPARE(outcome.workId, id);
    QVERIFY(outcome.ok);
    // Three rows give two cues: the blank one is dropped. The polished text takes the place of the
    // original in the first, and both cues keep the times of their own rows (0–900 and from 2000).
    QCOMPARE(outcome.cues.size(), 2);
    QCOMPARE(outcome.cues.at(0).text, QStringLiteral("改过的"));
    QCOMPARE(outcome.cues.at(0).endMs, 900);
    QCOMPARE(outcome.cues.at(1).text, QStringLiteral("第三句"));
    QCOMPARE(outcome.cues.at(1).startMs, 2000);
    // Once the batch has answered, the transcriber is free for the next one.
    QCOMPARE(transcriber.availability(), QString());
}

void TstStyleTranscriber::noJobsAndServiceGone()
{
    config().setValue("asr/batch/engine", "dashscope");
    // Held by pointer so that it can be deleted while the transcriber is still in use.
    auto parent = std::make_unique<QObject>();
    const StyleTranscriber transcriber = transcriberAsked(parent.get());
    std::optional<Outcomes> none;
    transcriber.transcribe({}, [&](const Outcomes& o) { none = o; });
    QVERIFY(none);
    QVERIFY(none->isEmpty());

    parent.reset();
    QCOMPARE(transcriber.availability(), QStringLiteral("识别服务已关闭"));
    std::optional<Outcomes> gone;
    transcriber.transcribe({ { 7, "", 0 } }, [&](const Outcomes& o) { gone = o; });
    QVERIFY(gone);
    // Here the outcome has the same text as for a busy service; availability() is what tells a
    // closed service apart.
    QCOMPARE(gone->first().error, QStringLiteral("识别正忙（上一批还在跑）"));
}

QTEST_GUILESS_MAIN(TstStyleTranscriber)
#include "tst_style_transcriber.moc"
