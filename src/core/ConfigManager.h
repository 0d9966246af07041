#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <QList>

#include <utility>

namespace orvanta {

// A settings file found damaged and kept as it is for the run, for the window's notice.
struct SettingsFileDamage {
    QString path;
    QString reason; // as the log names it: "这是一个文件夹", "没有读权限", "无法解析", "含有 NUL 字节", ...
};

// A settings store over an INI file: "config.ini", and the update's own settings file. The file is
// read once, at load(), through the shared reader (fs/UserFiles.h) and parsed as QSettings reads
// its INI format (core/IniText.h); the values live here. Every change writes the whole file anew
// from the values, in the same format, through the one atomic writer (fs/AtomicFile.h): a link
// or anything else at the name is replaced and what it points to is never opened, no lock file
// is made, and the file is synced with its folder. A value written again as it is, or a key
// removed that is not there, writes nothing (a rewrite keeps the values but not the comments,
// blank lines or line ends the user wrote). A write that fails is logged once per reason and the
// values stay in memory for the run. Before load() reads give the caller's default and writes
// are dropped. A file that would not read back as what is on disk (not a regular file, too big, a
// NUL byte, bytes that are not UTF-8, a line the INI parser refuses, a read error) is damaged: it
// gets one warning line naming it and why, and is left byte for byte as it is; the run goes on
// with defaults, and what is written meanwhile lives in memory only.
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
    // Why it is damaged, in the words of the warning ("这是一个文件夹", "无法解析", ...); empty
    // when it is not.
    QString damageReason() const { return m_damage; }
    // The last write's failure ("写入 … 失败（磁盘已满）"), empty after a good one.
    QString writeError() const { return m_writeError; }

    QVariant value(const QString& key, const QVariant& defaultValue = {}) const;
    void setValue(const QString& key, const QVariant& value);
    // Stores every pair in order and writes the file to disk once.
    void setValues(const QList<std::pair<QString, QVariant>>& values);
    void remove(const QString& key);

private:
    // `key` holds `value` already.
    bool holds(const QString& key, const QVariant& value) const;
    // Writes every value to the file; not while damaged.
    void write();

    QString m_path; // empty until load()
    QVariantMap m_values; // by normalized key
    bool m_damaged = false; // the file is never written in this run
    QString m_damage;
    QString m_writeError;
};

} // namespace orvanta
