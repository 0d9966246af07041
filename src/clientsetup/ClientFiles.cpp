#include "clientsetup/ClientFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace orvanta::mcp::clientsetup
{

const QByteArray& kBom()
{
    static const QByteArray bom("\xEF\xBB\xBF", 3);
    return bom;
}

namespace
{

Decoded read(const QString& path, bool decode)
{
    Decoded out;
    const QFileInfo info(path);
    // A link whose target is gone counts as present: it cannot be read, and nothing is
    // written through it.
    if (path.isEmpty() || (!info.exists() && !info.isSymLink())) {
        out.ok = true;
        return out;
    }
    out.exists = true;
    const QString shown = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.error = QStringLiteral("无法读取 %1（%2）").arg(shown, file.errorString());
        return out;
    }
    if (file.size() > kMaxClientFileBytes) {
        out.error = QStringLiteral("%1 超过 %2 MiB，为免卡住，未改动").arg(shown).arg(kMaxClientFileBytes >> 20);
        return out;
    }
    out.raw = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        out.error = QStringLiteral("无法读取 %1（%2）").arg(shown, file.errorString());
        out.raw.clear();
        return out;
    }
    out.hadBom = out.raw.startsWith(kBom());
    const QByteArrayView body = QByteArrayView(out.raw).sliced(out.hadBom ? kBom().size() : 0);
    QString text;
    bool valid = true;
    if (decode) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = decoder.decode(body);
        valid = !decoder.hasError();
    } else {
        valid = body.isValidUtf8();
    }
    if (!valid) {
        out.error = QStringLiteral("%1 不是 UTF-8 编码，为免把其中的字符写坏，未改动").arg(shown);
        return out;
    }
    // The decoder drops a second mark at the start as well; the bytes of the text follow it.
    const qsizetype skipped = out.raw.size() - body.size() + (body.startsWith(kBom()) ? kBom().size() : 0);
    out.utf8 = skipped > 0 ? out.raw.sliced(skipped) : out.raw;
    out.text = std::move(text);
    out.ok = true;
    return out;
}

} // namespace

Decoded readText(const QString& path)
{
    return read(path, true);
}

bool fileHolds(const QString& path, bool exists, const QByteArray& raw)
{
    const QFileInfo info(path);
    if (path.isEmpty() || (!info.exists() && !info.isSymLink()))
        return !exists;
    if (!exists)
        return false;
    // What cannot be read counts as no bytes, as readText gives none.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxClientFileBytes)
        return raw.isEmpty();
    QByteArray block(qsizetype(1) << 16, Qt::Uninitialized);
    qsizetype at = 0;
    while (true) {
        const qint64 got = file.read(block.data(), block.size());
        if (got < 0)
            return raw.isEmpty();
        if (got == 0)
            return at == raw.size();
        if (at + got > raw.size() || std::memcmp(block.constData(), raw.constData() + at, size_t(got)) != 0)
            return false;
        at += got;
    }
}

Decoded readUtf8(const QString& path)
{
    return read(path, false);
}

int fileMode(const QString& path)
{
    struct stat info {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

QString readOnlyRefusal(const QString& path)
{
    // The bits themselves, not what this user may do: root may write anything.
    const int mode = fileMode(path);
    if (mode < 0 || (mode & S_IWUSR))
        return {};
    return QStringLiteral("无法写入 %1（文件是只读的）").arg(QDir::toNativeSeparators(path));
}

bool atomicWrite(const QString& path, const QByteArray& bytes, QString* error, int newFileMode)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        *error = QStringLiteral("无法创建目录 %1").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    const QString shown = QDir::toNativeSeparators(path);
    if (const QString refusal = readOnlyRefusal(path); !refusal.isEmpty()) {
        *error = refusal;
        return false;
    }
    const int existingMode = fileMode(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("无法写入 %1（%2）").arg(shown, file.errorString());
        return false;
    }
    // The temporary file is still empty: nothing of the content is ever more readable than the
    // permissions it ends up with. The replaced file's exact bits, not QSaveFile's copy of what
    // this user may do with it.
    const mode_t mode = mode_t(existingMode >= 0 ? existingMode : newFileMode) & 07777;
    if (::fchmod(file.handle(), mode) != 0) {
        *error = QStringLiteral("无法写入 %1（%2）").arg(shown, QString::fromLocal8Bit(std::strerror(errno)));
        file.cancelWriting();
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        *error = QStringLiteral("写入 %1 中途失败（%2）").arg(shown, file.errorString());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *error = QStringLiteral("写入 %1 失败（%2）").arg(shown, file.errorString());
        return false;
    }
    return true;
}

} // namespace orvanta::mcp::clientsetup
