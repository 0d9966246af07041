// The review page's small widgets on their own: the scrubber's seek arithmetic and its blocks, the
// poster's fitting, the step row's long title that never widens it, and its chip and tooltip.
#include "support/TestEnv.h"
#include "ui/kit/ElidingLabel.h"
#include "ui/kit/UiStyle.h"
#include "ui/library/BeatChip.h"
#include "ui/library/PosterLabel.h"
#include "ui/library/ReviewStepRow.h"
#include "ui/library/ReviewView.h"
#include "ui/library/StepScrubber.h"

#include <QPainter>
#include <QTextDocument>
#include <QtTest>

using namespace orvanta;
using services::library::ReviewSegment;

namespace
{

// The end is a position on the timeline, not a length. With voiceMs left at -1 the row's chip
// falls back to the step's span, as rowChipAndTooltip checks.
ReviewSegment segment(int number, qint64 start, qint64 end, qint64 voiceMs = -1)
{
    ReviewSegment s;
    s.key = QStringLiteral("c%1").arg(number);
    s.number = number;
    s.title = QStringLiteral("第 %1 段").arg(number);
    s.startMs = start;
    s.endMs = end;
    s.voiceMs = voiceMs;
    return s;
}

// The colour a person sees where the tokens are painted, in order, over the canvas.
QColor over(const QStringList& colours, const QColor& canvas)
{
    // The tokens may be translucent, so one pixel is blended just as the widget would blend it.
    // Each fill lies over the earlier ones, which makes the list's order matter.
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(canvas);
    QPainter painter(&image);
    for (const QString& colour : colours)
        painter.fillRect(QRect(0, 0, 1, 1), UiStyle::color(colour));
    painter.end();
    return image.pixelColor(0, 0);
}

// Allows 2 per channel, because blending in premultiplied 8-bit steps can round differently from
// one paint path to another. Alpha is not compared.
bool near(const QColor& a, const QColor& b)
{
    return qAbs(a.red() - b.red()) <= 2 && qAbs(a.green() - b.green()) <= 2 && qAbs(a.blue() - b.blue()) <= 2;
}

} // namespace

// Each test builds its widgets on its own stack, so no widget state passes from one test to the
// next; m_env is the only member they share.
class TestReviewWidgets : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void scrubberSeeks_data();
    void scrubberSeeks();
    void scrubberPaintsMarksAndProgress();
    void posterFitsAndCentres();
    void longTitleNeverWidensTheRow();
    void rowChipAndTooltip();

private:
    test::TestEnv m_env;
};

// Qt Test runs this slot first, and a failure here skips the tests that follow.
void TestReviewWidgets::initTestCase()
{
    QVERIFY(m_env.isValid());
}

// The strip is 400 px wide in scrubberSeeks, so the expected time is x / 400 of the duration, held
// within its ends: 200 of 400 over 10000 ms gives 5000.
void TestReviewWidgets::scrubberSeeks_data()
{
    QTest::addColumn<QList<ReviewSegment>>("segments");
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<int>("x");
    QTest::addColumn<qint64>("expected");
    const QList<ReviewSegment> two { segment(1, 0, 4000), segment(2, 4000, 8000) };
    QTest::newRow("first column") << two << qint64(10000) << 0 << qint64(0);
    QTest::newRow("middle") << two << qint64(10000) << 200 << qint64(5000);
    QTest::newRow("beyond the end") << two << qint64(10000) << 900 << qint64(10000);
    QTest::newRow("left of the strip") << two << qint64(10000) << -20 << qint64(0);
    // With a duration of 0 the last segment's end stands in: half of 8000 is 4000.
    QTest::newRow("duration unknown: last end") << two << qint64(0) << 200 << qint64(4000);
    // With no segments either, a press still reports a seek, to 0.
    QTest::newRow("nothing known") << QList<ReviewSegment>() << qint64(0) << 200 << qint64(0);
}

void TestReviewWidgets::scrubberSeeks()
{
    QFETCH(QList<ReviewSegment>, segments);
    QFETCH(qint64, duration);
    QFETCH(int, x);
    QFETCH(qint64, expected);
    StepScrubber scrubber;
    scrubber.resize(400, 36);
    scrubber.segments = segments;
    scrubber.durationMs = duration;
    QList<qint64> seeks;
    QTest::mousePress(&scrubber, Qt::LeftButton, {}, QPoint(x, 10)); // no callback yet: nothing
    scrubber.onSeek = [&](qint64 ms) { seeks << ms; };
    QTest::mousePress(&scrubber, Qt::RightButton, {}, QPoint(x, 10));
    QTest::mousePress(&scrubber, Qt::LeftButton, {}, QPoint(x, 10));
    // Comparing the whole list also proves the count: the press without a callback and the
    // right-button press must add nothing.
    QCOMPARE(seeks, QList<qint64> { expected });
}

void TestReviewWidgets::scrubberPaintsMarksAndProgress()
{
    // The mode is set before the palette is read, so the expected colours belong to the theme the
    // scrubber paints with.
    UiStyle::setMode(ThemeMode::Light);
    const Palette& p = UiStyle::palette();
    StepScrubber scrubber;
    scrubber.resize(400, 36);
    scrubber.segments
        = { segment(1, 0, 2500), segment(2, 2500, 5000), segment(3, 5000, 7500), segment(4, 7500, 10000) };
    scrubber.durationMs = 10000;
    // Over 400 px each block takes 100, and 3750 of 10000 ms puts the playhead at x = 150. So 110
    // is played and 180 is still ahead, both in block 2.
    scrubber.positionMs = 3750; // half-way through block 2
    scrubber.currentIndex = 1;
    // Marks are zero-based indexes, like currentIndex: 2 is the third block, from x = 200 to 300.
    scrubber.markedSegments = { 2 };
    QImage image(scrubber.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    // Without DrawWindowBackground the widget's background is not painted over the white fill.
    scrubber.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);

    const int y = 8; // above the numbers, clear of the round corners
    const QColor canvas = image.pixelColor(200, y); // the gap between two blocks: what lies behind
    // Guards the sample itself: had it hit a block instead of the gap, the blends below would
    // start from the wrong canvas.
    QVERIFY(canvas != UiStyle::color(p.surface2));
    QVERIFY(near(image.pixelColor(50, y), over({ p.surface2, p.selectionStrong }, canvas))); // played
    QVERIFY(near(image.pixelColor(110, y), over({ p.selectedFill, p.selectionStrong }, canvas))); // current, played
    QVERIFY(near(image.pixelColor(180, y), over({ p.selectedFill }, canvas))); // current, ahead
    QCOMPARE(image.pixelColor(215, y), UiStyle::color(p.warningSoft)); // marked
    QCOMPARE(image.pixelColor(350, y), UiStyle::color(p.surface2));
}

void TestReviewWidgets::posterFitsAndCentres()
{
    PosterLabel poster;
    poster.resize(400, 300);
    poster.setText(QStringLiteral("正在载入画面…"));
    // The height limits the fit: 300 / 400 = 0.75 is less than 400 / 200 = 2, so the width becomes
    // 150 and 125 px stay free on each side.
    QImage frame(200, 400, QImage::Format_RGB32); // taller than the label
    frame.fill(Qt::red);
    poster.image = frame;
    QImage out(poster.size(), QImage::Format_ARGB32);
    out.fill(Qt::blue);
    poster.render(&out, QPoint(), QRegion(), QWidget::DrawChildren);
    // Scaled to 150 × 300, centred: 125 … 275.
    QCOMPARE(out.pixelColor(200, 150), QColor(Qt::red));
    // Red this near the top shows that the frame fills the full height.
    QCOMPARE(out.pixelColor(200, 2), QColor(Qt::red));
    QCOMPARE(out.pixelColor(130, 150), QColor(Qt::red));
    QCOMPARE(out.pixelColor(120, 150), QColor(Qt::blue));
    QCOMPARE(out.pixelColor(280, 150), QColor(Qt::blue));
}

void TestReviewWidgets::longTitleNeverWidensTheRow()
{
    // Declared before the rows that hold its address, so it is destroyed after them.
    ReviewView view;
    ReviewStepRow shortRow(segment(1, 0, 9000), false, &view, nullptr);
    ReviewSegment wide = segment(2, 0, 9000);
    wide.title = QString(60, QChar(0x6BB5)); // far wider than a step list
    ReviewStepRow longRow(wide, false, &view, nullptr);
    QCOMPARE(longRow.sizeHint().width(), shortRow.sizeHint().width());
    QCOMPARE(longRow.minimumSizeHint().width(), shortRow.minimumSizeHint().width());

    longRow.resize(300, longRow.sizeHint().height());
    longRow.show();
    ElidingLabel* title = longRow.titleLabel();
    // Retried, because the title may get its final width only once the event loop has run the
    // layout.
    QTRY_VERIFY(title->isElided());
    QVERIFY(title->shownText().endsWith(QStringLiteral("…")));
    QCOMPARE(title->text(), wide.title);
    QCOMPARE(title->toolTip(), wide.title);
}

void TestReviewWidgets::rowChipAndTooltip()
{
    ReviewView view;
    // The voice length differs from the 8000 ms span on purpose: the chip must show 12340 ms as
    // 12.3s, while the time label comes from the start, 1000 ms.
    ReviewSegment voiced = segment(3, 1000, 9000, 12340);
    voiced.detail = QStringLiteral("操作提示：点 <齿轮>");
    ReviewStepRow row(voiced, false, &view, nullptr);
    QCOMPARE(row.findChild<BeatChip*>("reviewStepBeat")->count, 3);
    QCOMPARE(row.findChild<BeatChip*>("reviewStepBeat")->label, QStringLiteral("12.3s"));
    QCOMPARE(row.findChild<QLabel*>("reviewStepTime")->text(), QStringLiteral("00:01"));
    QVERIFY(!row.findChild<QWidget*>("reviewStepActions"));
    QVERIFY(!row.findChild<QWidget*>("reviewStepReasons"));
    // No short detail line: the full detail joins the title's tooltip, shown as written (Qt takes
    // a tooltip for markup only by its first line) and read as plain text.
    auto* title = row.findChild<QLabel*>("reviewStepTitle");
    const QString tip = title->toolTip();
    QVERIFY(tip.contains(QStringLiteral("第 3 段")));
    // If Qt would read the tip as markup, the angle brackets must be escaped, or the word inside
    // them would vanish as an unknown tag.
    QVERIFY(!Qt::mightBeRichText(tip) || tip.contains(QStringLiteral("操作提示：点 &lt;齿轮&gt;")));
    QVERIFY(title->accessibleDescription().contains(QStringLiteral("\n操作提示：点 <齿轮>")));

    // Without a voice the chip shows the span as minutes and seconds: 83000 ms is 01:23.
    ReviewStepRow plain(segment(1, 0, 83000), true, &view, nullptr);
    QCOMPARE(plain.findChild<BeatChip*>("reviewStepBeat")->label, QStringLiteral("01:23"));
    // The row is never shown, so isVisible would be false for any child; isHidden tests the
    // widget's own state.
    QVERIFY(plain.findChild<QWidget*>("reviewStepReasons")->isHidden());
    QCOMPARE(plain.property("stepKey").toString(), QStringLiteral("c1"));
}

QTEST_MAIN(TestReviewWidgets)
#include "tst_review_widgets.moc"
