// The tag editor of the recording detail page and the flow layout that wraps its chips.
#include "ui/library/RecordingDetailStyle.h"
#include "ui/library/RecordingDetailWidgets.h"

#include "ui/kit/MessageNotice.h"
#include "ui/kit/ToolTips.h"
#include "ui/kit/UiStyle.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>

namespace orvanta::detailview
{

FlowLayout::FlowLayout(QWidget* parent, int spacing)
    : QLayout(parent)
    , m_spacing(spacing)
{
}

FlowLayout::~FlowLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

int FlowLayout::count() const
{
    return int(m_items.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    return walk(QRect(0, 0, width, 0), false);
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    walk(rect, true);
}

QSize FlowLayout::sizeHint() const
{
    return minimumSize();
}

QSize FlowLayout::minimumSize() const
{
    QSize size(-1, -1);
    for (const QLayoutItem* item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

int FlowLayout::walk(const QRect& rect, bool place) const
{
    const QMargins m = contentsMargins();
    const int lineStart = rect.left() + m.left();
    const int rightLimit = rect.right() - m.right();
    int x = lineStart;
    int y = rect.top() + m.top();
    int lineHeight = 0;
    for (QLayoutItem* item : m_items) {
        QSize s = item->sizeHint();
        if (x + s.width() > rightLimit && lineHeight > 0) {
            x = lineStart;
            y += lineHeight + m_spacing;
            lineHeight = 0;
        }
        // The last item, the input, takes the rest of its line when it can grow.
        if (item == m_items.last() && (item->expandingDirections() & Qt::Horizontal))
            s.setWidth(std::max(s.width(), rightLimit - x + 1));
        if (place)
            item->setGeometry(QRect(QPoint(x, y), s));
        x += s.width() + m_spacing;
        lineHeight = std::max(lineHeight, s.height());
    }
    return y + lineHeight + m.bottom() - rect.top();
}

TagEditor::TagEditor(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("recordingDetailTagEditor"));
    setAttribute(Qt::WA_StyledBackground);
    m_layout = new FlowLayout(this, 6);
    m_layout->setContentsMargins(7, 7, 7, 7);
    m_input = new QLineEdit(this);
    m_input->setObjectName(QStringLiteral("recordingDetailTagInput"));
    m_input->setAccessibleName(QWidget::tr("添加标签"));
    m_input->setFrame(false);
    m_input->setMinimumWidth(120);
    m_input->setPlaceholderText(QWidget::tr("输入标签后回车…"));
    connect(m_input, &QLineEdit::returnPressed, this, [this] { commitInput(); });
    m_layout->addWidget(m_input);
    bindSheet(this, [](const Palette& p) {
        return QStringLiteral(
            "QWidget#recordingDetailTagEditor { background:%1; border:1px solid %2; border-radius:8px; }"
            "QLineEdit { background:transparent; border:none; color:%3; font-size:13px; }")
            .arg(p.surface, p.borderStrong, p.ink);
    });
}

bool TagEditor::hasTag(const QString& tag) const
{
    return m_tags.contains(tag, Qt::CaseInsensitive);
}

void TagEditor::insertChip(const QString& tag)
{
    if (tag.isEmpty() || hasTag(tag))
        return;
    m_tags.append(tag);
    auto* chip = new QLabel(tag + QStringLiteral("  ✕"), this);
    chip->setObjectName(QStringLiteral("recordingDetailTagChip"));
    chip->setTextFormat(Qt::PlainText);
    chip->setProperty("tagName", tag);
    chip->setCursor(Qt::PointingHandCursor);
    setPlainToolTip(chip, QWidget::tr("点击移除标签「%1」").arg(tag));
    bindSheet(chip, [](const Palette& p) {
        return QStringLiteral("QLabel { background:%1; color:%2; border:none; border-radius:10px; padding:3px 9px; "
                              "font-size:12px; font-weight:400; }")
            .arg(p.primarySoft, p.primary);
    });
    chip->installEventFilter(this);
    m_chips.append(chip);
    m_layout->addWidget(chip);
    chip->show();
}

void TagEditor::keepInputLast()
{
    m_layout->removeWidget(m_input);
    m_layout->addWidget(m_input);
    m_layout->invalidate();
    updateGeometry();
}

void TagEditor::setTags(const QStringList& tags)
{
    for (QLabel* chip : std::as_const(m_chips))
        chip->deleteLater();
    for (QLabel* chip : std::as_const(m_chips))
        m_layout->removeWidget(chip);
    m_chips.clear();
    m_tags.clear();
    for (const QString& tag : tags)
        insertChip(tag.trimmed());
    keepInputLast();
}

void TagEditor::commitInput()
{
    const QString text = m_input->text().trimmed();
    if (text.contains(QLatin1Char(','))) {
        const QString title = QWidget::tr("标签");
        const QString message = QWidget::tr("标签名不能包含逗号（逗号是标签之间的分隔符）。");
        if (onWarning)
            onWarning(title, message);
        else
            openMessageNotice(this, QMessageBox::Warning, title, message);
    } else if (!text.isEmpty() && !hasTag(text)) {
        insertChip(text);
        keepInputLast();
        if (onTagsChanged)
            onTagsChanged();
    }
    m_input->clear();
}

bool TagEditor::eventFilter(QObject* watched, QEvent* event)
{
    auto* chip = qobject_cast<QLabel*>(watched);
    if (event->type() != QEvent::MouseButtonRelease || !chip || !m_chips.contains(chip))
        return QWidget::eventFilter(watched, event);
    const QString tag = chip->property("tagName").toString();
    m_tags.removeIf([&](const QString& t) { return t.compare(tag, Qt::CaseInsensitive) == 0; });
    m_chips.removeOne(chip);
    m_layout->removeWidget(chip);
    chip->hide();
    chip->deleteLater();
    keepInputLast();
    if (onTagsChanged)
        onTagsChanged();
    return true;
}

void TagEditor::mousePressEvent(QMouseEvent* event)
{
    m_input->setFocus(Qt::OtherFocusReason);
    QWidget::mousePressEvent(event);
}

} // namespace orvanta::detailview
