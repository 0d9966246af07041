#include "ui/cut/FileChooser.h"

#include <QFileDialog>

namespace orvanta
{

FileChooser saveFileChooser(bool confirmOverwrite)
{
    return [confirmOverwrite](QWidget* parent, const QString& caption, const QString& start, const QString& filter) {
        const QFileDialog::Options options
            = confirmOverwrite ? QFileDialog::Options() : QFileDialog::Options(QFileDialog::DontConfirmOverwrite);
        return QFileDialog::getSaveFileName(parent, caption, start, filter, nullptr, options);
    };
}

FileChooser openFileChooser()
{
    return [](QWidget* parent, const QString& caption, const QString& start, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, start, filter);
    };
}

} // namespace orvanta
