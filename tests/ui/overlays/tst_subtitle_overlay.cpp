// The live captions on a private X server: the panel's place on a full-HD capture and above the
// control bar, the confirmed sentence's hold and fade with and without a compositing manager,
// the window cut to its panel over a blue root and a brown terminal, and the panel above a
// focused full-screen window under openbox.
#include "platform/x11/CompositingManager.h"
#include "support/ScreenProbe.h"
#include "support/XvfbTestMain.h"
#include "ui/overlays/SubtitleOverlay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QtTest>

using namespace orvanta;
using services::asr::AsrSegment;

namespace {

using test::grabRoot;
using test::rootPixel;
using test::near;
using test::startFlatTerminal;
using test::windowOf;

// Each test builds its own SubtitleOverlay, gives it a capture rectangle, calls begin() and feeds
// it segments, then reads back the computed layout, the sentence's state or the pixels of the root
// window. The blue root and the brown terminal are set up once in initTestCase() and stay for the
// whole run, as the ground that the pixel test measures against. The first six tests run with no
// compositing manager, where the window is cut to its panel; the last one starts its own and waits
// for it to be gone again. Helper programs work asynchronously, so their effects are polled rather
// than assumed.
const QColor kCaptionRoot(0x33, 0x66, 0xAA);
// The root's blue with red and blue swapped. Both are clearly brighter than the panel: qGray()
// gives 95 for the blue and 117 for this brown.
const QColor kCaptionBrown(0xAA, 0x66, 0x33);
const QRect kFullHd(0, 0, 1920, 1080);
// Milliseconds, an upper limit only: the polling macros return as soon as their condition holds.
const int kCaptionWait = 20000;

// The track row's live text does not come from providerId: the tests expect another name there,
// and setEngineName() changes it.
AsrSegment segment(const QString& text, bool isFinal)
{
    AsrSegment s;
    s.text = text;
    s.isFinal = isFinal;
    s.providerId = QStringLiteral("mock");
    return s;
}

// The lowest sentence opacity seen on the overlay's ticks while a sentence is shown.
struct OpacityWatch {
    // Starts at fully opaque, so it stays exactly 1.0 unless some tick reads less.
    qreal lowest = 1.0;
    // The lambda keeps this object's address, while the connection ends with the timer or the
    // overlay, not with the watch. So a watch must not be copied or moved, and no events may run
    // for the overlay once the watch is gone. The tests declare it after the overlay in the same
    // scope, and no event loop runs between the two destructors.
    explicit OpacityWatch(SubtitleOverlay& overlay)
    {
        // Found by object name: if the timer is renamed, this is null, nothing gets connected and
        // lowest never moves from 1.0.
        auto* timer = overlay.findChild<QTimer*>(QStringLiteral("subtitleOverlayAnimationTimer"));
        QObject::connect(timer, &QTimer::timeout, &overlay, [this, &overlay] {
            if (!overlay.captionText().isEmpty())
                lowest = std::min(lowest, overlay.sentenceOpacity());
        });
    }
};

} // namespace

// Qt Test runs the slots in the order declared here. The compositing manager comes last because
// the earlier tests rely on there being none.
class TestSubtitleOverlay : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void panelOnAFullHdCapture();
    void panelKeepsClearOfTheControlBar();
    void bodyHiddenAndBeginAfterEnd();
    void confirmedSentenceEndsOpaqueWithoutACompositor();
    void cutToThePanelWithoutACompositor();
    void aboveAFocusedFullScreenWindow();
    void confirmedSentenceFadesWithACompositor();

private:
    // A member because the terminal has to live from initTestCase() to cleanupTestCase().
    QProcess m_brown;
};

// A failure here keeps all the tests from running, so the screen size, the missing compositor and
// the two background colours are settled before the first overlay is built.
void TestSubtitleOverlay::initTestCase()
{
    QVERIFY(!platform::compositingManagerRunning());
    QCOMPARE(QGuiApplication::primaryScreen()->geometry(), kFullHd);
    test::runProgram(QStringLiteral("xsetroot"), { QStringLiteral("-solid"), kCaptionRoot.name() });
    // The brown terminal lies under the left part of the captions' panel.
    startFlatTerminal(m_brown, QStringLiteral("Brown"), kCaptionBrown, { QStringLiteral("-geometry"), QStringLiteral("80x20+200+850") });
    // A started process has not necessarily mapped its window yet, hence the separate search for
    // the window by title below.
    QVERIFY(m_brown.waitForStarted(10000));
    const QString id = windowOf(QStringLiteral("Brown"));
    QVERIFY(!id.isEmpty());
    // The terminal's own geometry counts in character cells, so its pixel size is set here. From
    // (200, 850) the window then covers x 200 to 959 and y 850 to 1049, ending at the middle of
    // the screen where the panel is centred.
    test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("windowsize"), id, QStringLiteral("760"), QStringLiteral("200") });
    // (900, 1000) lies inside the resized terminal and (1800, 1000) to the right of it, so the
    // pair proves that both backgrounds are in place.
    QTRY_VERIFY_WITH_TIMEOUT(near(rootPixel(QPoint(900, 1000)), kCaptionBrown, 0), kCaptionWait);
    QVERIFY(near(rootPixel(QPoint(1800, 1000)), kCaptionRoot, 0));
}

void TestSubtitleOverlay::cleanupTestCase()
{
    test::stopChild(m_brown);
}

void TestSubtitleOverlay::panelOnAFullHdCapture()
{
    SubtitleOverlay overlay;
    QCOMPARE(overlay.objectName(), QStringLiteral("subtitleOverlay"));
    QVERIFY(overlay.windowFlags().testFlag(Qt::WindowTransparentForInput));
    QVERIFY(overlay.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    // The window manager neither places nor stacks such a window, so staying on top is the
    // overlay's own work; the full-screen test depends on that.
    QVERIFY(overlay.windowFlags().testFlag(Qt::X11BypassWindowManagerHint));
    overlay.setCaptureRect(kFullHd);
    overlay.begin();
    // begin() alone shows nothing: the window waits for something to draw.
    QVERIFY(!overlay.isVisible());
    QVERIFY(!overlay.computeCaptionLayout().valid);

    // A segment without text changes nothing.
    overlay.onSegment(segment(QString(), true));
    QVERIFY(!overlay.isVisible());
    QVERIFY(!overlay.isAnimating());

    overlay.onSegment(segment(QStringLiteral("欢迎使用"), false));
    QVERIFY(QTest::qWaitForWindowExposed(&overlay, kCaptionWait));
    QVERIFY(overlay.isAnimating());
    QCOMPARE(overlay.trackStatusText(), QStringLiteral("已连接"));
    // The getter gives zeros even though setMarkCounts() was not called. Whether counts were set
    // matters only for showing the row without a sentence.
    QCOMPARE(overlay.trackCountsText(), QStringLiteral("章节 0 · 剪除 0 · 精彩 0"));
    QCOMPARE(overlay.trackLiveText(), QStringLiteral("● 实时字幕 · 阿里云"));
    SubtitleOverlay::CaptionLayout layout = overlay.computeCaptionLayout();
    QVERIFY(layout.valid && layout.showBody);
    // 994 is 1080 less 86, which is 8 % of the height (86.4) without its fraction.
    QCOMPARE(layout.panel.bottom(), 994);
    // One pixel of slack, because the centre of an even width falls between two pixels: a panel
    // from 192 to 1727 has its centre at 959.
    QVERIFY(qAbs(layout.panel.center().x() - 960) <= 1);
    QVERIFY(layout.body.isValid() && layout.status.isValid() && layout.panel.contains(layout.body));

    // A long sentence wraps inside 80 % of the width.
    overlay.onSegment(segment(QString(200, QChar(0x5B57)), true));
    // The layout is a value taken at the time of the call, so it has to be computed again after
    // each segment.
    layout = overlay.computeCaptionLayout();
    // 1920 * 0.8 = 1536. The bottom stays at 994 below, so added lines make the panel grow
    // upwards.
    QCOMPARE(layout.panel.width(), 1536);
    QCOMPARE(layout.panel.bottom(), 994);
    QVERIFY(layout.body.height() > 3 * QFontMetrics(layout.captionFont).height());
    QCOMPARE(overlay.trackStatusText(), QStringLiteral("已确认"));
    QCOMPARE(overlay.captionRectGlobal(), layout.panel);
    // end() hides the window and stops the timer at once, without waiting out the hold of the
    // confirmed sentence.
    overlay.end();
    QVERIFY(!overlay.isVisible());
    QVERIFY(!overlay.isAnimating());
}

void TestSubtitleOverlay::panelKeepsClearOfTheControlBar()
{
    SubtitleOverlay overlay;
    // The capture does not start at the screen's origin, so a layout that forgot the offset would
    // fail here.
    overlay.setCaptureRect(QRect(100, 50, 1600, 1000));
    overlay.begin();
    overlay.setMarkCounts(2, 1, 3);
    overlay.onSegment(segment(QStringLiteral("一句话"), false));
    const QRect normal = overlay.captionRectGlobal();
    // 970: the gap of 80 is 8 % of this capture's height of 1000.
    QCOMPARE(normal.bottom(), 50 + 1000 - 80);

    // A bar across the panel: the panel rises to 12 px above it, keeping its height.
    const QRect bar(normal.center().x() - 200, normal.bottom() - 20, 400, 48);
    overlay.setAvoidRect(bar);
    QRect moved = overlay.captionRectGlobal();
    // The bar's top is 970 - 20 = 950, so the panel ends at 937. QRect::bottom() is the last row
    // inside the rectangle, which leaves rows 938 to 949 free: 12 px.
    QCOMPARE(moved.bottom(), bar.top() - 13);
    QCOMPARE(moved.height(), normal.height());
    QVERIFY(!moved.intersects(bar));
    QCOMPARE(overlay.trackCountsText(), QStringLiteral("章节 2 · 剪除 1 · 精彩 3"));

    // The bar moves away: the panel goes back on the next layout.
    overlay.setAvoidRect(QRect(120, 60, 300, 40));
    QCOMPARE(overlay.captionRectGlobal(), normal);
    // end() forgets the bar.
    overlay.setAvoidRect(bar);
    overlay.end();
    overlay.begin();
    overlay.onSegment(segment(QStringLiteral("一句话"), false));
    // Only the bottom is compared: the counts are back at zero after end() and begin(), so the
    // row's text differs from the one measured in normal.
    QCOMPARE(overlay.captionRectGlobal().bottom(), normal.bottom());
    overlay.end();
}

void TestSubtitleOverlay::bodyHiddenAndBeginAfterEnd()
{
    SubtitleOverlay overlay;
    overlay.setCaptureRect(kFullHd);
    overlay.begin();
    overlay.setEngineName(QStringLiteral("演示"));
    overlay.setCaptionBodyVisible(false);
    // No counts: nothing at all is drawn, however many sentences arrive.
    overlay.onSegment(segment(QStringLiteral("看不见"), false));
    QVERIFY(!overlay.computeCaptionLayout().valid);
    QVERIFY(overlay.captionRectGlobal().isNull());
    // With counts only the track row.
    overlay.setMarkCounts(1, 0, 0);
    SubtitleOverlay::CaptionLayout layout = overlay.computeCaptionLayout();
    QVERIFY(layout.valid && !layout.showBody);
    // One line of the track font and 12 px of padding in all; no room is kept for the hidden body.
    QCOMPARE(layout.panel.height(), QFontMetrics(layout.trackFont).height() + 12);
    QVERIFY(layout.body.isNull());

    overlay.end();
    overlay.begin();
    // Counts, sentence and the hidden body are back at their defaults after end() and begin(),
    // while the engine name set before is kept.
    QCOMPARE(overlay.trackCountsText(), QStringLiteral("章节 0 · 剪除 0 · 精彩 0"));
    QVERIFY(overlay.captionText().isEmpty());
    QCOMPARE(overlay.trackLiveText(), QStringLiteral("● 实时字幕 · 演示"));
    overlay.onSegment(segment(QStringLiteral("又看得见"), false));
    QVERIFY(overlay.computeCaptionLayout().showBody);
    overlay.end();
}

void TestSubtitleOverlay::confirmedSentenceEndsOpaqueWithoutACompositor()
{
    SubtitleOverlay overlay;
    overlay.setCaptureRect(kFullHd);
    overlay.begin();
    OpacityWatch watch(overlay);
    QElapsedTimer clock;
    // Started before the segment, so the time measured covers the whole hold and can only come out
    // longer than it.
    clock.start();
    overlay.onSegment(segment(QStringLiteral("终态句子"), true));
    QVERIFY(QTest::qWaitForWindowExposed(&overlay, kCaptionWait));
    // Nobody calls end() here: the overlay has to hide itself when the confirmed sentence is over.
    QTRY_VERIFY_WITH_TIMEOUT(overlay.isHidden(), kCaptionWait);
    QVERIFY2(clock.elapsed() >= SubtitleOverlay::kFinalHoldMs, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(overlay.captionText().isEmpty());
    QVERIFY(!overlay.isAnimating());
    // Fading inside the mask would blend towards black: the sentence stays opaque to the end.
    QCOMPARE(watch.lowest, 1.0);

    // With mark counts the track row stays after the sentence.
    overlay.begin();
    // Three zeros still count as set. This call is what keeps the row on screen, unlike the first
    // half, where the window hid.
    overlay.setMarkCounts(0, 0, 0);
    overlay.onSegment(segment(QStringLiteral("再一句"), true));
    QTRY_VERIFY_WITH_TIMEOUT(overlay.captionText().isEmpty(), kCaptionWait);
    QVERIFY(overlay.isVisible());
    QVERIFY(!overlay.isAnimating());
    QVERIFY(overlay.computeCaptionLayout().valid);
    overlay.end();
}

void TestSubtitleOverlay::cutToThePanelWithoutACompositor()
{
    SubtitleOverlay overlay;
    overlay.setCaptureRect(kFullHd);
    overlay.begin();
    overlay.setMarkCounts(0, 0, 0);
    overlay.onSegment(segment(QStringLiteral("欢迎使用 Orvanta 实时字幕功能"), false));
    QVERIFY(QTest::qWaitForWindowExposed(&overlay, kCaptionWait));
    const QRect panel = overlay.captionRectGlobal();
    // The panel must reach across x = 960, where the terminal ends, so that both backgrounds touch
    // it.
    QVERIFY(panel.left() < 960 && panel.bottom() == 994);
    // An exposed window may not be painted yet, so this waits for a dark pixel 4 px below the
    // panel's top edge. The limit of 80 lies under both backgrounds, 95 and 117.
    QTRY_VERIFY_WITH_TIMEOUT(qGray(rootPixel(panel.center() + QPoint(0, -panel.height() / 2 + 4)).rgb()) < 80, kCaptionWait);

    // Around the panel the screen shows through: the root's blue and the terminal's brown, no
    // black anywhere in the window outside the panel.
    const QRect area(panel.left() - 120, panel.top() - 120, panel.width() + 240, panel.height() + 200);
    // The area reaches 80 px below the panel, to row 1074, and so stays on the 1080 rows of the
    // screen.
    const QImage shot = grabRoot(area);
    // One pixel more on each side keeps the panel's own edge out of the comparison.
    const QRect inner = panel.adjusted(-1, -1, 1, 1);
    const test::ShowThrough seen = test::showThrough(shot, area.topLeft(), inner, kCaptionRoot, kCaptionBrown);
    QVERIFY2(seen.wrong.isEmpty(), qPrintable(seen.wrong.join(QStringLiteral(", "))));
    // Enough pixels of each colour must be seen, or an empty comparison would pass as well.
    QVERIFY(seen.first > 2000);
    QVERIFY(seen.second > 2000);
    overlay.end();
}

void TestSubtitleOverlay::aboveAFocusedFullScreenWindow()
{
    QProcess openbox;
    QVERIFY(test::startOpenbox(openbox, kCaptionWait));
    const QColor green(0x22, 0x88, 0x44);
    QProcess full;
    startFlatTerminal(full, QStringLiteral("Full"), green, { QStringLiteral("-fullscreen") });
    QVERIFY(full.waitForStarted(10000));
    const QString id = windowOf(QStringLiteral("Full"));
    QVERIFY(!id.isEmpty());
    test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("windowactivate"), QStringLiteral("--sync"), id });
    // This point showed the blue root in initTestCase(); green here means the window really fills
    // the screen.
    QTRY_VERIFY_WITH_TIMEOUT(near(rootPixel(QPoint(1800, 1000)), green, 0), kCaptionWait);

    SubtitleOverlay overlay;
    overlay.setCaptureRect(kFullHd);
    overlay.begin();
    overlay.setMarkCounts(0, 0, 0);
    overlay.onSegment(segment(QStringLiteral("全屏之上"), false));
    const QRect panel = overlay.captionRectGlobal();
    const QPoint trackPoint(panel.left() + 6, panel.top() + 6);
    // The green has a qGray() of 90, so a value under 60 can only be the panel.
    QTRY_VERIFY_WITH_TIMEOUT(qGray(rootPixel(trackPoint).rgb()) < 60, kCaptionWait);
    // Focus goes back to the full-screen window: the panel stays above it.
    test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("windowactivate"), QStringLiteral("--sync"), id });
    // A fixed wait, because the pixel is dark already: polling would succeed at once, before a
    // late restacking could cover the panel.
    QTest::qWait(300);
    QVERIFY(qGray(rootPixel(trackPoint).rgb()) < 60);
    QVERIFY(near(rootPixel(QPoint(1800, 200)), green, 0));
    overlay.end();
    test::stopChild(full);
    test::stopChild(openbox);
}

void TestSubtitleOverlay::confirmedSentenceFadesWithACompositor()
{
    QProcess xcompmgr;
    xcompmgr.setProcessChannelMode(QProcess::ForwardedChannels);
    xcompmgr.start(QStringLiteral("xcompmgr"), {});
    QVERIFY2(xcompmgr.waitForStarted(), qPrintable(xcompmgr.errorString()));
    // The process having started is not enough. The overlay must be built with the compositor
    // already detected.
    QTRY_VERIFY_WITH_TIMEOUT(platform::compositingManagerRunning(), kCaptionWait);

    SubtitleOverlay overlay;
    overlay.setCaptureRect(kFullHd);
    overlay.begin();
    // With a compositor the window is not cut to its panel, so the mask is empty.
    QTRY_VERIFY_WITH_TIMEOUT(overlay.mask().isEmpty(), kCaptionWait);
    // A provisional sentence never fades.
    overlay.onSegment(segment(QStringLiteral("识别中"), false));
    QCOMPARE(overlay.sentenceOpacity(), 1.0);
    OpacityWatch watch(overlay);
    overlay.onSegment(segment(QStringLiteral("终态句子"), true));
    // The fade comes after the hold: a sentence just confirmed is still fully opaque.
    QCOMPARE(overlay.sentenceOpacity(), 1.0);
    QTRY_VERIFY_WITH_TIMEOUT(overlay.isHidden(), kCaptionWait);
    // One tick clearly below 1.0 proves the fade; the exact lowest value depends on when the ticks
    // fall.
    QVERIFY2(watch.lowest < 0.9, qPrintable(QString::number(watch.lowest)));
    overlay.end();
    test::stopChild(xcompmgr);
    QTRY_VERIFY_WITH_TIMEOUT(!platform::compositingManagerRunning(), kCaptionWait);
}

ORVANTA_XVFB_TEST_MAIN(TestSubtitleOverlay)

#include "tst_subtitle_overlay.moc"
