#pragma once

#include <QAbstractButton>

class QVariantAnimation;

namespace orvanta
{

// The animated on/off switch (36 × 20): a user's flip slides the knob along an overshooting
// curve in 180 ms, a state set from code jumps. Users connect to the button's own toggled and
// clicked signals. Repaints on every theme change. GUI thread only.
class ToggleSwitch : public QAbstractButton
{
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    ~ToggleSwitch() override;

    // The knob position: 0 off (left), 1 on (right); briefly beyond 1 or below 0 while the knob
    // overshoots during a flip.
    double position() const { return m_position; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    void animateTo(bool on);

    double m_position = 0.0;
    QVariantAnimation* m_animation;
};

} // namespace orvanta
