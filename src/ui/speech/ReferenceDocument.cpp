#include "ui/speech/ReferenceDocument.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta
{
namespace
{

QString tr(const char* text)
{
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
    return tr("打不开「%1」：%2").arg(name, reason);
}

} // namespace

ReferenceDocument readReferenceDocument(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    // O_NONBLOCK: opening a FIFO must not wait for a writer; the type is checked on the
    // descriptor itself, so nothing can swap the file between the check and the read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return refused(cannotOpen(name, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const QString reason = S_ISDIR(info.st_mode) ? tr("这是一个文件夹") : tr("不是普通文件");
        ::close(fd);
        return refused(cannotOpen(name, reason));
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refused(cannotOpen(name, file.errorString()));
    }
    // The size the file claims is not trusted (a /proc file reads 0): the read itself is bounded.
    QByteArray content;
    while (content.size() <= kMaxReferenceBytes) {
        const QByteArray chunk = file.read(kMaxReferenceBytes + 1 - content.size());
        if (file.error() != QFileDevice::NoError)
            return refused(cannotOpen(name, file.errorString()));
        if (chunk.isEmpty())
            break;
        content += chunk;
    }
    if (content.size() > kMaxReferenceBytes)
        return refused(tr("「%1」太大（超过 2 MB），请选讲稿或术语表这类纯文本文件").arg(name));
    if (content.contains('\0'))
        return refused(tr("「%1」不是纯文本，请另存为 .md 或 .txt 后再选").arg(name));
    const QString text = QString::fromUtf8(content).trimmed();
    if (text.isEmpty())
        return refused(tr("「%1」是空文件").arg(name));
    ReferenceDocument document;
    document.ok = true;
    document.text = text;
    return document;
}

} // namespace orvanta
