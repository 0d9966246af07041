// The batch recognition manager end to end: a temporary database with short MP4s, the
// DashScope key in a real keyring, the DashScope mock on 127.0.0.1, and the default hooks
// answered through the modal dialogs they open.

#include "ui/speech/BatchAsrManager.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/Chapter.h"
#include "database/DatabaseManager.h"
#include "database/MigrationRunner.h"
#include "database/Recording.h"
#include "database/Subtitle.h"
#include "speech/BatchAsrService.h"
#include "speech/CryptoService.h"
#include "speech/DashScopeFiletransClient.h"
#include "support/DbusSession.h"
#include "support/LogCapture.h"
#include "support/MediaFixture.h"
#include "support/MockDashScopeServer.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"
#include "support/XvfbTestMain.h"
#include "ui/speech/ModalAnswer.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace orvanta;
using services::asr::BatchAsrSummary;
using test::MockDashScopeServer;

namespace
{

const QString kReferenceTerm = QStringLiteral("OrvantaGlossaryTerm");

ConfigManager& config()
{
    return Singleton<ConfigManager>::instance();
}

// The titles are picked by the labels' dynamic property `role`, so other labels of the dialog are
// passed over; a dialog without such labels gives an empty list.
QStringList itemTitles(QWidget* dialog)
{
    QStringList titles;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->property("role") == QStringLiteral("itemTitle"))
            titles << label->text();
    }
    return titles;
}

// A missing label gives an empty string instead of a crash, so a renamed or absent label shows up
// as a failed comparison in the caller. It can't be told from a label whose text is empty.
QString labelText(QWidget* parent, const char* name)
{
    auto* label = parent->findChild<QLabel*>(QLatin1String(name));
    return label ? label->text() : QString();
}

// QVERIFY returns from this helper alone: when the recording is gone already, the test is marked
// failed but the caller's next statement still runs.
void trash(int recordingId)
{
    std::optional<database::Recording> recording = database::Recording::findById(recordingId);
    QVERIFY(recording && recording->remove());
}

// Watches the next modal question from a timer, in whatever loop it waits: `shown` runs once it is
// up; then it either goes by itself, or after some 10 s `giveUp` answers it.
struct QuestionWatch {
    // Set last, once the question has gone or been answered; tests wait on this and read
    // `wentByItself` after it. Nothing sets it back, so each question needs a watch of its own.
    bool done = false;
    bool wentByItself = false;

    // Must be called before the question opens, and the watch must outlive the timer, which writes
    // to its fields through `this`. The timer has no parent and deletes itself only when the watch
    // is done. Polling from a timer works both when the question blocks in a nested event loop and
    // when it returns at once.
    void start(std::function<void(QWidget*)> shown, std::function<void(QWidget*)> giveUp)
    {
        auto* timer = new QTimer;
        // Shared, because the slot's captures are const and the state must last from tick to tick.
        // The QPointer turns null when the dialog is destroyed, so a question that deletes itself
        // is noticed without touching freed memory.
        auto question = std::make_shared<QPointer<QWidget>>();
        auto ticks = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, question, ticks, shown, giveUp] {
            // Zero ticks means no question has been seen yet. Time spent waiting for it is not
            // counted, so the 10 s start only when it is up.
            if (*ticks == 0) {
                QWidget* modal = QApplication::activeModalWidget();
                if (!modal || !modal->isVisible())
                    return;
                *question = modal;
                *ticks = 1;
                // The tick count is already 1 here, so if `shown` spins the event loop, a nested
                // tick goes on to the checks below and does not run `shown` a second time.
                shown(modal);
                return;
            }
            // Hidden counts as gone just as destroyed does. Otherwise the count goes from 1 up to
            // 200, that is 199 further ticks of 50 ms or about 9.95 s, and then `giveUp` closes
            // the question, with `wentByItself` left false.
            if (!*question || !(*question)->isVisible())
                wentByItself = true;
            else if (++*ticks < 200)
                return;
            else
                giveUp(*question);
            done = true;
            timer->deleteLater();
        });
        timer->start(50);
    }
};

} // namespace

// The keyring, the database and the sample clip are set up once and shared, so recordings pile up
// from test to test; the mock server is new for each test. Each test makes its own manager, arms
// an answer for the coming dialog and only then asks for recognition.
class TestSpeechBatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void enterDeclinesTheUpload();
    void acceptedBatchCarriesTheReference();
    void replacingAskedFirst();
    void localOnlyModeStopsBeforeTheKeyring();
    void nothingToRecognizeSaysWhereToGo();
    void questionsFollowTheLibrary();

private:
    // Returns the id of the new recording, or 0 when the file can't be copied or the row can't be
    // stored.
    int addRecording(const QString& title);
    std::unique_ptr<BatchAsrManager> makeManager();

    // Created in initTestCase, after the environment variables are set. The log file lies under
    // its root, and members are destroyed in reverse order, so the log capture goes before the
    // environment does.
    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<test::LogCapture> m_log;
    std::unique_ptr<MockDashScopeServer> m_dashScope;
    test::DbusSession m_bus;
    QTemporaryDir m_dir;
    int m_fixture = 0;
};

void TestSpeechBatch::initTestCase()
{
    qputenv("ORVANTA_DEV", "1"); // plain http to the loopback mock
    // A value inherited from the shell that starts the test must not reach it.
    qunsetenv("ORVANTA_CLOUD_OVERRIDE");
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid() && m_dir.isValid());
    config().load(m_env->root() + QStringLiteral("/config.ini"));
    m_log = std::make_unique<test::LogCapture>(m_env->root() + QStringLiteral("/app.log"));
    auto& db = Singleton<database::DatabaseManager>::instance();
    QVERIFY(db.initialize(m_dir.filePath(QStringLiteral("orvanta.db"))));
    // The tables have to exist before the first recording is stored.
    QVERIFY(database::MigrationRunner::run(db.diskDatabase()));
    // One second of a 440 Hz tone as AAC in an MP4. Each recording of the tests is a copy of this
    // file, so it is encoded only once.
    QVERIFY(test::makeLavfiAudio(QStringLiteral("sine=frequency=440:sample_rate=48000:duration=1"),
        m_dir.filePath(QStringLiteral("sine.mp4")), { QStringLiteral("-c:a"), QStringLiteral("aac") }));
    // A skip in initTestCase skips all the test functions, as they need the key stored below.
    if (!test::DbusSession::missingPrograms(true).isEmpty())
        QSKIP("dbus-daemon or gnome-keyring-daemon missing");
    QString error;
    QVERIFY2(m_bus.start(&error), qPrintable(error));
    // The keyring is reached over the session bus, so the bus has to be up first, and both before
    // the key is stored.
    QVERIFY2(m_bus.startKeyring(&error), qPrintable(error));
    QVERIFY(Singleton<services::security::CryptoService>::instance().store(
        QStringLiteral("dashscope/api_key"), QStringLiteral("sk-batchui0123456789")));
}

void TestSpeechBatch::init()
{
    // A new server for each test starts with no hits, which lets a test check that nothing at all
    // was sent.
    m_dashScope = std::make_unique<MockDashScopeServer>();
    QVERIFY(m_dashScope->listen());
    m_dashScope->setPollsBeforeDone(0);
    // The local-only test switches this on and leaves it on; removing it here keeps the tests
    // independent of their order.
    config().remove(QStringLiteral("privacy/localOnlyMode"));
    m_log->mark();
}

void TestSpeechBatch::cleanup()
{
    // The managers are locals of the test functions, so they are gone by now and none outlives the
    // server it talks to.
    m_dashScope.reset();
}

int TestSpeechBatch::addRecording(const QString& title)
{
    // QFile::copy does not overwrite, so every call needs a new name: the counter gives rec-1.mp4,
    // rec-2.mp4 and so on through the whole run.
    const QString path = m_dir.filePath(QStringLiteral("rec-%1.mp4").arg(++m_fixture));
    if (!QFile::copy(m_dir.filePath(QStringLiteral("sine.mp4")), path))
        return 0;
    database::Recording recording;
    recording.filePath = path;
    recording.fileName = QFileInfo(path).fileName();
    recording.title = title;
    // The length of the tone; the consent dialog adds these up, so two recordings show as 2 秒.
    recording.durationMs = 1000;
    return recording.store() ? recording.id : 0;
}

// Needs the mock of init() to be listening, since its base URL is read here. Everything else about
// the manager stays as it is by default, so the real dialogs open.
std::unique_ptr<BatchAsrManager> TestSpeechBatch::makeManager()
{
    auto manager = std::make_unique<BatchAsrManager>(nullptr, nullptr);
    services::asr::BatchAsrService* service = manager->batchService();
    service->setDashScopeUrlOverride(QUrl(m_dashScope->baseUrl()));
    service->setTempRoot(m_dir.path());
    // Wraps the default provider instead of replacing it: the client is the real one, only polling
    // every 20 ms so that a batch ends quickly. A provider of another type is passed on unchanged.
    service->setProviderFactory([service] {
        std::unique_ptr<services::asr::IBatchAsrProvider> provider = service->makeDefaultProvider();
        if (auto* client = qobject_cast<services::asr::DashScopeFiletransClient*>(provider.get()))
            client->pollIntervalMs = 20;
        return provider;
    });
    return manager;
}

void TestSpeechBatch::enterDeclinesTheUpload()
{
    const int a = addRecording(QStringLiteral("甲"));
    const int b = addRecording(QStringLiteral("乙"));
    auto manager = makeManager();
    QString title;
    QSize size;
    QStringList tiles;
    bool referenceRow = false;
    // Armed before recognize(), and run from a timer, so it does not matter whether that call
    // blocks on the dialog. The dialog's contents are copied out here because it may be gone once
    // the key is pressed.
    test::answerNextModal([&](QWidget* modal) {
        title = modal->windowTitle();
        size = modal->size();
        referenceRow = modal->findChild<QFrame*>(QStringLiteral("consentReferenceRow")) != nullptr;
        for (const char* name : { "consentStatCount", "consentStatDuration", "consentStatCost", "consentStatRegion" })
            tiles << labelText(modal, name);
        // Return presses the default button, which has to be the one that declines: a stray Enter
        // must not upload audio.
        QTest::keyClick(modal, Qt::Key_Return);
    });
    manager->recognize({ a, b });
    QTRY_COMPARE(title, QStringLiteral("录后识别字幕"));
    QCOMPARE(size, QSize(760, 760));
    QVERIFY(referenceRow);
    QCOMPARE(tiles.value(0), QStringLiteral("2 条"));
    QCOMPARE(tiles.value(1), QStringLiteral("2 秒"));
    QVERIFY(tiles.value(2).startsWith(QStringLiteral("¥")));
    QCOMPARE(tiles.value(3), QStringLiteral("华北2（北京）"));
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("BatchAsrManager: 用户未同意上传 · 2 条")), 1);
    // Leaves a wrongly started upload time to reach the mock; without the wait the empty list of
    // hits would prove little.
    QTest::qWait(100);
    QVERIFY(m_dashScope->hits().isEmpty());
    QVERIFY(!manager->progressPanel());
    for (QWidget* widget : QApplication::topLevelWidgets())
        QVERIFY(!(widget->isVisible() && widget->windowTitle() == QStringLiteral("识别字幕")));
}

void TestSpeechBatch::acceptedBatchCarriesTheReference()
{
    const QString reference = m_dir.filePath(QStringLiteral("glossary.md"));
    {
        QFile file(reference);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("术语：%1\n").arg(kReferenceTerm).toUtf8());
    }
    const int a = addRecording(QStringLiteral("丙"));
    const int b = addRecording(QStringLiteral("丁"));
    auto manager = makeManager();
    QSignalSpy finished(manager.get(), &BatchAsrManager::batchFinished);
    QSignalSpy changed(manager.get(), &BatchAsrManager::recordingSubtitlesChanged);
    test::answerNextModal([&](QWidget* modal) {
        auto* dialog = dynamic_cast<SubtitleConsentDialog*>(modal);
        QVERIFY(dialog);
        // Accepted once the document is read.
        dialog->setReferenceFile(reference, [modal](bool) {
            modal->findChild<QPushButton*>(QStringLiteral("consentAcceptButton"))->click();
        });
    });
    // Both spies are connected before this call, so no signal of the batch can be missed.
    manager->recognize({ a, b });
    QTRY_VERIFY(manager->progressPanel()); // once the keyring answered for the credentials
    QVERIFY(manager->progressPanel()->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
    const BatchAsrSummary summary = finished.first().first().value<BatchAsrSummary>();
    QCOMPARE(summary.succeeded, 2);
    QCOMPARE(changed.size(), 2);
    int submits = 0;
    for (const MockDashScopeServer::Hit& hit : m_dashScope->hits()) {
        // The mock records other steps too; only submits are counted. Two recordings make two
        // submits, and each has to carry the term from the reference file, not just the first.
        if (hit.step == MockDashScopeServer::Submit) {
            ++submits;
            QVERIFY2(hit.request.body.contains(kReferenceTerm.toUtf8()), hit.request.body.constData());
        }
    }
    QCOMPARE(submits, 2);
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("BatchAsrManager: 本批带参考文档")), 1);
    for (QFrame* row : manager->progressPanel()->findChildren<QFrame*>(QStringLiteral("batchAsrRow"))) {
        QCOMPARE(labelText(row, "batchAsrRowStage"), QStringLiteral("完成"));
        QVERIFY(labelText(row, "batchAsrRowMessage").startsWith(QStringLiteral("写入 1 句字幕")));
    }
    QCOMPARE(database::Subtitle::findByRecording(a).size(), 1);
    QCOMPARE(database::Subtitle::findByRecording(b).size(), 1);
}

void TestSpeechBatch::replacingAskedFirst()
{
    const int id = addRecording(QStringLiteral("周会"));
    // Twelve old sentences of 900 ms, one starting each second (the last at 11000 to 11900 ms),
    // three of them with polished text, and one chapter: what a new recognition would replace.
    QList<database::Subtitle::Item> items;
    for (int i = 0; i < 12; ++i)
        items.append({ i * 1000, i * 1000 + 900, QStringLiteral("旧句 %1").arg(i), QString() });
    QCOMPARE(database::Subtitle::insertBatch(id, items, QStringLiteral("test")), 12);
    const QList<database::Subtitle> stored = database::Subtitle::findByRecording(id);
    QCOMPARE(database::Subtitle::updatePolishedBatch(
                 { { stored[0].id, QStringLiteral("改一") }, { stored[1].id, QStringLiteral("改二") },
                     { stored[2].id, QStringLiteral("改三") } }),
        3);
    QCOMPARE(database::Chapter::replaceForRecording(id, { { 0, 5000, QStringLiteral("开场") } }, QStringLiteral("test")), 1);
    auto manager = makeManager();

    QString boxTitle;
    QString informative;
    QString defaultName;
    test::answerNextModal([&](QWidget* modal) {
        boxTitle = modal->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            informative = box->informativeText();
            defaultName = box->defaultButton()->objectName();
        }
        // The default button is the cancelling one, so Return must leave all twelve sentences in
        // place.
        QTest::keyClick(modal, Qt::Key_Return);
    });
    manager->recognizeOne(id);
    QTRY_COMPARE(boxTitle, QStringLiteral("重新识别字幕"));
    QCOMPARE(informative.split(QLatin1Char('\n')).size(), 3);
    QCOMPARE(defaultName, QStringLiteral("subtitleReplaceCancelButton"));
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("BatchAsrManager: 用户取消重新识别 · id=%1").arg(id)), 1);
    QCOMPARE(database::Subtitle::findByRecording(id).size(), 12);

    QSignalSpy finished(manager.get(), &BatchAsrManager::batchFinished);
    QStringList consentItems;
    // The answer to the consent dialog is armed before the click that leads to it. Its timer can't
    // fire until the event loop runs again, so it does not take the replace box, still open at
    // this point, for the consent dialog.
    test::answerNextModal([&](QWidget* box) {
        test::answerNextModal([&](QWidget* consent) {
            consentItems = itemTitles(consent);
            consent->findChild<QPushButton*>(QStringLiteral("consentAcceptButton"))->click();
        });
        box->findChild<QPushButton*>(QStringLiteral("subtitleReplaceConfirmButton"))->click();
    });
    manager->recognizeOne(id);
    QTRY_VERIFY(consentItems.contains(QStringLiteral("替换现有字幕")));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
    const QList<database::Subtitle> replaced = database::Subtitle::findByRecording(id);
    // The twelve old sentences are gone and the mock's single one stands in their place; a merge
    // would leave thirteen.
    QCOMPARE(replaced.size(), 1);
    QCOMPARE(replaced.first().rawText, QStringLiteral("你好。"));
    QFrame* row = manager->progressPanel()->findChild<QFrame*>(QStringLiteral("batchAsrRow"));
    QVERIFY(row->findChild<QPushButton*>(QStringLiteral("batchAsrRowRegenerateButton"))->isVisible());
    QCOMPARE(labelText(manager->progressPanel(), "batchAsrTitle"), QStringLiteral("重新识别字幕"));
}

void TestSpeechBatch::nothingToRecognizeSaysWhereToGo()
{
    // The texts name only what the program has: no selection in the library, and the review
    // page's advanced editing for replacing subtitles.
    const int id = addRecording(QStringLiteral("己"));
    QCOMPARE(database::Subtitle::insertBatch(id, { { 0, 900, QStringLiteral("旧句"), QString() } }, QStringLiteral("test")), 1);
    auto manager = makeManager();
    QStringList shown;
    const auto answer = [&shown](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            shown << box->text();
        QTest::keyClick(modal, Qt::Key_Return);
    };
    test::answerNextModal(answer);
    manager->recognize({});
    test::answerNextModal(answer);
    manager->recognize({ id }); // asks once the keyring has answered
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 2, 15000);
    QCOMPARE(shown.at(0), QStringLiteral("没有选择要识别的录制。"));
    QVERIFY2(shown.at(1).endsWith(QStringLiteral("\n\n要替换已有字幕，请在审片页点「高级剪辑」，再在「字幕」页点「重新识别」。")),
        qPrintable(shown.at(1)));
    QVERIFY(m_dashScope->hits().isEmpty());
}

void TestSpeechBatch::localOnlyModeStopsBeforeTheKeyring()
{
    config().setValue(QStringLiteral("privacy/localOnlyMode"), true);
    const int id = addRecording(QStringLiteral("戊"));
    auto manager = makeManager();
    // The provider counts and then reads the real credentials, so a wrong read would show in the
    // count without changing how the manager goes on.
    int credentialReads = 0;
    manager->setCredentialsProvider([&credentialReads] {
        ++credentialReads;
        return BatchAsrManager::loadCredentials();
    });
    const QString reason = QStringLiteral("识别字幕不可用：本地优先模式已开，不上传音频。如需使用，请先在「设置 → 常规 → "
                                          "隐私守门员」关闭本地优先模式。");
    // The entry state and the box opened by recognize() must give the same reason, so both are
    // compared with one string.
    QCOMPARE(manager->entryState().enabled, false);
    QCOMPARE(manager->entryState().reason, reason);
    QString shown;
    test::answerNextModal([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            shown = box->text();
        QTest::keyClick(modal, Qt::Key_Return);
    });
    manager->recognize({ id });
    QTRY_COMPARE(shown, reason);
    QCOMPARE(credentialReads, 0);
    QVERIFY(m_dashScope->hits().isEmpty());
}

// The questions wait in no loop of their own: each goes unanswered once the recordings it names
// have left the library, and a 是 acts only on those still there.
void TestSpeechBatch::questionsFollowTheLibrary()
{
    auto manager = makeManager();
    // The last resort of a watch: only the consent question has the named button, so a question
    // without it is closed instead.
    const auto cancel = [](QWidget* question) {
        if (auto* button = question->findChild<QPushButton*>(QStringLiteral("consentCancelButton")))
            button->click();
        else
            question->close();
    };

    // Both recordings of the consent question go to the trash: the question goes by itself.
    const int a = addRecording(QStringLiteral("庚"));
    const int b = addRecording(QStringLiteral("辛"));
    QuestionWatch consent;
    consent.start(
        [&](QWidget*) {
            trash(a);
            trash(b);
        },
        cancel);
    manager->recognize({ a, b });
    // Longer than the 10 s after which the watch gives up, so a question that stays open ends in
    // the check of `wentByItself` below and not in a timeout here.
    QTRY_VERIFY_WITH_TIMEOUT(consent.done, 30000);
    QVERIFY(consent.wentByItself);
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("BatchAsrManager: 要识别的录制已不在作品库,收回「录后识别字幕」")), 1);

    // So does the replace question of a recording that goes.
    const int c = addRecording(QStringLiteral("壬"));
    // Existing subtitles are what makes recognizeOne() ask about replacing first.
    QCOMPARE(database::Subtitle::insertBatch(c, { { 0, 900, QStringLiteral("旧句"), QString() } }, QStringLiteral("test")), 1);
    QuestionWatch replace;
    replace.start([&](QWidget*) { trash(c); }, cancel);
    manager->recognizeOne(c);
    QTRY_VERIFY_WITH_TIMEOUT(replace.done, 30000);
    QVERIFY(replace.wentByItself);
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("BatchAsrManager: 要识别的录制已不在作品库,收回「重新识别字幕」")), 1);
    QVERIFY(m_dashScope->hits().isEmpty());
    QVERIFY(!manager->progressPanel());

    // One of two goes while the question is up: 是 sends the other alone.
    const int d = addRecording(QStringLiteral("癸"));
    const int e = addRecording(QStringLiteral("子"));
    QSignalSpy finished(manager.get(), &BatchAsrManager::batchFinished);
    // The recording goes and the accept button is clicked in the same handler, so the manager has
    // to look again at what is still there when the answer arrives.
    test::answerNextModal([&](QWidget* modal) {
        trash(d);
        modal->findChild<QPushButton*>(QStringLiteral("consentAcceptButton"))->click();
    });
    manager->recognize({ d, e });
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
    QCOMPARE(finished.first().first().value<BatchAsrSummary>().succeeded, 1);
    // The recording that left gets no row in the panel, not even a failed one, and the batch
    // counts one success.
    QCOMPARE(manager->progressPanel()->findChildren<QFrame*>(QStringLiteral("batchAsrRow")).size(), 1);
    QVERIFY(database::Subtitle::findByRecording(d).isEmpty());
    QCOMPARE(database::Subtitle::findByRecording(e).size(), 1);
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("BatchAsrManager: 1 条录制在确认期间离开了作品库,不再识别")), 1);
}

ORVANTA_XVFB_ONLY_TEST_MAIN(TestSpeechBatch)

#include "tst_speech_batch.moc"
