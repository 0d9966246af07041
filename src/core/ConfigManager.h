#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <QList>

#include <memory>
#include <utility>

class QSettings;

namespace orvanta {

// A settings store over an INI file: "config.ini", and the update's own settings file. Every
// change is synchronised to disk at once; a value written again as it is, or a key removed that
// is not there, writes nothing (a rewrite keeps the values but not the comments, blank lines or
// line ends the user wrote). Before load() reads give the caller's default and writes are
// dropped. The file is read through the shared reader (fs/UserFiles.h). A file that
// would not read back as what is on disk (not a regular file, too big, a NUL byte, bytes that are
// not UTF-8, a line the INI parser refuses, a read error) is damaged: it gets one warning line
// naming it and why, and is left byte for byte as it is; the run goes on with defaults, and what
// is written meanwhile lives in memory only.
// GUI thread only.
class ConfigManager {
public:
    // A settings file above this size is not parsed: nobody writes that many settings.
    static constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

    ConfigManager();
    ~ConfigManager();
    ConfigManager(const ConfigManager&) = delete;
    ConfigManager& operator=(const ConfigManager&) = delete;

    // Switches to the INI file at `path`; a new file is created 0600.
    void load(const QString& path);
    bool isLoaded() const;
    QString filePath() const;
    // The file was found damaged at load() and is not written in this run.
    bool isDamaged() const { return m_damaged; }

    QVariant value(const QString& key, const QVariant& defaultValue = {}) const;
    void setValue(const QString& key, const QVariant& value);
    // Stores every pair in order and writes the file to disk once.
    void setValues(const QList<std::pair<QString, QVariant>>& values);
    void remove(const QString& key);

private:
    // `key` holds `value` already.
    bool holds(const QString& key, const QVariant& value) const;

    QString m_path; // empty until load()
    std::unique_ptr<QSettings> m_settings; // null while nothing is loaded or the file is damaged
    bool m_damaged = false; // m_memory stands in for the file
    QVariantMap m_memory;
};

} // namespace orvanta
