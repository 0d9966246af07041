#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace orvanta
{

// A message that needs no answer, as a box that waits for nothing: opened with open(), modal to
// `parent`'s window alone (to no window when `parent` is null), so a running recording's control
// bar and the rest of the program keep working; deleted when closed. The text is plain text.
// Returns the box (to give it an object name). GUI thread only.
QMessageBox* openMessageNotice(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text);

} // namespace orvanta
