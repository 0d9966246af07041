/*
 * Switches start at log-on on and off by writing or deleting one autostart entry, and tells
 * whether that entry would start exactly this executable. Both readers, the blocking one and the
 * thread-pool one, go through stateOf(), which picks the deciding keys with parseEntry() and takes
 * the Exec value apart with parseDesktopExecValue(). desktopExecValue() builds that value in the
 * opposite order, so the two must change together: setAutoStartEnabled() reads its own entry back
 * and returns false when they disagree. No state is cached; the file is the only record.
 */
#include "platform/session/Autostart.h"
#include "fs/AtomicFile.h"

#include "fs/UserFileLater.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace orvanta::platform {

namespace {

const QString kWriteFailed = QStringLiteral("写入启动项失败（自启动文件夹不可写）");

// An entry this program writes is a few hundred bytes; anyone's hand-made one fits in this.
constexpr qint64 kMaxEntryBytes = 64 * 1024;

// Characters that must be escaped with a backslash inside a double-quoted Exec argument.
bool needsQuoteEscape(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\');
}

// Characters that may not appear in an unquoted Exec argument.
bool isReserved(QChar c) { return QStringLiteral("\"'\\><~|&;$*?#()`\t\n").contains(c); }

// The string escapes every value of the file format goes through.
QString escapeString(const QString& text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        default:
            out += c;
        }
    }
    // parseEntry() trims blanks around a value, so a leading space survives only as an escape: "
    // a" is written as \sa. Spaces further in need none.
    if (out.startsWith(QLatin1Char(' ')))
        out.replace(0, 1, QStringLiteral("\\s"));
    return out;
}

// Undoes escapeString() in a single pass, so two backslashes and an n give one backslash and an n,
// not a line break. A backslash at the end or before an unlisted letter makes the whole value
// malformed.
std::optional<QString> unescapeString(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        if (++i >= text.size())
            return std::nullopt;
        switch (text.at(i).unicode()) {
        case '\\':
            out += QLatin1Char('\\');
            break;
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

// "%%" becomes "%"; any other field code means the entry was not written by us.
std::optional<QString> expandPercent(const QString& text)
{
    // Steps over both signs of a pair, so "%%%%" yields "%%", while "%u" or a lone "%" at the end
    // rejects the value.
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('%')) {
            out += text.at(i);
            continue;
        }
        if (i + 1 >= text.size() || text.at(i + 1) != QLatin1Char('%'))
            return std::nullopt;
        out += QLatin1Char('%');
        ++i;
    }
    return out;
}

// Splits on spaces outside double quotes, and a run of spaces separates just once. A quoted empty
// pair yields an empty argument, while an empty text yields an empty list rather than a failure.
std::optional<QStringList> splitArguments(const QString& text)
{
    QStringList args;
    int i = 0;
    const int n = int(text.size());
    while (i < n) {
        if (text.at(i) == QLatin1Char(' ')) {
            ++i;
            continue;
        }
        QString arg;
        if (text.at(i) == QLatin1Char('"')) {
            bool closed = false;
            for (++i; i < n; ++i) {
                const QChar c = text.at(i);
                if (c == QLatin1Char('"')) {
                    closed = true;
                    ++i;
                    break;
                }
                if (c == QLatin1Char('\\')) {
                    if (i + 1 >= n || !needsQuoteEscape(text.at(i + 1)))
                        return std::nullopt;
                    arg += text.at(++i);
                    continue;
                }
                arg += c;
            }
            // After the closing quote i already stands on the next character, which must be a
            // space or the end: "a"b is rejected instead of being joined to ab.
            if (!closed || (i < n && text.at(i) != QLatin1Char(' ')))
                return std::nullopt;
        } else {
            for (; i < n && text.at(i) != QLatin1Char(' '); ++i) {
                if (isReserved(text.at(i)))
                    return std::nullopt;
                arg += text.at(i);
            }
        }
        args.append(arg);
    }
    return args;
}

// Values as they stand in the file, with Exec still escaped. A key that is absent leaves its
// string empty, which stateOf() treats as neither hidden nor switched off.
struct EntryKeys {
    QString exec;
    QString hidden;
    QString gnomeEnabled;
};

// The keys of the [Desktop Entry] group that decide whether the entry is ours and active; none
// when there is no Exec key.
std::optional<EntryKeys> parseEntry(const QByteArray& text)
{
    EntryKeys keys;
    bool inMainGroup = false;
    bool sawExec = false;
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        // A repeated key overwrites the earlier one, so the last Exec, Hidden or switch in the
        // group decides.
        if (key == QLatin1String("Exec")) {
            keys.exec = value;
            sawExec = true;
        } else if (key == QLatin1String("Hidden")) {
            keys.hidden = value;
        } else if (key == QLatin1String("X-GNOME-Autostart-enabled")) {
            keys.gnomeEnabled = value;
        }
    }
    if (!sawExec)
        return std::nullopt;
    return keys;
}

// What the entry read as `read` says. A link is followed (a dotfile manager may keep the entry
// elsewhere); a FIFO, a device, a folder or an oversized file is never read.
AutoStartState stateOf(const fs::UserFileRead& read, const QString& executable)
{
    AutoStartState state;
    if (!read.ok()) {
        if (read.exists())
            state.problem = read.reason;
        return state;
    }
    const std::optional<EntryKeys> keys = parseEntry(read.bytes);
    if (!keys || keys->hidden == QLatin1String("true") || keys->gnomeEnabled == QLatin1String("false"))
        return state;
    const std::optional<QStringList> args = parseDesktopExecValue(keys->exec);
    // A malformed Exec gives no list and counts as not enabled, as does the right executable with
    // one extra argument.
    state.enabled = args && *args == QStringList { executable };
    return state;
}

void setError(QString* error)
{
    if (error)
        *error = kWriteFailed;
}

} // namespace

QString desktopExecValue(const QStringList& arguments)
{
    QStringList quoted;
    for (const QString& arg : arguments) {
        QString inner;
        for (const QChar c : arg) {
            // The two additions never hit the same character, as "%" is not among the quoted
            // escapes. The file-format escape comes last and doubles the backslashes made here:
            // argument a$5% becomes "a\$5%%" and is written as "a\\$5%%".
            if (needsQuoteEscape(c))
                inner += QLatin1Char('\\');
            if (c == QLatin1Char('%'))
                inner += QLatin1Char('%');
            inner += c;
        }
        quoted.append(QLatin1Char('"') + inner + QLatin1Char('"'));
    }
    return escapeString(quoted.join(QLatin1Char(' ')));
}

// Peels the layers off in reverse: file escapes, then field codes, then quoting. Splitting first
// would meet doubled backslashes, as \\$ in the file has to be \$ before the quote rules apply.
std::optional<QStringList> parseDesktopExecValue(const QString& value)
{
    const std::optional<QString> unescaped = unescapeString(value);
    if (!unescaped)
        return std::nullopt;
    const std::optional<QString> expanded = expandPercent(*unescaped);
    if (!expanded)
        return std::nullopt;
    return splitArguments(*expanded);
}

bool autoStartSupported() { return true; }

QString autoStartEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/")
        + QCoreApplication::applicationName() + QStringLiteral(".desktop");
}

bool autoStartEnabled()
{
    return stateOf(fs::readUserFile(autoStartEntryPath(), kMaxEntryBytes), QCoreApplication::applicationFilePath()).enabled;
}

void readAutoStartLater(QObject* context, std::function<void(AutoStartState)> done)
{
    // Fetched here on the calling thread and copied into the callback, so the reader on the pool
    // does not ask the application object.
    const QString executable = QCoreApplication::applicationFilePath();
    fs::readUserFileLater<AutoStartState>(
        context, autoStartEntryPath(), kMaxEntryBytes,
        [executable](fs::UserFileRead read) { return stateOf(read, executable); }, std::move(done));
}

bool setAutoStartEnabled(bool enabled, QString* error)
{
    const QString path = autoStartEntryPath();
    if (enabled) {
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            setError(error);
            return false;
        }
        // Both values go into one arg() call, which fills %1 and %2 in a single pass; chained
        // calls would take a "%2" inside the application name for a placeholder.
        const QByteArray text = QStringLiteral("[Desktop Entry]\n"
                                               "Type=Application\n"
                                               "Name=%1\n"
                                               "Exec=%2\n"
                                               "Terminal=false\n"
                                               "X-GNOME-Autostart-enabled=true\n")
                                    .arg(escapeString(QCoreApplication::applicationName()),
                                         desktopExecValue({QCoreApplication::applicationFilePath()}))
                                    .toUtf8();
        if (!fs::writeFileAtomic(path, text)) {
            setError(error);
            return false;
        }
    } else if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
        // The condition above also asks isSymLink() because exists() follows links and is false
        // for a dangling one. remove() deletes the link itself and leaves its target alone.
        if (!QFile::remove(path)) {
            setError(error);
            return false;
        }
    }
    return autoStartEnabled() == enabled;
}

} // namespace orvanta::platform
