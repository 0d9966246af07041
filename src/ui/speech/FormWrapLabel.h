#pragma once

#include <QLabel>

namespace orvanta
{

// A word-wrapped label under a form row whose height follows its width: its size hint asks
// for the height the current width needs, and a change of width makes the layout ask again.
class FormWrapLabel : public QLabel
{
public:
    using QLabel::QLabel;

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

} // namespace orvanta
