#include "core/ConfigManager.h"

#include "core/IniText.h"
#include "core/Logger.h"
#include "fs/AtomicFile.h"
#include "fs/UserFiles.h"

#include <QFile>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace orvanta {

namespace {

// Why the file read as `read` would not survive a rewrite from its values, or empty when it would
// (or is absent). Read through the shared reader: a FIFO or a device at that name must not hold
// the start.
QString damageOf(const fs::UserFileRead& read)
{
    if (!read.exists())
        return {};
    if (!read.ok())
        return read.why();
    // A NUL or a byte sequence that is not UTF-8 reads back as something else: a rewrite from
    // the parsed values would lose it.
    if (read.bytes.contains('\0'))
        return QStringLiteral("含有 NUL 字节");
    if (!QByteArrayView(read.bytes).isValidUtf8())
        return QStringLiteral("不是有效的 UTF-8 文本");
    return {};
}

bool isGroupChild(const QString& key, const QString& group)
{
    return key.size() > group.size() && key.startsWith(group) && key.at(group.size()) == QLatin1Char('/');
}

} // namespace

ConfigManager::ConfigManager() = default;
ConfigManager::~ConfigManager() = default;

void ConfigManager::load(const QString& path)
{
    // Create the file owner-only before anything is written to it; the rewrites keep the mode.
    // Never through a link, never over what is there.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    const fs::UserFileRead read = fs::readUserFile(path, kMaxFileBytes);
    QString damage = damageOf(read);
    QVariantMap values;
    if (damage.isEmpty() && read.ok() && !parseIniText(read.bytes, &values))
        damage = QStringLiteral("无法解析");
    m_path = path;
    m_damaged = !damage.isEmpty();
    m_damage = damage;
    m_writeError.clear();
    // A damaged file's values are not used: the run goes on with defaults.
    m_values.clear();
    if (!m_damaged) {
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            const QString key = normalizedIniKey(it.key());
            if (!key.isEmpty())
                m_values.insert(key, it.value());
        }
    }
    if (m_damaged)
        logWarning(QStringLiteral("ConfigManager · %1 %2，本次使用默认设置，文件保持原样").arg(path, damage));
}

bool ConfigManager::isLoaded() const { return !m_path.isEmpty(); }

QString ConfigManager::filePath() const { return m_path; }

QVariant ConfigManager::value(const QString& key, const QVariant& defaultValue) const
{
    return m_values.value(normalizedIniKey(key), defaultValue);
}

void ConfigManager::setValue(const QString& key, const QVariant& value)
{
    setValues({ { key, value } });
}

bool ConfigManager::holds(const QString& key, const QVariant& value) const
{
    const QVariant stored = m_values.value(key);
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
    if (!isLoaded())
        return;
    bool changed = false;
    for (const auto& [rawKey, value] : values) {
        const QString key = normalizedIniKey(rawKey);
        if (key.isEmpty() || holds(key, value))
            continue;
        changed = true;
        m_values.insert(key, value);
    }
    // The file is written only when a value really changed.
    if (changed)
        write();
}

void ConfigManager::remove(const QString& rawKey)
{
    if (!isLoaded())
        return;
    const QString key = normalizedIniKey(rawKey);
    const qsizetype removed = m_values.remove(key)
        + m_values.removeIf([&key](const auto& it) { return key.isEmpty() || isGroupChild(it.key(), key); });
    if (removed > 0)
        write();
}

void ConfigManager::write()
{
    if (m_damaged)
        return;
    fs::AtomicWriteOptions options;
    options.mode = 0600; // a new file; a file already there keeps its bits
    options.keepMode = true;
    QString message;
    if (fs::writeFileAtomic(m_path, iniTextFor(m_values), &message, options)) {
        m_writeError.clear();
        return;
    }
    // One warning per reason: a full disk fails every change the same way.
    if (message != m_writeError)
        logWarning(QStringLiteral("ConfigManager · 设置没能保存 · %1；本次运行的改动只留在内存里").arg(message));
    m_writeError = message;
}

} // namespace orvanta
