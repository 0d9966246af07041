#include "ui/kit/FileDialogs.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QPointer>

namespace orvanta
{
namespace
{

// A file dialog deleted only when nothing of it is on the stack: its own accept() asks questions
// in event loops of their own (「文件未找到」, whether to replace a file), and a screen reader's
// press does not stop at modality, so the dialog can be answered, and closed, from inside one of
// them. It is deleted once it has finished and the last of its own calls has returned; a question
// of its own still open when it finishes is closed with it.
class OwnedFileDialog final : public QFileDialog
{
public:
    OwnedFileDialog(QWidget* parent, const QString& caption, const QString& start, const QString& filter)
        : QFileDialog(parent, caption, start, filter)
    {
        connect(this, &QDialog::finished, this, [this] {
            m_finished = true;
            retireWhenFree();
        });
    }

    void accept() override
    {
        const Frame frame(this);
        QFileDialog::accept();
    }

    void done(int result) override
    {
        const Frame frame(this);
        QFileDialog::done(result);
        if (m_frames > 1) { // inside one of its own questions: they go with it
            for (QDialog* question : findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) {
                if (question->isVisible())
                    question->reject();
            }
        }
    }

private:
    class Frame
    {
    public:
        explicit Frame(OwnedFileDialog* dialog)
            : m_dialog(dialog)
        {
            ++dialog->m_frames;
        }
        ~Frame()
        {
            --m_dialog->m_frames;
            m_dialog->retireWhenFree();
        }
        Frame(const Frame&) = delete;
        Frame& operator=(const Frame&) = delete;

    private:
        OwnedFileDialog* m_dialog;
    };

    void retireWhenFree()
    {
        if (m_finished && m_frames == 0 && !m_retired) {
            m_retired = true;
            deleteLater(); // posted once none of its calls is on the stack
        }
    }

    int m_frames = 0;
    bool m_finished = false;
    bool m_retired = false;
};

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
    // Deleted by itself once it has finished and none of its own calls is on the stack (never
    // WA_DeleteOnClose, whose deletion can run inside a question the dialog is still asking).
    auto* dialog = new OwnedFileDialog(parent, caption, start, kind == FileDialogKind::Folder ? QString() : filter);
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
