#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <QList>

#include <memory>
#include <utility>

class QSettings;

namespace orvanta {

// The settings store over "config.ini" (INI format). Every write is synchronised to disk at
// once. Before load() reads give the caller's default and writes are dropped. A file that
// cannot be read or parsed gets one warning line naming it and is left as it is: the run goes
// on with defaults, and what is written meanwhile lives in memory only.
// GUI thread only.
class ConfigManager {
public:
    ConfigManager();
    ~ConfigManager();
    ConfigManager(const ConfigManager&) = delete;
    ConfigManager& operator=(const ConfigManager&) = delete;

    // Switches to the INI file at `path`; a new file is created 0600.
    void load(const QString& path);
    bool isLoaded() const;
    QString filePath() const;

    QVariant value(const QString& key, const QVariant& defaultValue = {}) const;
    void setValue(const QString& key, const QVariant& value);
    // Stores every pair in order and writes the file to disk once.
    void setValues(const QList<std::pair<QString, QVariant>>& values);
    void remove(const QString& key);

private:
    std::unique_ptr<QSettings> m_settings;
    bool m_damaged = false; // the file could not be read: m_memory stands in for it
    QVariantMap m_memory;
};

} // namespace orvanta
