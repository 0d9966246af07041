#pragma once

#include <QCheckBox>

namespace orvanta
{

// The compact pill-shaped check box of the settings cards (38 × 22): clickable anywhere, reached
// by Tab (not by a click) and turned with Space, with a `FocusRing` while it has the keyboard, no
// animation. Users connect to the check box's signals. GUI thread only.
class PillToggle : public QCheckBox
{
public:
    explicit PillToggle(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

} // namespace orvanta
