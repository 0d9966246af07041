#include "core/ConfigManager.h"

#include "core/Logger.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSettings>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta {

namespace {

// Why the file at `path` would not survive a rewrite by QSettings, or empty when it would. The
// file is opened without blocking (a FIFO at that name must not hold the start) and read only
// when it is a regular file within the cap.
QString damageOf(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? QString() : QStringLiteral("无法读取");
    struct stat info {};
    QString damage;
    if (::fstat(fd, &info) != 0) {
        damage = QStringLiteral("无法读取");
    } else if (!S_ISREG(info.st_mode)) {
        damage = QStringLiteral("不是普通文件");
    } else if (info.st_size > ConfigManager::kMaxFileBytes) {
        damage = QStringLiteral("超过 %1 MiB").arg(ConfigManager::kMaxFileBytes >> 20);
    } else {
        QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
        qsizetype got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += qsizetype(n);
        }
        bytes.truncate(got);
        // A NUL or a byte sequence that is not UTF-8 reads back as something else: QSettings would
        // write the file anew without it at the first change.
        if (got < qsizetype(info.st_size))
            damage = QStringLiteral("无法读取");
        else if (bytes.contains('\0'))
            damage = QStringLiteral("含有 NUL 字节");
        else if (!QByteArrayView(bytes).isValidUtf8())
            damage = QStringLiteral("不是有效的 UTF-8 文本");
    }
    ::close(fd);
    return damage;
}

// QSettings keeps what it parsed of a file for the rest of the process and reads the file again
// only once its size or time changed: a later load of the same unchanged file would report no
// parse error. The files found unparsable, with the size and time they had then.
struct UnparsableFile {
    qint64 size = -1;
    QDateTime modified;
};
QHash<QString, UnparsableFile>& unparsableFiles()
{
    static QHash<QString, UnparsableFile> files; // GUI thread only, as the store
    return files;
}

bool stillUnparsable(const QString& path)
{
    const auto it = unparsableFiles().constFind(path);
    if (it == unparsableFiles().constEnd())
        return false;
    const QFileInfo info(path);
    return info.size() == it->size && info.lastModified() == it->modified;
}

} // namespace

ConfigManager::ConfigManager() = default;
ConfigManager::~ConfigManager() = default;

void ConfigManager::load(const QString& path)
{
    // Create the file owner-only before QSettings first writes it; its atomic saves keep the mode.
    if (!QFile::exists(path)) {
        QFile file(path);
        file.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    QString damage = damageOf(path);
    if (damage.isEmpty() && stillUnparsable(path))
        damage = QStringLiteral("无法解析");
    std::unique_ptr<QSettings> next;
    if (damage.isEmpty()) {
        next = std::make_unique<QSettings>(path, QSettings::IniFormat);
        // QSettings may parse the file only on the first read: read it now, so that the status is
        // that of the file before anything can be written back.
        next->allKeys();
        if (next->status() != QSettings::NoError) {
            damage = next->status() == QSettings::FormatError ? QStringLiteral("无法解析") : QStringLiteral("无法读取");
            if (next->status() == QSettings::FormatError) {
                const QFileInfo info(path);
                unparsableFiles().insert(path, UnparsableFile {info.size(), info.lastModified()});
            }
            // Never written: QSettings would rewrite the file from the little it understood.
            next.reset();
        }
    }
    m_settings.swap(next);
    m_path = path;
    m_memory.clear();
    m_damaged = !damage.isEmpty();
    if (m_damaged)
        logWarning(QStringLiteral("ConfigManager · %1 %2，本次使用默认设置，文件保持原样").arg(path, damage));
}

bool ConfigManager::isLoaded() const { return !m_path.isEmpty(); }

QString ConfigManager::filePath() const { return m_path; }

QVariant ConfigManager::value(const QString& key, const QVariant& defaultValue) const
{
    if (m_damaged)
        return m_memory.value(key, defaultValue);
    return m_settings ? m_settings->value(key, defaultValue) : defaultValue;
}

void ConfigManager::setValue(const QString& key, const QVariant& value)
{
    if (m_damaged) {
        m_memory.insert(key, value);
        return;
    }
    if (!m_settings)
        return;
    m_settings->setValue(key, value);
    m_settings->sync();
}

void ConfigManager::setValues(const QList<std::pair<QString, QVariant>>& values)
{
    if (!m_damaged && !m_settings)
        return;
    for (const auto& [key, value] : values) {
        if (m_damaged)
            m_memory.insert(key, value);
        else
            m_settings->setValue(key, value);
    }
    if (!m_damaged)
        m_settings->sync();
}

void ConfigManager::remove(const QString& key)
{
    if (m_damaged) {
        const QString group = key + QLatin1Char('/');
        m_memory.remove(key);
        m_memory.removeIf([&group](const auto& it) { return it.key().startsWith(group); });
        return;
    }
    if (!m_settings)
        return;
    m_settings->remove(key);
    m_settings->sync();
}

} // namespace orvanta
