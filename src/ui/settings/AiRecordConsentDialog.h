#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QTimer;

namespace orvanta {

// Asks the user, for one MCP call, whether an AI client may start a recording although
// "允许 AI 录屏" is off. Not modal, deleted on close; answers exactly once through onAnswer:
// a button, Escape or closing the window, or the countdown running out (a denial). "拒绝" is the
// default button, so Enter denies. The client's name is shown as plain text. GUI thread only.
class AiRecordConsentDialog : public QDialog {
    Q_OBJECT
public:
    enum class Answer { AllowOnce = 0, Deny = 1, OpenSettings = 2 };

    AiRecordConsentDialog(const QString& clientName, const QString& detail, QWidget* parent = nullptr);

    // Called once with the answer, before the dialog closes.
    std::function<void(Answer)> onAnswer;

    // The single way an answer leaves the dialog; every answer after the first is ignored.
    void answer(Answer value);
    // Seconds left become ms / 1000 (at least 1); the label is rewritten at once, the timer
    // runs on unchanged.
    void setTimeoutMs(int ms);

    void reject() override;

private:
    void tick();
    void showRemaining();

    bool m_answered = false;
    QTimer* m_countdownTimer = nullptr;
    QLabel* m_countdownLabel = nullptr;
    int m_remainingSec = 60;
};

} // namespace orvanta
