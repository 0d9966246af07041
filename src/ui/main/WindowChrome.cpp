// The frameless window's own chrome: title bar, caption buttons, dragging, the shell's border
// and the window's shape.
#include "ui/main/WindowChrome.h"

#include "core/AppIdentity.h"
#include "core/PeerText.h"
#include "platform/x11/CompositingManager.h"
#include "ui/kit/AppStyle.h"
#include "ui/kit/ToolTips.h"
#include "ui/kit/UiStyle.h"
#include "ui/main/ShellWidgets.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvanta {

namespace {

// The connection pill's widest, and what its padding, border, dot and gap take of that.
constexpr int kMcpPillMaxWidth = 240;
constexpr int kMcpPillChrome = 40;

// One factory for the whole process, empty until set. It is returned by reference so that
// setTitleBarExtension can assign it; buildTitleBar reads it once, so it has to be set before the
// bar is built.
std::function<QWidget*(QWidget*)>& titleBarExtension()
{
    static std::function<QWidget*(QWidget*)> factory;
    return factory;
}

// The first arg() call fills %1 to %9 with its nine strings, the second %10 to %14 with its five;
// a new colour has to keep the order of both lists. Only the top right corner is rounded, by 12
// pixels, or not at all when flat.
QString titleBarSheet(bool flat)
{
    const Palette& p = UiStyle::palette();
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

// Draws an 8-pixel dot at the screen's real resolution: a ratio of 1.5 gives a pixmap of 12 by 12
// device pixels. The ratio is set only after painting, or the painter would scale the 12 units
// once more and the circle would run out of the pixmap.
QPixmap connectionDot(const QColor& colour, double dpr)
{
    const int side = int(std::lround(8 * dpr));
    QPixmap dot(side, side);
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(0, 0, side, side));
    painter.end();
    dot.setDevicePixelRatio(dpr);
    return dot;
}

} // namespace

// Only stores what it is given; buildTitleBar and buildWindowControls create the widgets later,
// which is why other methods test their pointers first. The window is the QObject parent and so
// deletes this object.
WindowChrome::WindowChrome(QMainWindow* window, Deps deps)
    : QObject(window)
    , window(window)
    , deps(std::move(deps))
{
}

// Does nothing until buildTitleBar has made the labels. An empty section hides its label, so that
// the layout keeps no gap for it.
void WindowChrome::setTitle(const QString& title, const QString& section, bool chipShown)
{
    if (!titleLabel || !sectionLabel)
        return;
    titleLabel->setText(title);
    sectionLabel->setText(section);
    sectionLabel->setVisible(!section.isEmpty());
    if (mcpPill)
        mcpPill->setVisible(chipShown);
}

// Brings everything that depends on the maximised or full-screen state up to date, so it has to
// run after the state has changed. The styles are bound again because their sheets hold the state
// they were bound with.
void WindowChrome::followWindowState()
{
    bindShellStyles();
    updateWindowMaxButtonIcon();
    positionWindowControls();
    updateWindowShape();
}

// The bar and the labels directly in it act as one drag area. The pill has this filter too, but it
// is no QLabel, so its events pass on and it stays clickable. Without the test of bar, a label
// without a parent would match a null bar.
bool WindowChrome::eventFilter(QObject* watched, QEvent* event)
{
    const auto* label = qobject_cast<QLabel*>(watched);
    const bool titleBarEvent = bar && (watched == bar || (label && label->parentWidget() == bar));
    if (titleBarEvent && handleTitleBarEvent(watched, event))
        return true;
    return QObject::eventFilter(watched, event);
}

void WindowChrome::setTitleBarExtension(std::function<QWidget*(QWidget*)> factory)
{
    titleBarExtension() = std::move(factory);
}


// Flat means no border, no rounded corners and no window mask, for a full-screen window as for a
// maximised one.
bool WindowChrome::isFlat() const { return window->isMaximized() || window->isFullScreen(); }


void WindowChrome::buildTitleBar(QWidget* parent)
{
    bar = new QFrame(parent);
    bar->setObjectName(QStringLiteral("appTitleBar"));
    bar->setFixedHeight(56);
    bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bar->installEventFilter(this);
    // Comes after bar is set, since bindShellStyles styles the bar only if there is one.
    bindShellStyles();
    auto* layout = new QHBoxLayout(bar);
    // The right margin keeps the layout clear of the window buttons, which are not in it but float
    // over the bar: 138 pixels for them and 12 of space.
    layout->setContentsMargins(16, 0, 150, 0);
    layout->setSpacing(12);

    titleLabel = new QLabel(bar);
    titleLabel->setObjectName(QStringLiteral("appTitleName"));
    titleLabel->setTextFormat(Qt::PlainText);
    sectionLabel = new QLabel(bar);
    sectionLabel->setObjectName(QStringLiteral("appTitleSection"));
    sectionLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(titleLabel);
    layout->addWidget(sectionLabel);
    titleLabel->installEventFilter(this);
    sectionLabel->installEventFilter(this);
    if (isDevelopmentMode()) {
        auto* badge = new QLabel(QStringLiteral("Dev"), bar);
        badge->setObjectName(QStringLiteral("appDevBadge"));
        badge->installEventFilter(this);
        layout->addWidget(badge, 0, Qt::AlignVCenter);
    }
    layout->addStretch(1);

    mcpPill = new QPushButton(bar);
    mcpPill->setObjectName(QStringLiteral("mcpConnPill"));
    mcpPill->setCursor(Qt::PointingHandCursor);
    mcpPill->setFocusPolicy(Qt::NoFocus);
    mcpPill->setFixedHeight(28);
    mcpPill->setMaximumWidth(kMcpPillMaxWidth);
    mcpPill->installEventFilter(this);
    connect(mcpPill, &QPushButton::clicked, this, [this] { deps.openMcpSettings(); });
    layout->addWidget(mcpPill, 0, Qt::AlignVCenter);
    // Gives the pill its unconnected look and sets the mcpClients property that the theme callback
    // below reads.
    showClients({});
    // The dot's colour is painted into its pixmap, so a new theme needs it drawn again; the names
    // come from the property showClients stored.
    UiStyle::onThemeChanged(mcpPill, [this] { deps.reshowClients(mcpPill->property("mcpClients").toStringList()); });

    // The factory may return null, and then nothing is added.
    if (titleBarExtension()) {
        if (QWidget* extra = titleBarExtension()(bar))
            layout->addWidget(extra, 0, Qt::AlignVCenter);
    }
}

void WindowChrome::buildWindowControls(QWidget* shell)
{
    // The group is a child of the shell and in no layout, so positionWindowControls has to place
    // it. Its 138 pixels are three buttons of 46.
    controls = new QWidget(shell);
    controls->setObjectName(QStringLiteral("windowControlGroup"));
    controls->setFixedSize(138, 40);
    controls->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    controls->setStyleSheet(QStringLiteral("QWidget#windowControlGroup { background:transparent; }"));
    auto* layout = new QHBoxLayout(controls);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const Palette& p = UiStyle::palette();
    // The colours are handed over as values here, so a later theme change reaches the buttons only
    // through applyTheme.
    auto makeButton = [&](const QString& name, int glyph, const QString& tip, const QString& active) {
        auto* button = new WindowControlButton(controls);
        button->setObjectName(name);
        button->setGlyph(glyph);
        button->setToolTip(tip);
        button->setAccessibleName(tip);
        button->setActiveColor(UiStyle::color(active));
        button->setNormalColor(UiStyle::color(p.muted));
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setFixedWidth(46);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        button->setStyleSheet(QStringLiteral("QToolButton { background:transparent; border:none; padding:0; }"));
        button->setFocusPolicy(Qt::NoFocus);
        button->setCursor(Qt::ArrowCursor);
        layout->addWidget(button);
        return button;
    };
    auto* minimize = makeButton(QStringLiteral("windowMinButton"), WindowControlButton::Minimize, tr("最小化"), p.ink);
    connect(minimize, &QToolButton::clicked, this, [this] { window->showMinimized(); });
    maxButton = makeButton(QStringLiteral("windowMaxButton"), WindowControlButton::Maximize, tr("最大化"), p.ink);
    connect(maxButton, &QToolButton::clicked, this, [this] {
        if (window->isMaximized())
            window->showNormal();
        else
            window->showMaximized();
        updateWindowMaxButtonIcon();
    });
    auto* close = makeButton(QStringLiteral("windowCloseButton"), WindowControlButton::Close, tr("关闭"), p.onBrand);
    connect(close, &QToolButton::clicked, this, [this] { window->close(); });
    controls->raise();
    controls->show();
    positionWindowControls();
}

// Each sheet reads the palette when it is made but holds the flat state from the time of binding,
// so a change of state needs a new call. The shell is found by its object name; without it only
// the bar is styled.
void WindowChrome::bindShellStyles()
{
    const bool flat = isFlat();
    if (auto* shell = window->findChild<QWidget*>(QStringLiteral("mainWindowShell"))) {
        // The children stay inside the 1-pixel border, so it shows all round the window.
        if (QLayout* layout = shell->layout()) {
            const int inset = flat ? 0 : 1;
            layout->setContentsMargins(inset, inset, inset, inset);
        }
        UiStyle::bindStyleSheet(shell, [flat] {
            const Palette& p = UiStyle::palette();
            return QStringLiteral("QWidget#mainWindowShell { background:%1; border:%2; border-radius:%3px; }")
                .arg(p.titlebar, flat ? QStringLiteral("none") : QStringLiteral("1px solid ") + p.borderStrong,
                     QString::number(flat ? 0 : 12));
        });
    }
    if (bar)
        UiStyle::bindStyleSheet(bar, [flat] { return titleBarSheet(flat); });
}

void WindowChrome::positionWindowControls()
{
    if (!bar || !controls)
        return;
    // The position is in the parent's coordinates, so the width has to be the parent's too.
    QWidget* host = controls->parentWidget() ? controls->parentWidget() : bar;
    const int w = host->width();
    const bool flat = isFlat();
    if (flat) {
        controls->setFixedSize(138, 40);
        controls->move(std::max(0, w - 138), 0);
    } else {
        // Leaves the shell's 1-pixel border visible at the top and right: in a shell 1000 wide the
        // group starts at 861 and ends at 999, and from y 1 its 39 pixels end at 40, as in the
        // flat case.
        controls->setFixedSize(138, 39);
        controls->move(std::max(0, w - 139), 1);
    }
    if (auto* close = controls->findChild<WindowControlButton*>(QStringLiteral("windowCloseButton"))) {
        // The border's radius of 12 less its 1 pixel, so that the close button follows the inside
        // of the corner.
        const double radius = flat ? 0 : 11;
        // qFuzzyCompare does not work against zero, and the flat radius is zero; adding 1 to both
        // sides avoids that.
        if (!qFuzzyCompare(close->cornerRadius() + 1, radius + 1)) {
            close->setCornerRadius(radius);
            close->update();
        }
    }
    controls->show();
    controls->raise();
}

void WindowChrome::updateWindowMaxButtonIcon()
{
    if (!maxButton)
        return;
    // Looks at the maximised state alone, so a full-screen window that is not maximised keeps the
    // maximise glyph.
    const bool maximized = window->isMaximized();
    maxButton->setGlyph(maximized ? WindowControlButton::Restore : WindowControlButton::Maximize);
    const QString tip = maximized ? tr("还原") : tr("最大化");
    maxButton->setToolTip(tip);
    maxButton->setAccessibleName(tip);
    maxButton->update();
}

void WindowChrome::applyTheme()
{
    const Palette& p = UiStyle::palette();
    // Entries may be null before the controls are built; the loop skips them.
    const QList<WindowControlButton*> buttons = {
        window->centralWidget() ? window->centralWidget()->findChild<WindowControlButton*>(QStringLiteral("windowMinButton")) : nullptr,
        maxButton,
        window->findChild<WindowControlButton*>(QStringLiteral("windowCloseButton")),
    };
    for (WindowControlButton* button : buttons) {
        if (!button)
            continue;
        button->setNormalColor(UiStyle::color(p.muted));
        button->setActiveColor(
            UiStyle::color(button->objectName() == QLatin1String("windowCloseButton") ? p.onBrand : p.ink));
        button->update();
    }
    window->update();
}


// The mask is made from the current width and height, so it has to be renewed after a resize. It
// is set or cleared only when it differs, and its radius of 12 matches the shell's border.
void WindowChrome::updateWindowShape()
{
    // Without a compositing manager the transparent corners would show black: the window is cut
    // to its rounded border instead. A flat (maximised) window has no corners.
    if (!isFlat() && !platform::compositingManagerRunning()) {
        const QRegion shape = roundedMask(window->width(), window->height(), 12);
        if (window->mask() != shape)
            window->setMask(shape);
    } else if (!window->mask().isEmpty()) {
        window->clearMask();
    }
}


// Returning true keeps the event from the widget, false lets it go on. Resizing the bar moves the
// window buttons along and still returns false, so the bar handles its own resize.
bool WindowChrome::handleTitleBarEvent(QObject* watched, QEvent* event)
{
    if (watched == bar && event->type() == QEvent::Resize) {
        positionWindowControls();
        return false;
    }
    switch (event->type()) {
    // Qt sends this event in place of the second press, so a double click does not start another
    // drag.
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            return false;
        if (window->isMaximized())
            window->showNormal();
        else
            window->showMaximized();
        updateWindowMaxButtonIcon();
        return true;
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        titleDragActive = true;
        dragStartCursor = mouse->globalPosition().toPoint();
        // The frame's corner, because move() also places the window with its frame.
        dragStartWindowPos = window->frameGeometry().topLeft();
        return true;
    }
    case QEvent::MouseMove: {
        if (!titleDragActive)
            return false;
        if (window->isMaximized())
            return true;
        // Worked out from the start of the drag, so rounding cannot add up: a window at (100, 100)
        // whose cursor went from (500, 300) to (520, 310) goes to (120, 110).
        const QPoint target
            = dragStartWindowPos + (static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - dragStartCursor);
        // A move event without any displacement must not start a system move.
        if (target == window->frameGeometry().topLeft())
            return true;
        // The window system takes over the drag from here and the release may never arrive, so the
        // flag is cleared now. Where it refuses, the window is moved by hand below.
        if (QWindow* handle = window->windowHandle(); handle && handle->startSystemMove()) {
            titleDragActive = false;
            return true;
        }
        window->move(target);
        return true;
    }
    case QEvent::MouseButtonRelease:
        titleDragActive = false;
        return true;
    default:
        return false;
    }
}

// Shows the first client's name, and with several also their number. It can be called before the
// title bar exists and then does nothing.
void WindowChrome::showClients(const QStringList& names)
{
    if (!mcpPill)
        return;
    const bool connected = !names.isEmpty();
    QString text;
    if (!connected) {
        text = QCoreApplication::translate("orvanta::shell", "未连接 AI 客户端");
    } else {
        QString name = plainPeerName(names.first());
        // A client without a usable name gets a general one.
        if (name.isEmpty() || names.first() == QLatin1String("(unknown)"))
            name = QCoreApplication::translate("orvanta::shell", "AI 客户端");
        // With several clients the first argument puts %1 back, so only the number is filled in
        // and the name's place stays open for both texts below.
        const QString pattern = names.size() == 1
            ? QCoreApplication::translate("orvanta::shell", "%1 已连接")
            : QCoreApplication::translate("orvanta::shell", "%1 等 %2 个已连接").arg(QStringLiteral("%1"), QString::number(names.size()));
        // The name is the client's own: made plain and set apart so that it cannot reorder the
        // pill's words, elided so that the pill keeps its width, whole in the tooltip and for
        // screen readers, its "&" no mnemonic.
        mcpPill->ensurePolished();
        // The pill is polished first so that font() has the style sheet's size; otherwise the name
        // would be measured in another font.
        const QFontMetrics metrics(mcpPill->font());
        // What is left for the name: 240 less 40 is 200, and if the other words take 80, the name
        // gets 120. Long words can make this negative, hence the max() below.
        const int room = kMcpPillMaxWidth - kMcpPillChrome - metrics.horizontalAdvance(pattern.arg(QString()));
        text = pattern.arg(isolatedText(name));
        const QString shown = pattern.arg(isolatedText(metrics.elidedText(name, Qt::ElideRight, std::max(room, 0))));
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
    mcpPill->setIcon(QIcon(connectionDot(UiStyle::color(connected ? p.success : p.faint), window->devicePixelRatioF())));
    mcpPill->setIconSize(QSize(8, 8));
    mcpPill->setProperty("mcpConnected", connected);
    // Keeps the names as they came, not the cut text, so that the pill can be filled again after a
    // theme change.
    mcpPill->setProperty("mcpClients", names);
}


} // namespace orvanta
