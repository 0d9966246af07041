#pragma once

#include "recorder/RecordingTypes.h"

#include <QKeySequence>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QWidget>

class QLabel;
class QScreen;

namespace orvanta {

namespace hud {
    class HudButton;
    class HudDot;
    class HudShell;
}

// The floating bar of a running recording: a dark pill with the recording dot, "REC" or
// "PAUSED", the elapsed time, a stats line, the microphone indicator, a toast for notices and
// the pause, stop and chapter-mark buttons; in AI mode the recording client's name and a
// take-over button. Every button only emits a signal; the main window drives the bar.
//
// The bar is an override-redirect window ("Orvanta 录制控制条"): the window manager neither
// stacks a focused full-screen window above it nor moves it, so it raises itself whenever it
// is shown and follows a drag by moving itself. Its 40/28/40/52 px margins hold a soft shadow
// while a compositing manager runs; without one, transparent pixels would show black, so the
// window is cut to the pill with a mask and the screen shows through the margins.
//
// It centres itself over the top of the capture, or, while it must keep out of the capture,
// finds a place beside it (overlayplacement::placeOutside) and, when there is none, hides itself
// — collapsed — or lies over the capture after all, as its owner chose. GUI thread only.
class RecordingControlOverlay : public QWidget {
    Q_OBJECT
public:
    explicit RecordingControlOverlay(QWidget* parent = nullptr);

    // Resets the stats, counts, toast and caption switch, places and shows the bar for a new
    // recording over `captureRect` (global logical pixels).
    void begin(const QRect& captureRect);
    // Hides the bar; a pending toast timer does nothing afterwards.
    void end();

    // The paused look for Paused, the recording look for every other state.
    void setRecordingState(services::RecordingState state);
    // The elapsed time and the line "<height>p · <fps> FPS · <size>" (without the height while it
    // is not known, 0).
    void setStats(qint64 elapsedMs, int outputHeight, qint64 fps, qint64 bytes);
    void showNotice(const QString& title, const QString& detail);
    // "<title> · <detail>", or the title alone, for 3000 ms; a newer toast extends the time.
    // A hidden bar that is not collapsed is shown for it. A text too wide for the bar's screen is
    // elided, whole in the notice's tooltip; the bar stays on its screen.
    void showToast(const QString& title, const QString& detail);
    void showMark(int index, qint64 offsetMs);
    void showAnnotationHint();
    void setAiMode(bool aiMode, const QString& clientName, bool takenOver);
    // Beside the capture instead of over its top edge. Where no screen has room beside it, the bar
    // collapses when `collapseWithoutRoom` (an AI recording must not show it), else it lies over
    // the top edge after all.
    void setKeepOutOfCapture(bool keep, bool collapseWithoutRoom = true);
    // The start/stop key named on the stop button; empty names none. Until set: the default key.
    void setStartStopKey(const QKeySequence& key);

    bool isCollapsed() const { return m_collapsed; }
    // The pill's rectangle in global coordinates while the bar is visible, else a null QRect.
    QRect dockRect() const;

    // "mm:ss" below an hour, else "hh:mm:ss".
    static QString formatDuration(qint64 ms);
    // "<x.x> MB" below 1024 MiB, else "<x.xx> GB".
    static QString formatSize(qint64 bytes);

public slots:
    void triggerCut();
    void triggerHighlight();
    void toggleCaption();

signals:
    void pauseResumeRequested();
    void stopRequested();
    void annotateRequested();
    void markRequested();
    void markCutRequested();
    void markHighlightRequested();
    void takeoverRequested();
    void dockRectChanged(const QRect& rect);
    void markCountsChanged(int chapters, int cuts, int highlights);
    void captionVisibilityToggled(bool visible);
    void collapsedChanged(bool collapsed);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildTree();
    void place();
    void fitToContents();
    // The screen the pill is on (else the capture's, else the primary one).
    QScreen* screenOfBar() const;
    // How wide a notice's text may be: what the screen leaves beside the rest of the pill, within
    // fixed bounds.
    int toastTextRoom() const;
    // Moves the bar so that its pill lies inside its screen.
    void keepOnScreen();
    void setCollapsed(bool collapsed);
    void clearToast();
    void emitCounts();
    // The pill in the bar's own coordinates: the bar less its shadow margins.
    QRect pillRect() const;
    // Cuts a top-level bar on X11 to its pill while no compositing manager runs; clears the cut
    // otherwise.
    void updateWindowMask();

    hud::HudShell* m_shell = nullptr;
    hud::HudDot* m_recDot = nullptr;
    QLabel* m_stateLabel = nullptr;
    QLabel* m_durationLabel = nullptr;
    QLabel* m_statsLabel = nullptr;
    QLabel* m_audioLabel = nullptr;
    QLabel* m_waveBars[4] = {};
    QLabel* m_toastLabel = nullptr;
    hud::HudButton* m_pauseButton = nullptr;
    hud::HudButton* m_stopButton = nullptr;
    hud::HudButton* m_markButton = nullptr;
    hud::HudButton* m_cutButton = nullptr;
    hud::HudButton* m_highlightButton = nullptr;
    hud::HudButton* m_annotateButton = nullptr;
    hud::HudButton* m_captionButton = nullptr;
    hud::HudButton* m_hideButton = nullptr;
    hud::HudButton* m_takeoverButton = nullptr;
    QLabel* m_whoLabel = nullptr;
    QList<QWidget*> m_userOnlyWidgets;
    QList<QWidget*> m_toolWidgets;
    QLabel* m_pauseKeyLabel = nullptr;
    bool m_captionVisible = true;
    bool m_userMoved = false;
    QRect m_captureRect;
    bool m_keepOutOfCapture = false;
    bool m_collapseWithoutRoom = true;
    bool m_collapsed = false;
    int m_chapterCount = 0;
    int m_cutCount = 0;
    int m_highlightCount = 0;
    QPoint m_dragOffset;
    bool m_dragging = false;
    int m_toastSerial = 0;
};

} // namespace orvanta
