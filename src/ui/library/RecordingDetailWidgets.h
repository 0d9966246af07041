#pragma once

// The small widgets of the recording detail page, used by no other page. They declare no
// signals: the page sets their public fields and callbacks. GUI thread only.

#include "ui/kit/FlowLayout.h"

#include <QColor>
#include <QLayout>
#include <QList>
#include <QSlider>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;

namespace orvanta::detailview
{

// The player bar's slider: its value is the playback position in ms. A click or a drag seeks
// through `seekHandler`; the keyboard and the wheel move the handle only. One tick per mark is
// painted on the groove, with its text as the tooltip when the pointer is within 5 px.
class SeekSlider : public QSlider
{
public:
    struct Tick {
        qint64 ms = 0;
        QColor color;
        QString text;
    };

    explicit SeekSlider(QWidget* parent = nullptr);

    // The x of a fraction (0..1) along the track.
    double xOf(double fraction) const;

    std::function<void(int)> seekHandler;
    QList<Tick> ticks;
    // Places the ticks while the range is still empty (before the player knows the duration).
    qint64 fallbackDurationMs = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    double trackLength() const;
    double tickFraction(const Tick& tick) const;
    void seekToX(double x);
};

// Paints a row of the marks list: kind bar, time in a monospace font, kind name, label and a
// chevron. Rows without a kind (the placeholder) are painted as plain items.
class MarkRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The tags as chips with a text input after them: Enter adds a tag, a click on a chip
// removes it. Tags are unique ignoring case, never empty and never hold an ASCII comma.
class TagEditor : public QWidget
{
public:
    explicit TagEditor(QWidget* parent = nullptr);

    // Replaces every tag; does not call onTagsChanged.
    void setTags(const QStringList& tags);
    QStringList tags() const { return m_tags; }
    QLineEdit* input() const { return m_input; }

    // After the user added or removed a tag.
    std::function<void()> onTagsChanged;
    // Shows a warning box (title, text); a QMessageBox when empty.
    std::function<void(const QString&, const QString&)> onWarning;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void insertChip(const QString& tag);
    void commitInput();
    void keepInputLast();
    bool hasTag(const QString& tag) const;

    FlowLayout* m_layout;
    QLineEdit* m_input;
    QList<QLabel*> m_chips;
    QStringList m_tags;
};

} // namespace orvanta::detailview
