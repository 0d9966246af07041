/*
 * Shows a one-button box through open(), which returns at once; the returned pointer dangles once
 * the box is closed.
 */
#include "ui/kit/MessageNotice.h"

namespace orvanta
{

QMessageBox* openMessageNotice(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

} // namespace orvanta
