#include "ui/kit/FileDialogs.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QPointer>

namespace orvanta
{
namespace
{

// One dialog's answer: handed to its asker from a turn of its own while the asker is there, and
// dropped when the window it was asked over is closed or hidden, the dialog then closed too (a
// minimised window keeps its dialog: its reason stays).
class FileDialogAnswer final : public QObject
{
public:
    FileDialogAnswer(QFileDialog* dialog, QWidget* asker, std::function<void(const QString&)> chosen)
        : QObject(dialog)
        , m_dialog(dialog)
        , m_asker(asker)
        , m_owned(asker != nullptr)
        , m_chosen(std::move(chosen))
    {
        connect(dialog, &QDialog::finished, this, &FileDialogAnswer::onFinished);
        if (asker)
            asker->window()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && !event->spontaneous() && !m_withdrawn) {
            m_withdrawn = true;
            watched->removeEventFilter(this);
            m_dialog->reject();
        }
        return false;
    }

private:
    void onFinished(int result)
    {
        if (m_withdrawn || !m_chosen || (m_owned && !m_asker))
            return;
        const QStringList files = m_dialog->selectedFiles();
        const QString path = result == QDialog::Accepted && !files.isEmpty() ? files.first() : QString();
        QObject* context = m_owned ? static_cast<QObject*>(m_asker.data()) : QCoreApplication::instance();
        QMetaObject::invokeMethod(context, [chosen = m_chosen, path] { chosen(path); }, Qt::QueuedConnection);
    }

    QFileDialog* m_dialog;
    QPointer<QWidget> m_asker;
    bool m_owned;
    bool m_withdrawn = false;
    std::function<void(const QString&)> m_chosen;
};

} // namespace

QFileDialog* openFileDialog(QWidget* parent, FileDialogKind kind, const QString& caption, const QString& start,
                            const QString& filter, std::function<void(const QString& path)> chosen)
{
    auto* dialog = new QFileDialog(parent, caption, start, kind == FileDialogKind::Folder ? QString() : filter);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    switch (kind) {
    case FileDialogKind::OpenFile:
        dialog->setFileMode(QFileDialog::ExistingFile);
        break;
    case FileDialogKind::SaveFile:
    case FileDialogKind::SaveFileNoConfirm:
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setOption(QFileDialog::DontConfirmOverwrite, kind == FileDialogKind::SaveFileNoConfirm);
        break;
    case FileDialogKind::Folder:
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        break;
    }
    new FileDialogAnswer(dialog, parent, std::move(chosen));
    dialog->open();
    return dialog;
}

} // namespace orvanta
