#pragma once

#include <QFrame>

class QLabel;

namespace orvanta {

// A one-line strip that tells the user an AI client started working, with a button to look at
// its live scene. Hidden until showFor; only its owner hides it again. GUI thread only.
class AiStartBanner : public QFrame {
    Q_OBJECT
public:
    explicit AiStartBanner(QWidget* parent = nullptr);

    // "AI 已开始 · 来自 <client>", or "AI 已开始" for an empty name; shows the banner.
    void showFor(const QString& client);
    QString text() const;

signals:
    void viewRequested();

private:
    QLabel* m_text = nullptr;
};

} // namespace orvanta
