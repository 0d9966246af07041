#pragma once

#include <QLabel>

namespace orvanta
{

// A one-line plain-text label for text from outside (names, titles, paths): as wide as its text
// when there is room, down to a "…" when there is not, the text then drawn cut where the elide
// mode says (at the end for names, in the middle for a path, which keeps its start and its file
// name). text() and the accessible name stay whole; while cut, the whole text is also the tooltip,
// unless the caller gives the label a tooltip of its own. A label that must never widen its
// parent gets an Ignored horizontal size policy. GUI thread only.
class ElidingLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidingLabel(QWidget* parent = nullptr);

    // Use this, not QLabel::setText, so that the tooltip follows.
    void setFullText(const QString& text);
    void setElideMode(Qt::TextElideMode mode);
    Qt::TextElideMode elideMode() const { return m_mode; }
    // Off: the label leaves its tooltip to the caller.
    void setToolTipWhenElided(bool on);
    bool isElided() const;
    // The text as drawn in the room the label has now.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QRect textRect() const;
    int textWidth() const;
    void refreshToolTip();

    Qt::TextElideMode m_mode = Qt::ElideRight;
    bool m_toolTipWhenElided = true;
};

} // namespace orvanta
