// The home page's toast: a short message with an optional action in the record card's corner,
// kept while the pointer rests on it.
#include "ui/main/home/HomeView.h"

#include "ui/kit/ToolTips.h"
#include "ui/main/home/HomeWidgets.h"

#include <QCursor>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace orvanta {

using namespace home;

void HomeView::buildToast()
{
    m_toast = new QFrame(this);
    m_toast->setObjectName(QStringLiteral("homeToast"));
    UiStyle::bindStyleSheet(m_toast, [] {
        const Palette& p = UiStyle::palette();
        return QStringLiteral("QFrame#homeToast { background:%1; border:1px solid %2; border-radius:%3px; }"
                              "QFrame#homeToast QLabel { color:%4; font-size:%5px; background:transparent; }")
            .arg(p.surface, p.border)
            .arg(8)
            .arg(p.ink)
            .arg(13);
    });
    auto* layout = new QHBoxLayout(m_toast);
    layout->setContentsMargins(16, 8, 8, 8);
    layout->setSpacing(12);
    m_toastText = label(QStringLiteral("homeToastText"), QString(), m_toast);
    m_toastText->setTextFormat(Qt::PlainText); // client names and work titles come from outside
    m_toastText->setWordWrap(true);
    m_toastButton = new QPushButton(m_toast);
    m_toastButton->setObjectName(QStringLiteral("homeToastAction"));
    UiStyle::applyButtonRole(m_toastButton, ButtonRole::Ghost, ButtonSize::Small);
    connect(m_toastButton, &QPushButton::clicked, this, [this] {
        const std::function<void()> action = m_toastAction;
        m_toast->hide();
        if (action)
            action();
    });
    layout->addWidget(m_toastText);
    layout->addWidget(m_toastButton);
    m_toast->hide();

    m_toastTimer = new QTimer(this);
    m_toastTimer->setSingleShot(true);
    connect(m_toastTimer, &QTimer::timeout, this, &HomeView::onToastTimeout);
}

void HomeView::showToast(const QString& text, const QString& actionText, std::function<void()> action)
{
    m_toastText->setText(text);
    m_toastText->setAccessibleName(QString());
    setPlainToolTip(m_toastText, QString());
    m_toastButton->setText(actionText);
    m_toastButton->setVisible(!actionText.isEmpty());
    m_toastAction = std::move(action);
    m_toast->adjustSize();
    placeToast();
    m_toast->show();
    m_toast->raise();
    m_toastTimer->start(actionText.isEmpty() ? m_toastTimes.plainMs : m_toastTimes.actionMs);
}

QWidget* HomeView::toastWidget() const
{
    return m_toast;
}

void HomeView::placeToast()
{
    // At most kToastMaxWidth wide and never wider than the page, the text wrapping; in the record
    // card's bottom right corner, as far in as the card's content, else at the page's.
    constexpr int kToastMaxWidth = 420;
    constexpr int kInset = 16;
    const int width = std::min({ m_toast->sizeHint().width(), kToastMaxWidth, std::max(0, this->width() - 2 * kInset) });
    const int height = m_toast->hasHeightForWidth() ? m_toast->heightForWidth(width) : m_toast->sizeHint().height();
    m_toast->resize(width, height);
    QRect area = rect().adjusted(kInset, 0, -kInset, -12);
    // Whether the card shows once the page does: a toast given while the window is hidden (a
    // recording that ended minimised) goes where it will be seen, not over the works below.
    if (m_recordCard->isVisibleTo(this))
        area = QRect(m_recordCard->mapTo(this, QPoint(0, 0)), m_recordCard->size()).adjusted(kInset, 0, -kInset, -kInset);
    m_toast->move(std::max(0, area.right() + 1 - width), std::max(0, area.bottom() + 1 - height));
}

void HomeView::onToastTimeout()
{
    if (m_toast->rect().contains(m_toast->mapFromGlobal(QCursor::pos()))) {
        m_toastTimer->start(m_toastTimes.hoverMs);
        return;
    }
    m_toast->hide();
}

void HomeView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_toast && m_toast->isVisibleTo(this))
        placeToast();
}

void HomeView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_toast)
        placeToast();
}

} // namespace orvanta
