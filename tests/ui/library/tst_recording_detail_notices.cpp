// The recording detail page tells the outcome of its background work (the cut plan, the content
// analysis, the player) in its own notice, never in a message box opened inside the signal that
// brought it, and only on the recording the outcome belongs to. The page has no message hooks
// here: a box would be a real one.
#include "RecordingDetailFixture.h"

#include "cut/CutPlanService.h"
#include "library/InsightService.h"
#include "ui/library/FileFacts.h"
#include "ui/library/RecordingDetailView.h"

#include <QFrame>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <functional>

using namespace orvanta;
using services::cut::CutPlanService;
using services::insight::InsightService;

namespace {

// The titles of the message boxes that stood while `deliver` ran, or stand after it. One that
// stands is closed, so that a nested loop it runs gives the test back.
QStringList boxesDuring(const std::function<void()>& deliver)
{
    QStringList seen;
    const auto look = [&seen] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->isVisible()) {
                seen << box->windowTitle();
                box->done(QMessageBox::Ok);
            }
        }
    };
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, look);
    watch.start();
    deliver();
    watch.stop();
    look();
    return seen;
}

} // namespace

class TestRecordingDetailNotices : public QObject {
    Q_OBJECT
public:
    explicit TestRecordingDetailNotices(const QString& root)
        : m_root(root)
    {
    }

private slots:
    void initTestCase();
    void planOfALeftRecordingStaysOffTheShownOne();
    void failuresShowTheNotice_data();
    void failuresShowTheNotice();

private:
    int seedWithVideo();
    void openPage(int id);
    QString noticeText() const;

    QString m_root;
    QString m_video;
    test::DetailData m_data;
    std::unique_ptr<RecordingDetailView> m_page;
};

void TestRecordingDetailNotices::initTestCase()
{
    QVERIFY(m_data.open(m_root));
    Singleton<ConfigManager>::instance().setValue(QStringLiteral("cut/retakeLlmEnabled"), false);
    m_video = m_root + QStringLiteral("/media/rec.mp4");
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/media")));
    QString error;
    QVERIFY2(test::makeTalkWithPause(m_video, &error), qPrintable(error));
}

int TestRecordingDetailNotices::seedWithVideo()
{
    static int copies = 0;
    const QString path = m_root + QStringLiteral("/media/rec-%1.mp4").arg(++copies);
    if (!QFile::copy(m_video, path))
        return 0;
    const int id = m_data.seedRecording(path, QFileInfo(path).fileName());
    // The row takes the file's own size and length, so that opening the work announces no
    // update of its own: every update the tests see comes from a service's outcome.
    libraryui::FileFactsWatch facts;
    QSignalSpy read(&facts, &libraryui::FileFactsWatch::factsChanged);
    facts.watch(id, path, 0, 0);
    return read.wait(30000) ? id : 0;
}

void TestRecordingDetailNotices::openPage(int id)
{
    m_page = std::make_unique<RecordingDetailView>();
    m_page->resize(1280, 860);
    m_page->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
    QVERIFY(m_page->loadRecording(id, false));
}

QString TestRecordingDetailNotices::noticeText() const
{
    const PageNotice* notice = m_page->notice();
    return notice->isVisible() ? notice->title() + QLatin1Char('|') + notice->text() : QString();
}

// A plan started on one recording ends while another is shown: it is stored and announced for
// its own recording, and the shown one's tab and notice say nothing of it, whatever its outcome.
void TestRecordingDetailNotices::planOfALeftRecordingStaysOffTheShownOne()
{
    const int left = seedWithVideo();
    const int shown = seedWithVideo();
    QVERIFY(left > 0 && shown > 0);
    openPage(left);
    m_page->setCurrentTab(RecordingDetailView::Tab::Cut);
    QSignalSpy updated(m_page.get(), &RecordingDetailView::recordingUpdated);
    auto* button = m_page->findChild<QPushButton*>(QStringLiteral("recordingDetailAiCutButton"));
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(!button->isEnabled());
    QVERIFY(m_page->loadRecording(shown, false));
    m_page->setCurrentTab(RecordingDetailView::Tab::Cut);
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 60000);
    QList<int> updatedIds;
    for (const QList<QVariant>& signal : std::as_const(updated))
        updatedIds << signal.first().toInt();
    QVERIFY(updatedIds.contains(left));
    QVERIFY(!updatedIds.contains(shown));
    QVERIFY(test::sqlite(m_data.dbPath, QStringLiteral("select count(*) from cut_decisions where recording_id=%1").arg(left)) != QStringLiteral("0"));
    QCOMPARE(test::sqlite(m_data.dbPath, QStringLiteral("select count(*) from cut_decisions where recording_id=%1").arg(shown)),
        QStringLiteral("0"));
    QVERIFY(m_page->findChild<QFrame*>(QStringLiteral("recordingDetailAiCutButtonCard"))->isVisible());
    QCOMPARE(noticeText(), QString());

    // The outcomes that tell something: an empty plan and a failure, both of the recording left.
    auto* service = m_page->findChild<CutPlanService*>();
    QVERIFY(service);
    const QStringList boxes = boxesDuring([&] {
        emit service->planReady(left, 0);
        emit service->failed(left, QStringLiteral("解码失败"));
    });
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(QLatin1Char(','))));
    QCOMPARE(noticeText(), QString());
    QVERIFY(m_page->findChild<QFrame*>(QStringLiteral("recordingDetailAiCutButtonCard"))->isVisible());
}

void TestRecordingDetailNotices::failuresShowTheNotice_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");
    QTest::newRow("insight failed") << QStringLiteral("insight") << QStringLiteral("内容理解失败|模型没有回应");
    QTest::newRow("plan failed") << QStringLiteral("plan") << QStringLiteral("AI 剪辑失败|解码失败");
    QTest::newRow("plan empty") << QStringLiteral("empty plan") << QStringLiteral("AI 剪辑|未检出可剪辑的气口/口癖/NG。");
    QTest::newRow("player error") << QStringLiteral("player")
                                  << QStringLiteral("播放失败|无法播放该录制：\n格式不受支持\n\n可用「在文件管理器中显示」用外部播放器打开。");
}

// Each failure of the shown recording, delivered while its signal runs: the notice tells it and
// no message box stands; a second failure replaces the first instead of stacking.
void TestRecordingDetailNotices::failuresShowTheNotice()
{
    QFETCH(QString, source);
    QFETCH(QString, expected);
    const int id = seedWithVideo();
    openPage(id);
    std::function<void()> deliver;
    if (source == QLatin1String("insight")) {
        // The chapters of a recording without subtitles: none, told as such; the service stays.
        m_page->setCurrentTab(RecordingDetailView::Tab::Summary);
        QTest::mouseClick(m_page->findChild<QPushButton*>(QStringLiteral("recordingDetailChaptersButton")), Qt::LeftButton);
        QTRY_COMPARE(noticeText(), QStringLiteral("章节完成|已生成 0 个章节。"));
        auto* service = m_page->findChild<InsightService*>();
        QVERIFY(service);
        deliver = [service, id] {
            emit service->failed(id, QStringLiteral("另一条"));
            emit service->failed(id, QStringLiteral("模型没有回应"));
        };
    } else if (source == QLatin1String("plan") || source == QLatin1String("empty plan")) {
        m_page->setCurrentTab(RecordingDetailView::Tab::Cut);
        auto* button = m_page->findChild<QPushButton*>(QStringLiteral("recordingDetailAiCutButton"));
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 60000);
        // The stored plan goes, so the tab stays on its card.
        QCOMPARE(test::sqlite(m_data.dbPath, QStringLiteral("delete from cut_decisions where recording_id=%1").arg(id)), QString());
        auto* service = m_page->findChild<CutPlanService*>();
        QVERIFY(service);
        const bool empty = source == QLatin1String("empty plan");
        deliver = [service, id, empty] {
            emit service->failed(id, QStringLiteral("另一条"));
            if (empty)
                emit service->planReady(id, 0);
            else
                emit service->failed(id, QStringLiteral("解码失败"));
        };
    } else {
        m_page->previewSeekTo(1000);
        auto* player = m_page->findChild<QMediaPlayer*>();
        QVERIFY(player);
        deliver = [player] {
            emit player->errorOccurred(QMediaPlayer::FormatError, QStringLiteral("另一条"));
            emit player->errorOccurred(QMediaPlayer::FormatError, QStringLiteral("格式不受支持"));
        };
    }
    m_page->notice()->dismiss();
    const QStringList boxes = boxesDuring(deliver);
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(QLatin1Char(','))));
    QCOMPARE(noticeText(), expected);
    QCOMPARE(m_page->notice()->kind(),
        source == QLatin1String("empty plan") ? PageNotice::Kind::Information : PageNotice::Kind::Warning);
    // On the page, not a window of its own, and within it.
    QVERIFY(!m_page->notice()->isWindow());
    QVERIFY(m_page->rect().contains(m_page->notice()->geometry()));
    m_page.reset();
}

ORVANTA_DETAIL_TEST_MAIN(TestRecordingDetailNotices)

#include "tst_recording_detail_notices.moc"
