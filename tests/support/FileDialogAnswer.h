#pragma once

#include <QDebug>
#include <QFileDialog>
#include <QLineEdit>
#include <QtTest>

namespace orvanta::test {

// Answers one of Qt's own file dialogs as a user does: the name typed into its focused name field,
// then Enter. The field must have the focus first: while it has none (its window not yet active on
// a busy machine), the dialog writes the names of the entries it selects for what is being typed
// into the field itself, and the answer given is not the one typed. False, saying why, when the
// field cannot be focused or does not hold the answer.
inline bool typeFileDialogAnswer(QFileDialog* dialog, const QString& answer)
{
    auto* name = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
    if (!name) {
        qWarning() << "the file dialog has no name field";
        return false;
    }
    dialog->activateWindow();
    name->setFocus(Qt::OtherFocusReason);
    if (!QTest::qWaitFor([name] { return name->hasFocus(); }, 5000)) {
        qWarning() << "the file dialog's name field did not get the focus";
        return false;
    }
    name->selectAll();
    QTest::keyClicks(name, answer);
    if (name->text() != answer) {
        qWarning() << "the file dialog's name field holds" << name->text() << "after" << answer << "was typed";
        return false;
    }
    QTest::keyClick(name, Qt::Key_Return);
    return true;
}

} // namespace orvanta::test
