#include "tutorial/AssetFiles.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <functional>
#include <limits>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace orvanta::services::tutorial::assetfiles
{

namespace
{

constexpr qint64 kBlockBytes = 1024 * 1024;

int openNoFollow(const QString& path)
{
    // O_NONBLOCK: a FIFO swapped in after the type check must not block the open.
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// Feeds the file open at `fd` from its start to `sink` in blocks. False on a read error or
// when `sink` refuses; `*bytes` counts what was read.
bool readAll(int fd, qint64 cap, qint64* bytes, bool* tooLarge, const std::function<bool(const char*, qint64)>& sink)
{
    QByteArray buffer(kBlockBytes, Qt::Uninitialized);
    qint64 offset = 0;
    *tooLarge = false;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        offset += n;
        if (offset > cap) {
            *tooLarge = true;
            return false;
        }
        if (!sink(buffer.constData(), n))
            return false;
    }
    *bytes = offset;
    return true;
}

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

AssetSource::~AssetSource()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

AssetSource::Open AssetSource::open(const QString& path)
{
    struct stat st {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return Open::Missing;
    if (S_ISLNK(st.st_mode))
        return Open::Link;
    if (!S_ISREG(st.st_mode))
        return Open::NotRegular;
    m_fd = openNoFollow(path);
    if (m_fd < 0)
        return errno == ELOOP ? Open::Link : (errno == ENOENT ? Open::Missing : Open::Unreadable);
    if (::fstat(m_fd, &st) != 0)
        return Open::Unreadable;
    if (!S_ISREG(st.st_mode))
        return Open::NotRegular; // swapped after the first look
    struct statfs fs {
    };
    if (::fstatfs(m_fd, &fs) != 0)
        return Open::Unreadable;
    if (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC)
        return Open::PseudoFile;
    m_size = st.st_size;
    return Open::Ok;
}

bool AssetSource::hash(qint64 cap, QByteArray* hexDigest, qint64* bytes, bool* tooLarge) const
{
    QCryptographicHash sha(QCryptographicHash::Sha256);
    qint64 seen = 0;
    m_grew = false;
    // Never more than the file said it holds: a file that keeps giving is not taken.
    const bool ok = m_fd >= 0 && readAll(m_fd, cap, bytes, tooLarge, [&](const char* data, qint64 n) {
        seen += n;
        if (seen > m_size) {
            m_grew = true;
            return false;
        }
        sha.addData(QByteArrayView(data, n));
        return true;
    });
    if (!ok)
        return false;
    *hexDigest = sha.result().toHex();
    return true;
}

bool AssetSource::copyTo(const QString& dest, qint64 cap, const QByteArray& expectedHex) const
{
    if (m_fd < 0)
        return false;
    const QByteArray destName = QFile::encodeName(dest);
    const int out = ::open(destName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0)
        return false;
    QCryptographicHash sha(QCryptographicHash::Sha256);
    qint64 bytes = 0;
    bool tooLarge = false;
    bool ok = readAll(m_fd, cap, &bytes, &tooLarge, [&](const char* data, qint64 n) {
        sha.addData(QByteArrayView(data, n));
        return writeFully(out, data, n);
    });
    ok = ok && sha.result().toHex() == expectedHex && ::fsync(out) == 0;
    ok = (::close(out) == 0) && ok;
    if (!ok)
        ::unlink(destName.constData());
    return ok;
}

} // namespace orvanta::services::tutorial::assetfiles
