#pragma once

#include <QLabel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>

class QPushButton;

namespace orvanta
{

// A label that shows its full text cut at the right end to its width, with the whole text as
// tooltip.
class CutReviewElideLabel : public QLabel
{
public:
    using QLabel::QLabel;
    QString fullText;
    void setFullText(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showElided();
};

// The content of one row of the cut review panel's decision list: the 剪 / 留 verdict buttons,
// time span, type, length, reason, confidence and the play button. The panel installs the
// callbacks and writes the texts.
class CutReviewRow : public QWidget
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
    CutReviewElideLabel* reasonLabel = nullptr;
    QLabel* confidenceLabel = nullptr;
    QPushButton* playButton = nullptr;

    // Makes the row's widgets, the verdict buttons `verdictWidth` wide together.
    void build(int verdictWidth);
    // A narrow list keeps the verdicts, span and reason, tighter.
    void setCompact(bool compact, int verdictWidth);
};

// Draws only the item's background, selection and hover; the row widget shows the content.
class CutReviewRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The row widget covers its item; the base class would lay the item's text out for every
    // row widget on every scroll.
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override;
};

} // namespace orvanta
