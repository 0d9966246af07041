// The recording detail page on a real X server with "orvanta.db" in a temporary data folder:
// what it shows of a recording, and every edit read back from the database with sqlite3.
#include "RecordingDetailFixture.h"

#include "database/Chapter.h"
#include "database/CutDecision.h"
#include "database/RecordingMark.h"
#include "database/Subtitle.h"
#include "support/AccessibleToggle.h"
#include "ui/kit/IconFactory.h"
#include "ui/library/RecordingDetailView.h"
#include "ui/library/RecordingDetailWidgets.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>
#include <QTimer>

using namespace orvanta;
using detailview::TagEditor;

namespace {

// Finds a widget at any depth by type and object name, and gives null when either does not match.
// Most callers use the result directly, so a renamed object ends the test there.
template <typename T>
T* child(const QWidget& page, const char* name)
{
    return page.findChild<T*>(QString::fromLatin1(name));
}

// A missing label comes back as text such as "<no recordingDetailMetaLine>", so the comparison
// fails with the name in its message instead of reading through a null pointer.
QString labelText(const QWidget& page, const char* name)
{
    auto* label = child<QLabel>(page, name);
    return label ? label->text() : QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
}

// The information grid as "key=value" rows in order.
QStringList infoRows(const QWidget& page)
{
    QStringList rows;
    auto* form = qobject_cast<QFormLayout*>(child<QWidget>(page, "recordingDetailInfoGrid")->layout());
    for (int i = 0; i < form->rowCount(); ++i) {
        auto* key = qobject_cast<QLabel*>(form->itemAt(i, QFormLayout::LabelRole)->widget());
        auto* value = qobject_cast<QLabel*>(form->itemAt(i, QFormLayout::FieldRole)->widget());
        rows << key->text() + QLatin1Char('=') + value->text();
    }
    return rows;
}

// Reads the clipboard as another program would see it. On X11 the program that owns the selection
// hands over its text on request, so this process must keep handling events while xclip runs.
QString clipboardFromOutside()
{
    QProcess xclip;
    QSignalSpy done(&xclip, &QProcess::finished);
    xclip.start(QStringLiteral("xclip"), { QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard") });
    // done.wait() runs the event loop, which lets the page's process answer xclip. Blocking in
    // waitForFinished() here would leave xclip waiting for an answer that cannot come.
    if (!xclip.waitForStarted() || !done.wait(20000) || xclip.exitCode() != 0)
        return QStringLiteral("<xclip failed>");
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

} // namespace

// Each test starts from a freshly seeded recording and opens its own page through openPage().
// Warnings and questions land in m_shown instead of in boxes, and stored values are read back
// through m_data rather than from the page.
class TestRecordingDetail : public QObject {
    Q_OBJECT
public:
    explicit TestRecordingDetail(const QString& root)
        : m_root(root)
    {
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void showsTheRecording();
    void sizesDurationsAndSources_data();
    void sizesDurationsAndSources();
    void missingRowAndSecondPage();
    void renameWithF2();
    void failedTitleStoreIsRetried();
    void failedNotesStoreIsRetried();
    void tags();
    void tagEditorLayout();
    void shareFavouriteAndTrash();
    void aiAssets();
    void outsideTextStaysPlain();

private:
    void openPage(int id);

    QString m_root;
    test::DetailData m_data;
    // Built by openPage() and destroyed in cleanup(), before the next test seeds its row.
    std::unique_ptr<RecordingDetailView> m_page;
    // Collects what the page's two hooks are given. Its answer field is what the question hook
    // returns, so a test sets it before the click that asks.
    test::ShownMessages m_shown;
    QString m_path;
    int m_id = 0;
};

void TestRecordingDetail::initTestCase()
{
    QVERIFY(m_data.open(m_root));
}

// Runs before each test function and again before each data row. The function name and the data
// tag go into the folder name, so the "empty" row gets ".../sizesDurationsAndSources
// empty/rec.mp4" and no two runs share a file.
void TestRecordingDetail::init()
{
    // Reset here because the messages and the answer would otherwise carry over from the test
    // before.
    m_shown = {};
    m_path = QStringLiteral("%1/%2 %3/rec.mp4")
                 .arg(m_root, QString::fromLatin1(QTest::currentTestFunction()), QString::fromUtf8(QTest::currentDataTag()));
    m_id = m_data.seedRecording(m_path);
    QVERIFY(m_id > 0);
}

void TestRecordingDetail::cleanup()
{
    m_page.reset();
    // A failed check leaves its test at once and skips the unlock there, so the trigger is removed
    // here as well. IF EXISTS keeps this quiet for the tests that lock nothing.
    test::sqlite(m_data.dbPath, QStringLiteral("DROP TRIGGER IF EXISTS lock_recordings"));
}

// Shows the page and loads the recording into it. The hooks are set before the load, so that
// nothing the page says can open a modal box and hold up the run.
void TestRecordingDetail::openPage(int id)
{
    m_page = std::make_unique<RecordingDetailView>();
    m_page->showWarning = [this](const QString& title, const QString& text) { m_shown.warnings << title + QLatin1Char('|') + text; };
    m_page->askQuestion = [this](const QString& title, const QString& text) {
        m_shown.questions << title + QLatin1Char('|') + text;
        return m_shown.answer;
    };
    m_page->resize(1280, 860);
    m_page->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
    m_page->activateWindow();
    // Key presses and focus changes need the active window, and a window manager may grant that
    // late, so this waits for it before any test types.
    QTRY_VERIFY(m_page->isActiveWindow());
    QVERIFY(m_page->loadRecording(id, false));
}

void TestRecordingDetail::showsTheRecording()
{
    openPage(m_id);
    const QWidget& page = *m_page;
    QCOMPARE(labelText(page, "recordingDetailTitleLabel"), QStringLiteral("rec.mp4"));
    QCOMPARE(child<QLineEdit>(page, "recordingDetailTitleInline")->text(), QStringLiteral("rec.mp4"));
    QCOMPARE(labelText(page, "recordingDetailMetaLine"), QStringLiteral("0:10 · 1 KB · 2025-01-02 03:04 · 含摄像头 PiP"));

    // With no marks the list still has one row, the placeholder text, and is disabled so that the
    // row cannot be picked. The slider takes its ticks from the marks alone and has none.
    auto* marks = child<QListWidget>(page, "recordingDetailMarksList");
    QCOMPARE(marks->count(), 1);
    QCOMPARE(marks->item(0)->text(), QStringLiteral("（本次录制无打点）"));
    QVERIFY(!marks->isEnabled());
    QVERIFY(child<detailview::SeekSlider>(page, "recordingDetailPositionSlider")->ticks.isEmpty());

    QCOMPARE(infoRows(page),
        QStringList({ QStringLiteral("大小=1 KB"), QStringLiteral("时长=0:10"), QStringLiteral("编码=libopenh264 · mp4"),
            QStringLiteral("捕获源=全屏"), QStringLiteral("音频源=麦克风 + 系统声音"), QStringLiteral("叠加层=摄像头 PiP · 无按键浮层"),
            QStringLiteral("录制时间=2025-01-02 03:04:05") }));
    QCOMPARE(child<QLabel>(page, "recordingDetailPathLabel")->toolTip(), QDir::toNativeSeparators(m_path));
    QCOMPARE(labelText(page, "recordingDetailPreview"), QStringLiteral("（无缩略图）点击播放"));
    QCOMPARE(m_page->currentTab(), RecordingDetailView::Tab::Subtitles);
    QVERIFY(child<QPushButton>(page, "recordingDetailTabSubtitle")->isChecked());
    QCOMPARE(child<QWidget>(page, "recordingDetailLeftScroll")->width(), 420);

    // The marks of another recording: one row each, in offset order, with their ticks.
    const int marked = m_data.seedRecording(m_root + QStringLiteral("/marked/rec.mp4"));
    // Given in the order 8 s, 2 s, 1 h, so that the rows below can only come out right if they are
    // sorted by offset. The mark at 2 s has no label, and its row ends after the kind.
    QCOMPARE(database::RecordingMark::insertBatch(marked,
                 { { 8000, database::RecordingMark::Chapter, QStringLiteral("收尾") }, { 2000, database::RecordingMark::Cut, {} },
                     { 3600000, database::RecordingMark::Highlight, QStringLiteral("好") } }),
        3);
    // The same page takes a second recording, so the list pointer from above stays in use and must
    // now be enabled again and free of the placeholder.
    QVERIFY(m_page->loadRecording(marked, false));
    QVERIFY(marks->isEnabled());
    QCOMPARE(marks->count(), 3);
    QCOMPARE(marks->item(0)->text(), QStringLiteral("0:02   剪掉刚才"));
    QCOMPARE(marks->item(1)->text(), QStringLiteral("0:08   章节点   收尾"));
    QCOMPARE(marks->item(2)->text(), QStringLiteral("1:00:00   精彩   好"));
    QCOMPARE(marks->item(1)->toolTip(), QStringLiteral("点击跳转到 0:08"));
    // A long list scrolls instead of growing: 132 px has room for four rows of 32 px, which take
    // 128.
    QVERIFY(marks->height() <= 132);
    QVERIFY(marks->visualItemRect(marks->item(0)).height() >= 32);
    // Ticks follow the same offset order as the rows, so index 0 is the cut at 2 s, drawn in the
    // danger colour, and index 1 the chapter at 8 s.
    const auto ticks = child<detailview::SeekSlider>(page, "recordingDetailPositionSlider")->ticks;
    QCOMPARE(ticks.size(), 3);
    QCOMPARE(ticks.at(1).text, QStringLiteral("章节点 · 0:08 收尾"));
    QCOMPARE(ticks.at(0).color, UiStyle::color(UiStyle::palette().danger));
}

// Each row sits on an edge of the formatting. 3599999 ms is one short of an hour and reads
// "59:59", while 3600000 ms adds the hour digit. 1023 bytes read "1 KB" and not "0 KB", 1048576 is
// 1024 × 1024 and the first to read in MB, and 1073741824 is 1024 times that, shown with one
// decimal.
void TestRecordingDetail::sizesDurationsAndSources_data()
{
    // Both number columns are qint64, and Qt Test checks the type of each value streamed in, hence
    // the LL suffix on the literals below.
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("capture");
    QTest::addColumn<QString>("audio");
    QTest::addColumn<QStringList>("rows");
    // Builds the four expected grid rows in page order. The captions are fixed here, so a data row
    // gives just the values.
    const auto rows = [](const char* size, const char* time, const char* capture, const char* audio) {
        return QStringList { QStringLiteral("大小=") + QString::fromUtf8(size), QStringLiteral("时长=") + QString::fromUtf8(time),
            QStringLiteral("捕获源=") + QString::fromUtf8(capture), QStringLiteral("音频源=") + QString::fromUtf8(audio) };
    };
    QTest::newRow("empty") << 0LL << 0LL << "window" << "none" << rows("0 KB", "0:00", "窗口", "无");
    QTest::newRow("just under a kilobyte") << 1023LL << 3599999LL << "region" << "mic" << rows("1 KB", "59:59", "区域", "麦克风");
    QTest::newRow("a megabyte, an hour") << 1048576LL << 3600000LL << "fullscreen" << "loopback"
                                         << rows("1 MB", "1:00:00", "全屏", "系统声音");
    // A capture or audio kind the page has no word for is shown as it was stored, not left blank.
    QTest::newRow("a gigabyte, unknown kinds") << 1073741824LL << 1000LL << "tablet" << "usb"
                                               << rows("1.0 GB", "0:01", "tablet", "usb");
}

void TestRecordingDetail::sizesDurationsAndSources()
{
    QFETCH(qint64, bytes);
    QFETCH(qint64, ms);
    QFETCH(QString, capture);
    QFETCH(QString, audio);
    QFETCH(QStringList, rows);
    // Changes the row that init() seeded and stores it before the page opens, because the page
    // reads the recording when it loads.
    auto r = database::Recording::findById(m_id);
    r->fileSize = bytes;
    r->durationMs = ms;
    r->captureMode = capture;
    r->audioSource = audio;
    QVERIFY(r->store());
    openPage(m_id);
    const QStringList shown = infoRows(*m_page);
    // Index 2, the codec row, is left out since the data does not vary it; 0, 1, 3 and 4 are size,
    // length, capture source and audio source.
    QCOMPARE(QStringList({ shown.at(0), shown.at(1), shown.at(3), shown.at(4) }), rows);
}

void TestRecordingDetail::missingRowAndSecondPage()
{
    openPage(m_id);
    m_data.log->mark();
    // A load that finds no row returns false, logs one warning and leaves the recording shown
    // before in place, as the title check below proves.
    QVERIFY(!m_page->loadRecording(999, false));
    QCOMPARE(m_data.log->count(QStringLiteral("WRN"), QStringLiteral("RecordingDetailView: 找不到 id=999")), 1);
    QCOMPARE(labelText(*m_page, "recordingDetailTitleLabel"), QStringLiteral("rec.mp4"));

    QCOMPARE(RecordingDetailView::liveInstanceCount(), 1);
    // Constructing a second page is enough to raise the live count to 2 and log the warning; it is
    // neither shown nor loaded. It goes away at the end of this function, before cleanup() drops
    // the first.
    RecordingDetailView second;
    QCOMPARE(RecordingDetailView::liveInstanceCount(), 2);
    QCOMPARE(m_data.log->count(QStringLiteral("WRN"),
                 QStringLiteral("RecordingDetailView: 同时存在 2 份实例 —— 同一语义 UI 两份必漂移，检查是否有第二条构造路径")),
        1);
}

// Walks the inline title through its four endings: unchanged, renamed, cancelled with Escape, and
// emptied. Only the second one is expected to show the saved hint here, and the database is read
// after every one.
void TestRecordingDetail::renameWithF2()
{
    openPage(m_id);
    QSignalSpy updated(m_page.get(), &RecordingDetailView::recordingUpdated);
    auto* edit = child<QLineEdit>(*m_page, "recordingDetailTitleInline");
    auto* hint = child<QLabel>(*m_page, "recordingDetailSavedHint");

    // The file name as title stores nothing new: the title stays empty.
    QTest::keyClick(m_page.get(), Qt::Key_F2);
    QVERIFY(edit->isVisible());
    // F2 opens the editor with the whole title selected, so typing replaces it.
    QCOMPARE(edit->selectedText(), QStringLiteral("rec.mp4"));
    QTest::keyClick(edit, Qt::Key_Return);
    QVERIFY(!edit->isVisible());
    QCOMPARE(m_data.column(m_id, QStringLiteral("title")), QString());
    QCOMPARE(hint->text(), QString());
    QCOMPARE(updated.count(), 0);

    QTest::keyClick(m_page.get(), Qt::Key_F2);
    edit->selectAll();
    // Typed with two spaces on both sides; the title is trimmed before it is stored, which leaves
    // "Demo".
    QTest::keyClicks(edit, QStringLiteral("  Demo  "));
    // Started before the save starts the hint's timer, so that this clock never runs behind it.
    QElapsedTimer shown;
    shown.start();
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(m_data.column(m_id, QStringLiteral("title")), QStringLiteral("Demo"));
    QCOMPARE(labelText(*m_page, "recordingDetailTitleLabel"), QStringLiteral("Demo"));
    QCOMPARE(hint->text(), QStringLiteral("● 已保存"));
    QCOMPARE(updated.count(), 1);
    // The hint clears itself on a timer. It has to be gone within 10 s, yet must have stayed for
    // at least 1900 ms, so both a hint that sticks and one that only flashes fail.
    QTRY_VERIFY_WITH_TIMEOUT(hint->text().isEmpty(), 10000);
    QVERIFY2(shown.elapsed() >= 1900, qPrintable(QString::number(shown.elapsed())));

    // Escape gives the title back without storing.
    QTest::keyClick(m_page.get(), Qt::Key_F2);
    QTest::keyClicks(edit, QStringLiteral("Other"));
    // Sent to the page and not to the editor, so the page itself has to handle Escape while a
    // rename is open.
    QTest::keyClick(m_page.get(), Qt::Key_Escape);
    QVERIFY(!edit->isVisible());
    QCOMPARE(edit->text(), QStringLiteral("Demo"));
    QCOMPARE(m_data.column(m_id, QStringLiteral("title")), QStringLiteral("Demo"));

    // Spaces only: no title of its own, the header shows the file name.
    QTest::keyClick(m_page.get(), Qt::Key_F2);
    edit->setText(QStringLiteral("   "));
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(m_data.column(m_id, QStringLiteral("title")), QString());
    QCOMPARE(labelText(*m_page, "recordingDetailTitleLabel"), QStringLiteral("rec.mp4"));
}

// While the table is locked the store fails, the page keeps the new title on show and tells of it
// in its notice. After the unlock the test does nothing more to the page, so the value can reach
// the database only by the page's own retry.
void TestRecordingDetail::failedTitleStoreIsRetried()
{
    openPage(m_id);
    auto* edit = child<QLineEdit>(*m_page, "recordingDetailTitleInline");
    // Locked after the page has loaded, so the failure hits the store made by Return.
    QVERIFY(m_data.lockRecordings());
    m_data.log->mark();
    QTest::keyClick(m_page.get(), Qt::Key_F2);
    edit->setText(QStringLiteral("  Demo  "));
    QTest::keyClick(edit, Qt::Key_Return);
    // Told on the page's notice in words, no box, no function name; the header shows the title
    // given, and the database gets it once it takes rows again, without another Enter.
    QVERIFY(m_shown.warnings.isEmpty());
    const PageNotice* notice = m_page->notice();
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->title(), QStringLiteral("修改还没有保存"));
    QVERIFY2(notice->text().contains(QStringLiteral("自动再试")) && !notice->text().contains(QStringLiteral("::")),
        qPrintable(notice->text()));
    // One failed store must give one error line. This is counted before the unlock, right after
    // Return.
    QCOMPARE(m_data.log->count(QStringLiteral("ERR"), QStringLiteral("Recording::store 失败 · ")), 1);
    QCOMPARE(m_data.column(m_id, QStringLiteral("title")), QString());
    QCOMPARE(labelText(*m_page, "recordingDetailTitleLabel"), QStringLiteral("Demo"));
    QVERIFY(m_data.unlockRecordings());
    QTRY_COMPARE_WITH_TIMEOUT(m_data.column(m_id, QStringLiteral("title")), QStringLiteral("Demo"), 10000);
    // The same notice changes from the unsaved title to the saved one, so the pointer taken above
    // is read again.
    QTRY_COMPARE(notice->title(), QStringLiteral("修改已保存"));
    QVERIFY(m_shown.warnings.isEmpty());
}

// Notes have no save key: they are stored when the editor loses focus. Moving the focus to the
// share button is what triggers each save here; the button is not clicked.
void TestRecordingDetail::failedNotesStoreIsRetried()
{
    openPage(m_id);
    auto* notes = child<QTextEdit>(*m_page, "recordingDetailNotesEdit");
    auto* share = child<QPushButton>(*m_page, "recordingDetailShareButton");
    QVERIFY(m_data.lockRecordings());
    notes->setFocus();
    QTRY_VERIFY(notes->hasFocus());
    QTest::keyClicks(notes, QStringLiteral("recap 1"));
    share->setFocus();
    QVERIFY(m_shown.warnings.isEmpty());
    QCOMPARE(m_page->notice()->title(), QStringLiteral("修改还没有保存"));
    // The database still has nothing, while the editor keeps the typed text, so a failed save
    // loses no words.
    QCOMPARE(m_data.column(m_id, QStringLiteral("notes")), QString());
    QCOMPARE(notes->toPlainText(), QStringLiteral("recap 1"));
    // A second edit while the first waits: the later text is the one stored.
    notes->setFocus();
    // The cursor is still at the end, so this makes "recap 1+2". A retry that held on to the text
    // of the first failure would store "recap 1" and fail below.
    QTest::keyClicks(notes, QStringLiteral("+2"));
    share->setFocus();

    QVERIFY(m_data.unlockRecordings());
    QTRY_COMPARE_WITH_TIMEOUT(m_data.column(m_id, QStringLiteral("notes")), QStringLiteral("recap 1+2"), 10000);
    QTRY_COMPARE(labelText(*m_page, "recordingDetailSavedHint"), QStringLiteral("● 已保存"));

    // Leaving the editor without a change stores nothing more.
    QSignalSpy updated(m_page.get(), &RecordingDetailView::recordingUpdated);
    notes->setFocus();
    share->setFocus();
    QCOMPARE(updated.count(), 0);
}

// A recording's tags are stored as one string with commas between them. That is why a tag may not
// contain a comma, and why one stored as "p,q" would come back as two.
void TestRecordingDetail::tags()
{
    auto r = database::Recording::findById(m_id);
    r->tags = QStringLiteral("a,b");
    QVERIFY(r->store());
    openPage(m_id);
    auto* editor = child<TagEditor>(*m_page, "recordingDetailTagEditor");
    QLineEdit* input = editor->input();
    QCOMPARE(editor->tags(), QStringList({ QStringLiteral("a"), QStringLiteral("b") }));
    // Types a tag and presses Return. The input must be empty afterwards in every case, also when
    // the tag is refused.
    const auto enter = [&](const QString& text) {
        input->setFocus();
        QTest::keyClicks(input, text);
        QTest::keyClick(input, Qt::Key_Return);
        QCOMPARE(input->text(), QString());
    };

    enter(QStringLiteral("x"));
    QCOMPARE(m_data.column(m_id, QStringLiteral("tags")), QStringLiteral("a,b,x"));
    // Same as "x" apart from case, so it is dropped without a message; the single warning below
    // belongs to "p,q" alone.
    enter(QStringLiteral("X"));
    enter(QStringLiteral("p,q"));
    QCOMPARE(m_shown.warnings, QStringList { QStringLiteral("标签|标签名不能包含逗号（逗号是标签之间的分隔符）。") });
    QCOMPARE(m_data.column(m_id, QStringLiteral("tags")), QStringLiteral("a,b,x"));
    enter(QStringLiteral("   "));
    QCOMPARE(editor->tags(), QStringList({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("x") }));

    QLabel* chipA = nullptr;
    // Chips are matched by their tagName property, since the visible text also carries the cross.
    for (QLabel* chip : editor->findChildren<QLabel*>(QStringLiteral("recordingDetailTagChip"))) {
        if (chip->property("tagName").toString() == QLatin1String("a"))
            chipA = chip;
    }
    QVERIFY(chipA);
    QCOMPARE(chipA->text(), QStringLiteral("a  ✕"));
    QSignalSpy updated(m_page.get(), &RecordingDetailView::recordingUpdated);
    // A right click on the chip removes its tag, stores the shorter list at once and signals a
    // single update.
    QTest::mouseClick(chipA, Qt::RightButton);
    QCOMPARE(m_data.column(m_id, QStringLiteral("tags")), QStringLiteral("b,x"));
    QCOMPARE(updated.count(), 1);
    QCOMPARE(m_shown.warnings.size(), 1);
}

// Tests the tag editor on its own, without page or database: how it cleans a list it is given, and
// how its layout wraps chips and stretches the input.
void TestRecordingDetail::tagEditorLayout()
{
    TagEditor editor;
    bool told = false;
    editor.onTagsChanged = [&] { told = true; };
    QLayout* layout = editor.layout();
    // With no tags the input is the only line, so the height is its own plus a margin of 7 px
    // above and below.
    QCOMPARE(layout->heightForWidth(300), 7 + editor.input()->sizeHint().height() + 7);
    // A QLayout must answer an index out of range with null and not fail, because Qt's own code
    // walks a layout by counting up until it gets null.
    QCOMPARE(layout->itemAt(-1), nullptr);
    QCOMPARE(layout->takeAt(layout->count()), nullptr);

    // Setting tags from code trims them and drops empty ones and repeats that differ only in case:
    // " a" becomes "a", and "A" then counts as a repeat. The change callback stays silent, as it
    // is meant for edits made in the editor.
    editor.setTags({ QStringLiteral(" a"), QStringLiteral("A"), QString(), QStringLiteral("长长的一个标签名字"), QStringLiteral("c") });
    QVERIFY(!told);
    QCOMPARE(editor.tags(), QStringList({ QStringLiteral("a"), QStringLiteral("长长的一个标签名字"), QStringLiteral("c") }));
    // The input comes after the chips, and the checks on the last placed item below depend on it.
    QCOMPARE(layout->itemAt(layout->count() - 1)->widget(), editor.input());

    // Narrow enough that the long chip does not fit after the first: it starts the next line
    // at the left margin, 6 px below the first line.
    editor.resize(200, layout->heightForWidth(200));
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    QList<QRect> placed;
    for (int i = 0; i < layout->count(); ++i)
        placed << layout->itemAt(i)->geometry();
    QCOMPARE(placed.at(0).topLeft(), QPoint(7, 7));
    // QRect::bottom() is the last row inside the rectangle, one less than its lower edge, hence
    // the + 1 before the 6 px gap.
    QCOMPARE(placed.at(1).topLeft(), QPoint(7, placed.at(0).bottom() + 1 + 6));
    int bottom = 0;
    for (const QRect& r : placed)
        bottom = std::max(bottom, r.bottom() + 1);
    // The height the layout announces for a width must match where it really puts the items, or
    // the last line would be cut off or leave a gap.
    QCOMPARE(layout->heightForWidth(200), bottom + 7);
    // The input takes the rest of its line, its whole placeholder shown.
    QCOMPARE(placed.last().right(), 200 - 7 - 1);

    TagEditor empty;
    empty.resize(373, empty.layout()->heightForWidth(373));
    empty.show();
    QVERIFY(QTest::qWaitForWindowExposed(&empty));
    // Without chips the input starts at the top left margin and fills the line: 373 - 14 = 359 px
    // wide.
    QCOMPARE(empty.input()->geometry(), QRect(7, 7, 373 - 14, empty.input()->sizeHint().height()));
    // Leaves 8 px beyond the placeholder's own width for the input's inner spacing, so the text is
    // not cut off.
    QVERIFY(empty.input()->fontMetrics().horizontalAdvance(empty.input()->placeholderText()) < empty.input()->width() - 8);
}

// Covers the header buttons: share copies a link, the star flips a flag, and trash asks first. The
// row is moved to id 42 before the page opens, so that the link and the signals can be compared
// with fixed text; from there on m_id no longer names it.
void TestRecordingDetail::shareFavouriteAndTrash()
{
    test::sqlite(m_data.dbPath, QStringLiteral("UPDATE recordings SET id = 42 WHERE id = %1").arg(m_id));
    openPage(42);
    QTest::mouseClick(child<QPushButton>(*m_page, "recordingDetailShareButton"), Qt::LeftButton);
    QCOMPARE(labelText(*m_page, "recordingDetailSavedHint"), QStringLiteral("● 已保存"));
    // Asked of a separate process, which proves that the link reached the system clipboard and not
    // just this program's own copy.
    QCOMPARE(clipboardFromOutside(), QStringLiteral("orvanta://recordings/42"));

    auto* star = child<QPushButton>(*m_page, "recordingDetailFavoriteButton");
    QCOMPARE(star->toolTip(), QStringLiteral("收藏"));
    QTest::mouseClick(star, Qt::LeftButton);
    QCOMPARE(m_data.column(42, QStringLiteral("is_favorite")), QStringLiteral("1"));
    QCOMPARE(star->toolTip(), QStringLiteral("取消收藏"));
    // The second click takes the flag back to 0, and the tooltip names what the next click would
    // do.
    QTest::mouseClick(star, Qt::LeftButton);
    QCOMPARE(m_data.column(42, QStringLiteral("is_favorite")), QStringLiteral("0"));
    QCOMPARE(star->toolTip(), QStringLiteral("收藏"));

    // All three signals write into one list, so their order can be checked too: the update comes
    // before the trashing, and the page does not ask to go back by itself.
    QStringList order;
    connect(m_page.get(), &RecordingDetailView::recordingUpdated, this, [&](int id) { order << QStringLiteral("updated %1").arg(id); });
    connect(m_page.get(), &RecordingDetailView::recordingTrashed, this, [&](int id) { order << QStringLiteral("trashed %1").arg(id); });
    connect(m_page.get(), &RecordingDetailView::backRequested, this, [&] { order << QStringLiteral("back"); });
    auto* trash = child<QPushButton>(*m_page, "recordingDetailTrashButton");
    // The question is declined first: it must be asked, but the row stays as it is and no signal
    // goes out.
    m_shown.answer = false;
    QTest::mouseClick(trash, Qt::LeftButton);
    // U+2068 and U+2069 isolate the title, so that its writing direction cannot reorder the words
    // of the question around it.
    QCOMPARE(m_shown.questions, QStringList { QStringLiteral("移到回收站|把「\u2068rec.mp4\u2069」移到回收站？") });
    QCOMPARE(m_data.column(42, QStringLiteral("is_deleted")), QStringLiteral("0"));
    QVERIFY(order.isEmpty());
    m_shown.answer = true;
    QTest::mouseClick(trash, Qt::LeftButton);
    QCOMPARE(m_data.column(42, QStringLiteral("is_deleted")), QStringLiteral("1"));
    QCOMPARE(order, QStringList({ QStringLiteral("updated 42"), QStringLiteral("trashed 42") }));
}

// Loads one recording three times: with nothing generated, with subtitles, summary, chapters and a
// cut plan, and with every cut in that plan turned down. The rows are written straight to the
// database, so each change shows only after the next loadRecording().
void TestRecordingDetail::aiAssets()
{
    // Nothing yet: three rows "未生成" and no badge.
    openPage(m_id);
    QCOMPARE(labelText(*m_page, "recordingDetailAssetSubtitle"), QStringLiteral("未生成"));
    QCOMPARE(labelText(*m_page, "recordingDetailAssetInsight"), QStringLiteral("未生成"));
    QCOMPARE(labelText(*m_page, "recordingDetailAssetCut"), QStringLiteral("未生成"));
    auto* badge = child<QLabel>(*m_page, "recordingDetailTabCutCount");
    QVERIFY(!badge->isVisible());

    QList<database::Subtitle::Item> lines;
    // Lines start every 800 ms and last 700, so the twelfth runs from 8800 to 9500 ms, inside the
    // 10 s recording.
    for (int i = 0; i < 12; ++i)
        lines.append({ i * 800LL, i * 800LL + 700, QStringLiteral("第 %1 句").arg(i + 1), {} });
    QCOMPARE(database::Subtitle::insertBatch(m_id, lines, QStringLiteral("mock")), 12);
    QVERIFY(database::Recording::updateSummary(m_id, QStringLiteral("一段摘要"), QStringLiteral("brief")));
    QCOMPARE(database::Chapter::replaceForRecording(m_id,
                 { { 0, 5000, QStringLiteral("开场") }, { 5000, 10000, QStringLiteral("正文") } }, QStringLiteral("local")),
        2);
    QList<database::CutDecision::Item> decisions;
    // Fills in the fields the asset row and badge depend on; each item lasts 500 ms from its
    // start.
    const auto decision = [](int seq, const char* type, qint64 start, bool accepted) {
        database::CutDecision::Item item;
        item.seq = seq;
        item.decisionType = QString::fromLatin1(type);
        item.startMs = start;
        item.endMs = start + 500;
        item.accepted = accepted;
        return item;
    };
    // Four cuts and two keeps, with the cut at 3000 ms turned down. The asset row counts the
    // accepted cuts, 4 - 1 = 3, while the badge counts all 4. The keeps are accepted too but count
    // in neither.
    decisions << decision(0, "keep", 0, true) << decision(1, "cut", 1000, true) << decision(2, "cut", 2000, true)
              << decision(3, "cut", 3000, false) << decision(4, "cut", 4000, true) << decision(5, "keep", 5000, true);
    QCOMPARE(database::CutDecision::replaceForRecording(m_id, decisions), 6);

    QVERIFY(m_page->loadRecording(m_id, false));
    QCOMPARE(labelText(*m_page, "recordingDetailAssetSubtitle"), QStringLiteral("12 句"));
    QCOMPARE(labelText(*m_page, "recordingDetailAssetInsight"), QStringLiteral("已有摘要 · 2 章"));
    QCOMPARE(labelText(*m_page, "recordingDetailAssetCut"), QStringLiteral("待剪 3 项"));
    QVERIFY(badge->isVisible());
    QCOMPARE(badge->text(), QStringLiteral("4")); // the plan's cut points, turned down or not
    auto* cutTab = child<QPushButton>(*m_page, "recordingDetailTabCut");
    // The tab keeps as much room free as the badge is wide, so that its caption does not run under
    // the number.
    QCOMPARE(cutTab->property("countReserve").toInt(), badge->sizeHint().width());

    // Each row's icon is the check mark in the success colour.
    const QImage check = IconFactory::renderPixmap(IconFactory::CircleCheck, UiStyle::color(UiStyle::palette().success), 17,
        m_page->devicePixelRatioF())
                             .toImage();
    const QList<QWidget*> rows = m_page->findChildren<QWidget*>(QStringLiteral("recordingDetailAssetRow"));
    QCOMPARE(rows.size(), 3);
    for (QWidget* row : rows) {
        // Relies on the icon being the first label in its row.
        auto* icon = row->findChildren<QLabel*>().first();
        QCOMPARE(icon->pixmap().toImage(), check);
    }

    // The asset row's button opens its tab.
    QTest::mouseClick(rows.at(2)->findChild<QPushButton*>(), Qt::LeftButton);
    QCOMPARE(m_page->currentTab(), RecordingDetailView::Tab::Cut);
    QVERIFY(cutTab->isChecked());

    // A screen reader's toggle on 摘要 shows its page; the shown tab cannot be toggled off.
    auto* summaryTab = child<QPushButton>(*m_page, "recordingDetailTabSummary");
    QVERIFY(orvanta::test::toggleAccessibly(summaryTab));
    QCOMPARE(m_page->currentTab(), RecordingDetailView::Tab::Summary);
    QVERIFY(!cutTab->isChecked());
    // The same toggle on a tab that is already checked must leave it checked, or the page would
    // have no tab selected.
    QVERIFY(orvanta::test::toggleAccessibly(summaryTab));
    QVERIFY(summaryTab->isChecked());
    QCOMPARE(m_page->currentTab(), RecordingDetailView::Tab::Summary);

    // A plan whose cuts were all turned down is still a plan, with its badge.
    QList<std::pair<int, bool>> rejected;
    // Collects the ids of the cuts and leaves out the keeps. The cut that was already turned down
    // is included, so the batch reports 4 rows and not 3.
    for (const database::CutDecision& d : database::CutDecision::findByRecording(m_id)) {
        if (d.decisionType == QLatin1String("cut"))
            rejected.append({ d.id, false });
    }
    QCOMPARE(database::CutDecision::updateAcceptedBatch(rejected), 4);
    QVERIFY(m_page->loadRecording(m_id, false));
    QCOMPARE(labelText(*m_page, "recordingDetailAssetCut"), QStringLiteral("4 项都保留"));
    QVERIFY(badge->isVisible());
    QCOMPARE(badge->text(), QStringLiteral("4"));
}

// The title, tag and mark label all carry markup that must be shown as typed. Labels do this by
// being set to plain text. Tooltips and slider ticks are expected to hold the escaped form,
// "&lt;b&gt;" for "<b>", which a rich text tooltip shows as the original characters.
void TestRecordingDetail::outsideTextStaysPlain()
{
    auto r = database::Recording::findById(m_id);
    // Markup, and an override that would turn the page's own words after it around.
    const QString plainTitle = QStringLiteral("<u>下划线</u>标题 & <b>粗</b> <img src=x>");
    r->title = QStringLiteral("\u202E") + plainTitle;
    r->tags = QStringLiteral("<i>t</i>");
    QVERIFY(r->store());
    QCOMPARE(database::RecordingMark::insertBatch(m_id, { { 1000, database::RecordingMark::Cut, QStringLiteral("<b>m</b>") } }), 1);
    openPage(m_id);
    auto* title = child<QLabel>(*m_page, "recordingDetailTitleLabel");
    // A QLabel left on automatic format would guess from the text and render these tags, so the
    // format is checked as well as the words.
    QCOMPARE(title->textFormat(), Qt::PlainText);
    // The text equals plainTitle, without the U+202E stored in front of it: the override is
    // removed for display while the markup stays.
    QCOMPARE(title->text(), plainTitle);
    QCOMPARE(child<QLabel>(*m_page, "recordingDetailPathLabel")->textFormat(), Qt::PlainText);
    auto* chip = child<QLabel>(*m_page, "recordingDetailTagChip");
    QCOMPARE(chip->textFormat(), Qt::PlainText);
    QVERIFY(chip->toolTip().contains(QStringLiteral("&lt;i&gt;t&lt;/i&gt;")));
    const auto ticks = child<detailview::SeekSlider>(*m_page, "recordingDetailPositionSlider")->ticks;
    QVERIFY(ticks.first().text.contains(QStringLiteral("&lt;b&gt;m&lt;/b&gt;")));

    // The trash question in the page's own box shows the title as written, set apart.
    m_page->askQuestion = nullptr;
    QSignalSpy trashed(m_page.get(), &RecordingDetailView::recordingTrashed);
    QString asked;
    Qt::TextFormat format = Qt::AutoText;
    QTimer answer;
    // The click below does not return while the modal box is open, so the answer has to come from
    // a timer that the box's own event loop keeps running. It looks every 20 ms, notes the text
    // and format before the box closes, then presses Yes.
    connect(&answer, &QTimer::timeout, this, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            asked = box->text();
            format = box->textFormat();
            box->button(QMessageBox::Yes)->click();
        }
    });
    // Must be running before the click, since nothing after the click is reached until the box is
    // answered.
    answer.start(20);
    QTest::mouseClick(child<QPushButton>(*m_page, "recordingDetailTrashButton"), Qt::LeftButton);
    QCOMPARE(asked, QStringLiteral("把「\u2068%1\u2069」移到回收站？").arg(plainTitle));
    QCOMPARE(format, Qt::PlainText);
    // Exactly one signal shows that the box was answered once, though the timer goes on firing.
    QCOMPARE(trashed.size(), 1);
    QCOMPARE(m_data.column(m_id, QStringLiteral("is_deleted")), QStringLiteral("1"));
}

ORVANTA_DETAIL_TEST_MAIN(TestRecordingDetail)

#include "tst_recording_detail.moc"
