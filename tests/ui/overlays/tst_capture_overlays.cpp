// The windows over the captured area on a private X server whose one output is split into two
// monitors: the region selector's drags, cancels and monitor following; the window picker over
// real windows; the keystroke badges' texts, row and life; the click ripple; the annotation
// canvas's strokes, buttons and keys; the camera tile's placement, drag, frames and stop.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "support/CameraFrame.h"
#include "support/LogCapture.h"
#include "support/OverlayShown.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"
#include "ui/overlays/AnnotationOverlay.h"
#include "ui/overlays/CameraOverlay.h"
#include "ui/overlays/KeystrokeOverlay.h"
#include "ui/overlays/MouseRippleOverlay.h"
#include "ui/overlays/RegionSelectorOverlay.h"
#include "ui/overlays/WindowPickerDialog.h"

#include <QApplication>
#include <QListWidget>
#include <QMediaDevices>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

using namespace orvanta;
using platform::KeyEventInfo;

namespace {

// Upper limit in milliseconds for the polling checks and process waits. The QTRY macros go on as
// soon as their condition holds, so a generous value costs time only when a test fails.
const int kLong = 20000;

// Runs xrandr to its end and reports success only if it finished within 10 seconds, did not crash
// and returned 0. A program that cannot be started also gives false, because the wait then fails
// at once.
bool xrandr(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xrandr"), args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Builds the event the keystroke overlay receives. The modifiers are Qt::KeyboardModifier bits
// held as an int; fields not named here keep their defaults.
KeyEventInfo key(const QString& label, int modifiers = 0, bool isModifier = false)
{
    KeyEventInfo info;
    info.label = label;
    info.modifiers = modifiers;
    info.isModifierKey = isModifier;
    return info;
}

// Sends press, two moves and release in the widget's own coordinates. The stop halfway makes the
// widget see a drag in progress and not one jump: from (10, 100) to (41, 131) it passes (26, 116).
void drag(QWidget* w, const QPoint& from, const QPoint& to, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mousePress(w, button, Qt::NoModifier, from);
    QTest::mouseMove(w, (from + to) / 2);
    QTest::mouseMove(w, to);
    QTest::mouseRelease(w, button, Qt::NoModifier, to);
}

// Both monitors start at y = 0, so row 10 lies on either: x from 0 to 1919 gives the left one,
// 1920 to 3839 the right one. The result is null where no screen covers the point.
QScreen* screenAtX(int x)
{
    return QGuiApplication::screenAt(QPoint(x, 10));
}

} // namespace

// Qt Test runs the slots in the order they are declared, with initTestCase() first and
// cleanupTestCase() last. The tests share the log, the temporary directory, the xterm process and
// the global ConfigManager, so a test that depends on a setting has to put it in a known state
// itself.
class TestCaptureOverlays : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void regionSelectorEmitsOnlyLargeEnoughSelections();
    void regionSelectorCancelsOnce_data();
    void regionSelectorCancelsOnce();
    void regionSelectorFollowsTheCursorsMonitor();
    void windowPickerListsRealWindowsButNotItsParent();
    void windowPickerWithoutWindows();
    void keystrokeTexts_data();
    void keystrokeTexts();
    void keystrokeBadgesRowAndLife();
    void rippleOnlyInsideTheCapture();
    void physicalClicksMapToLogicalPoints();
    void canvasStrokesButtonsAndKeys();
    void cameraPlacement_data();
    void cameraPlacement();
    void cameraDragStopsAtTheEdgesAndIsRemembered();
    void cameraPaintsFramesAndStopsOnce();

private:
    // Created in initTestCase(), once the directory is known to exist. A test calls mark() before
    // the step it looks at and count() after it.
    std::unique_ptr<test::LogCapture> m_log;
    QTemporaryDir m_dir;
    // The xterm that gives the window picker something to list. It is started by one test and
    // keeps running through the later ones until cleanupTestCase().
    QProcess m_probe;
};

void TestCaptureOverlays::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The configuration is loaded from the temporary directory before any overlay exists, since
    // the camera tile reads and writes its saved position through this same instance.
    Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    m_log = std::make_unique<test::LogCapture>(m_dir.filePath(QStringLiteral("app.log")));
    // Qt has to see both monitors that the entry function set up. The tests with x coordinates
    // from 1920 on depend on it, and a failure here makes Qt Test skip them all.
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 2, kLong);
}

void TestCaptureOverlays::cleanupTestCase()
{
    // The process is not running if the window picker test was left out of this run or its xterm
    // has already ended; there is nothing to kill then.
    if (m_probe.state() != QProcess::NotRunning) {
        m_probe.kill();
        m_probe.waitForFinished(5000);
    }
}

void TestCaptureOverlays::regionSelectorEmitsOnlyLargeEnoughSelections()
{
    // The overlay has no parent and deletes itself when it is finished. The QPointer turns null at
    // that moment, which the last check of the test waits for; a raw pointer would dangle.
    QPointer<RegionSelectorOverlay> selector = new RegionSelectorOverlay;
    // Replaces the real pointer position with a fixed one, so the overlay settles on the left
    // monitor wherever the X server's pointer is.
    selector->cursorSource = [] { return QPoint(10, 10); };
    selector->show();
    QVERIFY(test::waitShownAndExposed(selector));
    QTRY_COMPARE_WITH_TIMEOUT(selector->geometry(), screenAtX(10)->geometry(), kLong); // the cursor's monitor, from the first tick
    QSignalSpy selected(selector.data(), &RegionSelectorOverlay::regionSelected);
    QSignalSpy cancelled(selector.data(), &RegionSelectorOverlay::cancelled);

    // A click, a 20 px drag and a 31 px wide one are cleared; the overlay stays for another try.
    QTest::mouseClick(selector, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    drag(selector, QPoint(100, 100), QPoint(120, 120));
    // This selection is 31 wide but 101 high, so one long side does not make up for a short one:
    // both have to reach 32.
    drag(selector, QPoint(10, 100), QPoint(40, 200));
    QCOMPARE(selected.size(), 0);
    QVERIFY(selector->isVisible());
    QVERIFY(!selector->currentSelection().isValid());

    // 32 x 32 with both corners counted.
    drag(selector, QPoint(10, 100), QPoint(41, 131));
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.at(0).at(0).toRect(), QRect(10, 100, 32, 32));
    QVERIFY(!selector->isVisible());
    // The overlay is hidden but not yet deleted, so it can still receive a key. Escape after a
    // completed selection must not report a cancel as well.
    QTest::keyClick(selector, Qt::Key_Escape);
    QCOMPARE(cancelled.size(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(selector.isNull(), kLong);
}

// Both rows cancel while the left button is held down; they differ only in the input that does it.
void TestCaptureOverlays::regionSelectorCancelsOnce_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::newRow("escape during a drag") << true;
    QTest::newRow("right click") << false;
}

// Gives the cancelling input twice in the middle of a drag and expects one signal, no selection
// and an overlay that deletes itself.
void TestCaptureOverlays::regionSelectorCancelsOnce()
{
    QFETCH(bool, byKey);
    QPointer<RegionSelectorOverlay> selector = new RegionSelectorOverlay;
    selector->show();
    QVERIFY(test::waitShownAndExposed(selector));
    QSignalSpy selected(selector.data(), &RegionSelectorOverlay::regionSelected);
    QSignalSpy cancelled(selector.data(), &RegionSelectorOverlay::cancelled);
    QTest::mousePress(selector, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    QTest::mouseMove(selector, QPoint(300, 300));
    if (byKey) {
        QTest::keyClick(selector, Qt::Key_Escape);
        QTest::keyClick(selector, Qt::Key_Escape);
    } else {
        QTest::mouseClick(selector, Qt::RightButton, Qt::NoModifier, QPoint(300, 300));
        QTest::mouseClick(selector, Qt::RightButton, Qt::NoModifier, QPoint(300, 300));
    }
    // The drag from (100, 100) to (300, 300) covers 201 x 201 pixels, more than the minimum.
    // Without the cancel this release would select it, so it shows that the cancel also ended the
    // drag.
    QTest::mouseRelease(selector, Qt::LeftButton, Qt::NoModifier, QPoint(300, 300));
    QCOMPARE(cancelled.size(), 1);
    QCOMPARE(selected.size(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(selector.isNull(), kLong);
}

// Moves a simulated cursor between the monitors and checks that the overlay changes its geometry
// with it, except while a selection is being dragged.
void TestCaptureOverlays::regionSelectorFollowsTheCursorsMonitor()
{
    QPoint cursor(100, 100);
    QPointer<RegionSelectorOverlay> selector = new RegionSelectorOverlay;
    // Captured by reference: assigning to the local variable is what moves the cursor as the
    // overlay sees it.
    selector->cursorSource = [&cursor] { return cursor; };
    selector->show();
    QVERIFY(test::waitShownAndExposed(selector));
    QScreen* left = screenAtX(100);
    QScreen* right = screenAtX(2000);
    // The two screens must differ, or the geometry checks below would pass without the overlay
    // having moved at all.
    QVERIFY(left && right && left != right);
    QTRY_COMPARE_WITH_TIMEOUT(selector->geometry(), left->geometry(), kLong);

    cursor = QPoint(2500, 500);
    QTRY_COMPARE_WITH_TIMEOUT(selector->geometry(), right->geometry(), kLong);
    QCOMPARE(selector->coveredScreen(), right);

    // During a drag it stays on its monitor.
    QTest::mousePress(selector, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    cursor = QPoint(100, 100);
    // Called directly instead of waiting for the overlay's next tick. That the overlay stays put
    // can then be checked at once, without a sleep.
    selector->followCursorScreen(cursor);
    QCOMPARE(selector->geometry(), right->geometry());
    QSignalSpy selected(selector.data(), &RegionSelectorOverlay::regionSelected);
    QTest::mouseMove(selector, QPoint(740, 460));
    QTest::mouseRelease(selector, Qt::LeftButton, Qt::NoModifier, QPoint(740, 460));
    // The drag ran from local (100, 100) to (740, 460). With the right monitor's origin at (1920,
    // 0) that is (2020, 100) to (2660, 460) on the desktop.
    QCOMPARE(selected.size(), 1);
    // Relative to the covered monitor: the receiver adds the overlay's position.
    QCOMPARE(selected.at(0).at(0).toRect().translated(selector->pos()), QRect(QPoint(2020, 100), QPoint(2660, 460)));
    QTRY_VERIFY_WITH_TIMEOUT(selector.isNull(), kLong);
}

// Uses a real foreign window, so the enumeration, the log line, the row's icon, the accept path
// and the cancel path are checked against what the X server reports.
void TestCaptureOverlays::windowPickerListsRealWindowsButNotItsParent()
{
    // The xterm runs "sleep 600", which keeps its window open for ten minutes, longer than the
    // waits in this test.
    m_probe.start(QStringLiteral("xterm"), { QStringLiteral("-T"), QStringLiteral("ProbeWin"), QStringLiteral("-geometry"),
                                             QStringLiteral("80x24+50+50"), QStringLiteral("-e"), QStringLiteral("sleep"),
                                             QStringLiteral("600") });
    QVERIFY(m_probe.waitForStarted(kLong));
    QWidget parent;
    parent.setWindowTitle(QStringLiteral("PickerParent"));
    parent.resize(400, 300);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));

    std::unique_ptr<WindowPickerDialog> picker;
    QStringList titles;
    // The xterm's window appears some time after its process starts, and a picker's list can
    // predate it. Each attempt therefore builds a new picker. It also marks the log again, so that
    // the count below covers only the picker that succeeded.
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
        m_log->mark();
        picker = std::make_unique<WindowPickerDialog>(&parent);
        titles.clear();
        for (const WindowPickerDialog::WindowEntry& e : picker->entries())
            titles << e.title;
        return titles.contains(QStringLiteral("ProbeWin"));
    }()), kLong);
    // The parent was exposed before the picker was built, so its title is missing because it was
    // left out and not because it was not on the screen yet.
    QVERIFY(!titles.contains(QStringLiteral("PickerParent")));
    QCOMPARE(picker->windowTitle(), QStringLiteral("选择要录制的窗口"));
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("WindowPicker: 枚举到 %1 个可录制窗口").arg(titles.size())), 1);

    auto* list = picker->findChild<QListWidget*>(QStringLiteral("windowPickerList"));
    auto* start = picker->findChild<QPushButton*>(QStringLiteral("windowPickerStartButton"));
    QVERIFY(list && start);
    QCOMPARE(start->text(), QStringLiteral("开始录制此窗口"));
    // No row is selected when the dialog opens, and the start button depends on a selection.
    QVERIFY(!start->isEnabled());
    // xterm sets no icon: the row shows the drawn "app-window" glyph.
    const int row = titles.indexOf(QStringLiteral("ProbeWin"));
    QVERIFY(!list->item(row)->icon().isNull());

    picker->show();
    QVERIFY(QTest::qWaitForWindowExposed(picker.get()));
    QSignalSpy accepted(picker.get(), &QDialog::accepted);
    list->setCurrentRow(row);
    QVERIFY(start->isEnabled());
    QCOMPARE(start->toolTip(), QStringLiteral("开始录制当前选中的窗口"));
    // Emits the list's own signal, so the double-click path runs without working out where the row
    // is painted.
    emit list->itemDoubleClicked(list->item(row));
    QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, kLong);
    QCOMPARE(picker->result(), int(QDialog::Accepted));
    QCOMPARE(picker->selectedTitle(), QStringLiteral("ProbeWin"));
    // List rows and entries share one order: row i of the list is entries().at(i). The title's
    // index is used for both because of that.
    QCOMPARE(picker->selectedHandle(), picker->entries().at(row).handle);
    QVERIFY(picker->selectedHandle() != 0);

    // Cancel leaves nothing chosen.
    WindowPickerDialog again(&parent);
    again.show();
    // exec() blocks in its own event loop, so the click has to be queued beforehand; the zero
    // timer fires once that loop is running.
    QTimer::singleShot(0, &again, [&again] { again.findChild<QPushButton*>(QStringLiteral("windowPickerCancelButton"))->click(); });
    QCOMPARE(again.exec(), int(QDialog::Rejected));
    // Handle 0 stands for no window, in contrast to the nonzero handle after the accepted dialog
    // above.
    QCOMPARE(again.selectedHandle(), quint64(0));
}

void TestCaptureOverlays::windowPickerWithoutWindows()
{
    WindowPickerDialog picker;
    // The xterm may still be open at this point, so the empty list is set by hand instead of
    // relying on a display without windows.
    picker.setEntries({});
    auto* list = picker.findChild<QListWidget*>(QStringLiteral("windowPickerList"));
    auto* start = picker.findChild<QPushButton*>(QStringLiteral("windowPickerStartButton"));
    // The count is 1 and not 0 because the message takes a row of its own. The list is disabled so
    // that this row cannot be chosen as a window.
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->item(0)->text(), QStringLiteral("（未检测到可录制的窗口）"));
    QVERIFY(!list->isEnabled());
    QVERIFY(!start->isEnabled());
    QCOMPARE(start->toolTip(), QStringLiteral("没有可录制窗口，暂时无法开始窗口录制"));
}

// The last column is the number of badges the key produces; 0 means that the overlay ignores the
// key and stays hidden.
void TestCaptureOverlays::keystrokeTexts_data()
{
    QTest::addColumn<KeyEventInfo>("info");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("badges");
    QTest::newRow("ctrl+shift+s") << key(QStringLiteral("S"), Qt::ControlModifier | Qt::ShiftModifier) << QStringLiteral("Ctrl + Shift + S") << 1;
    // The bits are given as Ctrl, Alt, Shift, Meta, and the text names them in that fixed order,
    // with Meta written as "Win" and the key itself last.
    QTest::newRow("all four") << key(QStringLiteral("F5"), Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier)
                              << QStringLiteral("Ctrl + Alt + Shift + Win + F5") << 1;
    QTest::newRow("plain F5") << key(QStringLiteral("F5")) << QStringLiteral("F5") << 1;
    // The text is composed even for a lone modifier, which names it twice. It never reaches the
    // screen, because a modifier key on its own makes no badge.
    QTest::newRow("shift alone") << key(QStringLiteral("Shift"), Qt::ShiftModifier, true) << QStringLiteral("Shift + Shift") << 0;
    QTest::newRow("no label") << key(QString()) << QString() << 0;
}

void TestCaptureOverlays::keystrokeTexts()
{
    QFETCH(KeyEventInfo, info);
    QFETCH(QString, text);
    QFETCH(int, badges);
    QCOMPARE(KeystrokeOverlay::composeText(info), text);
    KeystrokeOverlay overlay;
    overlay.setCaptureRect(QRect(0, 0, 1920, 1080));
    // begin() has not been called: with a capture rectangle set, the key press alone shows the
    // overlay, and only if it adds a badge.
    overlay.onKeyPressed(info);
    QCOMPARE(overlay.badges().size(), badges);
    QCOMPARE(overlay.isVisible(), badges > 0);
    overlay.end();
}

void TestCaptureOverlays::keystrokeBadgesRowAndLife()
{
    KeystrokeOverlay overlay;
    overlay.setCaptureRect(QRect(0, 0, 1920, 1080));
    overlay.begin();
    overlay.onKeyPressed(key(QStringLiteral("S"), Qt::ControlModifier | Qt::ShiftModifier));
    QVERIFY(overlay.isVisible());
    QCOMPARE(overlay.geometry(), QRect(0, 0, 1920, 1080));
    // One combination is one badge but several caps, here Ctrl, Shift and S.
    const QList<QRect> caps = overlay.capRects();
    QCOMPARE(caps.size(), 3);
    QCOMPARE(caps.first().left(), 30);
    // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge: the
    // caps end at 945, which is 135 above the capture's bottom.
    QCOMPARE(caps.first().bottom() + 1, 1080 - 135);
    // The same correction applies to right(); what remains is a gap of 8 pixels between
    // neighbouring caps.
    QCOMPARE(caps.at(1).left(), caps.at(0).right() + 1 + 8);

    // Seven presses keep the six newest.
    for (int i = 1; i <= 6; ++i)
        overlay.onKeyPressed(key(QString::number(i)));
    // The combination from above was the first press and the digits are six more, so the
    // combination is the one dropped and "1" becomes the oldest.
    QCOMPARE(overlay.badges().size(), 6);
    QCOMPARE(overlay.badges().first().text, QStringLiteral("1"));
    QCOMPARE(overlay.badges().last().text, QStringLiteral("6"));

    auto* timer = overlay.findChild<QTimer*>(QStringLiteral("keystrokeOverlayAnimationTimer"));
    QVERIFY(timer && timer->isActive());
    QCOMPARE(timer->interval(), 33);
    // The badges run out by themselves. With the last one gone the window hides and the timer
    // stops, so an idle overlay does not keep repainting.
    QTRY_VERIFY_WITH_TIMEOUT(!overlay.isVisible(), kLong);
    QVERIFY(overlay.badges().isEmpty());
    QVERIFY(!timer->isActive());

    overlay.setCaptureRect(QRect(0, 0, 1280, 720));
    overlay.onKeyPressed(key(QStringLiteral("A")));
    // The insets do not simply scale with the capture. Two thirds of 30 and 135 would be 20 and
    // 90, but at 720 rows they are 24 and 112.
    QCOMPARE(overlay.capRects().first().left(), 24);
    QCOMPARE(overlay.capRects().first().bottom() + 1, 720 - 112);
    // The badge for "A" is still alive here, so end() has to hide the window and stop the timer
    // itself instead of waiting for it to expire.
    overlay.end();
    QVERIFY(!overlay.isVisible());
    QVERIFY(!timer->isActive());
}

void TestCaptureOverlays::rippleOnlyInsideTheCapture()
{
    MouseRippleOverlay ripple;
    ripple.showClickAt(QPoint(10, 10)); // no capture rectangle yet
    QVERIFY(!ripple.isVisible());
    ripple.setCaptureRect(QRect(100, 100, 800, 600));
    ripple.begin();
    ripple.showClickAt(QPoint(50, 50));
    QVERIFY(!ripple.isVisible());
    // Progress is clamped to the range from 0 to 1, so a value outside it cannot reach the
    // painting.
    ripple.setRippleProgress(1.5);
    QCOMPARE(ripple.rippleProgress(), 1.0);
    ripple.setRippleProgress(-1);
    QCOMPARE(ripple.rippleProgress(), 0.0);

    ripple.showClickAt(QPoint(500, 400));
    QVERIFY(ripple.isVisible());
    // The click is stored relative to the capture's corner: (500, 400) less (100, 100) is (400,
    // 300).
    QCOMPARE(ripple.clickPos(), QPoint(400, 300));
    auto* animation = ripple.findChild<QPropertyAnimation*>(QStringLiteral("mouseRippleOverlayAnimation"));
    QVERIFY(animation);
    QCOMPARE(animation->duration(), 520);
    QCOMPARE(animation->easingCurve().type(), QEasingCurve::OutCubic);
    // The end of the animation hides the window, with the progress left at its final value.
    QTRY_VERIFY_WITH_TIMEOUT(!ripple.isVisible(), kLong);
    QCOMPARE(ripple.rippleProgress(), 1.0);
}

void TestCaptureOverlays::physicalClicksMapToLogicalPoints()
{
    // Without scaling the two coordinate systems agree, on either monitor.
    QCOMPARE(logicalPointFromPhysical(QPoint(960, 540)), QPoint(960, 540));
    // This point lies on the right monitor. A result measured from that monitor's own origin would
    // be x = 180 instead.
    QCOMPARE(logicalPointFromPhysical(QPoint(2100, 40)), QPoint(2100, 40));
}

// Follows one canvas through several begin() and end() rounds. Strokes stay with the object
// between rounds, so each count below builds on what the steps before it left behind.
void TestCaptureOverlays::canvasStrokesButtonsAndKeys()
{
    AnnotationOverlay canvas;
    QCOMPARE(canvas.windowTitle(), QStringLiteral("Orvanta 标注画布"));
    // A null rectangle makes the canvas cover the primary screen.
    canvas.begin(QRect());
    QVERIFY(QTest::qWaitForWindowExposed(&canvas));
    QCOMPARE(canvas.geometry(), QGuiApplication::primaryScreen()->geometry());
    canvas.end();
    canvas.begin(QRect(0, 0, 1920, 1080));
    QVERIFY(QTest::qWaitForWindowExposed(&canvas));
    // Built from corner points, both included: the button is 66 x 32 pixels. The done button
    // starts 10 pixels after it and ends 24 short of the right edge.
    QCOMPARE(canvas.clearButtonRect(), QRect(QPoint(1750, 18), QPoint(1815, 49)));
    QCOMPARE(canvas.doneButtonRect(), QRect(QPoint(1826, 18), QPoint(1895, 49)));

    // A press and release without movement leaves a single point, which is not kept as a stroke.
    QTest::mouseClick(&canvas, Qt::LeftButton, Qt::NoModifier, QPoint(300, 300));
    QCOMPARE(canvas.strokes().size(), 0);
    QTest::mousePress(&canvas, Qt::LeftButton, Qt::NoModifier, QPoint(300, 300));
    QTest::mouseMove(&canvas, QPoint(400, 320));
    QTest::mouseRelease(&canvas, Qt::LeftButton, Qt::NoModifier, QPoint(400, 320));
    QCOMPARE(canvas.strokes().size(), 1);
    // One point from the press and one from the move; the release at the same place adds none.
    QCOMPARE(canvas.strokes().first().points.size(), 2);
    QCOMPARE(canvas.strokes().first().color, QColor(239, 68, 68));

    // C while drawing drops the points so far; the rest of the drag is a stroke of its own.
    QTest::mousePress(&canvas, Qt::LeftButton, Qt::NoModifier, QPoint(500, 500));
    QTest::mouseMove(&canvas, QPoint(520, 500));
    QTest::keyClick(&canvas, Qt::Key_C);
    // C also removes the stroke finished earlier, not just the one being drawn.
    QCOMPARE(canvas.strokes().size(), 0);
    QTest::mouseMove(&canvas, QPoint(540, 500));
    QTest::mouseMove(&canvas, QPoint(560, 500));
    QTest::mouseRelease(&canvas, Qt::LeftButton, Qt::NoModifier, QPoint(560, 500));
    QCOMPARE(canvas.strokes().size(), 1);
    // The points at 500 and 520 went with the clear; those at 540 and 560 make up the new stroke.
    QCOMPARE(canvas.strokes().first().points.size(), 2);

    // The clear button, then the done button; strokes survive closing.
    QTest::mouseClick(&canvas, Qt::LeftButton, Qt::NoModifier, canvas.clearButtonRect().center());
    // The click on the button clears the canvas and does not start a stroke itself.
    QCOMPARE(canvas.strokes().size(), 0);
    QTest::mousePress(&canvas, Qt::LeftButton, Qt::NoModifier, QPoint(300, 300));
    QTest::mouseMove(&canvas, QPoint(400, 400));
    QTest::mouseRelease(&canvas, Qt::LeftButton, Qt::NoModifier, QPoint(400, 400));
    QTest::mouseClick(&canvas, Qt::LeftButton, Qt::NoModifier, canvas.doneButtonRect().center());
    QVERIFY(!canvas.isVisible());
    QCOMPARE(canvas.strokes().size(), 1);
    canvas.begin(QRect(0, 0, 1920, 1080));
    QTest::keyClick(&canvas, Qt::Key_Escape);
    QVERIFY(!canvas.isVisible());
    QCOMPARE(canvas.strokes().size(), 1);
}

void TestCaptureOverlays::cameraPlacement_data()
{
    QTest::addColumn<QRect>("capture");
    QTest::addColumn<int>("corner"); // -1 for none
    QTest::addColumn<QVariant>("savedX");
    QTest::addColumn<QVariant>("savedY");
    QTest::addColumn<QPoint>("expected");
    const QRect hd(QPoint(0, 0), QPoint(1919, 1079));
    // The default is the bottom right corner with a margin of 24. The 240 x 135 tile goes to x =
    // 1919 - 240 - 24 = 1655 and y = 1079 - 135 - 24 = 920.
    QTest::newRow("default") << hd << -1 << QVariant() << QVariant() << QPoint(1655, 920);
    // A corner asked for outranks a saved position, even a valid one.
    QTest::newRow("top left") << hd << int(PipCorner::TopLeft) << QVariant(1600) << QVariant(900) << QPoint(24, 24);
    QTest::newRow("top right") << hd << int(PipCorner::TopRight) << QVariant() << QVariant() << QPoint(1655, 24);
    QTest::newRow("saved") << hd << -1 << QVariant(1600) << QVariant(900) << QPoint(1600, 900);
    // The farthest corner a drag reaches is accepted; one pixel more is not.
    QTest::newRow("saved at the drag's limit") << hd << -1 << QVariant(1680) << QVariant(945) << QPoint(1680, 945);
    // At x = 1681 the tile would end one pixel outside the capture. The saved position is then
    // dropped for the default and not pulled back to the edge.
    QTest::newRow("saved past it") << hd << -1 << QVariant(1681) << QVariant(946) << QPoint(1655, 920);
    QTest::newRow("saved on another monitor") << hd << -1 << QVariant(2000) << QVariant(100) << QPoint(1655, 920);
    QTest::newRow("saved not a number") << hd << -1 << QVariant(QStringLiteral("x")) << QVariant(100) << QPoint(1655, 920);
    QTest::newRow("invalid capture") << QRect() << -1 << QVariant() << QVariant() << QPoint(1655, 920);
}

void TestCaptureOverlays::cameraPlacement()
{
    QFETCH(QRect, capture);
    QFETCH(int, corner);
    QFETCH(QVariant, savedX);
    QFETCH(QVariant, savedY);
    QFETCH(QPoint, expected);
    auto& config = Singleton<ConfigManager>::instance();
    // The configuration outlives each row, so a position left by an earlier row would otherwise
    // decide where this tile goes.
    config.remove(QStringLiteral("recording/cameraPipX"));
    config.remove(QStringLiteral("recording/cameraPipY"));
    if (savedX.isValid()) {
        config.setValue(QStringLiteral("recording/cameraPipX"), savedX);
        config.setValue(QStringLiteral("recording/cameraPipY"), savedY);
    }
    CameraOverlay camera;
    QCOMPARE(camera.size(), QSize(240, 135));
    camera.placeInsideCaptureRect(capture, corner < 0 ? std::nullopt : std::optional<PipCorner>(PipCorner(corner)));
    QCOMPARE(camera.pos(), expected);
    // Placing the tile only moves it; showing it is a separate step.
    QVERIFY(!camera.isVisible());
}

void TestCaptureOverlays::cameraDragStopsAtTheEdgesAndIsRemembered()
{
    auto& config = Singleton<ConfigManager>::instance();
    config.remove(QStringLiteral("recording/cameraPipX"));
    config.remove(QStringLiteral("recording/cameraPipY"));
    const QRect hd(QPoint(0, 0), QPoint(1919, 1079));
    {
        CameraOverlay camera;
        camera.placeInsideCaptureRect(hd, std::nullopt);
        camera.show();
        QVERIFY(QTest::qWaitForWindowExposed(&camera));
        QTest::mousePress(&camera, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        // Far past the bottom-right corner.
        QMouseEvent move(QEvent::MouseMove, QPointF(10, 10), QPointF(3000, 2000), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        // The event is built by hand to give a global position far from the local one. The tile
        // follows the global one: 3000 - 10 = 2990 is cut to 1920 - 240 = 1680, and y to 1080 -
        // 135 = 945. Since x = 3000 is on the right monitor, the limit comes from the capture and
        // not from the desktop.
        QApplication::sendEvent(&camera, &move);
        QCOMPARE(camera.pos(), QPoint(1680, 945));
        QTest::mouseRelease(&camera, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        // The position has been saved by the time the button is released. A second tile, made
        // after the first is destroyed, then gets it from the configuration alone.
        QCOMPARE(config.value(QStringLiteral("recording/cameraPipX")).toInt(), 1680);
        QCOMPARE(config.value(QStringLiteral("recording/cameraPipY")).toInt(), 945);
    }
    CameraOverlay next;
    next.placeInsideCaptureRect(hd, std::nullopt);
    QCOMPARE(next.pos(), QPoint(1680, 945));
}

void TestCaptureOverlays::cameraPaintsFramesAndStopsOnce()
{
    m_log->mark();
    CameraOverlay camera;
    camera.placeInsideCaptureRect(QRect(0, 0, 1920, 1080), PipCorner::TopLeft);
    // Checked only on a machine without a camera: starting with a null device logs a warning and
    // leaves the tile hidden and inactive.
    if (QMediaDevices::defaultVideoInput().isNull()) {
        camera.startWithDevice(QCameraDevice());
        QVERIFY(!camera.isVisible());
        QVERIFY(!camera.isActive());
        QCOMPARE(m_log->count(QStringLiteral("WRN"), QStringLiteral("CameraOverlay: 系统未检测到可用摄像头 — 跳过画中画")), 1);
    }
    // A frame handed over as the sink would: a pure green picture fills the tile.
    camera.show();
    QVERIFY(QTest::qWaitForWindowExposed(&camera));
    const QImage before = camera.grab().toImage();
    QImage green(640, 360, QImage::Format_RGB32);
    green.fill(QColor(0, 200, 0));
    camera.onVideoFrame(test::cameraFrameOf(green));
    QVERIFY(camera.hasFrame());
    const QImage after = camera.grab().toImage();
    const QColor centre = after.pixelColor(after.width() / 2, after.height() / 3);
    // A tolerance of 5 per channel leaves room for small changes on the way through the video
    // frame and the scaling.
    QVERIFY2(qAbs(centre.green() - 200) < 6 && centre.red() < 6, qPrintable(centre.name()));
    QVERIFY(before.pixelColor(before.width() / 2, before.height() / 3) != centre);

    camera.stop();
    camera.stop();
    // No camera was ever running, so neither call to stop() may report one as stopped. The count
    // covers the whole test, from the mark on its first line.
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("CameraOverlay: 摄像头已停止")), 0);
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    // The order matters: the X server must be running and its monitors defined before QApplication
    // connects. The application, declared after the server, is destroyed before it, so the
    // connection closes while the server is still there.
    test::TestEnv env;
    // One output split into two monitors side by side.
    test::XvfbServer xvfb(QStringLiteral("3840x1080x24"));
    QString error;
    if (!xvfb.start(&error)) {
        qCritical("%s", qPrintable(error));
        return 1;
    }
    // Each monitor is given as width/mm x height/mm + x + y. The server's only output belongs to
    // LEFT; RIGHT is defined with "none", since an output already used cannot back a second
    // monitor.
    if (!xrandr({ QStringLiteral("--output"), QStringLiteral("screen"), QStringLiteral("--primary") })
        || !xrandr({ QStringLiteral("--setmonitor"), QStringLiteral("LEFT"), QStringLiteral("1920/508x1080/286+0+0"),
            QStringLiteral("screen") })
        || !xrandr({ QStringLiteral("--setmonitor"), QStringLiteral("RIGHT"), QStringLiteral("1920/508x1080/286+1920+0"),
            QStringLiteral("none") })) {
        qCritical("xrandr could not set up the monitors");
        return 1;
    }
    // Has to be set before QApplication is constructed, which is when Qt picks its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestCaptureOverlays test;
    return ::orvanta::test::runTests(&test, argc, argv);
}

#include "tst_capture_overlays.moc"
