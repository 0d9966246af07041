#include "core/ConfigManager.h"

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
}

bool ConfigManager::isLoaded() const { return m_settings != nullptr; }

QString ConfigManager::filePath() const { return m_settings ? m_settings->fileName() : QString(); }

QVariant ConfigManager::value(const QString& key, const QVariant& defaultValue) const
{
    return m_settings ? m_settings->value(key, defaultValue) : defaultValue;
}

void ConfigManager::setValue(const QString& key, const QVariant& value)
{
    if (!m_settings)
        return;
    m_settings->setValue(key, value);
    m_settings->sync();
}

void ConfigManager::remove(const QString& key)
{
    if (!m_settings)
        return;
    m_settings->remove(key);
    m_settings->sync();
}

} // namespace orvanta
