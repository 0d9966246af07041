#pragma once

#include <QPointer>
#include <QWidget>

class QFrame;
class QImage;
class QLabel;
class QPushButton;

namespace orvanta {

class AiLiveModel;
class AiLiveStepList;

// The scene the home page shows while an AI client produces a tutorial: the client and the
// tutorial, the four-stage track, every step with its status and take progress, the running
// recording's picture with its REC badge and mask, and a control bar to take over, pause or
// continue, and stop. It holds no state of its own: every text is recomputed from the model on
// each change. GUI thread only.
class AiLiveView : public QWidget {
    Q_OBJECT
public:
    explicit AiLiveView(QWidget* parent = nullptr);
    ~AiLiveView() override;

    // The model is not owned; null detaches it (the view then shows its idle texts).
    void setModel(AiLiveModel* model);
    AiLiveModel* model() const;

    // One frame of the running recording, scaled to the picture's physical size.
    void setPreview(const QImage& image);

    // Re-renders everything from the model.
    void refresh();

    QString nowText() const;
    QString takeoverText() const;
    // Empty while the label is hidden.
    QString maskText() const;
    QString recBadgeText() const;
    QString styleText() const;

signals:
    void homeRequested();
    void takeoverRequested();
    void pauseResumeRequested();
    void resumeEmergencyRequested();
    void stopRequested();

private:
    void setupUi();
    QFrame* buildHeader();
    QFrame* buildStepsPanel();
    QFrame* buildStage();
    QFrame* buildControlBar();
    void paintIcons();
    void renderHeader(bool active);
    void renderSteps();
    void renderStage(bool active);
    void renderControls(bool active);

    QPointer<AiLiveModel> m_model;

    QLabel* m_terminal = nullptr;
    QLabel* m_source = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_style = nullptr;
    QList<QLabel*> m_phaseChips;
    QPushButton* m_homeButton = nullptr;

    QLabel* m_stepsSummary = nullptr;
    AiLiveStepList* m_steps = nullptr;

    QLabel* m_preview = nullptr;
    QLabel* m_recBadge = nullptr;
    QLabel* m_mask = nullptr;

    QLabel* m_bot = nullptr;
    QLabel* m_now = nullptr;
    QLabel* m_nowSub = nullptr;
    QPushButton* m_takeoverButton = nullptr;
    QPushButton* m_pauseButton = nullptr;
    QPushButton* m_stopButton = nullptr;
};

} // namespace orvanta
