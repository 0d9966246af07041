#pragma once

#include <QLabel>

namespace orvanta
{

// A label that shows its full text elided to its width (in the middle by default, so a path
// keeps its start and its file name) and never asks for more width than it gets: a long path
// never widens its parent. The text is plain.
class ElidedPathLabel : public QLabel
{
public:
    explicit ElidedPathLabel(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    QString fullText() const { return m_fullText; }
    void setElideMode(Qt::TextElideMode mode);
    // Elides the full text anew to the current contents width.
    void relayoutText();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_fullText;
    Qt::TextElideMode m_mode = Qt::ElideMiddle;
};

} // namespace orvanta
