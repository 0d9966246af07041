// The batch progress panel: stage texts and fractions, the summary and bar arithmetic, the
// row buttons, cancel-all and the close question.

#include "ui/speech/BatchAsrProgressPanel.h"

#include "support/XvfbServer.h"
#include "support/XvfbTestMain.h"
#include "ui/speech/ModalAnswer.h"
#include "ui/kit/UiStyle.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace orvanta;
using services::asr::BatchAsrItemStatus;
using services::asr::BatchAsrStage;
using services::asr::BatchAsrSummary;

namespace
{

// Builds an update with just an id and a stage; the other fields keep the struct's defaults until
// a test sets them.
BatchAsrItemStatus status(int id, BatchAsrStage stage)
{
    BatchAsrItemStatus s;
    s.recordingId = id;
    s.stage = stage;
    return s;
}

// Finds a row by its recording id, since the rows share one object name. Gives null when no row
// has that id.
QFrame* rowOf(QWidget* panel, int id)
{
    for (QFrame* frame : panel->findChildren<QFrame*>(QStringLiteral("batchAsrRow"))) {
        if (frame->property("recordingId").toInt() == id)
            return frame;
    }
    return nullptr;
}

// The parts of different rows share their object names, so a part of a particular row must be
// looked up from rowOf() and not from the panel, which would yield some row's part.
QLabel* label(QWidget* parent, const char* name)
{
    return parent->findChild<QLabel*>(QLatin1String(name));
}

QPushButton* button(QWidget* parent, const char* name)
{
    return parent->findChild<QPushButton*>(QLatin1String(name));
}

} // namespace

// Each test builds its own panel and feeds it as a batch would: startBatch(), then updateItem()
// per change, then setFinished(). Requests to the outside are observed as signals with QSignalSpy.
// No recognition runs here.
class TestSpeechPanel : public QObject
{
    Q_OBJECT

private slots:
    void stageTextAndFraction_data();
    void stageTextAndFraction();
    void threeRowsSumUp();
    void failedRowRetriesAfterTheBatch();
    void rowPartsFollowTheLastUpdate();
    void cancelAllOnce();
    void closingDuringABatchAsks();
    void duplicatesAndStrangers();
};

void TestSpeechPanel::stageTextAndFraction_data()
{
    QTest::addColumn<int>("stage");
    QTest::addColumn<double>("extract");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("progress");
    QTest::addColumn<qint64>("etaMs"); // -1: not realtime
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("fraction");
    const int rec = int(BatchAsrStage::Recognizing);
    const int ext = int(BatchAsrStage::Extracting);
    // Extraction fills the first tenth of an item, recognition the next 0.85 and writing starts at
    // 0.95. Halfway through segment 2 of 4 is (1 + 0.5) / 4 = 0.375, so the fraction is 0.1 + 0.85
    // × 0.375 = 0.41875. Indexes are zero-based and shown plus one.
    QTest::newRow("segment 2 of 4, half") << rec << 0.0 << 1 << 4 << 0.5 << qint64(-1) << "识别第 2/4 段" << 0.41875;
    // With no segments known yet the text falls back to 1/1 and the fraction to the start of
    // recognition, so a count of zero is never divided by.
    QTest::newRow("no segments") << rec << 0.0 << 0 << 0 << 0.0 << qint64(-1) << "识别第 1/1 段" << 0.1;
    // Text and fraction are limited separately. Index 5 of 3 shows 3/3, and 5 / 3 is capped at 1,
    // giving 0.1 + 0.85 = 0.95; capping the index at 2 for the fraction too would give about
    // 0.667.
    QTest::newRow("index past count") << rec << 0.0 << 5 << 3 << 0.0 << qint64(-1) << "识别第 3/3 段" << 0.95;
    // Segment progress is held within 0 to 1: 1.7 counts as 1, and half of two segments gives 0.1
    // + 0.85 × 0.5 = 0.525.
    QTest::newRow("progress above 1") << rec << 0.0 << 0 << 2 << 1.7 << qint64(-1) << "识别第 1/2 段" << 0.525;
    QTest::newRow("progress below 0") << rec << 0.0 << 0 << 2 << -0.3 << qint64(-1) << "识别第 1/2 段" << 0.1;
    // The percentage is rounded for the text only: 0.426 shows 43%, while the fraction keeps
    // 0.0426.
    QTest::newRow("extract 0.426") << ext << 0.426 << 0 << 0 << 0.0 << qint64(-1) << "抽取音频 43%" << 0.0426;
    QTest::newRow("extract -0.2") << ext << -0.2 << 0 << 0 << 0.0 << qint64(-1) << "抽取音频 0%" << 0.0;
    QTest::newRow("extract 1.7") << ext << 1.7 << 0 << 0 << 0.0 << qint64(-1) << "抽取音频 100%" << 0.1;
    // Minutes are rounded up and are at least 1: 60000 is still one minute, 60001 is two, and
    // 150000, which is 2.5 minutes, is three.
    QTest::newRow("realtime eta 0") << rec << 0.0 << 0 << 1 << 0.0 << qint64(0) << "实时识别中（约需 1 分钟）" << 0.1;
    QTest::newRow("realtime eta 60000") << rec << 0.0 << 0 << 1 << 0.0 << qint64(60000) << "实时识别中（约需 1 分钟）" << 0.1;
    QTest::newRow("realtime eta 60001") << rec << 0.0 << 0 << 1 << 0.0 << qint64(60001) << "实时识别中（约需 2 分钟）" << 0.1;
    QTest::newRow("realtime eta 150000") << rec << 0.0 << 0 << 1 << 0.0 << qint64(150000) << "实时识别中（约需 3 分钟）" << 0.1;
    QTest::newRow("queued") << 0 << 0.0 << 0 << 0 << 0.0 << qint64(-1) << "排队中" << 0.0;
    QTest::newRow("writing") << int(BatchAsrStage::Writing) << 0.0 << 0 << 0 << 0.0 << qint64(-1) << "写入字幕" << 0.95;
    // Skipped and cancelled items count as complete, so the bar can reach its end without them
    // being recognized.
    QTest::newRow("skipped") << int(BatchAsrStage::Skipped) << 0.0 << 0 << 0 << 0.0 << qint64(-1) << "跳过" << 1.0;
    QTest::newRow("cancelled") << int(BatchAsrStage::Cancelled) << 0.0 << 0 << 0 << 0.0 << qint64(-1) << "已取消" << 1.0;
    // A value outside the enum gives an empty text and no progress instead of a wrong stage name.
    QTest::newRow("out of range") << 42 << 0.0 << 0 << 0 << 0.0 << qint64(-1) << "" << 0.0;
}

void TestSpeechPanel::stageTextAndFraction()
{
    QFETCH(int, stage);
    QFETCH(double, extract);
    QFETCH(int, index);
    QFETCH(int, count);
    QFETCH(double, progress);
    QFETCH(qint64, etaMs);
    BatchAsrItemStatus s = status(1, BatchAsrStage(stage));
    s.extractProgress = extract;
    s.segmentIndex = index;
    s.segmentCount = count;
    s.segmentProgress = progress;
    // One column drives two fields: -1 turns realtime off and the estimate is then stored as 0, so
    // the negative marker does not reach the panel.
    s.realtime = etaMs >= 0;
    s.realtimeEtaMs = qMax<qint64>(0, etaMs);
    QTEST(BatchAsrProgressPanel::stageText(s), "text");
    QFETCH(double, fraction);
    // The fractions are sums of binary floating-point numbers, so they are compared with a
    // tolerance; the actual value is printed on failure.
    QVERIFY2(qAbs(BatchAsrProgressPanel::itemFraction(s) - fraction) < 1e-9,
        qPrintable(QString::number(BatchAsrProgressPanel::itemFraction(s))));
}

void TestSpeechPanel::threeRowsSumUp()
{
    BatchAsrProgressPanel panel;
    // Passing true gives the heading for recognizing again, while the window title keeps the
    // general wording.
    panel.startBatch({ { 1, QStringLiteral("第一条") }, { 2, QStringLiteral("第二条") }, { 3, QStringLiteral("第三条") } },
        true);
    panel.show();
    // Before the first update, only the total is listed: groups with no items are left out.
    QCOMPARE(label(&panel, "batchAsrSummary")->text(), QStringLiteral("共 3 条"));
    QCOMPARE(label(&panel, "batchAsrTitle")->text(), QStringLiteral("重新识别字幕"));
    QCOMPARE(panel.windowTitle(), QStringLiteral("识别字幕"));
    BatchAsrItemStatus recognizing = status(1, BatchAsrStage::Recognizing);
    recognizing.segmentIndex = 1;
    recognizing.segmentCount = 4;
    recognizing.segmentProgress = 0.5;
    panel.updateItem(recognizing);
    BatchAsrItemStatus done = status(2, BatchAsrStage::Done);
    done.sentencesWritten = 12;
    done.srtExported = true;
    done.replacedExisting = true;
    done.replacedCount = 30;
    done.replacedEditedCount = 2;
    panel.updateItem(done);
    // The third item is still queued and appears in the total alone.
    QCOMPARE(label(&panel, "batchAsrSummary")->text(), QStringLiteral("共 3 条 · 完成 1 · 进行中 1"));
    // The bar is the mean of the item fractions in thousandths: (0.41875 + 1 + 0) / 3 = 0.4729,
    // rounded to 473. The label shows the same mean as 47%.
    QCOMPARE(panel.findChild<QProgressBar*>(QStringLiteral("batchAsrProgressBar"))->value(), 473);
    QCOMPARE(label(&panel, "batchAsrPercent")->text(), QStringLiteral("47%"));

    const Palette& p = UiStyle::palette();
    // One expected pill per row: an active, a finished and an untouched stage, each with its own
    // pair of fill and text colours.
    const struct {
        int id;
        QString pill;
        QString background;
        QString text;
    } pills[] = {
        { 1, QStringLiteral("识别第 2/4 段"), p.infoSoft, p.info },
        { 2, QStringLiteral("完成"), p.successSoft, p.success },
        { 3, QStringLiteral("排队中"), p.surface2, p.muted },
    };
    // The tones come from the panel's sheet by the pill's property; a pill whose stage changed
    // after it was shown is restyled, so its drawn fill and its text colour follow.
    for (const auto& expected : pills) {
        QLabel* pill = label(rowOf(&panel, expected.id), "batchAsrRowStage");
        QCOMPARE(pill->text(), expected.pill);
        QCOMPARE(pill->palette().color(pill->foregroundRole()), UiStyle::color(expected.text));
        // Grabbing renders the pill, so the fill is checked as drawn and not as declared. The
        // pixel is close to the left edge, before the text begins, and at half height, away from
        // the corners.
        const QImage drawn = pill->grab().toImage();
        QCOMPARE(drawn.pixelColor(3, drawn.height() / 2), UiStyle::color(expected.background));
    }
    QFrame* doneRow = rowOf(&panel, 2);
    // The message is put together from the fields set on the update: 12 sentences written, the
    // export, 30 replaced and 2 of those edited by hand.
    QCOMPARE(label(doneRow, "batchAsrRowMessage")->text(),
        QStringLiteral("写入 12 句字幕，已导出 .srt。已替换原有 30 句（丢弃手改 2 句），章节和摘要需要重新生成"));
    // Parts of a row appear with the column's next pass, not within the update.
    QTRY_VERIFY(button(doneRow, "batchAsrRowRegenerateButton")->isVisible());
    QSignalSpy regenerate(&panel, &BatchAsrProgressPanel::regenerateRequested);
    button(doneRow, "batchAsrRowRegenerateButton")->click();
    QCOMPARE(regenerate.size(), 1);
    // The signal carries the recording id, not the position of the row.
    QCOMPARE(regenerate.first().first().toInt(), 2);
    // isHidden() tells whether the label itself was hidden, regardless of whether its parents are
    // on screen.
    QVERIFY(label(rowOf(&panel, 3), "batchAsrRowMessage")->isHidden());
    QVERIFY(label(rowOf(&panel, 1), "batchAsrRowMessage")->isHidden()); // no audio length yet
}

void TestSpeechPanel::failedRowRetriesAfterTheBatch()
{
    BatchAsrProgressPanel panel;
    // The markup in the title must be shown literally, since recording titles are free text; the
    // label's format is checked for that below.
    panel.startBatch({ { 7, QStringLiteral("<b>七</b>") } }, false);
    panel.show();
    BatchAsrItemStatus failed = status(7, BatchAsrStage::Failed);
    failed.message = QStringLiteral("识别服务拒绝了请求");
    panel.updateItem(failed);
    QFrame* row = rowOf(&panel, 7);
    QCOMPARE(label(row, "batchAsrRowTitle")->textFormat(), Qt::PlainText);
    QLabel* message = label(row, "batchAsrRowMessage");
    QCOMPARE(message->text(), failed.message);
    QCOMPARE(message->palette().color(message->foregroundRole()), UiStyle::color(UiStyle::palette().danger));
    QPushButton* retry = button(row, "batchAsrRowRetryButton");
    QTRY_VERIFY(retry->isVisible());
    QTRY_VERIFY(message->isVisible());
    // The button is already visible while the batch runs but stays disabled, with a tooltip giving
    // the reason. setFinished() is what enables it.
    QVERIFY(!retry->isEnabled());
    QCOMPARE(retry->toolTip(), QStringLiteral("这一批结束后才能重试"));
    BatchAsrSummary summary;
    summary.total = summary.failed = 1;
    summary.items = { failed };
    panel.setFinished(summary);
    QVERIFY(retry->isEnabled());
    QCOMPARE(retry->toolTip(), QStringLiteral("重新识别这一条（会再次请你确认费用）"));
    QCOMPARE(label(&panel, "batchAsrSummary")->text(), QStringLiteral("共 1 条 · 失败 1"));
    // A failed item counts as finished work, so a batch of one failure ends at 100%.
    QCOMPARE(label(&panel, "batchAsrPercent")->text(), QStringLiteral("100%"));
    QSignalSpy retried(&panel, &BatchAsrProgressPanel::retryRequested);
    // A simulated mouse click goes through the button's event handling, where a disabled button
    // would ignore it.
    QTest::mouseClick(retry, Qt::LeftButton);
    QCOMPARE(retried.size(), 1);
    QCOMPARE(retried.first().first().toInt(), 7);
}

void TestSpeechPanel::rowPartsFollowTheLastUpdate()
{
    BatchAsrProgressPanel panel;
    panel.startBatch({ { 1, QStringLiteral("一") }, { 2, QStringLiteral("二") } }, false);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QFrame* row = rowOf(&panel, 1);
    QFrame* below = rowOf(&panel, 2);
    // Taken after the window is exposed, so the layout has settled and this is the real height of
    // a row without extra parts.
    const int queuedHeight = row->height();
    BatchAsrItemStatus failed = status(1, BatchAsrStage::Failed);
    failed.message = QStringLiteral("识别服务拒绝了请求");

    // Failed and back to queued within one turn: nothing of the failure stays.
    panel.updateItem(failed);
    panel.updateItem(status(1, BatchAsrStage::Queued));
    // Row parts change in a deferred pass, so the test lets the event loop run first. Checking at
    // once would pass even if the failure were about to appear.
    QTest::qWait(50);
    QVERIFY(button(row, "batchAsrRowRetryButton")->isHidden());
    QVERIFY(label(row, "batchAsrRowMessage")->isHidden());
    QCOMPARE(row->height(), queuedHeight);

    // Failed for good: the message and "重试" appear, the row grows to hold them and the row
    // below moves down with it.
    panel.updateItem(failed);
    QTRY_VERIFY(button(row, "batchAsrRowRetryButton")->isVisible());
    QVERIFY(label(row, "batchAsrRowMessage")->isVisible());
    QTRY_VERIFY(row->height() > queuedHeight);
    // The lower row starts 8 pixels below the grown one. The position is polled, because the
    // column is laid out after the update returns.
    QTRY_COMPARE(below->y(), row->y() + row->height() + 8);
}

void TestSpeechPanel::cancelAllOnce()
{
    BatchAsrProgressPanel panel;
    QPushButton* cancelAll = button(&panel, "batchAsrCancelAllButton");
    // Before any batch has started there is nothing to cancel.
    QVERIFY(!cancelAll->isEnabled());
    // An empty batch still counts as running: cancelling is possible, and the percentage is 0
    // although there are no items to divide by.
    panel.startBatch({}, false);
    panel.show();
    QCOMPARE(label(&panel, "batchAsrSummary")->text(), QStringLiteral("共 0 条"));
    QCOMPARE(label(&panel, "batchAsrPercent")->text(), QStringLiteral("0%"));
    QVERIFY(cancelAll->isEnabled());
    QSignalSpy cancelled(&panel, &BatchAsrProgressPanel::cancelAllRequested);
    QTest::mouseClick(cancelAll, Qt::LeftButton);
    // The second click must have no effect: the first one disables the button, so exactly one
    // request is sent.
    QTest::mouseClick(cancelAll, Qt::LeftButton);
    QCOMPARE(cancelled.size(), 1);
    QCOMPARE(cancelAll->text(), QStringLiteral("正在取消…"));
    QVERIFY(!cancelAll->isEnabled());
    panel.setFinished(BatchAsrSummary());
    // Finishing restores the caption but not the button, which stays off until there is a batch to
    // cancel.
    QCOMPARE(cancelAll->text(), QStringLiteral("取消全部"));
    QVERIFY(!cancelAll->isEnabled());
}

void TestSpeechPanel::closingDuringABatchAsks()
{
    BatchAsrProgressPanel panel;
    panel.startBatch({ { 1, QStringLiteral("一") } }, false);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QSignalSpy cancelled(&panel, &BatchAsrProgressPanel::cancelAllRequested);

    // Enter takes the default, "继续识别".
    QString title;
    QString defaultText;
    // Arranged before the click, because the question has to be answered before click() returns.
    // The lambda writes to the two strings by reference, and they are compared right afterwards.
    test::answerNextModal([&](QWidget* modal) {
        title = modal->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            defaultText = box->defaultButton() ? box->defaultButton()->text() : QString();
        QTest::keyClick(modal, Qt::Key_Return);
    });
    button(&panel, "batchAsrCloseButton")->click();
    QCOMPARE(title, QStringLiteral("取消识别"));
    QCOMPARE(defaultText, QStringLiteral("继续识别"));
    QVERIFY(panel.isVisible());
    QCOMPARE(cancelled.size(), 0);

    // Escape on the panel raises the question, and Escape on the question means carry on: the
    // panel stays open and nothing is cancelled.
    test::answerNextModal([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
    QTest::keyClick(&panel, Qt::Key_Escape);
    QVERIFY(panel.isVisible());
    QCOMPARE(cancelled.size(), 0);

    // Only the confirming button ends the batch. close() then hides the panel and sends a single
    // cancel request.
    test::clickInNextModal(QStringLiteral("batchAsrCloseConfirmCancelButton"));
    panel.close();
    QVERIFY(!panel.isVisible());
    QCOMPARE(cancelled.size(), 1);

    // Once finished, the panel closes without asking, and the count of cancel requests stays at 1.
    panel.setFinished(BatchAsrSummary());
    panel.show();
    panel.reject(); // idle: no question
    QVERIFY(!panel.isVisible());
    QCOMPARE(cancelled.size(), 1);
}

void TestSpeechPanel::duplicatesAndStrangers()
{
    BatchAsrProgressPanel panel;
    // A repeated id gets no second row: the first title wins, and the total is 2 rather than 3.
    panel.startBatch({ { 5, QStringLiteral("五") }, { 5, QStringLiteral("又是五") }, { 6, QStringLiteral("六") } }, false);
    QCOMPARE(panel.findChildren<QFrame*>(QStringLiteral("batchAsrRow")).size(), 2);
    QCOMPARE(label(rowOf(&panel, 5), "batchAsrRowTitle")->text(), QStringLiteral("五"));
    panel.updateItem(status(99, BatchAsrStage::Done)); // no row: ignored
    QCOMPARE(label(&panel, "batchAsrSummary")->text(), QStringLiteral("共 2 条"));
    // A stage outside the enum is neither queued nor ended, so the item is counted as in progress.
    BatchAsrItemStatus odd = status(6, BatchAsrStage(42));
    panel.updateItem(odd);
    QCOMPARE(label(&panel, "batchAsrSummary")->text(), QStringLiteral("共 2 条 · 进行中 1"));
}

ORVANTA_XVFB_ONLY_TEST_MAIN(TestSpeechPanel)

#include "tst_speech_panel.moc"
