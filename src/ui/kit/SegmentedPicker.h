#pragma once

#include <QFrame>
#include <QList>

#include <functional>

class QButtonGroup;
class QPushButton;

namespace orvanta
{

// A row of segments, one per integer value, the selected one raised as a tab. A value without a
// segment gets one when selected. The picker is one Tab stop, its selected segment; the arrow
// keys there select the neighbouring segment. The segments form an exclusive group and select on
// their checked state, so a click, a key and a screen reader's toggle agree. GUI thread only.
class SegmentedPicker : public QFrame
{
    Q_OBJECT
public:
    // Selects the first value (emitting valueChanged unless it is 0). Without `labelFor` the
    // segments show the values in decimal.
    explicit SegmentedPicker(
        const QList<int>& values, std::function<QString(int)> labelFor = {}, QWidget* parent = nullptr);

    QPushButton* addSegment(int value);
    void setValue(int value);
    int value() const { return m_value; }
    // The segment of `value`, or null.
    QPushButton* button(int value) const;
    const QList<QPushButton*>& buttons() const { return m_buttons; }

    // Names the picker `title` for screen readers, and each segment, also later ones,
    // "<title> <segment text>".
    void setAccessibleTitle(const QString& title);

signals:
    // Only when the value changes (from code or a click).
    void valueChanged(int value);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void nameSegment(QPushButton* segment) const;
    // Selects the segment `step` places from the focused one, keeping the focus on the selection.
    void stepFrom(QPushButton* focused, int step);

    QString m_accessibleTitle;
    std::function<QString(int)> m_labelFor;
    QButtonGroup* m_group = nullptr;
    QList<QPushButton*> m_buttons;
    int m_value = 0;
};

} // namespace orvanta
