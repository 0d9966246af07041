#pragma once

// What the settings window's tests share: a private keyring on a private bus, the real
// "config.ini" read back as bytes, and look-ups of the window's controls by object name.

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "speech/CryptoService.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QWidget>

namespace orvanta::test {

template <typename T> T* child(QWidget* parent, const char* name)
{
    return parent->findChild<T*>(QLatin1String(name));
}

inline ConfigManager& config() { return Singleton<ConfigManager>::instance(); }

inline services::security::CryptoService& crypto() { return Singleton<services::security::CryptoService>::instance(); }

inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The "key=value" lines of one "[section]" of an INI file, as written on disk.
inline QMap<QString, QString> iniSection(const QString& path, const QString& section)
{
    QMap<QString, QString> values;
    bool inside = false;
    const QList<QByteArray> lines = fileBytes(path).split('\n');
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inside = line == QLatin1Char('[') + section + QLatin1Char(']');
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (inside && eq > 0)
            values.insert(line.left(eq), line.mid(eq + 1));
    }
    return values;
}

// What secret-tool finds for a key of ours: {found, value}. The installed program's items; a
// development build's have the prefix "Orvanta-Dev:orvanta/".
inline std::pair<bool, QString> lookupOutside(const QString& key, const QString& prefix = QStringLiteral("Orvanta:orvanta/"))
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), { QStringLiteral("lookup"), QStringLiteral("target"), prefix + key });
    if (!tool.waitForFinished(20000))
        return { false, QString() };
    return { tool.exitCode() == 0, QString::fromUtf8(tool.readAllStandardOutput()) };
}

inline bool lockKeyring()
{
    QProcess send;
    send.start(QStringLiteral("dbus-send"),
        { QStringLiteral("--session"), QStringLiteral("--dest=org.freedesktop.secrets"),
            QStringLiteral("--type=method_call"), QStringLiteral("--print-reply"),
            QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service.Lock"),
            QStringLiteral("array:objpath:/org/freedesktop/secrets/collection/login") });
    return send.waitForFinished(20000) && send.exitCode() == 0;
}

} // namespace orvanta::test
