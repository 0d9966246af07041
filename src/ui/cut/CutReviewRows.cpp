// The cut review panel's decision rows: the row widget with its verdict buttons and its delegate,
// rows given their widgets as they come into view, and the texts and states written into them.
#include "ui/cut/CutReviewPanel.h"

#include "ui/cut/DecisionList.h"
#include "ui/kit/IconFactory.h"
#include "ui/kit/UiStyle.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyledItemDelegate>

#include <algorithm>
#include <functional>

namespace orvanta
{

namespace
{

// A label that shows its full text cut at the right end to its width, with the whole text as tooltip.
class ElideLabel : public QLabel
{
public:
    using QLabel::QLabel;
    QString fullText;

    void setFullText(const QString& text)
    {
        fullText = text;
        setToolTip(text);
        showElided();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        showElided();
    }

private:
    void showElided() { setText(fontMetrics().elidedText(fullText, Qt::ElideRight, std::max(0, width() - 2))); }
};

// The content of one decision row; the panel installs the callbacks and writes the texts.
class DecisionRow : public QWidget
{
public:
    using QWidget::QWidget;

    std::function<void(bool accepted)> onDecide;
    std::function<void()> onPreview;
    QPushButton* cutButton = nullptr;
    QPushButton* keepButton = nullptr;
    QLabel* rangeLabel = nullptr;
    QLabel* typeLabel = nullptr;
    QLabel* durationLabel = nullptr;
    ElideLabel* reasonLabel = nullptr;
    QLabel* confidenceLabel = nullptr;
    QPushButton* playButton = nullptr;

    void build()
    {
        setObjectName(QStringLiteral("cutDecisionRow"));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(10, 4, 10, 4);
        layout->setSpacing(10);

        auto* segment = new QFrame(this);
        segment->setObjectName(QStringLiteral("cutDecisionSegment"));
        segment->setFixedWidth(CutReviewPanel::kVerdictWidth);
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

        reasonLabel = new ElideLabel(this);
        reasonLabel->setObjectName(QStringLiteral("cutDecisionReason"));
        reasonLabel->setTextFormat(Qt::PlainText);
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
};

// Draws only the item's background, selection and hover; the row widget shows the content.
class BlankRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The placeholder of a recording without cuts has no row widget: its text is its content.
        if (index.flags() == Qt::NoItemFlags) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        opt.text.clear();
        opt.features &= ~(QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay
            | QStyleOptionViewItem::HasDecoration);
        QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    }

    // The row widget covers its item; the base class would lay the item's text out for every
    // row widget on every scroll.
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        editor->setGeometry(option.rect);
    }
};

DecisionRow* rowWidget(QListWidget* list, QListWidgetItem* item)
{
    return item ? static_cast<DecisionRow*>(list->itemWidget(item)) : nullptr;
}

} // namespace

QListWidget* CutReviewPanel::createDecisionList(QWidget* parent)
{
    auto* list = new cutui::DecisionList(parent);
    list->setItemDelegate(new BlankRowDelegate(list));
    list->onRowsPlaced = [this] { ensureRowWidgets(); };
    list->onDecide = [this](int row, bool cut) { decide(row, cut); };
    list->onPreview = [this](int row) { requestPreviewOfRow(row); };
    list->setAccessibleName(tr("剪辑点"));
    return list;
}

void CutReviewPanel::ensureRowWidgets()
{
    if (!decisionList || decisions.isEmpty() || !decisionList->isVisible())
        return;
    const QRect area = decisionList->viewport()->rect();
    const QModelIndex top = decisionList->indexAt(QPoint(area.left() + 1, area.top() + 1));
    for (int i = top.isValid() ? top.row() : 0; i < decisions.size(); ++i) {
        QListWidgetItem* item = decisionList->item(i);
        if (!item || item->isHidden())
            continue;
        const QRect r = decisionList->visualItemRect(item);
        if (r.top() > area.bottom())
            break;
        if (r.bottom() < area.top() || decisionList->itemWidget(item))
            continue;
        installDecisionRow(i, item);
        refreshDecisionItem(i);
    }
}

void CutReviewPanel::setRowCompact(QWidget* row, bool compact)
{
    auto* w = static_cast<DecisionRow*>(row);
    w->layout()->setSpacing(compact ? 6 : 10);
    w->layout()->setContentsMargins(compact ? 6 : 10, 4, compact ? 6 : 10, 4);
    w->cutButton->parentWidget()->setFixedWidth(compact ? kCompactVerdictWidth : kVerdictWidth);
    // The span is played from the detail card (and by Space) there.
    for (QWidget* part : { static_cast<QWidget*>(w->typeLabel->parentWidget()), static_cast<QWidget*>(w->durationLabel),
             static_cast<QWidget*>(w->confidenceLabel), static_cast<QWidget*>(w->playButton) })
        part->setVisible(!compact);
}

void CutReviewPanel::setRowIcons(QWidget* row)
{
    static_cast<DecisionRow*>(row)->playButton->setIcon(
        IconFactory::make(IconFactory::PlayFilled, UiStyle::color(UiStyle::palette().muted), 13));
}

void CutReviewPanel::installDecisionRow(int row, QListWidgetItem* item)
{
    auto* widget = new DecisionRow(decisionList);
    widget->build();
    setRowIcons(widget);
    setRowCompact(widget, compactRows);
    const database::CutDecision& decision = decisions[row];
    const int id = decision.id;
    const qint64 startMs = decision.startMs;
    const qint64 endMs = decision.endMs;
    widget->onDecide = [this, id, startMs, endMs](bool cut) { decide(rowOfDecision(id, startMs, endMs), cut); };
    widget->onPreview = [this, id, startMs, endMs] { requestPreviewOfRow(rowOfDecision(id, startMs, endMs)); };
    item->setSizeHint(QSize(0, kDecisionRowHeight));
    decisionList->setItemWidget(item, widget);
}

void CutReviewPanel::refreshDecisionItem(int row)
{
    if (!decisionList || row < 0 || row >= decisions.size())
        return;
    QListWidgetItem* item = decisionList->item(row);
    if (!item)
        return;
    // Writing the item's texts is no verdict change.
    const bool wasUpdating = updatingRows;
    updatingRows = true;
    const database::CutDecision& d = decisions[row];
    const bool accepted = isAccepted(row);
    const auto [start, end] = fmtSpan(d.startMs, d.endMs);
    const QString length = fmtLength(d.endMs - d.startMs);
    const QString type = decisionTypeLabel(d);
    const int percent = qRound(d.confidence * 100);
    const QString reason = reasonText(d);
    item->setText(QStringLiteral("%1-%2  -%3  %4  %5%").arg(start, end, length, type).arg(percent));
    item->setSizeHint(QSize(0, kDecisionRowHeight));
    item->setToolTip(tr("时间段：%1 → %2\n时长：%3\n类型：%4\n置信度：%5%\n理由：%6")
                         .arg(start, end, length, type)
                         .arg(percent)
                         .arg(reason));
    if (auto* w = rowWidget(decisionList, item)) {
        w->rangeLabel->setText(QStringLiteral("%1 – %2").arg(start, end));
        setVariant(w->rangeLabel, "accepted", accepted);
        w->typeLabel->setText(type);
        setVariant(w->typeLabel, "tone", toneKey(type));
        w->durationLabel->setText(QStringLiteral("-") + length);
        setVariant(w->durationLabel, "accepted", accepted);
        w->reasonLabel->setFullText(reason);
        w->confidenceLabel->setText(QStringLiteral("%1%").arg(percent));
        setVariant(w->confidenceLabel, "level",
            percent >= 95 ? QStringLiteral("high") : (percent >= 85 ? QStringLiteral("mid") : QStringLiteral("low")));
        setVariant(w->cutButton, "on", accepted);
        setVariant(w->keepButton, "on", !accepted);
    }
    updatingRows = wasUpdating;
}

} // namespace orvanta
