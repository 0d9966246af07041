#pragma once

#include "core/Logger.h"
#include "core/Singleton.h"

#include <QFile>
#include <QString>
#include <QStringList>

namespace orvanta::test
{

// Sends the process log to a file and reads back what was written after mark().
class LogCapture
{
public:
    explicit LogCapture(const QString& path)
        : m_path(path)
    {
        Singleton<Logger>::instance().setLogFile(path);
    }

    void mark() { m_offset = QFile(m_path).size(); }

    QStringList lines() const
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        file.seek(m_offset);
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Lines of the given tag ("DBG", "INF", "WRN", "ERR") containing `text`.
    int count(const QString& tag, const QString& text) const
    {
        int n = 0;
        for (const QString& line : lines()) {
            if (line.contains(QStringLiteral("] [") + tag + QStringLiteral("] ")) && line.contains(text))
                ++n;
        }
        return n;
    }

private:
    QString m_path;
    qint64 m_offset = 0;
};

} // namespace orvanta::test
