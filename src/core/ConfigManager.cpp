#include "core/ConfigManager.h"

#include "core/Logger.h"
#include "fs/UserFiles.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSettings>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace orvanta {

namespace {

// Why the file at `path` would not survive a rewrite by QSettings, or empty when it would (or is
// absent). Read through the shared reader: a FIFO or a device at that name must not hold the start.
QString damageOf(const QString& path)
{
    const fs::UserFileRead read = fs::readUserFile(path, ConfigManager::kMaxFileBytes);
    if (!read.exists())
        return {};
    if (!read.ok())
        return read.why();
    // A NUL or a byte sequence that is not UTF-8 reads back as something else: QSettings would
    // write the file anew without it at the first change.
    if (read.bytes.contains('\0'))
        return QStringLiteral("含有 NUL 字节");
    if (!QByteArrayView(read.bytes).isValidUtf8())
        return QStringLiteral("不是有效的 UTF-8 文本");
    return {};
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
    // Never through a link, never over what is there.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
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
    setValues({ { key, value } });
}

bool ConfigManager::holds(const QString& key, const QVariant& value) const
{
    const QVariant stored = m_damaged ? m_memory.value(key) : m_settings->value(key);
    if (!stored.isValid() || !value.isValid())
        return false;
    if (stored == value)
        return true;
    // The INI file gives plain values back as text ("true", "42"): the same value written again
    // would rewrite the file for nothing.
    const auto plain = [](const QVariant& v) {
        switch (v.typeId()) {
        case QMetaType::QString:
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            return true;
        default:
            return false;
        }
    };
    return plain(stored) && plain(value) && stored.toString() == value.toString();
}

void ConfigManager::setValues(const QList<std::pair<QString, QVariant>>& values)
{
    if (!m_damaged && !m_settings)
        return;
    bool changed = false;
    for (const auto& [key, value] : values) {
        if (holds(key, value))
            continue;
        changed = true;
        if (m_damaged)
            m_memory.insert(key, value);
        else
            m_settings->setValue(key, value);
    }
    // The file is written only when a value really changed.
    if (changed && !m_damaged)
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
    const QString group = key + QLatin1Char('/');
    const QStringList keys = m_settings->allKeys();
    if (!keys.contains(key) && std::none_of(keys.cbegin(), keys.cend(), [&group](const QString& k) { return k.startsWith(group); }))
        return;
    m_settings->remove(key);
    m_settings->sync();
}

} // namespace orvanta
