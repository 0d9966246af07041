// One row of the cut review panel's decision list: its widget with the verdict buttons, and the
// delegate that leaves the row's content to it.
#include "ui/cut/CutReviewRow.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace orvanta
{

// Keeps the whole text apart from the shown one, so each elision starts from the original and a
// widened label gets back the words a narrow one had dropped. The tooltip carries what the elision
// hides.
void CutReviewElideLabel::setFullText(const QString& text)
{
    fullText = text;
    setToolTip(text);
    showElided();
}

// The text fits only the width it was cut for, so it is cut again from fullText after every change
// of size.
void CutReviewElideLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    showElided();
}

void CutReviewElideLabel::showElided()
{
    // Two pixels are held back from the width: a label 200 wide elides to 198. At a width of 0 or
    // 1 the difference would be negative, so it stops at 0.
    setText(fontMetrics().elidedText(fullText, Qt::ElideRight, std::max(0, width() - 2)));
}

// Creates the layout and the child widgets that setCompact reaches through its pointers, so it has
// to run first. Every column but the reason has a fixed width, which keeps the columns of
// different rows aligned. With a verdictWidth of 74 the fixed columns, six gaps and margins take
// 428 + 60 + 20 = 508 pixels, and the reason gets the rest.
void CutReviewRow::build(int verdictWidth)
{
    setObjectName(QStringLiteral("cutDecisionRow"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->setSpacing(10);

    auto* segment = new QFrame(this);
    segment->setObjectName(QStringLiteral("cutDecisionSegment"));
    segment->setFixedWidth(verdictWidth);
    auto* segmentLayout = new QHBoxLayout(segment);
    segmentLayout->setContentsMargins(0, 0, 0, 0);
    segmentLayout->setSpacing(0);
    cutButton = new QPushButton(QWidget::tr("剪"), segment);
    cutButton->setObjectName(QStringLiteral("cutDecisionCutButton"));
    cutButton->setCursor(Qt::PointingHandCursor);
    cutButton->setToolTip(QWidget::tr("接受此剪切（导出时剪除该片段）"));
    keepButton = new QPushButton(QWidget::tr("留"), segment);
    keepButton->setObjectName(QStringLiteral("cutDecisionKeepButton"));
    keepButton->setCursor(Qt::PointingHandCursor);
    keepButton->setToolTip(QWidget::tr("拒绝此剪切（导出时保留该片段）"));
    segmentLayout->addWidget(cutButton);
    segmentLayout->addWidget(keepButton);
    // A click changes nothing in the row itself: it only reports the choice, true for cut and
    // false for keep. With no callback set it does nothing.
    QObject::connect(cutButton, &QPushButton::clicked, this, [this] {
        if (onDecide)
            onDecide(true);
    });
    QObject::connect(keepButton, &QPushButton::clicked, this, [this] {
        if (onDecide)
            onDecide(false);
    });
    layout->addWidget(segment);

    rangeLabel = new QLabel(this);
    rangeLabel->setObjectName(QStringLiteral("cutDecisionRange"));
    rangeLabel->setFixedWidth(132);
    layout->addWidget(rangeLabel);

    // The cell holds the column at 92 pixels while the label inside stays as wide as its text, so
    // a background styled on the label hugs the word.
    auto* typeCell = new QWidget(this);
    typeCell->setObjectName(QStringLiteral("cutDecisionTypeCell"));
    typeCell->setFixedWidth(92);
    auto* typeLayout = new QHBoxLayout(typeCell);
    typeLayout->setContentsMargins(0, 0, 0, 0);
    typeLayout->setSpacing(0);
    typeLabel = new QLabel(typeCell);
    typeLabel->setObjectName(QStringLiteral("cutDecisionType"));
    typeLabel->setAlignment(Qt::AlignCenter);
    typeLayout->addWidget(typeLabel, 0, Qt::AlignLeft | Qt::AlignVCenter);
    typeLayout->addStretch(1);
    layout->addWidget(typeCell);

    durationLabel = new QLabel(this);
    durationLabel->setObjectName(QStringLiteral("cutDecisionDuration"));
    durationLabel->setFixedWidth(56);
    layout->addWidget(durationLabel);

    reasonLabel = new CutReviewElideLabel(this);
    reasonLabel->setObjectName(QStringLiteral("cutDecisionReason"));
    // Markup characters in a reason are shown as they are instead of being rendered.
    reasonLabel->setTextFormat(Qt::PlainText);
    // The text's own width must not count in the layout: a long reason would otherwise push the
    // other columns, and each elision would alter the width it was measured from.
    reasonLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(reasonLabel, 1);

    confidenceLabel = new QLabel(this);
    confidenceLabel->setObjectName(QStringLiteral("cutDecisionConfidence"));
    confidenceLabel->setFixedWidth(46);
    confidenceLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(confidenceLabel);

    playButton = new QPushButton(this);
    playButton->setObjectName(QStringLiteral("cutDecisionPlayButton"));
    playButton->setFixedSize(28, 22);
    playButton->setCursor(Qt::PointingHandCursor);
    playButton->setToolTip(QWidget::tr("试听此段（空格）"));
    playButton->setAccessibleName(QWidget::tr("试听此段（空格）"));
    playButton->setIconSize(QSize(13, 13));
    playButton->setFlat(true);
    // The list takes the keys of its rows (Y, N, Space) and a screen reader their actions:
    // the buttons are for the pointer, not stops of the Tab walk.
    for (QPushButton* button : { cutButton, keepButton, playButton })
        button->setFocusPolicy(Qt::NoFocus);
    QObject::connect(playButton, &QPushButton::clicked, this, [this] {
        if (onPreview)
            onPreview();
    });
    layout->addWidget(playButton);
}

// Hidden widgets give up their gaps too, so with a verdictWidth of 60 the verdict and range
// columns, two gaps and margins take 192 + 12 + 12 = 216 pixels. The same call with false brings
// the full row back.
void CutReviewRow::setCompact(bool compact, int verdictWidth)
{
    layout()->setSpacing(compact ? 6 : 10);
    layout()->setContentsMargins(compact ? 6 : 10, 4, compact ? 6 : 10, 4);
    cutButton->parentWidget()->setFixedWidth(verdictWidth);
    // The span is played from the detail card (and by Space) there.
    for (QWidget* part : { static_cast<QWidget*>(typeLabel->parentWidget()), static_cast<QWidget*>(durationLabel),
             static_cast<QWidget*>(confidenceLabel), static_cast<QWidget*>(playButton) })
        part->setVisible(!compact);
}

void CutReviewRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The placeholder of a recording without cuts has no row widget: its text is its content.
    if (index.flags() == Qt::NoItemFlags) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The option comes in const, so the changes go to a copy. initStyleOption fills in the item's
    // text, icon and check state, which must be taken out after it, not before.
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    opt.text.clear();
    // Without these flags the style draws only the item's background and states such as selection;
    // a check box or text would show behind the row widget.
    opt.features &= ~(QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay
        | QStyleOptionViewItem::HasDecoration);
    // An option without a widget falls back to the application's style.
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
}

void CutReviewRowDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // The default geometry covers only the item's text area, beside the check indicator; the row
    // widget needs the full rectangle.
    editor->setGeometry(option.rect);
}

} // namespace orvanta
