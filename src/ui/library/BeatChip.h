#pragma once

#include <QString>
#include <QWidget>

namespace orvanta
{

// A small gold pill with a number in a disc and an optional text after it: the step and segment
// chips of the library cards and the review page's beat chips. The owner sets `count` and
// `label` and calls update(); the chip reads the palette on every paint. GUI thread only.
class BeatChip : public QWidget
{
    Q_OBJECT

public:
    explicit BeatChip(QWidget* parent = nullptr);

    // 22 px high; 34 px wide without a label, else the label's advance + 40.
    QSize sizeHint() const override;

    int count = 0;
    QString label;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace orvanta
