/*
 * Keeps the current sentence, the mark counts and the rectangle to avoid, and derives the whole
 * panel from them in computeCaptionLayout(). Setters and segments change that state and call
 * refresh(), which fits the window mask to the layout and repaints the old and new panel areas.
 * paintEvent() computes the layout again from the same state, so mask and drawing agree. A timer
 * runs from the first segment until a confirmed sentence has been held long enough; then the
 * window hides, unless mark counts keep the track row up.
 */
#include "SubtitleOverlay.h"

#include "ui/kit/PaintedTexts.h"

#include "platform/x11/CompositingManager.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>

namespace orvanta {

namespace {

    // Used for both the painted panel and the window mask; with different values the cut would not
    // follow the drawn corners.
    constexpr int kPanelRadius = 8;

    QFont sizedFont(const QFont& base, int pixelSize)
    {
        QFont font(base);
        font.setPixelSize(pixelSize);
        return font;
    }

    // A region that shows nothing: an empty QRegion would clear the mask instead.
    QRegion nothingShown() { return QRegion(-1, -1, 1, 1); }

} // namespace

SubtitleOverlay::SubtitleOverlay(QWidget* parent)
    : QWidget(parent,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput
                  | Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint)
{
    setObjectName(QStringLiteral("subtitleOverlay"));
    setWindowTitle(tr("Orvanta 实时字幕"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    m_engineName = tr("阿里云");
    m_font = font();
    m_font.setPixelSize(18);
    m_font.setWeight(QFont::Bold);
    m_animTimer = new QTimer(this);
    m_animTimer->setObjectName(QStringLiteral("subtitleOverlayAnimationTimer"));
    m_animTimer->setInterval(kTickMs);
    connect(m_animTimer, &QTimer::timeout, this, &SubtitleOverlay::onAnimTick);
    // The mask and the panel colour depend on whether a compositing manager runs, so a change
    // during a recording has to redo both.
    connect(platform::CompositingManagerWatch::instance(), &platform::CompositingManagerWatch::runningChanged, this,
            [this] { refresh(); });
    // Comes after m_font is set up, since that is one of the faces to load.
    warmFonts();
}

void SubtitleOverlay::warmFonts()
{
    // The first sentence would otherwise load the bold and italic faces of the Chinese fallback
    // font while the recording runs, holding up the GUI thread for a noticeable moment.
    QImage scratch(8, 8, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&scratch);
    // These two match the status and track fonts of computeCaptionLayout(); a change of size,
    // weight or slant there belongs here too.
    QFont status = sizedFont(font(), 11);
    status.setItalic(true);
    QFont track = sizedFont(font(), 12);
    track.setWeight(QFont::Bold);
    const QString sample = tr("欢迎使用实时字幕功能 正在识别... 终态字幕已写入 已确认 已连接 章节 剪除 精彩");
    for (const QFont& f : { m_font, track, status }) {
        p.setFont(f);
        p.drawText(QRect(0, 0, 8, 8), Qt::TextWordWrap, sample);
    }
}

void SubtitleOverlay::setCaptureRect(const QRect& rect)
{
    // Kept even when it is not valid; the window then stays where it was.
    m_captureRect = rect;
    if (rect.isValid())
        setGeometry(rect);
}

void SubtitleOverlay::begin()
{
    m_captionText.clear();
    m_captionFinal = false;
    // Without a valid start time no sentence can expire or fade.
    m_finalShownAt.invalidate();
    m_chapterCount = m_cutCount = m_highlightCount = 0;
    m_marksShown = false;
    m_captionBodyVisible = true;
    refresh();
}

void SubtitleOverlay::end()
{
    m_animTimer->stop();
    m_captionText.clear();
    m_captionFinal = false;
    m_finalShownAt.invalidate();
    m_marksShown = false;
    m_avoidRect = QRect();
    // Sentence and marks are gone by now, so the refresh below gets an invalid layout and forgets
    // the painted panel.
    hide();
    refresh();
}

void SubtitleOverlay::setAvoidRect(const QRect& rect)
{
    if (rect == m_avoidRect)
        return;
    m_avoidRect = rect;
    refresh();
}

void SubtitleOverlay::setMarkCounts(int chapters, int cuts, int highlights)
{
    m_chapterCount = chapters;
    m_cutCount = cuts;
    m_highlightCount = highlights;
    // From here on the track row is shown even with no sentence and with all counts at zero, until
    // begin() or end().
    m_marksShown = true;
    // Refreshed before showing, so the window is already cut to its panel when it appears.
    refresh();
    if (isHidden())
        showRaised();
}

void SubtitleOverlay::setEngineName(const QString& name)
{
    if (name == m_engineName)
        return;
    m_engineName = name;
    refresh();
}

void SubtitleOverlay::setCaptionBodyVisible(bool visible)
{
    if (visible == m_captionBodyVisible)
        return;
    m_captionBodyVisible = visible;
    refresh();
}

QString SubtitleOverlay::trackStatusText() const
{
    // m_captionFinal outlives the sentence: after the text has expired the row goes on saying
    // confirmed until a provisional segment, begin() or end() resets it.
    return m_captionFinal ? tr("已确认") : tr("已连接");
}

QString SubtitleOverlay::trackCountsText() const
{
    return tr("章节 %1 · 剪除 %2 · 精彩 %3").arg(m_chapterCount).arg(m_cutCount).arg(m_highlightCount);
}

QString SubtitleOverlay::trackLiveText() const
{
    return tr("● 实时字幕 · %1").arg(m_engineName);
}

bool SubtitleOverlay::isAnimating() const
{
    return m_animTimer->isActive();
}

void SubtitleOverlay::onSegment(const services::asr::AsrSegment& segment)
{
    // An empty result leaves the sentence on screen and its clock untouched.
    if (segment.text.isEmpty())
        return;
    m_captionText = segment.text;
    m_captionFinal = segment.isFinal;
    // Each final segment restarts the hold. A provisional one may leave an old start time behind,
    // which has no effect because expiry and fade also ask for m_captionFinal.
    if (segment.isFinal)
        m_finalShownAt.start();
    // start() on a running QTimer begins its interval anew, so segments in quick succession could
    // hold the ticks back.
    if (!m_animTimer->isActive())
        m_animTimer->start();
    refresh();
    if (isHidden())
        showRaised();
}

void SubtitleOverlay::onAnimTick()
{
    // Provisional sentences do not expire here. A confirmed one goes at the first tick after 3100
    // ms, so up to about one interval late.
    if (m_captionFinal && m_finalShownAt.isValid() && m_finalShownAt.elapsed() > kFinalHoldMs) {
        m_captionText.clear();
        m_animTimer->stop();
        // With marks shown the window stays, and the refresh below shrinks the panel to its track
        // row.
        if (!m_marksShown)
            hide();
        refresh();
        return;
    }
    // A fade changes the opacity and not the shape, so the mask is left alone and only the panel
    // is repainted.
    repaintPanel(computeCaptionLayout());
}

// Works in window coordinates and changes nothing, so painting, masking and captionRectGlobal()
// can each call it and get the same answer for the same state. With neither sentence nor marks,
// valid stays false and the rectangles stay null.
SubtitleOverlay::CaptionLayout SubtitleOverlay::computeCaptionLayout() const
{
    CaptionLayout layout;
    const bool showBody = m_captionBodyVisible && !m_captionText.isEmpty();
    if (!showBody && !m_marksShown)
        return layout;

    const int w = width();
    const int h = height();
    layout.trackFont = sizedFont(font(), 12);
    layout.trackFont.setWeight(QFont::Bold);
    layout.statusFont = sizedFont(font(), 11);
    layout.statusFont.setItalic(true);
    layout.captionFont = m_font;
    const QFontMetrics trackMetrics(layout.trackFont);
    const int trackH = trackMetrics.height();
    const int statusH = QFontMetrics(layout.statusFont).height() + 4;

    // The 56 pixels are the 14 at each end of the row, 14 between engine and state, and 14 between
    // counts and engine when the panel is no wider than the row.
    const int trackW = trackMetrics.horizontalAdvance(trackCountsText()) + trackMetrics.horizontalAdvance(trackLiveText())
        + trackMetrics.horizontalAdvance(trackStatusText()) + 56;
    const int maxW = int(0.8 * w);
    int minW = 48;
    int panelH = trackH + 12;
    if (showBody) {
        const QRect br = QFontMetrics(layout.captionFont)
                             .boundingRect(QRect(0, 0, maxW, h), Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap,
                                           m_captionText);
        minW = br.width() + 48;
        // Track row, wrapped text, status line and the gaps between them. With a track height of
        // 15, a text of 24 and a statusH of 18 this gives 107, of which the body rectangle below
        // gets 34, 10 more than the text.
        panelH = trackH + 12 + br.height() + statusH + 38;
    }
    // The track row is never cut, even beyond 80 % of the width. In a window 1000 wide with a row
    // of 400, a sentence of 600 gives 648 and one of 780 is held at 800; in a window 400 wide the
    // row's 400 wins over 320.
    const int panelW = trackW > maxW ? trackW : std::min(std::max(trackW, minW), maxW);

    const int left = w / 2 - (panelW - 1) / 2;
    const int right = left + panelW - 1;
    // The lower 8 % stays free: with a height of 1000 the panel ends at 920.
    int bottom = h - int(0.08 * h);
    if (m_avoidRect.isValid()) {
        // The rectangle to avoid is global while the layout is relative to the window, so it is
        // shifted before the test.
        const QRect avoid = m_avoidRect.translated(-geometry().topLeft());
        const QRect panel(QPoint(left, bottom - panelH + 1), QPoint(right, bottom));
        if (avoid.intersects(panel))
            bottom = avoid.top() - (kControlBarGap + 1);
    }
    const int top = bottom - panelH + 1;

    layout.panel = QRect(QPoint(left, top), QPoint(right, bottom));
    // trackH + 12 tall, the same as the panel without a sentence, so the track row then fills it
    // exactly.
    layout.track = QRect(QPoint(left + 14, top), QPoint(right - 14, top + trackH + 11));
    if (showBody) {
        layout.body = QRect(QPoint(left + 24, top + trackH + 24), QPoint(right - 24, bottom - statusH - 16));
        layout.status = QRect(QPoint(left + 24, bottom - statusH - 11), QPoint(right - 24, bottom - 10));
    }
    layout.valid = true;
    layout.showBody = showBody;
    return layout;
}

QRect SubtitleOverlay::captionRectGlobal() const
{
    const CaptionLayout layout = computeCaptionLayout();
    return layout.valid ? layout.panel.translated(geometry().topLeft()) : QRect();
}

qreal SubtitleOverlay::sentenceOpacity() const
{
    if (!m_captionFinal || !m_finalShownAt.isValid() || !translucent())
        return 1.0;
    const qint64 elapsed = m_finalShownAt.elapsed();
    if (elapsed <= kFadeStartMs)
        return 1.0;
    // Falls in a straight line from 1 at 2500 ms to 0 at 3100 ms, so 2800 ms gives 0.5. The clamp
    // covers a paint that comes after the end but before the tick that removes the sentence.
    return std::clamp(1.0 - qreal(elapsed - kFadeStartMs) / qreal(kFinalHoldMs - kFadeStartMs), 0.0, 1.0);
}

bool SubtitleOverlay::translucent() const
{
    return QGuiApplication::platformName() != QLatin1String("xcb") || platform::compositingManagerRunning();
}

void SubtitleOverlay::repaintPanel(const CaptionLayout& layout)
{
    // The window covers the whole capture: only the panel's old and new places are repainted.
    const QRect panel = layout.valid ? layout.panel.adjusted(-1, -1, 1, 1) : QRect();
    // The old place is included so that a panel that moved or shrank leaves no remains behind.
    update(QRegion(m_paintedPanel) | QRegion(panel));
    m_paintedPanel = panel;
}

void SubtitleOverlay::refresh()
{
    const CaptionLayout layout = computeCaptionLayout();
    // As a child widget it is never masked; only a window of its own can be cut to shape.
    if (isWindow()) {
        // Without a compositing manager the window is cut to its panel, so the capture around
        // the panel shows through instead of black.
        QRegion wanted;
        if (!translucent()) {
            if (layout.valid) {
                QPainterPath path;
                path.addRoundedRect(QRectF(layout.panel), kPanelRadius, kPanelRadius);
                wanted = QRegion(path.toFillPolygon().toPolygon());
            } else {
                wanted = nothingShown();
            }
        }
        // The window's shape is touched only when it differs from the last one set. An empty
        // region stands for no mask, which is also how m_mask starts.
        if (wanted != m_mask) {
            m_mask = wanted;
            if (wanted.isEmpty())
                clearMask();
            else
                setMask(wanted);
        }
    }
    repaintPanel(layout);
}

void SubtitleOverlay::showRaised()
{
    show();
    raise();
}

void SubtitleOverlay::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

void SubtitleOverlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Marks the whole window as painted, so the refresh clears a panel drawn for the former size
    // wherever it was.
    m_paintedPanel = rect();
    refresh();
}

void SubtitleOverlay::paintEvent(QPaintEvent*)
{
    const CaptionLayout layout = computeCaptionLayout();
    if (!layout.valid)
        return;
    QPainter p(this);
    paintedtexts::begin(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const bool blended = translucent();

    p.setPen(Qt::NoPen);
    // Without a compositing manager alpha would blend towards black: the panel is opaque then.
    p.setBrush(blended ? QColor(0, 0, 0, 170) : QColor(24, 24, 27));
    p.drawRoundedRect(QRectF(layout.panel), kPanelRadius, kPanelRadius);
    const QRect band(layout.panel.topLeft(), QPoint(layout.panel.right(), layout.track.bottom()));
    QPainterPath bandClip;
    bandClip.addRoundedRect(QRectF(layout.panel), kPanelRadius, kPanelRadius);
    // The lighter band is a plain rectangle, so it is clipped to the rounded panel. The restore
    // lifts that clip before any text is drawn.
    p.save();
    p.setClipPath(bandClip);
    p.fillRect(band, QColor(255, 255, 255, 10));
    p.restore();

    p.setFont(layout.trackFont);
    const QFontMetrics trackMetrics(layout.trackFont);
    p.setPen(QColor(226, 232, 240, 235));
    paintedtexts::drawText(this, p, layout.track, Qt::AlignLeft | Qt::AlignVCenter, trackCountsText());
    const QString status = trackStatusText();
    p.setPen(QColor(34, 211, 238, 235));
    // Right-aligned like the state text, but ending 14 pixels before it, so both shift with the
    // width of the state.
    paintedtexts::drawText(this, p, layout.track.adjusted(0, 0, -(trackMetrics.horizontalAdvance(status) + 14), 0),
               Qt::AlignRight | Qt::AlignVCenter, trackLiveText());
    p.setPen(m_captionFinal ? QColor(110, 231, 183, 220) : QColor(34, 197, 94, 235));
    paintedtexts::drawText(this, p, layout.track, Qt::AlignRight | Qt::AlignVCenter, status);

    if (!layout.showBody)
        return;
    // Applies to what is drawn from here on: sentence and status line fade, the panel and its
    // track row keep their strength.
    p.setOpacity(sentenceOpacity());
    p.setFont(layout.captionFont);
    const int flags = Qt::AlignCenter | Qt::TextWordWrap;
    p.setPen(QColor(0, 0, 0, 200));
    // Four dark copies, one pixel off in each direction, form an outline. They have to be drawn
    // before the coloured text, which would otherwise be covered.
    for (const QPoint offset : { QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1) })
        p.drawText(layout.body.translated(offset), flags, m_captionText);
    p.setPen(m_captionFinal ? QColor(Qt::white) : QColor(130, 200, 255));
    paintedtexts::drawText(this, p, layout.body, flags, m_captionText);
    p.setFont(layout.statusFont);
    p.setPen(m_captionFinal ? QColor(148, 163, 184, 215) : QColor(148, 163, 184, 230));
    paintedtexts::drawText(this, p, layout.status, Qt::AlignCenter, m_captionFinal ? tr("终态字幕已写入") : tr("正在识别..."));
}

} // namespace orvanta
