/*
 * Shows the floating recording bar: a pill of labels and buttons inside a larger window whose
 * margins carry the shadow. Buttons emit requests, and the caller reports state and statistics
 * back through the setters. The layout fixes the window's size, so showing or hiding a child
 * resizes it, and resizeEvent() then recentres it, keeps it on its screen and reports the new dock
 * rectangle. begin() resets and places the bar, end() hides it. m_userMoved stops automatic
 * placement after a drag, and m_collapsed marks a bar hidden because no spot outside the capture
 * was found.
 */
#include "RecordingControlOverlay.h"

#include "HudKeys.h"
#include "HudShadow.h"
#include "HudWidgets.h"
#include "OverlayPlacement.h"

#include "platform/widgets/CaptureExclusion.h"
#include "platform/x11/CompositingManager.h"
#include "ui/kit/UiStyle.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <algorithm>

namespace orvanta {

using hud::addSeparator;
using hud::HudButton;
using hud::HudDot;
using hud::HudGlyph;
using hud::HudShell;
using hud::labelQss;
using hud::qssColor;
using services::RecordingState;

namespace {

    constexpr int kToastMs = 3000;
    // The widest a notice's text gets on the bar; the whole text is in the notice's tooltip.
    constexpr int kToastTextMaxWidth = 420;
    constexpr int kToastTextMinWidth = 80;
    // The notice's padding, border and the label's own margins (left and right), and the gap the
    // pill keeps to the screen's edges.
    constexpr int kToastChrome = 32;
    constexpr int kScreenGap = 8;

    const HudPalette& controlColors()
    {
        return UiStyle::hudPalette();
    }

    // A style sheet rule that depends on a dynamic property is evaluated when the widget is
    // polished, so a changed property shows only after this.
    void repolish(QWidget* widget)
    {
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }

} // namespace

RecordingControlOverlay::RecordingControlOverlay(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint)
{
    setObjectName(QStringLiteral("recordingControlOverlay"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(tr("Orvanta 录制控制条"));
    buildTree();
    // Gives the labels and buttons their first look through the same path as later changes. It has
    // to follow buildTree(), which creates the widgets it writes to.
    setRecordingState(RecordingState::Recording);
    // A compositing manager can start or stop while the bar is up; the mask is needed only without
    // one.
    connect(platform::CompositingManagerWatch::instance(), &platform::CompositingManagerWatch::runningChanged, this,
        [this] { updateWindowMask(); });
}

// Runs once, from the constructor. The order in which widgets are added to the row is their order
// on the bar, and widgets hidden here take no room until they are shown.
void RecordingControlOverlay::buildTree()
{
    const HudPalette& c = controlColors();
    setStyleSheet(QStringLiteral("QWidget { background: transparent; border: none; }"));
    auto* outer = new QHBoxLayout(this);
    // The pill therefore starts at (40, 28) in the window, and the window is 80 pixels wider and
    // higher than the pill. Code that means the visible bar has to use pillRect(), not the
    // window's geometry.
    outer->setContentsMargins(40, 28, 40, 52); // room for the shadow
    outer->setSpacing(0);
    // Makes the window follow the layout's size hint, so each change of a label or of a child's
    // visibility can end in a resizeEvent().
    outer->setSizeConstraint(QLayout::SetFixedSize);
    m_shell = new HudShell(this);
    m_shell->setObjectName(QStringLiteral("recordingOverlayShell"));
    outer->addWidget(m_shell);

    auto* row = new QHBoxLayout(m_shell);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(6);
    row->addSpacing(4);

    m_recDot = new HudDot(c.rec, m_shell);
    m_recDot->setObjectName(QStringLiteral("recordingOverlayRecDot"));
    m_recDot->setFixedSize(10, 10);
    row->addWidget(m_recDot, 0, Qt::AlignVCenter);

    m_stateLabel = new QLabel(tr("REC"), m_shell);
    m_stateLabel->setObjectName(QStringLiteral("recordingOverlayState"));
    row->addWidget(m_stateLabel);

    m_durationLabel = new QLabel(QStringLiteral("00:00"), m_shell);
    m_durationLabel->setObjectName(QStringLiteral("recordingOverlayDuration"));
    QFont mono = m_durationLabel->font();
    mono.setFamilies({ QStringLiteral("JetBrains Mono"), QStringLiteral("Consolas") });
    mono.setPixelSize(15);
    mono.setWeight(QFont::Bold);
    m_durationLabel->setFont(mono);
    m_durationLabel->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }").arg(qssColor(c.label)));
    m_durationLabel->setContentsMargins(6, 0, 6, 0);
    row->addWidget(m_durationLabel);

    m_whoLabel = new QLabel(m_shell);
    m_whoLabel->setObjectName(QStringLiteral("recordingOverlayWho"));
    // The client's name comes from outside this class and is shown literally, even if it looks
    // like markup.
    m_whoLabel->setTextFormat(Qt::PlainText);
    m_whoLabel->setStyleSheet(labelQss(c.labelMuted, 12, 400));
    m_whoLabel->hide();
    row->addWidget(m_whoLabel);

    m_statsLabel = new QLabel(tr("0 FPS · 0.0 MB"), m_shell);
    m_statsLabel->setObjectName(QStringLiteral("recordingOverlayStats"));
    m_statsLabel->setStyleSheet(labelQss(c.labelMuted, 11, 400));
    m_statsLabel->setContentsMargins(0, 0, 4, 0);
    row->addWidget(m_statsLabel);

    auto* audioGroup = new QWidget(m_shell);
    audioGroup->setObjectName(QStringLiteral("recordingOverlayAudioGroup"));
    auto* audioRow = new QHBoxLayout(audioGroup);
    audioRow->setContentsMargins(0, 0, 0, 0);
    audioRow->setSpacing(4);
    m_audioLabel = new QLabel(QStringLiteral("Mic"), audioGroup);
    m_audioLabel->setObjectName(QStringLiteral("recordingOverlayAudioLabel"));
    m_audioLabel->setToolTip(tr("麦克风输入状态"));
    audioRow->addWidget(m_audioLabel);
    const int barHeights[4] = { 10, 16, 13, 19 };
    for (int i = 0; i < 4; ++i) {
        m_waveBars[i] = new QLabel(audioGroup);
        m_waveBars[i]->setObjectName(QStringLiteral("recordingOverlayWaveBar%1").arg(i + 1));
        m_waveBars[i]->setFixedSize(3, barHeights[i]);
        audioRow->addWidget(m_waveBars[i], 0, Qt::AlignVCenter);
    }
    row->addWidget(audioGroup);

    m_toastLabel = new QLabel(m_shell);
    m_toastLabel->setObjectName(QStringLiteral("recordingOverlayMarkToast"));
    m_toastLabel->setTextFormat(Qt::PlainText);
    m_toastLabel->setStyleSheet(
        QStringLiteral("QLabel#recordingOverlayMarkToast { color: %1; background: %2; border: 1px solid %3; "
                       "border-radius: %4px; font-size: %5px; font-weight: 700; padding-top: 4px; "
                       "padding-bottom: 4px; padding-left: 8px; padding-right: 8px;}")
            .arg(qssColor(c.label), qssColor(c.primaryGlow), qssColor(c.primary))
            .arg(8)
            .arg(12));
    m_toastLabel->hide();
    row->addWidget(m_toastLabel);

    addSeparator(row, m_shell, QStringLiteral("recordingOverlayActionSeparator"));

    m_takeoverButton = new HudButton(QStringLiteral("recordingOverlayTakeoverButton"), IconFactory::Hand, 17, tr("接管"),
        tr("接管：暂停 AI 的录制，由你来操作"), m_shell);
    m_takeoverButton->setFillColor(UiStyle::color(QStringLiteral("#FBBF24")));
    m_takeoverButton->setForegroundColor(UiStyle::color(QStringLiteral("#16181D")));
    m_takeoverButton->hide();
    row->addWidget(m_takeoverButton);

    m_pauseButton = new HudButton(QStringLiteral("recordingOverlayPauseButton"), IconFactory::Pause, 17, tr("暂停"),
        tr("暂停 / 继续 (%1)").arg(hudkeys::active(hudkeys::kPause)), m_shell);
    // Points at the label inside the pause button, whose text setRecordingState() swaps between
    // pause and resume.
    m_pauseKeyLabel = m_pauseButton->keyLabel();
    row->addWidget(m_pauseButton);

    m_stopButton = new HudButton(QStringLiteral("recordingOverlayStopButton"), IconFactory::Stop, 15, QString(),
        tr("停止录制 (%1)").arg(hudkeys::active(hudkeys::kStop)), m_shell);
    m_stopButton->setFillColor(c.rec);
    m_stopButton->setRound(true);
    row->addWidget(m_stopButton);

    addSeparator(row, m_shell, QStringLiteral("recordingOverlayMarkSeparator"));
    // The separator is fetched back by its object name, so this name has to match the one passed
    // to addSeparator() above. The pointer is needed to hide the separator together with its
    // group.
    auto* markSeparator = m_shell->findChild<QWidget*>(QStringLiteral("recordingOverlayMarkSeparator"));

    m_markButton = new HudButton(QStringLiteral("recordingOverlayMarkButton"), IconFactory::Mark, 17,
        hudkeys::glyphFor(hudkeys::kMark), tr("章节点 · 打点 (%1)").arg(hudkeys::active(hudkeys::kMark)), m_shell);
    m_markButton->setHoverColor(c.primary);
    row->addWidget(m_markButton);

    m_cutButton = new HudButton(QStringLiteral("recordingOverlayCutButton"), IconFactory::Cut, 16,
        hudkeys::glyphFor(hudkeys::kCut),
        tr("剪掉刚才 — 录后生成剪除候选，可在剪辑审核中取消 (%1)").arg(hudkeys::active(hudkeys::kCut)), m_shell);
    m_cutButton->setHoverColor(c.rec);
    row->addWidget(m_cutButton);

    m_highlightButton = new HudButton(QStringLiteral("recordingOverlayHighlightButton"), IconFactory::Highlight, 16,
        hudkeys::glyphFor(hudkeys::kHighlight), tr("精彩片段 (%1)").arg(hudkeys::active(hudkeys::kHighlight)), m_shell);
    m_highlightButton->setHoverColor(c.warning);
    row->addWidget(m_highlightButton);

    addSeparator(row, m_shell, QStringLiteral("recordingOverlayToolSeparator"));
    auto* toolSeparator = m_shell->findChild<QWidget*>(QStringLiteral("recordingOverlayToolSeparator"));

    m_annotateButton = new HudButton(QStringLiteral("recordingOverlayAnnotateButton"), IconFactory::Annotate, 16,
        hudkeys::glyphFor(hudkeys::kAnnotate), tr("标注 (%1)").arg(hudkeys::active(hudkeys::kAnnotate)), m_shell);
    row->addWidget(m_annotateButton);

    m_captionButton = new HudButton(QStringLiteral("recordingOverlayCaptionButton"), IconFactory::LiveCaptions, 17,
        hudkeys::glyphFor(hudkeys::kCaption), tr("显示 / 隐藏实时字幕 (%1)").arg(hudkeys::active(hudkeys::kCaption)),
        m_shell);
    row->addWidget(m_captionButton);

    m_hideButton = new HudButton(
        QStringLiteral("recordingOverlayHideButton"), IconFactory::Dismiss, 16, QString(), tr("隐藏控制条"), m_shell);
    row->addWidget(m_hideButton);

    auto* grip = new HudGlyph(IconFactory::Grip, 16, c.labelDisabled, m_shell);
    grip->setObjectName(QStringLiteral("recordingOverlayDragGrip"));
    grip->setFixedSize(16, 16);
    grip->setToolTip(tr("拖动控制条"));
    row->addWidget(grip, 0, Qt::AlignVCenter);
    row->addSpacing(4);

    connect(m_takeoverButton, &QPushButton::clicked, this, &RecordingControlOverlay::takeoverRequested);
    connect(m_pauseButton, &QPushButton::clicked, this, &RecordingControlOverlay::pauseResumeRequested);
    connect(m_stopButton, &QPushButton::clicked, this, &RecordingControlOverlay::stopRequested);
    // The request goes out before the count changes, so directly connected receivers handle the
    // mark first and see the new totals afterwards; cuts and highlights keep the same order. The
    // chapter count rises here, while showMark() only displays a notice.
    connect(m_markButton, &QPushButton::clicked, this, [this] {
        emit markRequested();
        ++m_chapterCount;
        emitCounts();
    });
    connect(m_cutButton, &QPushButton::clicked, this, &RecordingControlOverlay::triggerCut);
    connect(m_highlightButton, &QPushButton::clicked, this, &RecordingControlOverlay::triggerHighlight);
    connect(m_annotateButton, &QPushButton::clicked, this, &RecordingControlOverlay::annotateRequested);
    connect(m_captionButton, &QPushButton::clicked, this, &RecordingControlOverlay::toggleCaption);
    connect(m_hideButton, &QPushButton::clicked, this, &QWidget::hide);

    // What only a human presenter needs; setAiMode() hides these widgets while an AI client
    // records.
    m_userOnlyWidgets = { audioGroup, m_markButton, markSeparator };
    // The tool group stays hidden: cut, highlight and the caption switch are reached through
    // the public slots, which the in-recording hotkeys use.
    m_toolWidgets = { m_cutButton, m_highlightButton, m_annotateButton, m_captionButton, m_hideButton, toolSeparator };
    for (QWidget* w : std::as_const(m_toolWidgets))
        w->hide();

    // The stats line keeps the width of its widest ordinary text, so the bar does not jump as
    // the numbers grow.
    m_statsLabel->ensurePolished();
    const QString widest = tr("%1p · %2 FPS · %3").arg(2160).arg(888).arg(tr("%1 MB").arg(QStringLiteral("888.8")));
    m_statsLabel->setMinimumWidth(m_statsLabel->fontMetrics().horizontalAdvance(widest) + 4);
}

// Starts a session from a clean slate: the counts, notice, caption switch and an earlier drag are
// all forgotten, and listeners are told the reset values. The size is settled before place(),
// which computes with it, and the collapsed flag is cleared first so that place() decides anew.
void RecordingControlOverlay::begin(const QRect& captureRect)
{
    setStats(0, 0, 0, 0);
    clearToast();
    m_chapterCount = m_cutCount = m_highlightCount = 0;
    m_captureRect = captureRect;
    m_captionVisible = true;
    m_userMoved = false;
    emit markCountsChanged(0, 0, 0);
    emit captionVisibilityToggled(m_captionVisible);
    setRecordingState(RecordingState::Recording);
    fitToContents();
    setCollapsed(false);
    place();
    // place() may have found no room and collapsed the bar, which then has to stay hidden.
    if (!m_collapsed) {
        show();
        raise();
    }
    platform::setExcludedFromCapture(this, true);
}

void RecordingControlOverlay::end()
{
    hide();
    setCollapsed(false);
    clearToast();
    // Makes the timer of a notice still pending harmless, as its number no longer matches.
    ++m_toastSerial;
}

// Knows only two looks, paused and not paused: Idle, Starting and Stopping appear like Recording.
// Colours, texts, the pause glyph and the stop button's fill are all derived from that one flag.
void RecordingControlOverlay::setRecordingState(RecordingState state)
{
    const HudPalette& c = controlColors();
    const bool paused = state == RecordingState::Paused;
    const QColor status = paused ? c.success : c.rec;
    m_stateLabel->setText(paused ? tr("PAUSED") : tr("REC"));
    m_stateLabel->setStyleSheet(labelQss(status, 11, 700));
    m_recDot->setColor(status);
    if (paused) {
        m_audioLabel->setText(tr("Mic Paused"));
        m_audioLabel->setStyleSheet(labelQss(c.labelMuted, 11, 700));
    } else {
        m_audioLabel->setText(QStringLiteral("Mic"));
        m_audioLabel->setStyleSheet(labelQss(c.success, 11, 700));
    }
    const QString barSheet = QStringLiteral("QLabel { background: %1; border-radius: 1px; }")
                                 .arg(qssColor(paused ? c.labelDisabled : c.success));
    for (QLabel* bar : m_waveBars)
        bar->setStyleSheet(barSheet);
    m_pauseButton->glyph()->setKind(paused ? IconFactory::Play : IconFactory::Pause);
    m_pauseKeyLabel->setText(paused ? tr("继续") : tr("暂停"));
    m_pauseButton->setProperty("paused", paused);
    repolish(m_pauseButton);
    m_stopButton->setFillColor(paused ? c.activeFill : c.rec);
    m_stopButton->setProperty("neutral", paused);
    repolish(m_stopButton);
}

// Cuts off fractions of a second and treats negative input as 0. Example: 3725000 ms gives 1 hour,
// (3725 - 3600) / 60 = 2 minutes and 3725 - 62 * 60 = 5 seconds, so "01:02:05". Below an hour the
// hours are left out: 59999 ms is "00:59".
QString RecordingControlOverlay::formatDuration(qint64 ms)
{
    ms = qMax<qint64>(0, ms);
    const qint64 hours = ms / 3600000;
    const qint64 minutes = (ms / 1000 - hours * 3600) / 60;
    const qint64 seconds = ms / 1000 - (ms / 60000) * 60;
    if (ms < 3600000)
        return QString::asprintf("%02lld:%02lld", minutes, seconds);
    return QString::asprintf("%02lld:%02lld:%02lld", hours, minutes, seconds);
}

// Units are powers of 1024, and negative input counts as 0: 5242880 bytes give "5.0 MB", while
// 1610612736 bytes are 1536 MB and give "1.50 GB".
QString RecordingControlOverlay::formatSize(qint64 bytes)
{
    const double mb = double(qMax<qint64>(0, bytes)) / 1048576.0;
    if (mb < 1024)
        return tr("%1 MB").arg(mb, 0, 'f', 1);
    return tr("%1 GB").arg(mb / 1024, 0, 'f', 2);
}

// Changes only the tooltip of the stop button; with an empty sequence the tooltip names no key.
void RecordingControlOverlay::setStartStopKey(const QKeySequence& key)
{
    m_stopButton->setToolTip(
        key.isEmpty() ? tr("停止录制") : tr("停止录制 (%1)").arg(key.toString(QKeySequence::NativeText)));
}

// A height of 0 or less means it is not known, and the line then starts with the frame rate.
// begin() uses this to show zeros.
void RecordingControlOverlay::setStats(qint64 elapsedMs, int outputHeight, qint64 fps, qint64 bytes)
{
    m_durationLabel->setText(formatDuration(elapsedMs));
    m_statsLabel->setText(outputHeight > 0
            ? tr("%1p · %2 FPS · %3").arg(outputHeight).arg(fps).arg(formatSize(bytes))
            : tr("%1 FPS · %2").arg(fps).arg(formatSize(bytes)));
}

void RecordingControlOverlay::showNotice(const QString& title, const QString& detail)
{
    showToast(title, detail);
}

void RecordingControlOverlay::showToast(const QString& title, const QString& detail)
{
    // Numbers the notice so that only the newest one's timer clears the label. With notices at 0 s
    // and 2 s, the first timer fires at 3 s, finds another number and does nothing; the second
    // clears the label at 5 s.
    const int serial = ++m_toastSerial;
    // A long notice would widen the bar past its screen: it is elided to the room the screen
    // leaves, its whole text in the tooltip.
    const QString whole = detail.isEmpty() ? title : tr("%1 · %2").arg(title, detail);
    m_toastLabel->ensurePolished();
    const QString shown = m_toastLabel->fontMetrics().elidedText(whole, Qt::ElideRight, toastTextRoom());
    m_toastLabel->setText(shown);
    // The tooltip is set only when the text was cut, and emptied otherwise so that an earlier
    // notice's text does not linger.
    m_toastLabel->setToolTip(shown == whole ? QString() : whole);
    m_toastLabel->show();
    // A notice brings back a bar that is merely hidden, and the bar stays when the notice goes. A
    // collapsed bar is left alone, since showing it would put it into the capture.
    if (!isVisible() && !m_collapsed) {
        show();
        raise();
    }
    QTimer::singleShot(kToastMs, this, [this, serial] {
        if (serial == m_toastSerial)
            clearToast();
    });
}

void RecordingControlOverlay::showMark(int index, qint64 offsetMs)
{
    // Index 3 at 65000 ms reads "#3" followed by "01:05".
    showToast(tr("打点 #%1").arg(index), formatDuration(offsetMs));
}

void RecordingControlOverlay::showAnnotationHint()
{
    showToast(tr("标注工具"), tr("已打开画笔画布 · C 清空 · Esc 退出"));
}

// Switches the bar between its human and AI forms. The takeover button exists for both halves of a
// handover: its label, tooltip and accessible name change to handing back once the user has taken
// over.
void RecordingControlOverlay::setAiMode(bool aiMode, const QString& clientName, bool takenOver)
{
    m_whoLabel->setText(clientName);
    m_whoLabel->setVisible(aiMode && !clientName.isEmpty());
    m_takeoverButton->setVisible(aiMode);
    m_takeoverButton->keyLabel()->setText(takenOver ? tr("交还") : tr("接管"));
    const QString tip = takenOver ? tr("交还：让 AI 继续录制") : tr("接管：暂停 AI 的录制，由你来操作");
    m_takeoverButton->setToolTip(tip);
    m_takeoverButton->setAccessibleName(tip);
    m_takeoverButton->setProperty("takenOver", takenOver);
    for (QWidget* w : std::as_const(m_userOnlyWidgets))
        w->setVisible(!aiMode);
    // Different widgets mean a different width, which has to be final before place() looks for a
    // spot.
    fitToContents();
    // A collapsed bar is included because its new width may fit where the old one did not. A bar
    // the user has dragged stays where it is.
    if (m_keepOutOfCapture && !m_userMoved && (isVisible() || m_collapsed))
        place();
}

// Places the bar again at once when a rule changes. Dropping the rule also brings back a collapsed
// bar, since place() then puts it over the capture. A bar that is hidden without being collapsed
// is left as it is.
void RecordingControlOverlay::setKeepOutOfCapture(bool keep, bool collapseWithoutRoom)
{
    if (keep == m_keepOutOfCapture && collapseWithoutRoom == m_collapseWithoutRoom)
        return;
    m_keepOutOfCapture = keep;
    m_collapseWithoutRoom = collapseWithoutRoom;
    if (!m_userMoved && (isVisible() || m_collapsed))
        place();
}

void RecordingControlOverlay::triggerCut()
{
    emit markCutRequested();
    ++m_cutCount;
    emitCounts();
}

void RecordingControlOverlay::triggerHighlight()
{
    emit markHighlightRequested();
    ++m_highlightCount;
    emitCounts();
}

void RecordingControlOverlay::toggleCaption()
{
    m_captionVisible = !m_captionVisible;
    emit captionVisibilityToggled(m_captionVisible);
}

// The pill without its shadow in global coordinates, or an empty rectangle while the bar is
// hidden.
QRect RecordingControlOverlay::dockRect() const
{
    if (!isVisible())
        return QRect();
    const QRect pill = pillRect();
    return QRect(mapToGlobal(pill.topLeft()), pill.size());
}

QRect RecordingControlOverlay::pillRect() const
{
    return m_shell->geometry();
}

// Looks for a spot outside the capture if that is asked for, and otherwise, or when there is none
// and collapsing is not allowed, centres the bar over the capture's top edge. It uses the current
// size, so the layout has to be up to date.
void RecordingControlOverlay::place()
{
    std::optional<QPoint> spot;
    if (m_keepOutOfCapture && m_captureRect.isValid()) {
        QList<QRect> screens;
        for (QScreen* screen : QGuiApplication::screens())
            screens << screen->availableGeometry();
        // size() includes the shadow margins, so the pill itself ends up further away: above the
        // capture, the 8 px gap and the 52 px bottom margin leave it 60 px clear.
        spot = overlayplacement::placeOutside(size(), m_captureRect, screens);
        if (!spot && m_collapseWithoutRoom) {
            // Hidden first, so receivers of collapsedChanged() find the bar already gone.
            hide();
            setCollapsed(true);
            return;
        }
    }
    if (!spot) {
        // Over the top of the capture: the window starts 10 px above it, so the pill lies
        // 18 px inside the capture's top edge.
        const bool valid = m_captureRect.isValid();
        // Without a capture rectangle the bar is centred between 120 and 1079. Example for a
        // window 600 wide: 120 + (959 - 599) / 2 = 300, so it covers 300 to 899.
        const int left = valid ? m_captureRect.left() : 120;
        const int right = valid ? m_captureRect.right() : 1079;
        const int y = valid ? m_captureRect.top() - 10 : 70;
        spot = QPoint(left + (right - left - (width() - 1)) / 2, y);
    }
    move(*spot);
    keepOnScreen();
    // Only a bar that must keep out of the capture stays collapsed.
    if (m_collapsed) {
        setCollapsed(false);
        show();
        raise();
    }
}

// Tries the pill's centre, then the capture's centre, as the pill may lie between screens, and
// last the primary screen. The result can be null when there is no screen, which callers check.
QScreen* RecordingControlOverlay::screenOfBar() const
{
    const QRect pill(mapToGlobal(pillRect().topLeft()), pillRect().size());
    if (QScreen* screen = QGuiApplication::screenAt(pill.center()))
        return screen;
    if (m_captureRect.isValid()) {
        if (QScreen* screen = QGuiApplication::screenAt(m_captureRect.center()))
            return screen;
    }
    return QGuiApplication::primaryScreen();
}

// Measures what the rest of the bar takes and gives the notice what is left. With 900 px of other
// content on a screen 1280 wide that is 1280 - 16 - 900 - 32 = 332. The result is held between 80
// and 420, so on a very narrow screen the bar can still be too wide.
int RecordingControlOverlay::toastTextRoom() const
{
    const QScreen* screen = screenOfBar();
    if (!screen)
        return kToastTextMaxWidth;
    // The pill's width without the notice, whether one shows now or not.
    int others = m_shell->layout()->sizeHint().width();
    // isHidden() and not isVisible(): in a hidden window the label is not visible, yet the layout
    // still counts it unless it was hidden itself.
    if (!m_toastLabel->isHidden())
        others -= m_toastLabel->sizeHint().width() + m_shell->layout()->spacing();
    else
        others += m_shell->layout()->spacing();
    const int room = screen->geometry().width() - 2 * kScreenGap - others - kToastChrome;
    return std::clamp(room, kToastTextMinWidth, kToastTextMaxWidth);
}

void RecordingControlOverlay::keepOnScreen()
{
    // The pill stays on its screen whatever widened it; the shadow margins may lie outside.
    const QScreen* screen = screenOfBar();
    if (!screen)
        return;
    // Uses the whole screen, panels included, and keeps a gap only at the left and right.
    const QRect area = screen->geometry().adjusted(kScreenGap, 0, -kScreenGap, 0);
    const QRect pill = pillRect();
    QPoint at = pos();
    const int left = at.x() + pill.left();
    // area.right() is inclusive, hence the + 1. With an area ending at 1911, a pill from 1700 that
    // is 300 wide reaches 2000 and moves left by 2000 - 1912 = 88.
    if (left + pill.width() > area.right() + 1)
        at.rx() -= left + pill.width() - (area.right() + 1);
    // Checked after the right edge, so a pill wider than the area keeps its left end on the
    // screen; the top edge wins over the bottom one in the same way.
    if (at.x() + pill.left() < area.left())
        at.rx() = area.left() - pill.left();
    const int top = at.y() + pill.top();
    if (top + pill.height() > area.bottom() + 1)
        at.ry() -= top + pill.height() - (area.bottom() + 1);
    if (at.y() + pill.top() < area.top())
        at.ry() = area.top() - pill.top();
    if (at != pos())
        move(at);
}

void RecordingControlOverlay::fitToContents()
{
    // The fixed-size layout takes its new size at once rather than on its next request, so
    // that the placement below works with the width the bar is about to have.
    layout()->activate();
    adjustSize();
}

// Only records the flag and reports real changes; hiding or showing the window is left to the
// caller.
void RecordingControlOverlay::setCollapsed(bool collapsed)
{
    if (collapsed == m_collapsed)
        return;
    m_collapsed = collapsed;
    emit collapsedChanged(collapsed);
}

void RecordingControlOverlay::clearToast()
{
    m_toastLabel->clear();
    m_toastLabel->setToolTip(QString());
    // Hiding the label narrows the layout, so the bar shrinks back around its centre through
    // resizeEvent().
    m_toastLabel->hide();
}

void RecordingControlOverlay::emitCounts()
{
    emit markCountsChanged(m_chapterCount, m_cutCount, m_highlightCount);
}

// Without a compositing manager the transparent shadow margins would show as black, so the window
// is cut to the pill: a rounded rectangle whose radius is half its height. The mask depends on the
// pill's size and has to be rebuilt after each resize.
void RecordingControlOverlay::updateWindowMask()
{
    if (!isWindow())
        return;
    if (QGuiApplication::platformName() != QLatin1String("xcb") || platform::compositingManagerRunning()) {
        clearMask();
        return;
    }
    const QRectF pill = pillRect();
    QPainterPath path;
    path.addRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void RecordingControlOverlay::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_dragging = true;
    // The distance from the window's corner to the pointer; keeping it constant during the drag
    // stops the bar from jumping to the pointer.
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    event->accept();
}

void RecordingControlOverlay::mouseMoveEvent(QMouseEvent* event)
{
    // The left button has to be held for the drag to go on; a move without it goes to the base
    // class.
    if (!m_dragging || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // From now until the next begin() the bar is neither recentred nor placed automatically,
    // though resizeEvent() still keeps it on its screen.
    m_userMoved = true;
    // The window manager does not move an override-redirect window: the bar follows the
    // pointer itself.
    const QPoint target = event->globalPosition().toPoint() - m_dragOffset;
    if (target != frameGeometry().topLeft())
        move(target);
    event->accept();
}

void RecordingControlOverlay::paintEvent(QPaintEvent*)
{
    // Only the shadow: the pill and its children paint themselves.
    QPainter painter(this);
    painter.setOpacity(controlColors().shadow.alphaF());
    // The shadow image is requested for this window size, pill and pixel ratio, so it follows each
    // resize and stays sharp on scaled screens.
    painter.drawImage(QPointF(0, 0), hudshadow::cached(size(), QRectF(pillRect()), devicePixelRatioF()));
}

void RecordingControlOverlay::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    emit dockRectChanged(dockRect());
}

// Sets the mask first, then corrects the position, and reports the dock rectangle last so that
// listeners get the final one.
void RecordingControlOverlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateWindowMask();
    // A hidden bar is not moved here; begin() and place() choose its position before it is shown.
    if (!isVisible()) {
        emit dockRectChanged(QRect());
        return;
    }
    const QSize old = event->oldSize();
    const int d = event->size().width() - old.width();
    // Growing from 600 to 700 moves the window 50 px to the left. An invalid old size means there
    // was no earlier width to compare with.
    if (!m_userMoved && old.isValid() && d != 0)
        move(x() - d / 2, y()); // grow and shrink about the centre
    // Growing about the centre can push a bar beside the capture into it, so a new spot is sought,
    // which may also collapse the bar. place() does not change the size and so does not lead back
    // here.
    if (m_keepOutOfCapture && !m_userMoved && geometry().intersects(m_captureRect))
        place();
    keepOnScreen();
    emit dockRectChanged(dockRect());
}

void RecordingControlOverlay::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateWindowMask();
    emit dockRectChanged(dockRect());
}

void RecordingControlOverlay::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // The window no longer counts as visible at this point, so listeners receive an empty
    // rectangle and can give the space back.
    emit dockRectChanged(dockRect());
}

} // namespace orvanta
