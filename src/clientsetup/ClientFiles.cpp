#include "clientsetup/ClientFiles.h"
#include "platform/fs/AtomicFile.h"

#include "platform/fs/UserFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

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
    // A FIFO, a device or a folder is refused without waiting on it, and the read stops one byte
    // past the cap whatever size the file claims. A link whose target is gone counts as present:
    // it cannot be read, and nothing is written through it.
    platform::UserFileRead file = platform::readUserFile(path, kMaxClientFileBytes);
    if (file.status == platform::UserFileRead::Status::Absent) {
        out.ok = true;
        return out;
    }
    out.exists = true;
    const QString shown = QDir::toNativeSeparators(path);
    if (file.status == platform::UserFileRead::Status::TooLarge) {
        out.error = QStringLiteral("%1 超过 %2 MiB，为免卡住，未改动").arg(shown).arg(kMaxClientFileBytes >> 20);
        return out;
    }
    if (file.status != platform::UserFileRead::Status::Ok) {
        out.error = QStringLiteral("无法读取 %1（%2）").arg(shown, file.reason);
        return out;
    }
    out.raw = std::move(file.bytes);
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
    platform::UserFile file;
    const platform::UserFile::Status status = file.open(path);
    if (status == platform::UserFile::Status::Absent)
        return !exists;
    // A plan is made only from a file that could be read: one that cannot be read now (it became
    // a FIFO, a device, a folder, a dangling link) is no longer what the plan saw.
    if (!exists || status != platform::UserFile::Status::Ok)
        return false;
    qsizetype at = 0;
    qint64 bytes = 0;
    bool tooLarge = false;
    const bool same = file.readBlocks(
        kMaxClientFileBytes,
        [&](const char* data, qint64 got) {
            if (at + got > raw.size() || std::memcmp(data, raw.constData() + at, size_t(got)) != 0)
                return false;
            at += qsizetype(got);
            return true;
        },
        &bytes, &tooLarge);
    return same && at == raw.size();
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

std::optional<FileOwner> fileOwner(const QString& path)
{
    struct stat info {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return FileOwner { info.st_uid, info.st_gid };
}

QString readOnlyRefusal(const QString& path)
{
    // The bits themselves, not what this user may do: root may write anything.
    const int mode = fileMode(path);
    if (mode < 0 || (mode & S_IWUSR))
        return {};
    return QStringLiteral("无法写入 %1（文件是只读的）").arg(QDir::toNativeSeparators(path));
}

bool atomicWrite(const QString& path, const QByteArray& bytes, QString* error, int newFileMode,
    std::optional<FileOwner> newFileOwner)
{
    // A client file the user linked to a file of their own (dotfiles) stays linked: the file the
    // link names is the one replaced. The writer below never follows a link at the name it writes.
    const QFileInfo named(path);
    const QString target = named.isSymLink() && !named.canonicalFilePath().isEmpty() ? named.canonicalFilePath() : path;
    const QFileInfo info(target);
    const QString folder = info.absolutePath();
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        *error = QStringLiteral("无法创建目录 %1").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    if (const QString refusal = readOnlyRefusal(target); !refusal.isEmpty()) {
        *error = refusal;
        return false;
    }
    const int existingMode = fileMode(target);
    const std::optional<FileOwner> owner = existingMode >= 0 ? fileOwner(target) : newFileOwner;
    // The replaced file's exact bits and owner, set on the empty temporary file: nothing of the
    // content is ever more readable than the permissions it ends up with.
    platform::AtomicWriteOptions options;
    options.mode = (existingMode >= 0 ? existingMode : newFileMode) & 07777;
    if (owner && (owner->uid != ::geteuid() || owner->gid != ::getegid())) {
        options.ownerUid = int(owner->uid);
        options.ownerGid = int(owner->gid);
    }
    platform::AtomicWriteFailure failure;
    if (platform::writeFileAtomic(target, bytes, error, options, &failure))
        return true;
    if (failure.stage == platform::AtomicWriteFailure::Stage::Write)
        *error = QStringLiteral("写入 %1 中途失败（%2）").arg(QDir::toNativeSeparators(target), failure.reason);
    return false;
}

} // namespace orvanta::mcp::clientsetup
