/*
 * Turns a file into either accepted text or a refusal message, stopping at the first check that
 * fails: read status, then zero bytes, then blank content.
 */
#include "ui/speech/ReferenceDocument.h"

#include "fs/UserFiles.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace orvanta
{
namespace
{

QString tr(const char* text)
{
    // Uses the dialog's translation context, since these messages are shown in its reference row.
    return QCoreApplication::translate("SubtitleConsentDialog", text);
}

ReferenceDocument refused(const QString& message)
{
    ReferenceDocument document;
    document.error = message;
    return document;
}

QString cannotOpen(const QString& name, const QString& reason)
{
    // Both values go through one arg call, so a file name containing %2 stays literal.
    return tr("打不开「%1」：%2").arg(name, reason);
}

} // namespace

ReferenceDocument readReferenceDocument(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    fs::UserFileRead read = fs::readUserFile(path, kMaxReferenceBytes);
    switch (read.status) {
    case fs::UserFileRead::Status::Ok:
        break;
    case fs::UserFileRead::Status::Absent:
    case fs::UserFileRead::Status::Unreadable:
        return refused(cannotOpen(name, read.why()));
    case fs::UserFileRead::Status::TooLarge:
        return refused(tr("「%1」太大（超过 2 MB），请选讲稿或术语表这类纯文本文件").arg(name));
    }
    const QByteArray content = std::move(read.bytes);
    // Tested on the raw bytes before decoding; UTF-16 text with ASCII characters is refused here.
    if (content.contains('\0'))
        return refused(tr("「%1」不是纯文本，请另存为 .md 或 .txt 后再选").arg(name));
    const QString text = QString::fromUtf8(content).trimmed();
    // Trimming comes first, so a file of spaces and newlines counts as empty.
    if (text.isEmpty())
        return refused(tr("「%1」是空文件").arg(name));
    ReferenceDocument document;
    document.ok = true;
    document.text = text;
    return document;
}

} // namespace orvanta
