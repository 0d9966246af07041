#pragma once

// Answers the next modal box or dialog of the running test: waits (through the event loop)
// until QApplication has an active modal widget, then runs `answer` on it.

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace orvanta::test
{

inline void answerNextModal(std::function<void(QWidget*)> answer)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        timer->stop();
        timer->deleteLater();
        answer(modal);
    });
    timer->start();
}

// Clicks the modal widget's button with this object name.
inline void clickInNextModal(const QString& buttonName, QString* seenTitle = nullptr)
{
    answerNextModal([buttonName, seenTitle](QWidget* modal) {
        if (seenTitle)
            *seenTitle = modal->windowTitle();
        if (auto* button = modal->findChild<QAbstractButton*>(buttonName))
            button->click();
        else
            modal->close();
    });
}

} // namespace orvanta::test
