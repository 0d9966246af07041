#include "tutorial/JsonFile.h"

#include "platform/fs/UserFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta::services::tutorial
{

namespace
{

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool writeAll(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// A name no stored file has: a dot, the target's name shortened to fit, and a random part.
QByteArray temporaryName(const QByteArray& target)
{
    const quint64 random = QRandomGenerator::global()->generate64();
    return "." + target.left(NAME_MAX - 40) + ".tmp-" + QByteArray::number(random, 16);
}

} // namespace

bool writeFileAtomic(const QString& path, const QByteArray& data, QString* message)
{
    const QString native = QDir::toNativeSeparators(path);
    auto fail = [&](const char* shape, int error) {
        if (message)
            *message = QString::fromUtf8(shape).arg(native, systemError(error));
        return false;
    };
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray name = QFile::encodeName(info.fileName());
    if (name.isEmpty() || name == "." || name == "..")
        return fail("无法写入 %1（%2）", EINVAL);

    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return fail("无法写入 %1（%2）", errno);
    struct stat st {
    };
    if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        ::close(dirFd);
        if (message)
            *message = QStringLiteral("无法写入 %1（那里是链接或不是普通文件，不写）").arg(native);
        return false;
    }

    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = temporaryName(name);
        fd = ::openat(dirFd, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int error = errno;
        ::close(dirFd);
        return fail("无法写入 %1（%2）", error);
    }
    bool ok = writeAll(fd, data) && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::renameat(dirFd, temp.constData(), dirFd, name.constData()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok)
        ::unlinkat(dirFd, temp.constData(), 0);
    ::close(dirFd);
    return ok || fail("写入 %1 失败（%2）", error);
}

bool writeJsonAtomic(const QString& path, const QJsonObject& object, QString* message)
{
    const QByteArray data = QJsonDocument(object).toJson(QJsonDocument::Indented);
    if (data.size() > kMaxJsonFileBytes) {
        if (message)
            *message = QStringLiteral("%1 会超过 %2 MB，存了也读不回，不写")
                           .arg(QDir::toNativeSeparators(path))
                           .arg(kMaxJsonFileBytes / (1024 * 1024));
        return false;
    }
    return writeFileAtomic(path, data, message);
}

std::optional<QJsonObject> readJsonObject(const QString& path, QString* message)
{
    const QString native = QDir::toNativeSeparators(path);
    // These files are written through no link, so none is read through one either.
    const platform::UserFileRead read = platform::readUserFile(path, kMaxJsonFileBytes, platform::LinkPolicy::Refuse);
    if (read.status == platform::UserFileRead::Status::TooLarge) {
        if (message)
            *message = QStringLiteral("%1 %2（超过 %3 MB），不读")
                           .arg(native, read.reason)
                           .arg(kMaxJsonFileBytes / (1024 * 1024));
        return std::nullopt;
    }
    if (!read.ok()) {
        if (message)
            *message = read.exists() ? QStringLiteral("读不了 %1（%2）").arg(native, read.reason)
                                     : QStringLiteral("读不了 %1").arg(native);
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(read.bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        if (message)
            *message = QStringLiteral("%1 不是合法 JSON（%2）").arg(native, parseError.errorString());
        return std::nullopt;
    }
    return doc.object();
}

QString nowIso()
{
    const QDateTime local = QDateTime::currentDateTime();
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QString voiceWordsPath(const QString& wavPath)
{
    const QString words = QStringLiteral(".words.json");
    if (wavPath.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive))
        return wavPath.left(wavPath.size() - 4) + words;
    return wavPath + words;
}

} // namespace orvanta::services::tutorial
