#pragma once

// Answers the next modal message box of a test: records its title and text and presses the
// button chosen by `pick`, from a timer, once the box shows; and counts the modal windows a call
// waited in.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

namespace orvanta::test
{

struct ModalSeen {
    bool shown = false;
    QString objectName;
    QString title;
    QString text;
};

// `pick` chooses the button to press (null: the escape button).
inline std::shared_ptr<ModalSeen> answerNextBox(std::function<QAbstractButton*(QMessageBox*)> pick = {})
{
    auto seen = std::make_shared<ModalSeen>();
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, seen, pick] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        seen->shown = true;
        seen->objectName = box->objectName();
        seen->title = box->windowTitle();
        seen->text = box->text();
        QAbstractButton* button = pick ? pick(box) : box->escapeButton();
        if (button)
            button->click();
        else
            box->reject();
        timer->deleteLater();
    });
    timer->start();
    return seen;
}

// Runs `call` and counts the modal windows it waited in, closing each from a timer as a user
// would: 0 when the call opens its question without waiting and returns with it standing.
inline int modalsWaitedIn(const std::function<void()>& call)
{
    int waited = 0;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&waited] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            ++waited;
            modal->close();
        }
    });
    timer.start();
    call();
    return waited;
}

} // namespace orvanta::test
