// The tag editor of the recording detail page.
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

// Shows a recording's tags as removable chips in a flow layout with a text field behind them.
// Typed text goes from commitInput to insertChip, the one place that adds a chip; setTags replaces
// the whole set through the same path, and a mouse release on a chip reaches eventFilter, which
// removes it. m_tags holds the names and m_chips the labels, and both must change together.
// onTagsChanged is called for the user's additions and removals but not for setTags, so filling
// the editor doesn't count as an edit.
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
    // The first spelling wins: with "Demo" present, "demo" adds neither a name nor a chip.
    if (tag.isEmpty() || hasTag(tag))
        return;
    m_tags.append(tag);
    auto* chip = new QLabel(tag + QStringLiteral("  ✕"), this);
    chip->setObjectName(QStringLiteral("recordingDetailTagChip"));
    chip->setTextFormat(Qt::PlainText);
    // The label's text also carries the cross, so the bare name is kept here for eventFilter to
    // read back.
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
    // Adding appends to the layout, so taking the field out first moves it behind the newest chip.
    m_layout->removeWidget(m_input);
    m_layout->addWidget(m_input);
    m_layout->invalidate();
    updateGeometry();
}

void TagEditor::setTags(const QStringList& tags)
{
    for (QLabel* chip : std::as_const(m_chips))
        chip->deleteLater();
    // deleteLater leaves the old chips alive until the event loop runs; out of the layout, they
    // take no room beside the new ones.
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
    // A comma refuses the entire entry rather than splitting it, and the field is still cleared
    // below.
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
    // Membership in m_chips also keeps out a chip that was already removed but not yet deleted.
    if (event->type() != QEvent::MouseButtonRelease || !chip || !m_chips.contains(chip))
        return QWidget::eventFilter(watched, event);
    const QString tag = chip->property("tagName").toString();
    m_tags.removeIf([&](const QString& t) { return t.compare(tag, Qt::CaseInsensitive) == 0; });
    m_chips.removeOne(chip);
    m_layout->removeWidget(chip);
    chip->hide();
    // The chip is still receiving this very event, so it can't be deleted on the spot.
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
