// The frameless window's chrome: title bar, caption buttons, drag, first-show geometry, window
// states, the window's shape and closing.
#include "ui/main/MainWindow.h"

#include "core/AppIdentity.h"
#include "core/Logger.h"
#include "core/PeerText.h"
#include "platform/widgets/WindowMemory.h"
#include "platform/x11/CompositingManager.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingService.h"
#include "ui/kit/AppStyle.h"
#include "ui/kit/ToolTips.h"
#include "ui/kit/UiStyle.h"
#include "ui/main/QuitController.h"
#include "ui/main/ShellWidgets.h"
#include "ui/main/home/HomeView.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvanta {

namespace {

// The connection pill's widest, and what its padding, border, dot and gap take of that.
constexpr int kMcpPillMaxWidth = 240;
// Together with the width above this leaves 240 - 40 = 200 pixels for the pill's words, shared by
// the fixed text and the elided client name.
constexpr int kMcpPillChrome = 40;

// One factory for the whole process, held in a function-local static so that it exists whenever it
// is first asked for, even before any window does.
std::function<QWidget*(QWidget*)>& titleBarExtension()
{
    static std::function<QWidget*(QWidget*)> factory;
    return factory;
}

// The palette is read at each call, so running this again after a theme change gives the new
// colours. Flat drops the corner radius from 12 to 0.
QString titleBarSheet(bool flat)
{
    const Palette& p = UiStyle::palette();
    // The two arg calls must keep this order and these counts: the first fills the nine lowest
    // markers, %1 to %9, and only then are %10 to %14 the lowest ones left for the second. One
    // value too few in the first shifts every colour after it.
    return QStringLiteral(
               "QFrame#appTitleBar { background:%1; border-top-right-radius:%9px; border:none; }"
               "QLabel#appTitleName { color:%2; font-size:20px; font-weight:700; }"
               "QLabel#appTitleSection { color:%3; font-size:12px; }"
               "QPushButton#mcpConnPill { background:%12; color:%2; border:1px solid %13; border-radius:14px; "
               "font-size:12px; text-align:left; padding-top:0; padding-bottom:0; padding-left:10px; padding-right:12px; }"
               "QPushButton#mcpConnPill:hover { border-color:%14; }"
               "QLabel#appDevBadge { color:%10; background:%11; border-radius:9px; padding:1px 8px; font-size:11px; }"
               "QToolButton#windowMinButton, QToolButton#windowMaxButton, QToolButton#windowCloseButton "
               "{ background:transparent; color:%4; border:none; border-radius:4px; padding:0; }"
               "QToolButton#windowMinButton:hover, QToolButton#windowMaxButton:hover { background:%5; color:%6; }"
               "QToolButton#windowCloseButton:hover { background:%7; color:%8; }")
        .arg(p.titlebar, p.ink, p.muted, p.muted, p.surface3, p.ink, p.danger, QStringLiteral("#FFFFFF"),
             QString::number(flat ? 0 : 12))
        .arg(p.warning, p.warningSoft, p.surface, p.line, p.goldEdge);
}

// Drawn in device pixels and tagged with the ratio afterwards, so that the dot stays sharp on
// scaled screens.
QPixmap connectionDot(const QColor& colour, double dpr)
{
    // 8 logical pixels: at a ratio of 1.5 the pixmap is 12 pixels wide.
    const int side = int(std::lround(8 * dpr));
    QPixmap dot(side, side);
    // A new pixmap's content is undefined until it is filled; without this the corners round the
    // circle could show anything.
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(0, 0, side, side));
    painter.end();
    // Set only after the drawing. Set before, the painter would scale its coordinates too, and the
    // 12-pixel circle of the 1.5 case would be drawn 18 wide and cut off.
    dot.setDevicePixelRatio(dpr);
    return dot;
}

} // namespace

// Has to be called before buildTitleBar, which asks for the factory once; a bar already built does
// not change. An empty function means no extra widget.
void MainWindow::setTitleBarExtension(std::function<QWidget*(QWidget*)> factory)
{
    titleBarExtension() = std::move(factory);
}

// The one test that the border, the corner radii, the caption buttons' place and the window mask
// share, so that they change shape together. Full screen counts as flat too.
bool MainWindow::isFlat() const { return isMaximized() || isFullScreen(); }

// The event filters installed here are what makes the bar act as a caption: eventFilter hands the
// events of the bar and its labels to handleTitleBarEvent.
void MainWindow::buildTitleBar(QWidget* parent)
{
    titleBar = new QFrame(parent);
    titleBar->setObjectName(QStringLiteral("appTitleBar"));
    titleBar->setFixedHeight(56);
    titleBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    titleBar->installEventFilter(this);
    // Comes after titleBar is set, since bindShellStyles passes over a bar that is still null.
    bindShellStyles();
    auto* layout = new QHBoxLayout(titleBar);
    // The caption buttons float over the bar outside this layout. The right margin of 150 keeps
    // the pill and any extension clear of their 138 pixels.
    layout->setContentsMargins(16, 0, 150, 0);
    layout->setSpacing(12);

    titleLabel = new QLabel(titleBar);
    titleLabel->setObjectName(QStringLiteral("appTitleName"));
    titleLabel->setTextFormat(Qt::PlainText);
    sectionLabel = new QLabel(titleBar);
    sectionLabel->setObjectName(QStringLiteral("appTitleSection"));
    sectionLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(titleLabel);
    layout->addWidget(sectionLabel);
    // A press on the text reaches the label first; filtered here, it starts a drag just as one on
    // the empty bar does.
    titleLabel->installEventFilter(this);
    sectionLabel->installEventFilter(this);
    if (isDevelopmentMode()) {
        auto* badge = new QLabel(QStringLiteral("Dev"), titleBar);
        badge->setObjectName(QStringLiteral("appDevBadge"));
        badge->installEventFilter(this);
        layout->addWidget(badge, 0, Qt::AlignVCenter);
    }
    layout->addStretch(1);

    mcpPill = new QPushButton(titleBar);
    mcpPill->setObjectName(QStringLiteral("mcpConnPill"));
    mcpPill->setCursor(Qt::PointingHandCursor);
    mcpPill->setFocusPolicy(Qt::NoFocus);
    mcpPill->setFixedHeight(28);
    mcpPill->setMaximumWidth(kMcpPillMaxWidth);
    // The pill is no QLabel, so eventFilter does not take it for a part of the caption: a press on
    // it stays a click and never starts a drag.
    mcpPill->installEventFilter(this);
    connect(mcpPill, &QPushButton::clicked, this, [this] { showSettingsPage(SettingsView::Group::Mcp); });
    layout->addWidget(mcpPill, 0, Qt::AlignVCenter);
    // Starts the pill as not connected and stores the empty list in its property, which the theme
    // handler below reads back.
    setMcpConnectedClients({});
    // The dot's colour is painted into a pixmap that no style sheet can change, so a new theme
    // runs the whole update again with the names kept on the pill.
    UiStyle::onThemeChanged(mcpPill, [this] { setMcpConnectedClients(mcpPill->property("mcpClients").toStringList()); });

    // The factory gets the bar as parent and may return null, in which case nothing is added.
    if (titleBarExtension()) {
        if (QWidget* extra = titleBarExtension()(titleBar))
            layout->addWidget(extra, 0, Qt::AlignVCenter);
    }
}

// The group is a child of the shell, not of the title bar, and belongs to no layout here:
// positionWindowControls places it by hand and raises it above its siblings.
void MainWindow::buildWindowControls(QWidget* shell)
{
    windowControls = new QWidget(shell);
    windowControls->setObjectName(QStringLiteral("windowControlGroup"));
    // Three buttons of 46 pixels each make the 138; changing one width means changing the other,
    // here and in positionWindowControls.
    windowControls->setFixedSize(138, 40);
    windowControls->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    windowControls->setStyleSheet(QStringLiteral("QWidget#windowControlGroup { background:transparent; }"));
    auto* layout = new QHBoxLayout(windowControls);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const Palette& p = UiStyle::palette();
    // The object names matter beyond styling: positionWindowControls and applyTheme find buttons
    // by them. The colours are those of the current theme, and applyTheme sets them anew later.
    auto makeButton = [&](const QString& name, int glyph, const QString& tip, const QString& active) {
        auto* button = new WindowControlButton(windowControls);
        button->setObjectName(name);
        button->setGlyph(glyph);
        button->setToolTip(tip);
        button->setAccessibleName(tip);
        button->setActiveColor(UiStyle::color(active));
        button->setNormalColor(UiStyle::color(p.muted));
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setFixedWidth(46);
        // The height is left to the layout, since the group is 40 pixels high when flat and 39
        // otherwise.
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        button->setStyleSheet(QStringLiteral("QToolButton { background:transparent; border:none; padding:0; }"));
        // A click on a caption button leaves the keyboard focus where it was.
        button->setFocusPolicy(Qt::NoFocus);
        button->setCursor(Qt::ArrowCursor);
        layout->addWidget(button);
        return button;
    };
    auto* minimize = makeButton(QStringLiteral("windowMinButton"), WindowControlButton::Minimize, tr("最小化"), p.ink);
    connect(minimize, &QToolButton::clicked, this, [this] { showMinimized(); });
    maxButton = makeButton(QStringLiteral("windowMaxButton"), WindowControlButton::Maximize, tr("最大化"), p.ink);
    connect(maxButton, &QToolButton::clicked, this, [this] {
        if (isMaximized())
            showNormal();
        else
            showMaximized();
        updateWindowMaxButtonIcon();
    });
    auto* close = makeButton(QStringLiteral("windowCloseButton"), WindowControlButton::Close, tr("关闭"), p.onBrand);
    // The local variable close hides the method of that name, hence this->. The click takes the
    // same way as any other close, through the questions of closeEvent.
    connect(close, &QToolButton::clicked, this, [this] { this->close(); });
    windowControls->raise();
    windowControls->show();
    positionWindowControls();
}

// Runs when the bar is built and again at each change of window state, because the sheets differ
// between flat and framed.
void MainWindow::bindShellStyles()
{
    const bool flat = isFlat();
    if (auto* shell = findChild<QWidget*>(QStringLiteral("mainWindowShell"))) {
        // The children stay inside the 1-pixel border, so it shows all round the window.
        if (QLayout* layout = shell->layout()) {
            const int inset = flat ? 0 : 1;
            layout->setContentsMargins(inset, inset, inset, inset);
        }
        // flat is captured by value: the bound function keeps the shape of this call, and only
        // binding again brings a new one. The palette, in contrast, is read when the function
        // runs.
        UiStyle::bindStyleSheet(shell, [flat] {
            const Palette& p = UiStyle::palette();
            return QStringLiteral("QWidget#mainWindowShell { background:%1; border:%2; border-radius:%3px; }")
                .arg(p.titlebar, flat ? QStringLiteral("none") : QStringLiteral("1px solid ") + p.borderStrong,
                     QString::number(flat ? 0 : 12));
        });
    }
    if (titleBar)
        UiStyle::bindStyleSheet(titleBar, [flat] { return titleBarSheet(flat); });
}

// Called when the title bar is resized and when the window state changes. It does nothing until
// both the bar and the button group exist.
void MainWindow::positionWindowControls()
{
    if (!titleBar || !windowControls)
        return;
    QWidget* host = windowControls->parentWidget() ? windowControls->parentWidget() : titleBar;
    const int w = host->width();
    const bool flat = isFlat();
    if (flat) {
        windowControls->setFixedSize(138, 40);
        windowControls->move(std::max(0, w - 138), 0);
    } else {
        // Framed, the group keeps off the 1-pixel border at the top and right: in a host 1330 wide
        // it starts at 1191 and ends before the last column. One pixel lower and one shorter, it
        // still ends at 40 as the flat one does.
        windowControls->setFixedSize(138, 39);
        windowControls->move(std::max(0, w - 139), 1);
    }
    if (auto* close = windowControls->findChild<WindowControlButton*>(QStringLiteral("windowCloseButton"))) {
        // The shell's radius of 12 less its 1-pixel border, so that the close button's hover
        // colour follows the inside of the corner.
        const double radius = flat ? 0 : 11;
        // qFuzzyCompare is of no use when one side is 0, which the flat radius is, so both sides
        // are moved up by 1.
        if (!qFuzzyCompare(close->cornerRadius() + 1, radius + 1)) {
            close->setCornerRadius(radius);
            close->update();
        }
    }
    windowControls->show();
    windowControls->raise();
}

// Asks isMaximized, not isFlat, because the button's click branches on the same test: glyph and
// tooltip name what the next click will do.
void MainWindow::updateWindowMaxButtonIcon()
{
    if (!maxButton)
        return;
    const bool maximized = isMaximized();
    maxButton->setGlyph(maximized ? WindowControlButton::Restore : WindowControlButton::Maximize);
    const QString tip = maximized ? tr("还原") : tr("最大化");
    maxButton->setToolTip(tip);
    maxButton->setAccessibleName(tip);
    maxButton->update();
}

// The caption buttons hold their colours as values of their own, so a theme change has to hand
// them over again. Buttons not built yet are null and skipped.
void MainWindow::applyTheme()
{
    const Palette& p = UiStyle::palette();
    const QList<WindowControlButton*> buttons = {
        centralWidget() ? centralWidget()->findChild<WindowControlButton*>(QStringLiteral("windowMinButton")) : nullptr,
        maxButton,
        findChild<WindowControlButton*>(QStringLiteral("windowCloseButton")),
    };
    for (WindowControlButton* button : buttons) {
        if (!button)
            continue;
        button->setNormalColor(UiStyle::color(p.muted));
        button->setActiveColor(
            UiStyle::color(button->objectName() == QLatin1String("windowCloseButton") ? p.onBrand : p.ink));
        button->update();
    }
    // The window itself repaints too, since paintEvent may fill its ground with a palette colour.
    update();
}

// Takes the full list of connected clients each time, not a change to it; an empty list means
// none. The home page and the stop question are served before the check for the pill, so they do
// not depend on it.
void MainWindow::setMcpConnectedClients(const QStringList& names)
{
    if (homeView)
        homeView->setMcpClients(names);
    // A client that has left takes its stop question with it.
    if (aiStopQuestion && !aiStopClient.isEmpty() && !names.contains(aiStopClient))
        withdrawAiStopQuestion();
    if (!mcpPill)
        return;
    const bool connected = !names.isEmpty();
    QString text;
    if (!connected) {
        text = QCoreApplication::translate("orvanta::shell", "未连接 AI 客户端");
    } else {
        // The first client's name stands for all. One that is empty once made plain, or was
        // reported as "(unknown)", gives way to a general word.
        QString name = plainPeerName(names.first());
        if (name.isEmpty() || names.first() == QLatin1String("(unknown)"))
            name = QCoreApplication::translate("orvanta::shell", "AI 客户端");
        // Putting "%1" back in for itself keeps the place for the name while %2 becomes the count:
        // with three clients the pattern is "%1 等 3 个已连接". Both patterns then hold a single %1 and
        // are treated alike below.
        const QString pattern = names.size() == 1
            ? QCoreApplication::translate("orvanta::shell", "%1 已连接")
            : QCoreApplication::translate("orvanta::shell", "%1 等 %2 个已连接").arg(QStringLiteral("%1"), QString::number(names.size()));
        // The name is the client's own: made plain and set apart so that it cannot reorder the
        // pill's words, elided so that the pill keeps its width, whole in the tooltip and for
        // screen readers, its "&" no mnemonic.
        mcpPill->ensurePolished();
        // Measured only after the polish above, when the style sheet's font size applies; an
        // earlier measurement could use another font.
        const QFontMetrics metrics(mcpPill->font());
        // What the fixed words leave: if they take 60 pixels, the name gets 240 - 40 - 60 = 140. A
        // long translation can make this negative, so it is held at 0 where it is used.
        const int room = kMcpPillMaxWidth - kMcpPillChrome - metrics.horizontalAdvance(pattern.arg(QString()));
        text = pattern.arg(isolatedText(name));
        // The name is elided first and set apart afterwards, so that the cut cannot take away what
        // isolatedText adds.
        const QString shown = pattern.arg(isolatedText(metrics.elidedText(name, Qt::ElideRight, std::max(room, 0))));
        // "A&B" is passed as "A&&B" and shows as "A&B". The doubling is for the button's text
        // alone; the accessible name keeps the single sign.
        mcpPill->setText(QString(shown).replace(QLatin1Char('&'), QStringLiteral("&&")));
        mcpPill->setAccessibleName(text);
        setPlainToolTip(mcpPill, text + QLatin1Char('\n') + tr("MCP 连接状态，点开看接入设置"));
    }
    if (!connected) {
        mcpPill->setText(text);
        mcpPill->setAccessibleName(text);
        setPlainToolTip(mcpPill, tr("MCP 连接状态，点开看接入设置"));
    }
    const Palette& p = UiStyle::palette();
    mcpPill->setIcon(QIcon(connectionDot(UiStyle::color(connected ? p.success : p.faint), devicePixelRatioF())));
    mcpPill->setIconSize(QSize(8, 8));
    mcpPill->setProperty("mcpConnected", connected);
    // The raw names, not the shown text, so that the theme handler can repeat this call exactly.
    mcpPill->setProperty("mcpClients", names);
}

// Looks at the compositing manager afresh on each call, which comes with a resize or a change of
// window state.
void MainWindow::updateWindowShape()
{
    // Without a compositing manager the transparent corners would show black: the window is cut
    // to its rounded border instead. A flat (maximised) window has no corners.
    if (!isFlat() && !platform::compositingManagerRunning()) {
        // The radius is the shell sheet's 12; the two have to agree, or the mask cuts into the
        // border or leaves the corners standing. A mask that is already right is not set again.
        const QRegion shape = roundedMask(width(), height(), 12);
        if (mask() != shape)
            setMask(shape);
    } else if (!mask().isEmpty()) {
        clearMask();
    }
}

// The mask is made for one size, so each resize needs a new one: with the old one a growing window
// would stay cut to its former outline.
void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    updateWindowShape();
}

void MainWindow::paintEvent(QPaintEvent* event)
{
    // Without blending, the antialiased border of the shell lands on this opaque ground, not on
    // pixels that show as black.
    if (!isFlat() && !platform::compositingManagerRunning()) {
        // This painter ends with the block, before the base class paints: two painters must not be
        // active on one widget at once.
        QPainter painter(this);
        painter.fillRect(rect(), UiStyle::color(UiStyle::palette().borderStrong));
    }
    QMainWindow::paintEvent(event);
    // What the first look does not need is built once the window is on screen: the settings
    // pages a turn each, and the advanced-cut page, so that its first opening is a page switch.
    if (!std::exchange(firstPaintDone, true)) {
        // exchange returns the old value, so this block runs on the first paint only. The zero
        // timers wait until this paint event has returned, and lapse if their receiver is
        // destroyed first.
        if (settingsView)
            QTimer::singleShot(0, settingsView, &SettingsView::buildWaitingPages);
        QTimer::singleShot(0, this, [this] { recordingDetail(); });
    }
}

// Returns true to consume the event and false to let it go on through eventFilter. A drag runs
// over three events that share titleDragActive: press records the start, move acts on it, release
// ends it.
bool MainWindow::handleTitleBarEvent(QObject* watched, QEvent* event)
{
    // The button group is in no layout, so the bar's resize is its cue to move. The event is not
    // consumed, as the bar still has to handle it.
    if (watched == titleBar && event->type() == QEvent::Resize) {
        positionWindowControls();
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            return false;
        if (isMaximized())
            showNormal();
        else
            showMaximized();
        updateWindowMaxButtonIcon();
        return true;
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        // Only noted here; nothing moves before the first real mouse move. Both points are in
        // global coordinates, since local ones would shift along with the window.
        titleDragActive = true;
        dragStartCursor = mouse->globalPosition().toPoint();
        dragStartWindowPos = frameGeometry().topLeft();
        return true;
    }
    case QEvent::MouseMove: {
        if (!titleDragActive)
            return false;
        // A maximised window stays put, but the move is still consumed.
        if (isMaximized())
            return true;
        // Worked out from the start of the drag, not from the last move, so errors cannot add up:
        // pressed at (500, 20) with the window at (100, 50), a cursor at (530, 40) gives (130,
        // 70).
        const QPoint target
            = dragStartWindowPos + (static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - dragStartCursor);
        if (target == frameGeometry().topLeft())
            return true;
        // The window system takes over the drag where it can. The release may then never arrive
        // here, so the drag is ended at once; otherwise a later move without a button would still
        // count as one. Where it refuses, the window is moved by hand.
        if (QWindow* handle = windowHandle(); handle && handle->startSystemMove()) {
            titleDragActive = false;
            return true;
        }
        move(target);
        return true;
    }
    case QEvent::MouseButtonRelease:
        titleDragActive = false;
        return true;
    default:
        return false;
    }
}

// Title bar events come first and, once consumed, go no further; everything else also passes
// shieldWindowOnShow before the base class.
bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    const auto* label = qobject_cast<QLabel*>(watched);
    const bool titleBarEvent = titleBar && (watched == titleBar || (label && label->parentWidget() == titleBar));
    if (titleBarEvent && handleTitleBarEvent(watched, event))
        return true;
    shieldWindowOnShow(watched, event);
    return QMainWindow::eventFilter(watched, event);
}

// Sizes and places the window on its first show only; later shows keep what the user has made of
// it.
void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (initialGeometryApplied)
        return;
    initialGeometryApplied = true;
    // The native window exists by the time of the show. Standing below the early return, this
    // connection is made just once.
    if (QWindow* handle = windowHandle())
        connect(handle, &QWindow::screenChanged, this, [this] { fitToScreen(); });
    setMinimumSize(900, 600);
    const QScreen* screen = this->screen();
    // Asked before the show: by now the memory has recorded where the window was shown.
    if (!screen || (windowMemory && placementRemembered)) {
        // With no screen to measure, the preferred size is taken as it is, and fitToScreen returns
        // at once.
        if (!screen)
            resize(1330, 830);
        fitToScreen();
        return;
    }
    const QRect available = screen->availableGeometry();
    // Set before the resize, whose lower bounds are these minimums. On a screen smaller than 900
    // by 600 they shrink with it.
    setMinimumSize(std::min(900, available.width()), std::min(600, available.height()));
    // An available 1366 by 728 gives 1318 by 664; 1920 by 1040 is capped at 1330 by 830; 800 by
    // 560 is filled whole, as the minimum wins over the margin.
    resize(std::clamp(available.width() - 48, minimumWidth(), 1330),
        std::clamp(available.height() - 64, minimumHeight(), 830));
    move(available.left() + (available.width() - width()) / 2, available.top() + (available.height() - height()) / 2);
    fitToScreen();
}

// Runs after the first placement and whenever the window changes screen. It only ever shrinks the
// window; a maximised or full-screen one is left to the window system.
void MainWindow::fitToScreen()
{
    const QScreen* screen = this->screen();
    if (!screen || isMaximized() || isFullScreen())
        return;
    const QRect available = screen->availableGeometry();
    // Lowered before the resize, which could not go below the old minimum. Back on a larger screen
    // the same line restores 900 by 600.
    setMinimumSize(std::min(900, available.width()), std::min(600, available.height()));
    const QSize size(std::min(width(), available.width()), std::min(height(), available.height()));
    if (size != this->size())
        resize(size);
    // The title bar on the screen: the whole window within the available area.
    const QRect frame = frameGeometry();
    // QRect's right() is the last pixel inside, hence the + 1: on an area from 0 to 1919 a frame
    // 1330 wide may start at 590 at most. The inner max keeps the bounds in order when the frame
    // is wider than the area; it then sits at the left edge.
    const int x = std::clamp(frame.left(), available.left(), std::max(available.left(), available.right() + 1 - frame.width()));
    const int y = std::clamp(frame.top(), available.top(), std::max(available.top(), available.bottom() + 1 - frame.height()));
    if (x != frame.left() || y != frame.top())
        move(pos() + QPoint(x - frame.left(), y - frame.top()));
}

// Catches state changes from any source, such as a shortcut of the window manager, not just the
// window's own buttons.
void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    if (windowState() & Qt::WindowMinimized)
        stopPlayers();
    // All four depend on the window state, so they run together; leaving one out would mix framed
    // and flat parts, such as square corners with an inset border.
    bindShellStyles();
    updateWindowMaxButtonIcon();
    positionWindowControls();
    updateWindowShape();
}

// Hiding is no change of state to minimised, so changeEvent does not stop the players for it.
void MainWindow::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    stopPlayers();
}

// The checks run in a fixed order: a running recording, then hiding to the tray, then unsaved
// work. Each question is answered later, so this event is refused and the close is asked for again
// after the answer. closed is emitted only when the window really closes.
void MainWindow::closeEvent(QCloseEvent* event)
{
    // closeConfirmed is true only during the close that follows a yes to the recording question,
    // which would otherwise be asked again.
    if (!closeConfirmed && facade && facade->state() != services::RecordingState::Idle) {
        event->ignore();
        askBeforeClosingWhileRecording();
        return;
    }
    if (hideToTrayOnClose(event))
        return;
    // The program ends with the window: what the database does not hold yet is asked about
    // first, as the tray's 退出 asks (QuitController).
    if (!quit->settled() && quit->wantsToAsk()) {
        event->ignore();
        requestQuit(QuitSource::Close);
        return;
    }
    event->accept();
    emit closed();
}

void MainWindow::askBeforeClosingWhileRecording()
{
    // A second attempt to close brings the open question forward instead of stacking another.
    if (closeQuestion) {
        closeQuestion->raise();
        closeQuestion->activateWindow();
        return;
    }
    // The output path identifies the recording that the question is about; the answer is checked
    // against it.
    const QString outputPath = recordingService ? recordingService->currentOutputPath() : QString();
    auto* box = new QMessageBox(QMessageBox::Question, tr("正在录制"),
        tr("当前正在录制中。关闭窗口将先停止录制并保存文件，确定继续吗？"), QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("closeWhileRecordingQuestion"));
    // Enter pressed in haste keeps the recording going.
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    closeQuestion = box;
    // The recording it speaks of ends (the bar, a hotkey, an AI client, an error): the question
    // goes with it, unanswered.
    if (recordingService) {
        connect(recordingService, &services::RecordingService::stateChanged, box, [this, box](services::RecordingState state) {
            if (state != services::RecordingState::Idle && state != services::RecordingState::Stopping)
                return;
            logInfo(QStringLiteral("MainWindow: 录制已结束,收回未答的「%1」").arg(box->windowTitle()));
            // Both connections go before the box closes: no further state change reaches it, and
            // its closing is not taken for an answer.
            disconnect(recordingService, nullptr, box, nullptr);
            disconnect(box, nullptr, this, nullptr);
            box->close();
        });
    }
    connect(box, &QDialog::finished, this, [this, outputPath](int answer) {
        if (answer != QMessageBox::Yes || !facade)
            return;
        // Checked again now: only the recording the question named is stopped; one that has
        // ended leaves an ordinary close, and one started since is not the user's to lose here.
        if (sameRecordingRuns(outputPath)) {
            // After the stop the code runs on to the close below, as it does when the recording
            // has already ended by itself.
            facade->stop();
        } else if (facade->state() != services::RecordingState::Idle) {
            logInfo(QStringLiteral("MainWindow: 关闭窗口的确认所说的录制已结束,另一条录制正在进行,不关闭"));
            return;
        }
        // Set around this one call, since close runs closeEvent before it returns. It skips the
        // recording question only; the tray and the unsaved work are still considered.
        closeConfirmed = true;
        close();
        closeConfirmed = false;
    });
    // Returns at once and leaves the event loop running, so recording states keep arriving while
    // the box is open. The answer comes through finished, connected above.
    box->open();
}

} // namespace orvanta
