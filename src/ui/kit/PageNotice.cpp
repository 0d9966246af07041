/*
 * Keeps one reusable card over the bottom of its page. showNotice fills the labels, sizes and
 * places the card, raises it and starts a single-shot timer; the timer and the close button both
 * end in dismiss, which only hides the card, ready for the next notice. An event filter on the
 * page places a visible card again when the page is resized.
 */
#include "ui/kit/PageNotice.h"

#include "core/PeerText.h"
#include "ui/kit/UiStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace orvanta
{

namespace
{

// A service's message may be long (a cloud reply): what the card shows is cut there.
constexpr int kNoticeTextMax = 600;
constexpr int kNoticeMaxWidth = 520;
constexpr int kNoticeInset = 16;

} // namespace

PageNotice::PageNotice(const QString& name, QWidget* page) : QFrame(page)
{
    setObjectName(name);
    setAttribute(Qt::WA_StyledBackground);
    setFocusPolicy(Qt::NoFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 8, 10);
    row->setSpacing(10);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    m_title = new QLabel(this);
    m_title->setObjectName(name + QStringLiteral("Title"));
    m_title->setTextFormat(Qt::PlainText);
    m_text = new QLabel(this);
    m_text->setObjectName(name + QStringLiteral("Text"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_title);
    column->addWidget(m_text);
    m_close = new QPushButton(QStringLiteral("×"), this);
    m_close->setObjectName(name + QStringLiteral("Close"));
    m_close->setAccessibleName(tr("关闭提示"));
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setFocusPolicy(Qt::NoFocus);
    connect(m_close, &QPushButton::clicked, this, &PageNotice::dismiss);
    row->addLayout(column, 1);
    row->addWidget(m_close, 0, Qt::AlignTop);

    // A warning is told by its edge: the property "noticeKind" picks it.
    setProperty("noticeKind", QStringLiteral("information"));
    // The multi-argument arg() fills the markers in one pass; %1 is the object name, which ties
    // the rules to this card and its named parts.
    UiStyle::bindStyleSheet(this, [name] {
        const Palette& p = UiStyle::palette();
        return QStringLiteral("QFrame#%1 { background:%2; border:1px solid %3; border-radius:8px; }"
                              "QFrame#%1[noticeKind=\"warning\"] { border-color:%6; }"
                              "QFrame#%1 QLabel { background:transparent; border:none; color:%4; font-size:13px; }"
                              "QLabel#%1Title { font-weight:700; }"
                              "QPushButton#%1Close { background:transparent; border:none; color:%5; font-size:16px;"
                              " padding:0 6px; }"
                              "QPushButton#%1Close:hover { color:%4; }")
            .arg(name, p.surface, p.border, p.ink, p.muted, p.warning);
    });

    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &PageNotice::dismiss);
    // The card is in no layout here, so it learns of the page's resizing only through this filter.
    page->installEventFilter(this);
    hide();
}

void PageNotice::showNotice(Kind kind, const QString& title, const QString& text)
{
    // The border rule selects on noticeKind, and Qt does not apply such a selector again by itself
    // when the property changes: unpolish and polish do it. The constructor's value matches the
    // initial m_kind, so a first information notice needs neither.
    if (kind != m_kind) {
        m_kind = kind;
        setProperty("noticeKind", kind == Kind::Warning ? QStringLiteral("warning") : QStringLiteral("information"));
        style()->unpolish(this);
        style()->polish(this);
    }
    m_title->setText(title);
    // A hidden label takes no room in the layout, so visibility is settled before place() asks for
    // the height.
    m_title->setVisible(!title.isEmpty());
    // The limit counts UTF-16 units and the ellipsis comes on top of it: 600 units are shown
    // whole, 601 are cut.
    const QString shown = text.size() > kNoticeTextMax ? cutAtCodePoint(text, kNoticeTextMax) + QStringLiteral("…") : text;
    m_text->setText(shown);
    m_text->setVisible(!shown.isEmpty());
    // Over a page some of whose children have native windows (a video surface and its parents),
    // a notice drawn in the page's own window would lie under them: it takes one too.
    if (!testAttribute(Qt::WA_NativeWindow) && parentWidget()->internalWinId())
        setAttribute(Qt::WA_NativeWindow);
    setAccessibleName(title);
    setAccessibleDescription(shown);
    place();
    show();
    raise();
    // Starting a running timer restarts it, so a notice that replaces another gets its full time.
    m_timer->start(kind == Kind::Warning ? m_warningMs : m_informationMs);
}

void PageNotice::dismiss()
{
    m_timer->stop();
    hide();
}

QString PageNotice::title() const
{
    return m_title->text();
}

QString PageNotice::text() const
{
    return m_text->text();
}

void PageNotice::setDurations(int informationMs, int warningMs)
{
    // Read at the next showNotice; a timer already running keeps its time.
    m_informationMs = informationMs;
    m_warningMs = warningMs;
}

bool PageNotice::eventFilter(QObject* watched, QEvent* event)
{
    // A hidden card can be skipped because showNotice places it afresh.
    if (watched == parent() && event->type() == QEvent::Resize && isVisible())
        place();
    return QFrame::eventFilter(watched, event);
}

// Across the bottom of the page, centred, at most kNoticeMaxWidth wide, the text wrapping.
void PageNotice::place()
{
    const QWidget* page = parentWidget();
    // A page 1000 wide gives a card of 520 at x 240, one 400 wide gives 368 at x 16; the width
    // stops at 0 on a page narrower than both insets.
    const int width = std::max(0, std::min(kNoticeMaxWidth, page->width() - 2 * kNoticeInset));
    const int height = hasHeightForWidth() ? heightForWidth(width) : sizeHint().height();
    resize(width, height);
    move((page->width() - width) / 2, std::max(0, page->height() - height - kNoticeInset));
}

} // namespace orvanta
