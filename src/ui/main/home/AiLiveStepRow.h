#pragma once

#include <QFrame>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QSpacerItem;

namespace orvanta {

struct LiveStep;

namespace ailive {

    // "1.5s": seconds with one decimal; negative input counts as 0.
    QString secText(qint64 ms);

    // The live run's state that colours a step row besides the step itself.
    struct RowContext {
        bool current = false;
        bool emergencyLatched = false;
        bool paused = false;
        bool takenOver = false;
        qint64 elapsedMs = 0;   // the current row's time
        double progress = 0;    // the current row's share of its voice-over, 0..1
    };

    // The host sheet's rules for the rows, by the properties the rows set on their children.
    QString stepRowsSheet();

} // namespace ailive

// One step of the live view's step list. A row is made once and then re-rendered in place: it
// touches a child only where its text, value or look changed, so a model change that moves
// one row's clock costs that row alone. Colours come from the host's sheet by property
// ("current", "stepStatus" on the row, "look" on its children).
class AiLiveStepRow : public QFrame {
    Q_OBJECT
public:
    explicit AiLiveStepRow(QWidget* parent = nullptr);

    void render(int index, const LiveStep& step, const ailive::RowContext& context);

private:
    void ensureNarration();
    void ensureProgress();
    static void setLook(QWidget* widget, const char* name, const QVariant& value);

    QLabel* m_num = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_badge = nullptr;
    QLabel* m_narration = nullptr; // made when a row first needs it
    QHBoxLayout* m_beatLine = nullptr;
    QLabel* m_beat = nullptr;
    QProgressBar* m_progress = nullptr; // made when a row first needs it
    QLabel* m_nums = nullptr;
    QSpacerItem* m_beatStretch = nullptr;
};

} // namespace orvanta
