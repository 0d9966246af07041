#pragma once

#include "ui/main/model/AiLiveModel.h"

#include <QFont>
#include <QList>
#include <QWidget>

namespace orvanta {

namespace ailive {

    // "1.5s": seconds with one decimal; negative input counts as 0.
    QString secText(qint64 ms);

    // The live run's state that a step row shows besides the step itself.
    struct RowContext {
        bool current = false;
        bool emergencyLatched = false;
        bool paused = false;
        bool takenOver = false;
        qint64 elapsedMs = 0; // the current row's time
        double progress = 0;  // the current row's share of its voice-over, 0..1
    };

    // What one step row shows. The looks name colour pairs: the number "current", "recorded" or
    // "plain"; the badge "recorded", "recording", "warning" or "plain"; the bar "live", "held"
    // or "done".
    struct RowLook {
        int number = 0;
        QString stepStatus; // the step's own status key
        bool current = false;
        QString numberLook;
        QString title;
        QString badge;
        QString badgeLook;
        QString narration; // empty: no narration line
        bool beatShown = false;
        QString beat;
        bool measured = false; // the bar and the numbers follow the beat
        int progress = 0;      // 0..1000
        QString progressLook;
        QString nums;

        bool operator==(const RowLook& other) const;
        bool operator!=(const RowLook& other) const { return !(*this == other); }
    };

    RowLook rowLook(int index, const LiveStep& step, const RowContext& context);

} // namespace ailive

// The live view's step list: one widget that paints every step row from its look. A model change
// hands it all looks again; it repaints only the rows whose look changed and lays the list out
// again only when a row's height may have changed, so a tick of the running step's clock costs
// one row however long the tutorial is. Step texts are painted as they came, never as markup.
class AiLiveStepList : public QWidget {
    Q_OBJECT
public:
    explicit AiLiveStepList(QWidget* parent = nullptr);

    void setRows(const QList<ailive::RowLook>& rows);
    const QList<ailive::RowLook>& rows() const { return m_rows; }
    // Where row `index` is painted; empty for no such row.
    QRect rowRect(int index) const;

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Fonts {
        QFont title;
        QFont titleBold;
        QFont small;
        QFont smallBold;
        QFont narration;
    };

    int rowHeight(const ailive::RowLook& row, int width) const;
    int narrationHeight(const QString& text, int width) const;
    void layoutRows();
    void paintRow(QPainter& painter, const ailive::RowLook& row, const QRect& rect) const;
    void makeFonts();

    QList<ailive::RowLook> m_rows;
    QList<int> m_tops; // one more than the rows: the end of the last row
    Fonts m_fonts;
};

} // namespace orvanta
