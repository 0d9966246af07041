// A retake mark on the main window's review page reaches an AI client: the window and the MCP
// host live in this process as the program joins them, and the client is the real orvanta-mcp
// waiting in events_wait.
#include "app/ShellEvents.h"
#include "core/ConfigManager.h"
#include "core/LocalSocketPaths.h"
#include "core/Singleton.h"
#include "database/DatabaseTestSupport.h"
#include "mcp/host/McpHost.h"
#include "mcp/server/McpClientRegistry.h"
#include "mcp/protocol/BridgeNames.h"
#include "support/McpSidecarClient.h"
#include "support/XvfbTestMain.h"
#include "ui/library/ReviewFixtures.h"
#include "ui/library/ReviewStepRow.h"
#include "ui/library/ReviewView.h"
#include "ui/main/MainWindow.h"

#include <QPushButton>
#include <QtTest>

using namespace orvanta;

// One test follows a single click through the program: a tutorial with its video and chapters is
// put in the library, the window shows it for review, and the mark on its first step travels over
// the host's bus to a client process already waiting for that event type.
class TestReviewNotesEvent : public QObject
{
    Q_OBJECT
private slots:
    void retakeMarkReachesAnAiClient();
};

void TestReviewNotesEvent::retakeMarkReachesAnAiClient()
{
    // With the variable unset the path names no executable file, so this skips as well.
    if (!QFileInfo(qEnvironmentVariable("ORVANTA_MCP_BINARY")).isExecutable())
        QSKIP("ORVANTA_MCP_BINARY does not name the orvanta-mcp program");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The configuration and the database must be in place before the window is built further down.
    Singleton<ConfigManager>::instance().load(dir.filePath(QStringLiteral("config.ini")));
    Singleton<ConfigManager>::instance().setValue(QStringLiteral("storage/outputDir"), dir.filePath(QStringLiteral("rec")));
    QVERIFY(test::openFreshDatabase(dir));

    // A tutorial of two steps and its composed video, one chapter a step, in the library.
    const services::tutorial::TutorialStore store(dir.filePath(QStringLiteral("rec/tutorials")));
    const std::optional<services::tutorial::Tutorial> tutorial = test::makeReviewTutorial(store);
    QVERIFY(tutorial);
    // The composed video lies in the tutorial's own folder, under build.
    const QString video = store.dirFor(tutorial->id) + QStringLiteral("/build/final.mp4");
    QString error;
    QVERIFY2(test::makeReviewVideo(video, 2, &error), qPrintable(error));
    const int work = test::addWorkRow(video, QStringLiteral("tutorial"), 2000, QStringLiteral("深色模式"));
    QVERIFY(work > 0);
    // The two chapters meet at 1000 and end at 2000, the same figure the library row was given.
    // The result counts the chapters, one for each step.
    QCOMPARE(database::Chapter::replaceForRecording(work, { { 0, 1000, "c-one" }, { 1000, 2000, "c-two" } }, "tutorial"), 2);

    MainWindow window;
    // Declared after the window, so it is destroyed first: the host works with the window's
    // recording facade.
    mcp::McpHost host(window.recordingFacade(), nullptr);
    QVERIFY(host.start(dir.filePath(QStringLiteral("data"))));
    // Joins the window's events to the bus; it has to come before the click, or the mark would
    // reach no client.
    publishShellEvents(&window, host.bus);

    // The client is a separate process, so it learns the host's data folder and socket through its
    // environment.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANTA_MCP_DATA_DIR"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("ORVANTA_MCP_SOCKET"), perUserSocketPath(mcp::socketName()));
    test::McpSidecarClient client;
    QVERIFY(client.start(env));
    // Nothing is pending yet: a wait that ends empty.
    const QJsonObject before = test::resultData(
        client.call(QStringLiteral("events_wait"),
                    { { "types", QJsonArray { "review_notes_updated" } }, { "timeout_ms", 0 } }));
    QCOMPARE(before.value("events").toArray().size(), 0);

    // Only started, not awaited: the test must go on to click while this call is pending.
    const int waiting = client.startCall(QStringLiteral("events_wait"),
                                         { { "types", QJsonArray { "review_notes_updated" } }, { "timeout_ms", 20000 } });
    // The empty wait above was call 1 and the pending one is call 2, so at 2 the host has the wait
    // in hand before the mark is made. value(0) gives a default entry while no client is listed,
    // which keeps the poll from failing on an empty list.
    QTRY_COMPARE_WITH_TIMEOUT(host.registry->connectedClients().value(0).calls, 2, 10000);

    window.showReview(work, false);
    auto* review = window.findChild<ReviewView*>(QStringLiteral("reviewView"));
    QVERIFY(review);
    QCOMPARE(review->work().id, work);
    QTRY_VERIFY_WITH_TIMEOUT(!review->readingTutorial(), 10000); // read off the GUI thread
    QVERIFY(!review->rows().isEmpty());
    QTest::mouseClick(review->rows().at(0)->findChild<QPushButton*>(QStringLiteral("reviewMark")), Qt::LeftButton);

    // Collects the pending call. If no event came, the wait ends with an empty list, and the next
    // check prints the whole reply.
    const QJsonObject waited = test::resultData(client.result(waiting));
    const QJsonArray events = waited.value("events").toArray();
    QVERIFY2(!events.isEmpty(), QJsonDocument(waited).toJson());
    const QJsonObject event = events.at(0).toObject();
    QCOMPARE(event.value("type").toString(), QStringLiteral("review_notes_updated"));
    // The whole object is compared, so an extra or missing key fails as well as a wrong id.
    QCOMPARE(event.value("detail").toObject(),
             QJsonObject({ { "work_id", work }, { "tutorial_id", tutorial->id } }));
    client.stop();
}

ORVANTA_XVFB_TEST_MAIN(TestReviewNotesEvent)

#include "tst_review_notes_event.moc"
