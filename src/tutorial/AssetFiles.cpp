/*
 * Turns a file being added into a stored name, a digest and a verified copy. An AssetSource has to
 * be opened first; hash and copyTo then read through that same open file, so the digest that hash
 * yields can be handed to copyTo, which refuses content that no longer matches it. sha256OfFile
 * runs the same open and hash on a path and keeps just the digest.
 */
#include "tutorial/AssetFiles.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace orvanta::services::tutorial::assetfiles
{

namespace
{

// write may take fewer bytes than asked, so the loop moves on by what was taken: 10 bytes with 4
// taken leaves 6 to go. An interrupted call took nothing and is repeated with the same range.
bool writeFully(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

QString sanitizeAssetName(const QString& fileName)
{
    static const QString forbidden = QStringLiteral("<>:/\\|?*\"");
    QString name = fileName;
    for (QChar& c : name) {
        if (c.unicode() < 0x20 || forbidden.contains(c))
            c = QLatin1Char('_');
    }
    name = name.trimmed();
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    return name.isEmpty() ? QStringLiteral("asset") : name;
}

QString numberedName(const QString& name, int n)
{
    // "a.tar.gz" with 2 becomes "a.tar_2.gz", and "README" becomes "README_2".
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? name : name.left(dot);
    const QString suffix = dot < 0 ? QString() : name.mid(dot + 1);
    QString out = base + QLatin1Char('_') + QString::number(n);
    if (!suffix.isEmpty())
        out += QLatin1Char('.') + suffix;
    return out;
}

std::optional<QByteArray> sha256OfFile(const QString& path)
{
    AssetSource file;
    if (file.open(path) != AssetSource::Open::Ok)
        return std::nullopt;
    QByteArray digest;
    qint64 bytes = 0;
    bool tooLarge = false;
    if (!file.hash(std::numeric_limits<qint64>::max(), &digest, &bytes, &tooLarge))
        return std::nullopt;
    return digest;
}

AssetSource::Open AssetSource::open(const QString& path)
{
    const fs::UserFile::Status status = m_file.open(path, fs::LinkPolicy::Refuse);
    m_reason = m_file.reason();
    switch (status) {
    case fs::UserFile::Status::Ok:
        break;
    case fs::UserFile::Status::Absent:
        return Open::Missing;
    case fs::UserFile::Status::Link:
        return Open::Link;
    case fs::UserFile::Status::NotRegular:
        return Open::NotRegular;
    case fs::UserFile::Status::Unreadable:
        return Open::Unreadable;
    }
    struct statfs fs {
    };
    // Asks about the open descriptor, not the path, so the answer concerns the very file that will
    // be read.
    if (::fstatfs(m_file.descriptor(), &fs) != 0) {
        m_reason = QStringLiteral("读取出错");
        return Open::Unreadable;
    }
    if (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC)
        return Open::PseudoFile;
    return Open::Ok;
}

bool AssetSource::hash(qint64 cap, QByteArray* hexDigest, qint64* bytes, bool* tooLarge) const
{
    QCryptographicHash sha(QCryptographicHash::Sha256);
    qint64 seen = 0;
    m_grew = false;
    // Never more than the file said it holds: a file that keeps giving is not taken.
    const bool ok = m_file.readBlocks(
        cap,
        [&](const char* data, qint64 n) {
            seen += n;
            // Tested before the block is hashed; m_grew lets the caller tell this stop from a read
            // error.
            if (seen > m_file.claimedSize()) {
                m_grew = true;
                return false;
            }
            sha.addData(QByteArrayView(data, n));
            return true;
        },
        bytes, tooLarge);
    if (!ok)
        return false;
    *hexDigest = sha.result().toHex();
    return true;
}

bool AssetSource::copyTo(const QString& dest, qint64 cap, const QByteArray& expectedHex) const
{
    if (!m_file.isOpen())
        return false;
    const QByteArray destName = QFile::encodeName(dest);
    // O_EXCL fails when anything is already at the name, so the unlink below is reached only after
    // this call created a file there.
    const int out = ::open(destName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0)
        return false;
    QCryptographicHash sha(QCryptographicHash::Sha256);
    qint64 bytes = 0;
    bool tooLarge = false;
    bool ok = m_file.readBlocks(
        cap,
        [&](const char* data, qint64 n) {
            sha.addData(QByteArrayView(data, n));
            return writeFully(out, data, n);
        },
        &bytes, &tooLarge);
    ok = ok && sha.result().toHex() == expectedHex && ::fsync(out) == 0;
    // close stands first so that the descriptor is released even when ok is already false; a
    // failing close also fails the copy.
    ok = (::close(out) == 0) && ok;
    if (!ok)
        ::unlink(destName.constData());
    return ok;
}

} // namespace orvanta::services::tutorial::assetfiles
