// The recording detail page's subtitle tab: the subtitle review panel bound to the shown
// recording, its requests relayed by the page, recognition availability and the out-of-date card,
// also across a theme change.
#include "RecordingDetailFixture.h"

#include "database/Subtitle.h"
#include "ui/cut/SubtitleReviewPanel.h"
#include "ui/library/RecordingDetailView.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>

using namespace orvanta;

// Runs real RecordingDetailView pages against a database that is opened once for the class. Before
// each case init shows a new page; cleanup destroys it and puts the light theme back. A case calls
// seed to write a recording and its subtitles straight to the database, loads it through the page,
// and then checks child widgets found by object name and signals caught by spies. Seeded rows are
// not removed between cases, so each recording here has a file name of its own.
class TestRecordingDetailSubtitles : public QObject
{
    Q_OBJECT
public:
    explicit TestRecordingDetailSubtitles(const QString& root)
        : m_root(root)
    {
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void availabilityReachesEveryPanel();
    void panelFollowsTheShownRecording();
    void outOfDateCard();

private:
    // Searches the page again on each call, so comparing the result with an earlier pointer tells
    // whether the page still has the same panel. It is null when no such child exists.
    SubtitleReviewPanel* panel() const
    {
        return m_page->findChild<SubtitleReviewPanel*>(QStringLiteral("recordingDetailSubtitleReview"));
    }
    template <typename T> T* child(const char* name) const { return m_page->findChild<T*>(QString::fromLatin1(name)); }
    int seed(const QString& name, int lines);

    QString m_root;
    test::DetailData m_data;
    QString m_video;
    // Pointers taken from this page's children are valid only within one case, as cleanup destroys
    // them with it.
    std::unique_ptr<RecordingDetailView> m_page;
};

void TestRecordingDetailSubtitles::initTestCase()
{
    QVERIFY(m_data.open(m_root));
    m_video = m_data.dataDir + QStringLiteral("/rec.mp4");
    QString error;
    QVERIFY2(m_data.makeVideo(m_video, &error), qPrintable(error));
}

// The page must really be on screen: a child's isVisible() stays false while its window is hidden,
// and several checks rely on it.
void TestRecordingDetailSubtitles::init()
{
    m_page = std::make_unique<RecordingDetailView>();
    m_page->resize(1280, 800);
    m_page->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
}

// The theme is set through a static call and not on the page, so a case that ends in dark mode
// would hand it to the next one.
void TestRecordingDetailSubtitles::cleanup()
{
    m_page.reset();
    UiStyle::setMode(ThemeMode::Light);
}

// Returns the new recording's id, or 0 when the copy, the row or the subtitles fail. With lines at
// 0 nothing is inserted, which gives a recording without subtitles.
int TestRecordingDetailSubtitles::seed(const QString& name, int lines)
{
    // One file per recording: a path belongs to one row.
    const QString path = m_data.dataDir + QLatin1Char('/') + name;
    // QFile::copy does not overwrite and fails on an existing target, so a file already there is
    // used as it is.
    if (!QFile::exists(path) && !QFile::copy(m_video, path))
        return 0;
    const int id = m_data.seedRecording(path, name);
    QList<database::Subtitle::Item> items;
    // Three lines give 0 to 1500, 2000 to 3500 and 4000 to 5500, so they never overlap.
    for (int i = 0; i < lines; ++i)
        items.append({ i * 2000, i * 2000 + 1500, QStringLiteral("第 %1 句").arg(i + 1), {} });
    // The id is tested first, so no subtitles are written for a recording that could not be
    // stored.
    if (id <= 0 || (lines > 0 && database::Subtitle::insertBatch(id, items, "mock") != lines))
        return 0;
    return id;
}

void TestRecordingDetailSubtitles::availabilityReachesEveryPanel()
{
    // Before any recording: the panel built with the page already shows it.
    m_page->setSubtitleRecognitionAvailability(false, QStringLiteral("先配置阿里云密钥"));
    auto* fill = panel()->findChild<QPushButton*>(QStringLiteral("subtitleReviewFillButton"));
    QVERIFY(!fill->isEnabled());
    QCOMPARE(fill->toolTip(), QStringLiteral("先配置阿里云密钥"));
    QCOMPARE(panel()->findChild<QLabel*>(QStringLiteral("subtitleReviewFillHint"))->text(),
        QStringLiteral("先配置阿里云密钥"));

    // The panel outlives a theme change, with its state.
    const int id = seed(QStringLiteral("none.mp4"), 0);
    QVERIFY(m_page->loadRecording(id, false));
    // A QPointer turns null when its object is destroyed. A new panel that happened to get the old
    // address would therefore still fail the comparison below, which a raw pointer would let pass.
    QPointer<SubtitleReviewPanel> before = panel();
    UiStyle::setMode(ThemeMode::Dark);
    QVERIFY(panel() && panel()->isVisible());
    QCOMPARE(panel(), before.data()); // the panel stays: a theme change restyles it
    QVERIFY(panel());
    fill = panel()->findChild<QPushButton*>(QStringLiteral("subtitleReviewFillButton"));
    QVERIFY(!fill->isEnabled());
    QCOMPARE(fill->toolTip(), QStringLiteral("先配置阿里云密钥"));

    // Available with a reason: the reason is dropped.
    m_page->setSubtitleRecognitionAvailability(true, QStringLiteral("被忽略"));
    QVERIFY(fill->isEnabled());
    // isHidden() asks for the label's own state; a negated isVisible() would also pass if just a
    // parent were hidden.
    QVERIFY(panel()->findChild<QLabel*>(QStringLiteral("subtitleReviewFillHint"))->isHidden());
}

void TestRecordingDetailSubtitles::panelFollowsTheShownRecording()
{
    const int id = seed(QStringLiteral("three.mp4"), 3);
    // Both spies are attached before the load, so the counts of 1 further down also show that
    // loading a recording emits neither signal.
    QSignalSpy updated(m_page.get(), &RecordingDetailView::recordingUpdated);
    QSignalSpy recognize(m_page.get(), &RecordingDetailView::subtitleRecognitionRequested);
    QVERIFY(m_page->loadRecording(id, false));
    auto* table = panel()->findChild<QTableWidget*>(QStringLiteral("subtitleReviewTable"));
    QCOMPARE(table->rowCount(), 3);
    auto* badge = child<QLabel>("recordingDetailTabSubtitleCount");
    QVERIFY(badge);
    QCOMPARE(badge->text(), QStringLiteral("3"));
    QVERIFY(badge->isVisible());

    table->item(0, 1)->setText(QStringLiteral("改过"));
    panel()->findChild<QPushButton*>(QStringLiteral("subtitleReviewSaveButton"))->click();
    // There is no wait after the click, so the signal has to be emitted while the click is
    // handled.
    QCOMPARE(updated.count(), 1);
    QCOMPARE(updated.first().first().toInt(), id);

    panel()->findChild<QPushButton*>(QStringLiteral("subtitleReviewRecognizeButton"))->click();
    QCOMPARE(recognize.count(), 1);
    QCOMPARE(recognize.first().first().toInt(), id);
    // No tab was chosen in this case: the page opens on the subtitles, and asking for recognition
    // leaves it there, while regenerating below moves to the summary.
    QCOMPARE(m_page->currentTab(), RecordingDetailView::Tab::Subtitles);

    panel()->findChild<QPushButton*>(QStringLiteral("subtitleReviewRegenerateButton"))->click();
    QCOMPARE(m_page->currentTab(), RecordingDetailView::Tab::Summary);

    // A recording without subtitles hides the badge.
    QVERIFY(m_page->loadRecording(seed(QStringLiteral("empty.mp4"), 0), false));
    QVERIFY(badge->isHidden());
}

void TestRecordingDetailSubtitles::outOfDateCard()
{
    const int shown = seed(QStringLiteral("shown.mp4"), 2);
    const int first = seed(QStringLiteral("first.mp4"), 2);
    const int second = seed(QStringLiteral("second.mp4"), 2);
    QVERIFY(m_page->loadRecording(shown, false));
    // Attached after the first load. The count of 1 near the end thus covers four more loads and
    // the two results for recordings not shown, none of which may emit.
    QSignalSpy updated(m_page.get(), &RecordingDetailView::recordingUpdated);

    // A result for a recording not shown changes nothing here.
    m_page->onSubtitlesRecognized(first, true);
    QCOMPARE(updated.count(), 0);
    QVERIFY(!panel()->derivedContentStale());
    QVERIFY(m_page->loadRecording(first, false));
    // The result that came in while another recording was shown was remembered and takes effect on
    // loading.
    QVERIFY(panel()->derivedContentStale());

    // Only the later of two replaced recordings keeps the card.
    m_page->onSubtitlesRecognized(second, true);
    QVERIFY(m_page->loadRecording(first, false));
    QVERIFY(!panel()->derivedContentStale());
    QVERIFY(m_page->loadRecording(second, false));
    QVERIFY(panel()->derivedContentStale());

    // The shown recording: panel reloaded, card shown, recording reported, also after a theme change.
    QVERIFY(m_page->loadRecording(shown, false));
    // Written behind the page's back: the table can only reach 2 + 1 = 3 rows if the page reads
    // the subtitles again on the result.
    database::Subtitle::insertBatch(shown, { { 9000, 9500, "新的一句", {} } }, "mock");
    m_page->onSubtitlesRecognized(shown, true);
    QCOMPARE(updated.count(), 1);
    QCOMPARE(updated.first().first().toInt(), shown);
    QCOMPARE(panel()->findChild<QTableWidget*>(QStringLiteral("subtitleReviewTable"))->rowCount(), 3);
    QVERIFY(panel()->derivedContentStale());
    QPointer<SubtitleReviewPanel> before = panel();
    UiStyle::setMode(ThemeMode::Dark);
    QVERIFY(panel() && panel()->isVisible());
    QCOMPARE(panel(), before.data()); // the panel stays: a theme change restyles it
    QVERIFY(panel()->derivedContentStale());
    QCOMPARE(panel()->findChild<QTableWidget*>(QStringLiteral("subtitleReviewTable"))->rowCount(), 3);
}

ORVANTA_DETAIL_TEST_MAIN(TestRecordingDetailSubtitles)

#include "tst_recording_detail_subtitles.moc"
