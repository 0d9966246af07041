#pragma once

#include "speech/AsrTypes.h"

#include <QElapsedTimer>
#include <QFont>
#include <QRect>
#include <QWidget>

class QTimer;

namespace orvanta {

// The live captions of a running recording: a panel near the bottom of the capture area with the
// track row (mark counts, engine, connection state) and the current sentence, provisional while
// it is recognised and confirmed when the recogniser finalises it. A confirmed sentence stays for
// 3.1 s and fades during its last 0.6 s; the panel keeps 12 px above the control bar.
//
// The window covers the capture area, never takes input or focus, and is override-redirect, so
// a focused full-screen window cannot lie above it; it raises itself whenever it is shown.
// Without a compositing manager its transparent pixels would show black: it then cuts itself
// to the panel with a mask, paints the panel opaque and lets a confirmed sentence end without
// the fade. GUI thread only.
class SubtitleOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTickMs = 33;
    static constexpr qint64 kFinalHoldMs = 3100;
    static constexpr qint64 kFadeStartMs = 2500;
    static constexpr int kControlBarGap = 12;

    struct CaptionLayout {
        bool valid = false;
        bool showBody = false;
        QRect panel;
        QRect track;
        QRect body;
        QRect status;
        QFont trackFont;
        QFont captionFont;
        QFont statusFont;
    };

    explicit SubtitleOverlay(QWidget* parent = nullptr);

    // Covers `rect` (global logical pixels) when it is valid.
    void setCaptureRect(const QRect& rect);
    QRect captureRect() const { return m_captureRect; }
    // A new recording: no sentence, zero counts, the body wanted. Does not show the window.
    void begin();
    // Stops the timer, forgets the sentence and the control bar, hides the window.
    void end();
    // The rectangle to keep clear (global logical pixels); a null one avoids nothing.
    void setAvoidRect(const QRect& rect);
    void setMarkCounts(int chapters, int cuts, int highlights);
    void setEngineName(const QString& name);
    void setCaptionBodyVisible(bool visible);

    QString trackStatusText() const;
    QString trackCountsText() const;
    QString trackLiveText() const;
    QString captionText() const { return m_captionText; }
    bool captionFinal() const { return m_captionFinal; }
    bool isAnimating() const;
    CaptionLayout computeCaptionLayout() const;
    // The panel in global coordinates, or a null rectangle when nothing is drawn.
    QRect captionRectGlobal() const;
    // The opacity the sentence is drawn with now (1 without a compositing manager).
    qreal sentenceOpacity() const;

public slots:
    void onSegment(const orvanta::services::asr::AsrSegment& segment);
    void onAnimTick();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showRaised();
    void warmFonts();
    bool translucent() const;
    // Repaints, and with no compositing manager re-cuts the window to the panel.
    void refresh();
    void repaintPanel(const CaptionLayout& layout);

    QRect m_captureRect;
    QRect m_avoidRect;
    QString m_captionText;
    bool m_captionFinal = false;
    QElapsedTimer m_finalShownAt;
    int m_chapterCount = 0;
    int m_cutCount = 0;
    int m_highlightCount = 0;
    bool m_marksShown = false;
    bool m_captionBodyVisible = true;
    QString m_engineName;
    QTimer* m_animTimer = nullptr;
    QFont m_font;
    QRegion m_mask;
    QRect m_paintedPanel; // the area the last repaint covered
};

} // namespace orvanta
