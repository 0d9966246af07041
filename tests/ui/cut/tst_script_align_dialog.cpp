// The script alignment dialog under its own X server, with its own alignment service talking to a
// chat-completion mock on 127.0.0.1 (through ORVANTA_CLOUD_OVERRIDE) with the DashScope key in a
// private Secret Service; and the subtitle panel that opens it and shows the report card.
#include "support/NoFiles.h"
#include "ExportFixtures.h"
#include "ModalAnswer.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/AlignmentFinding.h"
#include "database/DatabaseTestSupport.h"
#include "speech/CryptoService.h"
#include "support/AsNobody.h"
#include "support/DbusSession.h"
#include "support/MockHttpServer.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"
#include "support/XvfbTestMain.h"
#include "ui/cut/ScriptAlignDialog.h"
#include "ui/cut/SubtitleReviewPanel.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextDocument>
#include <QtTest>

#include <sys/stat.h>

using namespace orvanta;
using database::AlignmentFinding;
using test::MockHttpServer;

namespace
{

// Stored in the keyring again by init() before each test function, so withoutAKey() can remove it
// without touching the tests that follow.
const QString kKey = QStringLiteral("sk-align-dialog-0123456789");
// Three findings: two missing, one wrong, none out of order. The gaps are deliberate: the second
// has no severity and ends up stored as medium, the third has no detail and is stored with an
// empty one. The "&" and "<y>" show whether the views treat the model's text as text and not as
// markup.
const QString kAnswer = QStringLiteral(R"([{"type":"missing","point":"A","detail":"x","severity":"high"},)"
                                       R"({"type":"missing","point":"B&C","detail":"<y>"},)"
                                       R"({"type":"wrong","point":"D","severity":"low"}])");

auto& crypto()
{
    return Singleton<services::security::CryptoService>::instance();
}

// Lets Qt's rich text parser drop the tags and decode the entities, so labels can be compared by
// what the user reads: "B&amp;C" comes back as "B&C". Text that a label failed to escape, such as
// "<y>", would be taken for a tag and the comparison would fail.
QString plain(const QString& html)
{
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

// The tile's number, read from its markup.
QString tileValue(QLabel* tile)
{
    // Relies on the number standing in the tile's first text line; section 0 to 0 cuts off
    // whatever follows the first line break.
    return plain(tile->text()).section(QLatin1Char('\n'), 0, 0).trimmed();
}

// One string per stored row, in the order the query gives them, so a single comparison covers
// content, order and count. An empty field leaves two bars side by side, as in "wrong|D||low".
QStringList storedFindings(int recordingId)
{
    QStringList out;
    // The four values go to one arg() call, which fills all places at once; chained calls would
    // substitute again inside a value that itself held something like "%1".
    for (const AlignmentFinding& row : AlignmentFinding::findByRecording(recordingId))
        out << QStringLiteral("%1|%2|%3|%4").arg(row.findingType, row.outlinePoint, row.detail, row.severity);
    return out;
}

} // namespace

// The test functions share one database and one keyring for the whole run, so each works on
// recordings it seeds itself and checks rows by their id. The mock server, by contrast, is new for
// each function.
class TestScriptAlignDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // Qt Test calls this before each test function, after initTestCase() has run once.
    void init();
    void idleStates();
    void alignsThroughTheMock();
    void panelOpensTheDialogAndShowsTheReport();
    void theDialogGoesWithItsRecording();
    void withoutAKey();
    void aFailedStoreKeepsTheEarlierFindings();

private:
    // Returns the new recording's id, or 0 when the recording, its subtitles or the script path
    // could not be stored.
    int seedRecording(const QString& scriptPath = QString());
    QString writeOutline(const QString& name);
    // Finds a descendant at any depth by object name and type, and gives null when there is none.
    // The object names set in the dialog and the panel are therefore part of what these tests
    // depend on: renaming a widget there means changing it here.
    template <typename T> static T* child(QWidget* w, const char* name)
    {
        return w->findChild<T*>(QString::fromLatin1(name));
    }

    // Members are destroyed in reverse order, so the server, the bus and the database folder go
    // before the environment they were set up in.
    std::unique_ptr<test::TestEnv> m_env;
    QTemporaryDir m_db;
    test::DbusSession m_bus;
    std::unique_ptr<MockHttpServer> m_server;
    // Numbers the recordings across the whole run, giving rec1.mp4, rec2.mp4 and so on, so no two
    // seeds share a file path in the common database.
    int m_counter = 0;
};

void TestScriptAlignDialog::initTestCase()
{
    // Comes first because the configuration file loaded next lies under this environment's root.
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
    Singleton<ConfigManager>::instance().load(m_env->root() + QStringLiteral("/config.ini"));
    qputenv("ORVANTA_DEV", "1"); // plain http to the loopback mock
    QVERIFY(test::openFreshDatabase(m_db));
    const QString missing = test::DbusSession::missingPrograms(true);
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    QString error;
    // The bus has to be up before the keyring, which is a service on it.
    QVERIFY2(m_bus.start(&error), qPrintable(error));
    QVERIFY2(m_bus.startKeyring(&error), qPrintable(error));
}

void TestScriptAlignDialog::init()
{
    QVERIFY(crypto().store("dashscope/api_key", kKey));
    // A new server for each function starts with an empty request log, which the request counts in
    // alignsThroughTheMock() and withoutAKey() rely on.
    m_server = std::make_unique<MockHttpServer>();
    QVERIFY(m_server->listen());
    // Only the chat completion path gets the canned findings. A request sent anywhere else
    // receives a 404, so a wrong path shows up as a failed alignment and not as a pass.
    m_server->setHandler([](const MockHttpServer::Request& request) {
        if (request.target == MockHttpServer::chatCompletionPath().toUtf8())
            return MockHttpServer::chatCompletionReply(kAnswer);
        MockHttpServer::Reply missing;
        missing.status = 404;
        return missing;
    });
    // Set again each time, since the server is a new one with its own base URL.
    qputenv("ORVANTA_CLOUD_OVERRIDE", m_server->baseUrl().toUtf8());
}

int TestScriptAlignDialog::seedRecording(const QString& scriptPath)
{
    const int id = test::storeRecording(m_db.filePath(QStringLiteral("rec%1.mp4").arg(++m_counter)));
    // The id is tested first, so no subtitles are inserted for a recording that was not stored.
    // Both rows must go in: any count but 2 fails the seed.
    if (id <= 0
        || database::Subtitle::insertBatch(id, { { 0, 900, "大家好", {} }, { 1000, 1900, "今天讲 A", {} } }, "mock")
            != 2)
        return 0;
    // With no path given the recording stays without an outline, the state in which the dialog
    // keeps its start button disabled.
    if (!scriptPath.isEmpty() && !database::Recording::updateScriptPath(id, scriptPath))
        return 0;
    return id;
}

// Gives the path of the written outline, or an empty string if it cannot be opened. Opening for
// writing truncates, so several tests may use the name outline.md.
QString TestScriptAlignDialog::writeOutline(const QString& name)
{
    const QString path = m_db.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    // The points match those in kAnswer. The data reaches the disk when the QFile is destroyed on
    // return, before a caller hands the path on.
    file.write("# 大纲\n1. A\n2. B&C\n3. D\n");
    return path;
}

void TestScriptAlignDialog::idleStates()
{
    const int id = seedRecording();
    ScriptAlignDialog dialog(id, QStringLiteral("演示"), nullptr);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("脚本对齐 — 演示"));
    auto* start = child<QPushButton>(&dialog, "scriptAlignStartButton");
    auto* status = child<QLabel>(&dialog, "scriptAlignStatusLabel");
    QVERIFY(!start->isEnabled());
    QCOMPARE(start->toolTip(), QStringLiteral("请先选择讲稿大纲文件"));
    QCOMPARE(status->text(), QStringLiteral("请先选择讲稿大纲"));
    auto* list = child<QListWidget>(&dialog, "scriptAlignFindingsList");
    // With no findings the list still has one row, the hint, so a count of 1 does not mean one
    // finding here.
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->item(0)->text(), QStringLiteral("尚无对齐结果。选择大纲后点击“开始对齐”。"));

    // Cancelled, then a file that cannot be opened: nothing changes but the message.
    QString answer;
    // The chooser holds "answer" by reference, so each later assignment decides what the next
    // click picks. It starts out empty, which stands for a cancelled choice.
    dialog.setOutlineChooser(
        [&](QWidget*, const QString&, const QString&, const QString&, FileChosen chosen) { chosen(answer); });
    child<QPushButton>(&dialog, "scriptAlignChooseOutlineButton")->click();
    QVERIFY(!start->isEnabled());
    answer = m_db.filePath(QStringLiteral("gone.md"));
    child<QPushButton>(&dialog, "scriptAlignChooseOutlineButton")->click();
    QTRY_COMPARE(status->text(), QStringLiteral("无法打开大纲文件：不存在"));
    QVERIFY(!start->isEnabled());
    QVERIFY(database::Recording::findById(id)->scriptPath.isEmpty());
    // A FIFO (the open would wait for a writer for ever) and a link to an endless file: refused, read
    // off the GUI thread (which the FIFO's open would otherwise hold), nothing stored.
    answer = m_db.filePath(QStringLiteral("pipe.md"));
    QCOMPARE(::mkfifo(QFile::encodeName(answer).constData(), 0600), 0);
    const QString zero = m_db.filePath(QStringLiteral("zero.md"));
    QVERIFY(orvanta::test::linkToEndless(zero));
    // A folder: named as one.
    const QString folder = m_db.filePath(QStringLiteral("folder.md"));
    QVERIFY(QDir().mkpath(folder));
    const QList<std::pair<QString, QString>> refused { { answer, QStringLiteral("不是普通文件") },
        { zero, QStringLiteral("不是普通文件") }, { folder, QStringLiteral("这是一个文件夹") } };
    for (const auto& [chosen, why] : refused) {
        answer = chosen;
        // Two cases in a row expect the same message. Without clearing, the second would pass at
        // once on the text left by the first, before its own file had been looked at.
        status->clear();
        child<QPushButton>(&dialog, "scriptAlignChooseOutlineButton")->click();
        QTRY_COMPARE(status->text(), QStringLiteral("无法打开大纲文件：") + why);
        QVERIFY(!start->isEnabled());
        QVERIFY(database::Recording::findById(id)->scriptPath.isEmpty());
    }
    // An outline its user may not read (chosen as nobody, as root reads everything).
    answer = m_db.filePath(QStringLiteral("secret.md"));
    QVERIFY(test::placeUnreadable(m_db.path(), answer));
    {
        // The changed identity lasts for this block only. The wait for the message stays inside
        // it, so the file is tried as nobody, while the database checks below run as the original
        // user again.
        const test::ActingAsNobody nobody;
        QVERIFY(nobody.active());
        status->clear();
        child<QPushButton>(&dialog, "scriptAlignChooseOutlineButton")->click();
        QTRY_COMPARE(status->text(), QStringLiteral("无法打开大纲文件：没有读权限"));
    }
    QVERIFY(!start->isEnabled());
    QVERIFY(database::Recording::findById(id)->scriptPath.isEmpty());

    // A stored outline path opens ready.
    const QString outline = writeOutline(QStringLiteral("stored.md"));
    // Needs no choosing: the path comes from the recording's row, and the label shows just the
    // file name.
    ScriptAlignDialog stored(seedRecording(outline), QStringLiteral("演示"), nullptr);
    QCOMPARE(child<QLabel>(&stored, "scriptAlignOutlineLabel")->text(), QStringLiteral("stored.md"));
    QVERIFY(child<QPushButton>(&stored, "scriptAlignStartButton")->isEnabled());
}

void TestScriptAlignDialog::alignsThroughTheMock()
{
    const int id = seedRecording();
    const QString outline = writeOutline(QStringLiteral("outline.md"));
    ScriptAlignDialog dialog(id, QStringLiteral("演示"), nullptr);
    dialog.show();
    QString caption;
    dialog.setOutlineChooser([&](QWidget*, const QString& c, const QString&, const QString& filter, FileChosen chosen) {
        caption = c + "|" + filter;
        chosen(outline);
    });
    child<QPushButton>(&dialog, "scriptAlignChooseOutlineButton")->click();
    // Compared without waiting, as the click calls the chooser directly; only the reading of the
    // chosen file takes place later.
    QCOMPARE(caption, QStringLiteral("选择讲稿大纲|Markdown (*.md *.markdown);;文本 (*.txt);;所有文件 (*)"));
    QTRY_COMPARE(child<QLabel>(&dialog, "scriptAlignOutlineLabel")->text(), QStringLiteral("outline.md"));
    // No wait of its own: the path must already be stored by the time the label names the file.
    QCOMPARE(database::Recording::findById(id)->scriptPath, outline);

    QSignalSpy decided(&dialog, &ScriptAlignDialog::alignDecided);
    auto* start = child<QPushButton>(&dialog, "scriptAlignStartButton");
    auto* status = child<QLabel>(&dialog, "scriptAlignStatusLabel");
    start->click();
    // Checked before the event loop runs again, so the click itself must set the message and
    // disable the button, which keeps a second run from starting meanwhile.
    QCOMPARE(status->text(), QStringLiteral("正在对齐（云端 LLM）…"));
    QVERIFY(!start->isEnabled());
    QVERIFY(decided.wait(10000));
    QCOMPARE(decided.first().first().toInt(), id);
    QCOMPARE(status->text(), QStringLiteral("对齐完成：发现 3 个问题"));
    QVERIFY(start->isEnabled());
    QCOMPARE(tileValue(child<QLabel>(&dialog, "scriptAlignTotalMetric")), QStringLiteral("3"));
    QCOMPARE(tileValue(child<QLabel>(&dialog, "scriptAlignMissingMetric")), QStringLiteral("2"));
    QCOMPARE(tileValue(child<QLabel>(&dialog, "scriptAlignWrongMetric")), QStringLiteral("1"));
    QCOMPARE(tileValue(child<QLabel>(&dialog, "scriptAlignDisorderMetric")), QStringLiteral("0"));
    auto* list = child<QListWidget>(&dialog, "scriptAlignFindingsList");
    QCOMPARE(list->count(), 3);
    // List items show plain text, so "<y>" has to appear literally, with the detail on a second
    // line.
    QCOMPARE(list->item(1)->text(), QStringLiteral("[漏讲] B&C\n<y>"));
    // The row for B&C has gained the severity medium, and the one for D keeps an empty detail.
    QCOMPARE(storedFindings(id), (QStringList { "missing|A|x|high", "missing|B&C|<y>|medium", "wrong|D||low" }));
    // The outline went to the model as read from the file.
    QCOMPARE(m_server->requests().size(), 1);
    QVERIFY(QString::fromUtf8(m_server->requests().first().body).contains(QStringLiteral("2. B&C")));
}

void TestScriptAlignDialog::panelOpensTheDialogAndShowsTheReport()
{
    const QString outline = writeOutline(QStringLiteral("outline.md"));
    const int id = seedRecording();
    QWidget window;
    auto* panel = new SubtitleReviewPanel(&window);
    window.resize(760, 560);
    // The window has no layout, so the panel does not follow its size and is given its own.
    panel->resize(760, 560);
    window.show();
    panel->setRecording(id);
    panel->setOutlineChooser(
        [&](QWidget*, const QString&, const QString&, const QString&, FileChosen chosen) { chosen(outline); });
    QSignalSpy updated(panel, &SubtitleReviewPanel::alignmentUpdated);
    // Opened without waiting: the click returns with the dialog standing, window-modal; a second
    // click opens no other.
    auto* open = child<QPushButton>(panel, "recordingDetailAlignButton");
    // A count of 0 means that no modal loop ran inside the click.
    QCOMPARE(test::modalsWaitedIn([open] { open->click(); }), 0);
    auto* dialog = qobject_cast<ScriptAlignDialog*>(QApplication::activeModalWidget());
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->parentWidget(), panel);
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    open->click();
    QCOMPARE(panel->findChildren<ScriptAlignDialog*>().size(), 1);
    child<QPushButton>(dialog, "scriptAlignChooseOutlineButton")->click();
    auto* start = child<QPushButton>(dialog, "scriptAlignStartButton");
    // The outline is read off the GUI thread, so the button becomes enabled only some time after
    // the choice.
    QTRY_VERIFY(start->isEnabled());
    start->click();
    QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 1, 10000);
    child<QPushButton>(dialog, "scriptAlignCloseButton")->click();
    QCOMPARE(updated.first().first().toInt(), id);
    QVERIFY(child<QWidget>(panel, "subtitleReviewAlignCard")->isVisible());
    // Follows from kAnswer: two missing and one wrong, no disorder finding and so "顺序一致", and one
    // high risk, since only A is rated high. D has no detail, so its line ends without a dash.
    QCOMPARE(plain(child<QLabel>(panel, "subtitleReviewAlignText")->text()),
        QStringLiteral("脚本对齐 · 对照 outline.md：漏讲 2 点 · 讲错 1 点 · 顺序一致 · 高风险 1\n"
                       "[漏讲] A — x\n[漏讲] B&C — <y>\n[讲错] D"));
    QTRY_VERIFY(panel->findChildren<ScriptAlignDialog*>().isEmpty()); // deleted on close
}

// The dialog belongs to the recording it was opened for: binding that one again keeps it, binding
// another closes it before its alignment tells the panel anything.
void TestScriptAlignDialog::theDialogGoesWithItsRecording()
{
    const int id = seedRecording(writeOutline(QStringLiteral("outline.md")));
    const int other = seedRecording();
    QWidget window;
    auto* panel = new SubtitleReviewPanel(&window);
    window.resize(760, 560);
    window.show();
    panel->setRecording(id);
    QSignalSpy updated(panel, &SubtitleReviewPanel::alignmentUpdated);
    auto* open = child<QPushButton>(panel, "recordingDetailAlignButton");
    QCOMPARE(test::modalsWaitedIn([open] { open->click(); }), 0);
    // A QPointer turns null when the dialog is deleted, which the checks below use to tell a
    // closed dialog from a deleted one.
    QPointer<ScriptAlignDialog> dialog = panel->findChild<ScriptAlignDialog*>();
    QVERIFY(dialog && dialog->isVisible());
    panel->setRecording(id);
    QVERIFY(dialog && dialog->isVisible());

    auto* start = child<QPushButton>(dialog, "scriptAlignStartButton");
    QVERIFY(start->isEnabled());
    start->click();
    // Follows the click with no event loop in between, so the alignment has been started but its
    // result cannot yet have been delivered.
    panel->setRecording(other);
    // Right after the switch the dialog may be hidden and still awaiting deletion, or already
    // gone; both count as closed.
    QVERIFY(!dialog || !dialog->isVisible());
    QTRY_VERIFY(!dialog); // deleted on close
    QCOMPARE(updated.count(), 0);
    QCOMPARE(panel->recordingId(), other);
}

void TestScriptAlignDialog::withoutAKey()
{
    QVERIFY(crypto().remove("dashscope/api_key"));
    const int id = seedRecording(writeOutline(QStringLiteral("outline.md")));
    ScriptAlignDialog dialog(id, QStringLiteral("演示"), nullptr);
    QSignalSpy decided(&dialog, &ScriptAlignDialog::alignDecided);
    child<QPushButton>(&dialog, "scriptAlignStartButton")->click();
    // The keyring's answer comes through its worker.
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(&dialog, "scriptAlignStatusLabel")->text(),
        QStringLiteral("失败：脚本对齐需 DashScope API Key,请在设置中配置"), 15000);
    // The failure leaves the dialog ready for another try once a key has been set.
    QVERIFY(child<QPushButton>(&dialog, "scriptAlignStartButton")->isEnabled());
    QCOMPARE(decided.count(), 0);
    // The missing key has to stop the run before anything is sent to the service.
    QVERIFY(m_server->requests().isEmpty());
}

void TestScriptAlignDialog::aFailedStoreKeepsTheEarlierFindings()
{
    const int id = seedRecording(writeOutline(QStringLiteral("outline.md")));
    // The earlier finding that must survive; the returned 1 is the number of rows stored.
    QCOMPARE(AlignmentFinding::replaceForRecording(id, { { "wrong", "旧要点", "旧说明", "low" } }), 1);
    QSqlDatabase db = Singleton<database::DatabaseManager>::instance().diskDatabase();
    // Refuses inserts only, so the removal of the old rows would still go through. The earlier
    // finding can survive only if the replacement is undone as a whole when an insert fails.
    QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TRIGGER refuse_findings BEFORE INSERT ON alignment_findings "
                                              "BEGIN SELECT RAISE(ABORT, 'refused by test'); END")));
    ScriptAlignDialog dialog(id, QStringLiteral("演示"), nullptr);
    QSignalSpy decided(&dialog, &ScriptAlignDialog::alignDecided);
    auto* status = child<QLabel>(&dialog, "scriptAlignStatusLabel");
    child<QPushButton>(&dialog, "scriptAlignStartButton")->click();
    // Waits for the prefix alone and leaves the exact text for later, so that the trigger is
    // dropped before the comparisons: a failing QCOMPARE returns at once and would leave it in the
    // shared database.
    QVERIFY(QTest::qWaitFor([&] { return status->text().startsWith(QStringLiteral("失败：")); }, 10000));
    QVERIFY(QSqlQuery(db).exec(QStringLiteral("DROP TRIGGER refuse_findings")));
    QCOMPARE(status->text(), QStringLiteral("失败：对齐结果写录制库失败"));
    QCOMPARE(decided.count(), 0);
    QCOMPARE(storedFindings(id), QStringList { "wrong|旧要点|旧说明|low" });
    // The list too must go on showing the earlier finding, not the refused ones or the empty hint.
    QCOMPARE(child<QListWidget>(&dialog, "scriptAlignFindingsList")->item(0)->text(),
        QStringLiteral("[讲错] 旧要点\n旧说明"));
}

ORVANTA_XVFB_ONLY_TEST_MAIN(TestScriptAlignDialog)

#include "tst_script_align_dialog.moc"
