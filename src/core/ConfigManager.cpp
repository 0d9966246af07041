#include "core/ConfigManager.h"

#include "core/Logger.h"

#include <QFile>
#include <QSettings>

namespace orvanta {

ConfigManager::ConfigManager() = default;
ConfigManager::~ConfigManager() = default;

void ConfigManager::load(const QString& path)
{
    // Create the file owner-only before QSettings first writes it; its atomic saves keep the mode.
    if (!QFile::exists(path)) {
        QFile file(path);
        file.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    auto next = std::make_unique<QSettings>(path, QSettings::IniFormat);
    m_settings.swap(next);
    m_memory.clear();
    // QSettings may parse the file only on the first read: read it now, so that the status is that
    // of the file before anything can be written back.
    m_settings->allKeys();
    m_damaged = m_settings->status() != QSettings::NoError;
    if (m_damaged) {
        // QSettings would rewrite a file it could not parse from the little it understood.
        logWarning(
            QStringLiteral("ConfigManager · %1 无法%2，本次使用默认设置，文件保持原样")
                .arg(path,
                    m_settings->status() == QSettings::FormatError ? QStringLiteral("解析") : QStringLiteral("读取")));
    }
}

bool ConfigManager::isLoaded() const { return m_settings != nullptr; }

QString ConfigManager::filePath() const { return m_settings ? m_settings->fileName() : QString(); }

QVariant ConfigManager::value(const QString& key, const QVariant& defaultValue) const
{
    if (m_damaged)
        return m_memory.value(key, defaultValue);
    return m_settings ? m_settings->value(key, defaultValue) : defaultValue;
}

void ConfigManager::setValue(const QString& key, const QVariant& value)
{
    if (!m_settings)
        return;
    if (m_damaged) {
        m_memory.insert(key, value);
        return;
    }
    m_settings->setValue(key, value);
    m_settings->sync();
}

void ConfigManager::setValues(const QList<std::pair<QString, QVariant>>& values)
{
    if (!m_settings)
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
    if (!m_settings)
        return;
    if (m_damaged) {
        const QString group = key + QLatin1Char('/');
        m_memory.remove(key);
        m_memory.removeIf([&group](const auto& it) { return it.key().startsWith(group); });
        return;
    }
    m_settings->remove(key);
    m_settings->sync();
}

} // namespace orvanta
