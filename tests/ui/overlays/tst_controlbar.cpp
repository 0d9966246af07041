// The recording control bar on the offscreen platform: its texts, toasts, placement, collapsed
// state, counts, AI layout, drag, the HUD buttons' colours and the shadow mask with its cache.
#include "ui/kit/UiStyle.h"
#include "ui/overlays/HudShadow.h"
#include "ui/overlays/HudWidgets.h"
#include "ui/overlays/RecordingControlOverlay.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include <algorithm>

using namespace orvanta;
using services::RecordingState;

namespace {

// Finds a label by object name anywhere below the bar. A name that does not exist gives null, and
// the callers use the result without checking, so a renamed label shows up as a crash here.
QLabel* label(const QWidget& bar, const char* name)
{
    return bar.findChild<QLabel*>(QString::fromLatin1(name));
}

// The search is for a QPushButton and the cast to HudButton is unchecked, so the name must belong
// to a HudButton.
hud::HudButton* button(const QWidget& bar, const char* name)
{
    return static_cast<hud::HudButton*>(bar.findChild<QPushButton*>(QString::fromLatin1(name)));
}

QWidget* child(const QWidget& bar, const char* name)
{
    return bar.findChild<QWidget*>(QString::fromLatin1(name));
}

// Within 2 of each 8-bit channel: a grab stores translucent colours premultiplied.
bool nearColor(const QColor& a, const QColor& b)
{
    return qAbs(a.red() - b.red()) <= 2 && qAbs(a.green() - b.green()) <= 2 && qAbs(a.blue() - b.blue()) <= 2
        && qAbs(a.alpha() - b.alpha()) <= 2;
}

// Takes a global position and derives the local one from where the target is now, so it stays
// right after the bar has moved. For a move the event's own button is none, and the held buttons
// are passed separately, as Qt does it.
void sendMouse(QWidget* target, QEvent::Type type, const QPoint& global, Qt::MouseButtons buttons)
{
    const QPointF local = target->mapFromGlobal(QPointF(global));
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, local, QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// The three box passes and the edge fade written out with plain sums, for a small mask.
QImage naiveShadow(const QSize& size, const QRectF& shell, int r, int fade)
{
    QImage image(size, QImage::Format_Alpha8);
    QImage pill(size, QImage::Format_Alpha8);
    // A new QImage holds undefined memory, and the painter covers only the pill, so the rest has
    // to be zeroed first.
    pill.fill(0);
    {
        QPainter painter(&pill);
        painter.setRenderHint(QPainter::Antialiasing);
        // The shadow is cast by the pill moved 14 pixels down; a radius of half the height makes
        // its ends round.
        const QRectF drop = shell.translated(0, 14);
        QPainterPath path;
        path.addRoundedRect(drop, drop.height() / 2, drop.height() / 2);
        painter.fillPath(path, Qt::black);
    }
    const int w = size.width();
    const int h = size.height();
    QVector<int> a(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            a[y * w + x] = pill.constScanLine(y)[x];
    // Pixels outside the image count as 0, while the sums below are still divided by the full
    // window width, so the shadow thins out towards the borders.
    const auto at = [&](const QVector<int>& v, int x, int y) { return x < 0 || y < 0 || x >= w || y >= h ? 0 : v[y * w + x]; };
    // Each pass blurs the rows from a into b and then the columns from b back into a, which is the
    // input of the next pass.
    for (int pass = 0; pass < 3; ++pass) {
        QVector<int> b(w * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int sum = 0;
                for (int k = -r; k <= r; ++k)
                    sum += at(a, x + k, y);
                // Integer division drops the remainder after each direction of each pass. An exact
                // comparison holds only if the fast version rounds at the same points.
                b[y * w + x] = sum / (2 * r + 1);
            }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int sum = 0;
                for (int k = -r; k <= r; ++k)
                    sum += at(b, x, y + k);
                a[y * w + x] = sum / (2 * r + 1);
            }
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Distance to the nearest border, 0 on the border itself. With a fade of 10, a value
            // of 100 at distance 4 becomes 40, at distance 0 it becomes 0, and from 10 on it is
            // unchanged.
            const int d = std::min({ x, y, w - 1 - x, h - 1 - y });
            image.scanLine(y)[x] = uchar(d < fade ? a[y * w + x] * d / fade : a[y * w + x]);
        }
    return image;
}

} // namespace

// Tests that need a bar build their own, so they do not depend on each other's state. What they
// share is the single screen and the shadow cache, whose miss counter runs on for the whole
// process.
class TestControlBar : public QObject
{
    Q_OBJECT
private slots:
    void formatSize_data();
    void formatSize();
    void stats_data();
    void stats();
    void toastTexts();
    void newerToastExtendsTheOlder();
    void toastAfterEndShowsTheBar();
    void collapsedWhenTheCaptureFillsTheOnlyScreen();
    void besideTheCaptureOrOverItNeverCollapsed();
    void placedOverTheCaptureAndDocked_data();
    void placedOverTheCaptureAndDocked();
    void toastWidensAboutTheCentre();
    void longNoticeStaysOnTheScreen_data();
    void longNoticeStaysOnTheScreen();
    void counts();
    void pausedLook();
    void aiLayout();
    void dragKeepsTheBarWhereTheUserPutIt();
    void buttonColours_data();
    void buttonColours();
    void shadowMatchesPlainSums();
    void shadowRebuiltOnlyWhenTheSizeChanges();
};

void TestControlBar::formatSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "0.0 MB";
    QTest::newRow("one and a half") << qint64(1572864) << "1.5 MB";
    // One byte below the limit still uses the smaller unit, and rounding to one decimal then gives
    // 1024.0.
    QTest::newRow("just below a GiB") << qint64(1073741823) << "1024.0 MB";
    // From 1073741824 bytes on the unit is GB, with two decimals instead of one.
    QTest::newRow("one GiB") << qint64(1073741824) << "1.00 GB";
    QTest::newRow("negative") << qint64(-5) << "0.0 MB";
}

void TestControlBar::formatSize()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(RecordingControlOverlay::formatSize(bytes), text);
}

void TestControlBar::stats_data()
{
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<int>("height");
    QTest::addColumn<qint64>("fps");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("duration");
    QTest::addColumn<QString>("line");
    // A height of 0 means that no video size is known yet; that part is left out of the line
    // together with its separator.
    QTest::newRow("start") << qint64(0) << 0 << qint64(0) << qint64(0) << "00:00" << "0 FPS · 0.0 MB";
    // Milliseconds are cut off and not rounded: 3599999 is 3599 whole seconds, 59:59. The hours
    // field appears only from 3600000 on.
    QTest::newRow("last second of the hour") << qint64(3599999) << 1080 << qint64(30) << qint64(0) << "59:59"
                                             << "1080p · 30 FPS · 0.0 MB";
    QTest::newRow("an hour") << qint64(3600000) << 360 << qint64(30) << qint64(0) << "01:00:00" << "360p · 30 FPS · 0.0 MB";
    // 4503 seconds are 3600 + 15 x 60 + 3, shown as 01:15:03.
    QTest::newRow("past an hour") << qint64(4503000) << 2160 << qint64(25) << qint64(1073741824) << "01:15:03"
                                  << "2160p · 25 FPS · 1.00 GB";
}

void TestControlBar::stats()
{
    QFETCH(qint64, elapsedMs);
    QFETCH(int, height);
    QFETCH(qint64, fps);
    QFETCH(qint64, bytes);
    QFETCH(QString, duration);
    QFETCH(QString, line);
    RecordingControlOverlay bar;
    bar.setStats(elapsedMs, height, fps, bytes);
    QCOMPARE(label(bar, "recordingOverlayDuration")->text(), duration);
    QCOMPARE(label(bar, "recordingOverlayStats")->text(), line);
}

// Goes through the kinds of toast on one bar. Each replaces the text of the one before, and the
// last begin() clears it.
void TestControlBar::toastTexts()
{
    RecordingControlOverlay bar;
    bar.begin(QRect(0, 0, 800, 600));
    QLabel* toast = label(bar, "recordingOverlayMarkToast");
    // With an empty detail the separator is left out as well.
    bar.showNotice(QStringLiteral("AI 正在录制"), QString());
    QCOMPARE(toast->text(), QStringLiteral("AI 正在录制"));
    QVERIFY(toast->isVisible());
    bar.showNotice(QStringLiteral("AI 正在录制"), QStringLiteral("按 Ctrl+Alt+Esc 或点「接管」"));
    QCOMPARE(toast->text(), QStringLiteral("AI 正在录制 · 按 Ctrl+Alt+Esc 或点「接管」"));
    bar.showMark(1, 5400);
    QCOMPARE(toast->text(), QStringLiteral("打点 #1 · 00:05"));
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds. Marks use the same time format as the
    // duration label.
    bar.showMark(12, 3725000);
    QCOMPARE(toast->text(), QStringLiteral("打点 #12 · 01:02:05"));
    bar.showAnnotationHint();
    QCOMPARE(toast->text(), QStringLiteral("标注工具 · 已打开画笔画布 · C 清空 · Esc 退出"));
    // A new recording starts without the old toast.
    bar.begin(QRect(0, 0, 800, 600));
    QVERIFY(toast->isHidden());
    QVERIFY(toast->text().isEmpty());
}

// Two toasts overlap: the first is due to end 3 seconds after the start, the second about 5. The
// check after 3.5 seconds falls between the two.
void TestControlBar::newerToastExtendsTheOlder()
{
    RecordingControlOverlay bar;
    bar.begin(QRect(0, 0, 800, 600));
    QLabel* toast = label(bar, "recordingOverlayMarkToast");
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    bar.showMark(1, 1000);
    QTest::qWait(2000);
    QElapsedTimer sinceSecond;
    sinceSecond.start();
    bar.showMark(2, 3000);
    // Past the first toast's 3 s: its timer has run and must not have cleared the second.
    while (sinceFirst.elapsed() < 3500)
        QTest::qWait(50);
    // On a slow machine the second toast may have run out by itself before this check. Only one
    // that vanished too early counts as cleared by the first timer.
    QVERIFY2(toast->isVisible() || sinceSecond.elapsed() >= 2850, "the first toast's timer cleared the second");
    QCOMPARE(toast->text(), QStringLiteral("打点 #2 · 00:03"));
    QTRY_VERIFY_WITH_TIMEOUT(toast->isHidden(), 10000);
    // 3 s after the second toast; a coarse timer may fire up to 5 % early.
    QVERIFY2(sinceSecond.elapsed() >= 2850, qPrintable(QString::number(sinceSecond.elapsed())));
    QVERIFY(toast->text().isEmpty());
}

void TestControlBar::toastAfterEndShowsTheBar()
{
    RecordingControlOverlay bar;
    bar.begin(QRect(0, 0, 800, 600));
    bar.end();
    QVERIFY(bar.isHidden());
    // A notice brings the bar back although end() has hidden it, so a message between recordings
    // is still seen.
    bar.showNotice(QStringLiteral("AI 正在录制"), QString());
    QVERIFY(bar.isVisible());
    // A toast timer of before end() does nothing to a later toast.
    bar.showMark(1, 0);
    bar.end();
    bar.showNotice(QStringLiteral("x"), QString());
    // isVisible() is true only if the parents are visible too, so this also checks that the bar
    // was shown again.
    QVERIFY(label(bar, "recordingOverlayMarkToast")->isVisible());
}

// With a single screen and the bar kept out of the capture, a full-screen capture leaves it
// nowhere to go, and it collapses. The test then takes it out of that state in two ways: by a
// smaller capture and by turning the keep-out off.
void TestControlBar::collapsedWhenTheCaptureFillsTheOnlyScreen()
{
    QCOMPARE(QGuiApplication::screens().size(), 1);
    RecordingControlOverlay bar;
    QSignalSpy collapsed(&bar, &RecordingControlOverlay::collapsedChanged);
    bar.setKeepOutOfCapture(true);
    bar.begin(QGuiApplication::primaryScreen()->availableGeometry());
    QCOMPARE(collapsed.size(), 1);
    QCOMPARE(collapsed.at(0).at(0).toBool(), true);
    QVERIFY(bar.isCollapsed());
    QVERIFY(bar.isHidden());
    // A collapsed bar reports a null dock rectangle, as there is no pill on the screen to dock to.
    QVERIFY(bar.dockRect().isNull());
    // A toast never shows a collapsed bar.
    bar.showNotice(QStringLiteral("AI 正在录制"), QString());
    QVERIFY(bar.isHidden());
    // A smaller capture leaves room: the bar comes back beside it.
    const QRect small(100, 100, 300, 200);
    // Called again without end() between: begin() decides anew whether the bar has to collapse,
    // and reports the change.
    bar.begin(small);
    QCOMPARE(collapsed.size(), 2);
    QCOMPARE(collapsed.at(1).at(0).toBool(), false);
    QVERIFY(bar.isVisible());
    QVERIFY(!bar.geometry().intersects(small));
    bar.end();
    bar.setKeepOutOfCapture(false);
    bar.begin(QGuiApplication::primaryScreen()->geometry());
    QVERIFY(bar.isVisible());
    QVERIFY(!bar.isCollapsed());
    // No longer kept out of the capture, a collapsed bar shows again over it.
    bar.end();
    bar.setKeepOutOfCapture(true);
    bar.begin(QGuiApplication::primaryScreen()->geometry());
    QVERIFY(bar.isCollapsed());
    // Takes effect at once, in the middle of a recording, without another begin().
    bar.setKeepOutOfCapture(false);
    QVERIFY(!bar.isCollapsed());
    QVERIFY(bar.isVisible());
}

void TestControlBar::besideTheCaptureOrOverItNeverCollapsed()
{
    // A user's region recording: beside the region where there is room, else over its top edge.
    RecordingControlOverlay bar;
    QSignalSpy collapsed(&bar, &RecordingControlOverlay::collapsedChanged);
    // The false second argument rules out collapsing: where there is no room beside the capture,
    // the bar goes over it instead.
    bar.setKeepOutOfCapture(true, false);
    const QRect small(100, 100, 300, 200);
    bar.begin(small);
    QVERIFY(bar.isVisible());
    QVERIFY(!bar.geometry().intersects(small));
    bar.end();
    const QRect whole = QGuiApplication::primaryScreen()->availableGeometry();
    bar.begin(whole);
    QVERIFY(bar.isVisible());
    QVERIFY(!bar.isCollapsed());
    QVERIFY(collapsed.isEmpty());
    // The bar starts 10 above the capture, but its top 28 pixels are shadow margin, so the visible
    // pill begins 18 pixels inside.
    QCOMPARE(bar.y(), whole.top() - 10);
    QVERIFY(!bar.dockRect().isNull());
}

void TestControlBar::placedOverTheCaptureAndDocked_data()
{
    QTest::addColumn<QRect>("capture");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("right");
    QTest::addColumn<int>("top");
    // left and right are the first and last pixel columns of the capture, both included; top is
    // the capture's top less 10.
    QTest::newRow("full hd") << QRect(0, 0, 1920, 1080) << 0 << 1919 << -10;
    QTest::newRow("region") << QRect(301, 250, 640, 360) << 301 << 940 << 240;
    // Without a capture the bar is placed as if over an area from x = 120 to 1079 with its top at
    // 80.
    QTest::newRow("no capture") << QRect() << 120 << 1079 << 70;
}

void TestControlBar::placedOverTheCaptureAndDocked()
{
    QFETCH(QRect, capture);
    QFETCH(int, left);
    QFETCH(int, right);
    QFETCH(int, top);
    RecordingControlOverlay bar;
    QSignalSpy dock(&bar, &RecordingControlOverlay::dockRectChanged);
    bar.begin(capture);
    QVERIFY(bar.isVisible());
    // Centres the bar on inclusive coordinates. A bar 400 wide over columns 0 to 1919 gets x =
    // (1919 - 399) / 2 = 760.
    QCOMPARE(bar.pos(), QPoint(left + (right - left - (bar.width() - 1)) / 2, top));
    // The dock rectangle is the pill without the shadow margins.
    const QRect expected(bar.pos() + QPoint(40, 28), bar.size() - QSize(80, 80));
    // The margins are 40 on the left and right and 28 above. The height shrinks by 80 in all,
    // which leaves 52 below, where the shadow falls.
    QCOMPARE(bar.dockRect(), expected);
    QVERIFY(!dock.isEmpty());
    QCOMPARE(dock.last().at(0).toRect(), expected);
    bar.end();
    QVERIFY(bar.dockRect().isNull());
    // Listeners learn that the bar has gone from a null rectangle in the signal, not only by
    // asking for it.
    QVERIFY(dock.last().at(0).toRect().isNull());
}

// However long a notice, the pill with its stop button stays on its screen: the text is elided
// to what the screen leaves, the whole text in its tooltip; a short one is shown as it is.
void TestControlBar::longNoticeStaysOnTheScreen_data()
{
    QTest::addColumn<QRect>("capture");
    QTest::newRow("full screen") << QRect(0, 0, 1920, 1080);
    // The capture's last column is 1919, the screen's own. A bar centred on this region and
    // growing with its toast would run off the right side, and in the next row off the left.
    QTest::newRow("region at the right edge") << QRect(1500, 200, 420, 300);
    QTest::newRow("region at the left edge") << QRect(0, 200, 300, 300);
}

void TestControlBar::longNoticeStaysOnTheScreen()
{
    QFETCH(QRect, capture);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The rows above and the limits below are written for this one screen size.
    QCOMPARE(screen, QRect(0, 0, 1920, 1080));
    RecordingControlOverlay bar;
    bar.begin(capture);
    QLabel* toast = label(bar, "recordingOverlayMarkToast");
    // 300 letters without a space are far wider than the bar can show, so the text has to be cut.
    const QString detail = QStringLiteral("来源：") + QString(300, QLatin1Char('k')) + QStringLiteral("。AI 不能自行恢复");
    bar.showNotice(QStringLiteral("已因急停暂停 AI 录制"), detail);
    QTRY_VERIFY(toast->isVisible());
    const QString whole = QStringLiteral("已因急停暂停 AI 录制 · ") + detail;
    QVERIFY(toast->text().endsWith(QStringLiteral("…")));
    // The last character is the ellipsis. What is left after removing it has to be the unchanged
    // start of the whole text.
    QVERIFY(whole.startsWith(toast->text().chopped(1)));
    QCOMPARE(toast->toolTip(), whole);
    QVERIFY(toast->fontMetrics().horizontalAdvance(toast->text()) <= 420);
    // The dock rectangle is checked and not the window: the transparent shadow margins may reach
    // past the screen as long as the pill does not.
    QVERIFY2(screen.contains(bar.dockRect()), qPrintable(QStringLiteral("%1 %2").arg(bar.dockRect().left()).arg(bar.dockRect().right())));

    bar.showNotice(QStringLiteral("打点 #1"), QStringLiteral("00:05"));
    QCOMPARE(toast->text(), QStringLiteral("打点 #1 · 00:05"));
    // A text that fits needs no tooltip, and the one from the long notice must not stay behind.
    QCOMPARE(toast->toolTip(), QString());
    QVERIFY(screen.contains(bar.dockRect()));
}

void TestControlBar::toastWidensAboutTheCentre()
{
    RecordingControlOverlay bar;
    bar.begin(QRect(0, 0, 1920, 1080));
    const int width = bar.width();
    const int centre = bar.x() + width / 2;
    bar.showNotice(QStringLiteral("AI 正在录制"), QStringLiteral("按 Ctrl+Alt+Esc 或点「接管」"));
    // Polled, because the bar's new width may only arrive once the event loop has handled the
    // layout.
    QTRY_VERIFY(bar.width() > width + 100);
    // One pixel of difference is allowed, since halving an odd width rounds down.
    QVERIFY(qAbs(bar.x() + bar.width() / 2 - centre) <= 1);
    QCOMPARE(bar.dockRect().width(), bar.width() - 80);
}

// Checks the order of the signals across kinds and not only their numbers: each mark is requested
// first, and the new counts follow.
void TestControlBar::counts()
{
    RecordingControlOverlay bar;
    QStringList order;
    // All handlers write into one list, because separate spies could not tell which signal came
    // first.
    connect(&bar, &RecordingControlOverlay::markRequested, this, [&] { order << QStringLiteral("mark"); });
    connect(&bar, &RecordingControlOverlay::markCutRequested, this, [&] { order << QStringLiteral("cut"); });
    connect(&bar, &RecordingControlOverlay::markHighlightRequested, this, [&] { order << QStringLiteral("highlight"); });
    connect(&bar, &RecordingControlOverlay::markCountsChanged, this,
        [&](int c, int x, int h) { order << QStringLiteral("%1/%2/%3").arg(c).arg(x).arg(h); });
    connect(&bar, &RecordingControlOverlay::captionVisibilityToggled, this,
        [&](bool on) { order << (on ? QStringLiteral("captions on") : QStringLiteral("captions off")); });
    bar.begin(QRect(0, 0, 1920, 1080));
    QTest::mouseClick(button(bar, "recordingOverlayMarkButton"), Qt::LeftButton);
    bar.triggerCut();
    bar.triggerHighlight();
    bar.toggleCaption();
    // The first two entries come from begin(), which reports zero counts and captions on before
    // anything has been pressed.
    QCOMPARE(order,
        QStringList({ "0/0/0", "captions on", "mark", "1/0/0", "cut", "1/1/0", "highlight", "1/1/1", "captions off" }));
    // The tool group never shows; the slots are its only way in.
    for (const char* name : { "recordingOverlayCutButton", "recordingOverlayHighlightButton", "recordingOverlayAnnotateButton",
             "recordingOverlayCaptionButton", "recordingOverlayHideButton", "recordingOverlayToolSeparator" })
        QVERIFY2(child(bar, name)->isHidden(), name);
    order.clear();
    // Captions were switched off and the counts stood at 1/1/1. A new recording starts again from
    // zero with captions on.
    bar.begin(QRect(0, 0, 1920, 1080));
    bar.triggerCut();
    QCOMPARE(order, QStringList({ "0/0/0", "captions on", "cut", "0/1/0" }));

    QSignalSpy pause(&bar, &RecordingControlOverlay::pauseResumeRequested);
    QSignalSpy stop(&bar, &RecordingControlOverlay::stopRequested);
    QTest::mouseClick(button(bar, "recordingOverlayPauseButton"), Qt::LeftButton);
    QTest::mouseClick(button(bar, "recordingOverlayStopButton"), Qt::LeftButton);
    QCOMPARE(pause.size(), 1);
    QCOMPARE(stop.size(), 1);
}

// Switches the bar to paused and back, checking that the texts, the glyph, the colours and the
// style properties change together and leave nothing of the paused look behind.
void TestControlBar::pausedLook()
{
    const HudPalette& hud = UiStyle::hudPalette();
    RecordingControlOverlay bar;
    bar.begin(QRect(0, 0, 1920, 1080));
    auto* dot = static_cast<hud::HudDot*>(child(bar, "recordingOverlayRecDot"));
    hud::HudButton* pause = button(bar, "recordingOverlayPauseButton");
    hud::HudButton* stop = button(bar, "recordingOverlayStopButton");
    QCOMPARE(label(bar, "recordingOverlayState")->text(), QStringLiteral("REC"));
    QCOMPARE(dot->color(), hud.rec);
    QCOMPARE(child(bar, "recordingOverlayPauseButtonGlyph")->property("hudIcon").toInt(), int(IconFactory::Pause));

    bar.setRecordingState(RecordingState::Paused);
    QCOMPARE(label(bar, "recordingOverlayState")->text(), QStringLiteral("PAUSED"));
    QCOMPARE(dot->color(), hud.success);
    QCOMPARE(label(bar, "recordingOverlayAudioLabel")->text(), QStringLiteral("Mic Paused"));
    QCOMPARE(label(bar, "recordingOverlayPauseButtonKey")->text(), QStringLiteral("继续"));
    QCOMPARE(child(bar, "recordingOverlayPauseButtonGlyph")->property("hudIcon").toInt(), int(IconFactory::Play));
    QCOMPARE(pause->property("paused").toBool(), true);
    // While paused the stop button gives up its red fill for the neutral one; the check after the
    // next state change shows it coming back.
    QCOMPARE(stop->property("neutral").toBool(), true);
    QCOMPARE(stop->backgroundColor(), hud.activeFill);

    // Every state but Paused has the recording look.
    bar.setRecordingState(RecordingState::Stopping);
    QCOMPARE(label(bar, "recordingOverlayState")->text(), QStringLiteral("REC"));
    QCOMPARE(label(bar, "recordingOverlayAudioLabel")->text(), QStringLiteral("Mic"));
    QCOMPARE(label(bar, "recordingOverlayPauseButtonKey")->text(), QStringLiteral("暂停"));
    QCOMPARE(stop->backgroundColor(), hud.rec);
    QCOMPARE(dot->color(), hud.rec);
}

void TestControlBar::aiLayout()
{
    RecordingControlOverlay bar;
    bar.begin(QRect(0, 0, 1920, 1080));
    hud::HudButton* takeover = button(bar, "recordingOverlayTakeoverButton");
    QVERIFY(takeover->isHidden());
    QSignalSpy takeoverSpy(&bar, &RecordingControlOverlay::takeoverRequested);

    // The arguments are the AI mode, the client's name and whether the user has taken over. The
    // last one decides whether the button offers to take over or to hand back.
    bar.setAiMode(true, QStringLiteral("Codex"), false);
    QVERIFY(takeover->isVisible());
    QCOMPARE(label(bar, "recordingOverlayWho")->text(), QStringLiteral("Codex"));
    QVERIFY(label(bar, "recordingOverlayWho")->isVisible());
    QCOMPARE(label(bar, "recordingOverlayTakeoverButtonKey")->text(), QStringLiteral("接管"));
    // The audio and mark controls make way for the takeover button, and they return when AI mode
    // ends.
    for (const char* name : { "recordingOverlayAudioGroup", "recordingOverlayMarkButton", "recordingOverlayMarkSeparator" })
        QVERIFY2(child(bar, name)->isHidden(), name);
    QCOMPARE(takeover->backgroundColor(), QColor(0xFB, 0xBF, 0x24));
    QTest::mouseClick(takeover, Qt::LeftButton);
    QCOMPARE(takeoverSpy.size(), 1);

    bar.setAiMode(true, QString(), true);
    // Without a name the label is hidden, so no empty space is left in its place.
    QVERIFY(label(bar, "recordingOverlayWho")->isHidden());
    QCOMPARE(label(bar, "recordingOverlayTakeoverButtonKey")->text(), QStringLiteral("交还"));
    QCOMPARE(takeover->toolTip(), QStringLiteral("交还：让 AI 继续录制"));
    QCOMPARE(takeover->property("takenOver").toBool(), true);

    bar.setAiMode(false, QString(), false);
    QVERIFY(takeover->isHidden());
    for (const char* name : { "recordingOverlayAudioGroup", "recordingOverlayMarkButton", "recordingOverlayMarkSeparator" })
        QVERIFY2(child(bar, name)->isVisible(), name);
}

// Drives a drag with hand-made events, then tries the things that would normally place the bar
// anew. The user's position has to win until the next begin().
void TestControlBar::dragKeepsTheBarWhereTheUserPutIt()
{
    RecordingControlOverlay bar;
    const QRect capture(0, 0, 1920, 1080);
    bar.begin(capture);
    const QPoint placed = bar.pos();
    QWidget* grip = child(bar, "recordingOverlayDragGrip");
    // A press on the grip reaches the bar through the pill.
    const QPoint start = grip->mapToGlobal(QPoint(8, 8));
    QWidget* shell = child(bar, "recordingOverlayShell");
    // childAt() returns the pill and not the grip, so the grip lets mouse events through to what
    // lies beneath it.
    QCOMPARE(bar.childAt(bar.mapFromGlobal(start)), shell);
    sendMouse(shell, QEvent::MouseButtonPress, start, Qt::LeftButton);
    sendMouse(&bar, QEvent::MouseMove, start + QPoint(60, 35), Qt::LeftButton);
    QCOMPARE(bar.pos(), placed + QPoint(60, 35));
    sendMouse(&bar, QEvent::MouseButtonRelease, start + QPoint(60, 35), Qt::NoButton);
    // Once moved by the user, neither AI mode nor a widening toast nor the keep-out switch moves it.
    bar.setAiMode(true, QStringLiteral("Codex"), false);
    bar.showNotice(QStringLiteral("AI 正在录制"), QStringLiteral("按 Ctrl+Alt+Esc 或点「接管」"));
    bar.setKeepOutOfCapture(true);
    // Gives a layout or move that was put off until the event loop time to happen, so that the
    // comparison below would catch it.
    QTest::qWait(50);
    QCOMPARE(bar.pos(), placed + QPoint(60, 35));
    // A move without the button held does nothing.
    sendMouse(&bar, QEvent::MouseMove, start + QPoint(200, 200), Qt::NoButton);
    QCOMPARE(bar.pos(), placed + QPoint(60, 35));
    // The next recording places it again.
    bar.setAiMode(false, QString(), false);
    // Has to be off before the next begin(): this capture fills the only screen, and the bar would
    // collapse instead of being placed.
    bar.setKeepOutOfCapture(false);
    bar.begin(capture);
    QCOMPARE(bar.pos(), QPoint((1919 - (bar.width() - 1)) / 2, -10));
}

void TestControlBar::buttonColours_data()
{
    QTest::addColumn<QColor>("fill");
    QTest::addColumn<QColor>("hover");
    QTest::addColumn<QColor>("foreground");
    QTest::addColumn<QColor>("atRest");
    QTest::addColumn<QColor>("hovered");
    const HudPalette& hud = UiStyle::hudPalette();
    const QColor amber(0xFB, 0xBF, 0x24);
    // An invalid QColor means that the colour is not set on the button. With none set it uses the
    // palette's hover fill at rest and the active fill under the pointer.
    QTest::newRow("plain") << QColor() << QColor() << QColor() << hud.hoverFill << hud.activeFill;
    // Without a hover colour of its own, a filled button gets a 10 % lighter fill under the
    // pointer.
    QTest::newRow("fill lightens") << hud.rec << QColor() << QColor() << hud.rec << hud.rec.lighter(110);
    QTest::newRow("own hover") << QColor() << hud.primary << QColor() << hud.hoverFill << hud.primary;
    QTest::newRow("foreground") << amber << QColor() << QColor(0x16, 0x18, 0x1D) << amber << amber.lighter(110);
}

void TestControlBar::buttonColours()
{
    QFETCH(QColor, fill);
    QFETCH(QColor, hover);
    QFETCH(QColor, foreground);
    QFETCH(QColor, atRest);
    QFETCH(QColor, hovered);
    const HudPalette& hud = UiStyle::hudPalette();
    QWidget host;
    // A translucent host keeps the alpha of the button's fill in the grab; on an opaque window it
    // would be mixed with the background.
    host.setAttribute(Qt::WA_TranslucentBackground);
    hud::HudButton b(QStringLiteral("sample"), IconFactory::Mark, 17, QStringLiteral("M"), QStringLiteral("tip"), &host);
    if (fill.isValid())
        b.setFillColor(fill);
    if (hover.isValid())
        b.setHoverColor(hover);
    if (foreground.isValid())
        b.setForegroundColor(foreground);
    host.setGeometry(300, 300, 60, 60);
    QCursor::setPos(5, 5);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // At rest whatever the pointer did while the window appeared.
    QEvent settle(QEvent::Leave);
    // Sent by hand, since an enter event during the showing of the window would leave the button
    // in its hovered state.
    QApplication::sendEvent(&b, &settle);
    // Order of precedence: a foreground colour set on the button, then the label colour on a
    // filled button, then the plain icon colour.
    const QColor restGlyph = foreground.isValid() ? foreground : fill.isValid() ? hud.label : hud.icon;
    QCOMPARE(b.backgroundColor(), atRest);
    QCOMPARE(b.glyph()->color(), restGlyph);
    // Read through the translucent window: a grab of the button alone lays it over the palette.
    const auto painted = [&] { return host.grab().toImage().pixelColor(b.pos() + QPoint(3, 22)); };
    QVERIFY2(nearColor(painted(), atRest), qPrintable(painted().name(QColor::HexArgb)));

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&b, &enter);
    QCOMPARE(b.backgroundColor(), hovered);
    QVERIFY2(nearColor(painted(), hovered), qPrintable(painted().name(QColor::HexArgb)));
    // A foreground colour fixes the glyph; otherwise hovering lights it.
    QCOMPARE(b.glyph()->color(), foreground.isValid() ? foreground : hud.label);
    QVERIFY(b.keyLabel()->styleSheet().contains(hud::qssColor(foreground.isValid() ? foreground : hud.labelStrong)));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&b, &leave);
    QCOMPARE(b.backgroundColor(), atRest);
    QCOMPARE(b.glyph()->color(), restGlyph);

    // An empty key text leaves the icon alone in the middle.
    hud::HudButton bare(QStringLiteral("bare"), IconFactory::Stop, 15, QString(), QStringLiteral("tip"), &host);
    // A child added to a parent that is already visible stays hidden until it is shown itself.
    bare.show();
    QVERIFY(bare.keyLabel()->isHidden());
    QVERIFY((bare.glyph()->geometry().center() - bare.rect().center()).manhattanLength() <= 1);
}

// Compares the mask with the slow reference pixel by pixel, which allows the blur to be made
// faster but not to change its result.
void TestControlBar::shadowMatchesPlainSums()
{
    const QSize size(120, 90);
    const QRectF shell(20, 10, 80, 30);
    const QImage fast = hudshadow::build(size, shell, 1.0);
    // 20 and 10 are the blur radius and the edge fade that build() has to match at a scale of 1.
    const QImage plain = naiveShadow(size, shell, 20, 10);
    QCOMPARE(fast.size(), plain.size());
    int differing = 0;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            differing += fast.constScanLine(y)[x] != plain.constScanLine(y)[x];
    QCOMPARE(differing, 0);
    // Zero at the window's edges, strongest below the pill.
    QCOMPARE(int(fast.constScanLine(0)[60]), 0);
    QCOMPARE(int(fast.constScanLine(89)[60]), 0);
    // The pill covers rows 10 to 40 and its shadow shape, 14 lower, rows 24 to 54. Row 40 is near
    // the middle of that shape, while row 12 is above it and gets only blurred light.
    QVERIFY(fast.constScanLine(40)[60] > fast.constScanLine(12)[60]);

    // The image is sized in device pixels and carries its ratio, so it still covers 120 x 90
    // logical pixels when painted. A fractional ratio works the same way: 120 x 1.5 = 180 and 90 x
    // 1.5 = 135.
    const QImage doubled = hudshadow::build(size, shell, 2.0);
    QCOMPARE(doubled.size(), size * 2);
    QCOMPARE(doubled.devicePixelRatio(), 2.0);
    const QImage half = hudshadow::build(size, shell, 1.5);
    QCOMPARE(half.size(), QSize(180, 135));
}

void TestControlBar::shadowRebuiltOnlyWhenTheSizeChanges()
{
    RecordingControlOverlay bar;
    bar.begin(QRect(0, 0, 1920, 1080));
    // The first grab paints the bar and so fills the cache for this size. The counter is read only
    // afterwards, and the later checks compare with that value because earlier tests may have
    // raised it.
    bar.grab();
    const int misses = hudshadow::cacheMisses();
    bar.setStats(61000, 1080, 30, 5 * 1048576);
    bar.setRecordingState(RecordingState::Paused);
    bar.grab();
    bar.grab();
    // New figures and the paused look repaint the bar at the same size, so the cached mask has to
    // serve all of these grabs.
    QCOMPARE(hudshadow::cacheMisses(), misses);
    // The shadow reaches the pixels under the bar's margins.
    const QImage shot = bar.grab().toImage();
    const QRect pill = bar.dockRect().translated(-bar.pos());
    // 12 pixels below the pill is well inside the lower margin of 52, where only the shadow can
    // have painted.
    QVERIFY(qAlpha(shot.pixel(pill.center().x(), pill.bottom() + 12)) > 0);
    QCOMPARE(qAlpha(shot.pixel(0, 0)), 0);
    bar.showNotice(QStringLiteral("AI 正在录制"), QString());
    QTRY_VERIFY(bar.dockRect().width() > pill.width());
    bar.grab();
    // The wider bar needs a new mask, and exactly one, however many times it is painted at that
    // size.
    QCOMPARE(hudshadow::cacheMisses(), misses + 1);
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    // The platform is not chosen here, so it has to come from the environment or the command line,
    // with a single 1920 x 1080 screen at the origin. QApplication removes its own options from
    // argc and argv before the test runner reads the rest.
    QApplication app(argc, argv);
    TestControlBar test;
    return ::orvanta::test::runTests(&test, argc, argv);
}

#include "tst_controlbar.moc"
