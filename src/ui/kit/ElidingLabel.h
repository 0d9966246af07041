#pragma once

#include <QLabel>

namespace orvanta
{

// A one-line plain-text label for text from outside (names, titles): as wide as its text when
// there is room, down to a "…" when there is not, the text then drawn ending in "…". text() and
// the accessible name stay whole; while cut, the whole text is also the tooltip. GUI thread only.
class ElidingLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidingLabel(QWidget* parent = nullptr);

    // Use this, not QLabel::setText, so that the tooltip follows.
    void setFullText(const QString& text);
    bool isElided() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect textRect() const;
    void refreshToolTip();
};

} // namespace orvanta
