#include "clientsetup/SetupPlan.h"

#include "clientsetup/ClientFiles.h"
#include "clientsetup/ConfigEditors.h"
#include "clientsetup/PreviewRedaction.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <functional>

namespace orvanta::mcp::clientsetup
{

namespace
{

constexpr int kDiffLineLimit = 80;
constexpr qsizetype kDiffLineChars = 400;
constexpr int kKeptBackups = 3;

QString nativePath(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QByteArrayView withoutBom(QByteArrayView bytes)
{
    return bytes.startsWith(kBom()) ? bytes.sliced(kBom().size()) : bytes;
}

// The lines of a byte region that starts at a line start: decoded, "\r\n" read as "\n", split
// at "\n", a final line ending adding no line.
QStringList regionLines(QByteArrayView region)
{
    QString text = QString::fromUtf8(region);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Two file contents as lines, split only where they differ: the bytes of the common head and
// tail are compared and counted, and only their lines next to the changed region are decoded
// for context. Big client files change in a few lines, so this spares decoding and splitting
// megabytes. Cuts fall just after a line feed, never inside a character or a "\r\n".
struct LineSides {
    qsizetype headLines = 0; // equal lines before the middle
    QStringList headContext; // the last of those lines (up to the context asked for)
    QStringList oldMid;
    QStringList newMid;
    QStringList tailContext; // the first equal lines after the middle
};

// The length of the equal head (or, with `fromEnd`, tail) of `a` and `b`, at most `limit`. Whole
// blocks are compared with memcmp first: the contents are megabytes that differ in a few lines.
qsizetype equalRun(QByteArrayView a, QByteArrayView b, qsizetype limit, bool fromEnd)
{
    constexpr qsizetype kBlock = 4096;
    const auto at = [fromEnd](QByteArrayView v, qsizetype run, qsizetype length) {
        return v.data() + (fromEnd ? v.size() - run - length : run);
    };
    qsizetype run = 0;
    while (run + kBlock <= limit && std::memcmp(at(a, run, kBlock), at(b, run, kBlock), kBlock) == 0)
        run += kBlock;
    while (run < limit && *at(a, run, 1) == *at(b, run, 1))
        ++run;
    return run;
}

LineSides splitSides(QByteArrayView a, QByteArrayView b, qsizetype context)
{
    LineSides out;
    const qsizetype shorter = std::min(a.size(), b.size());
    const qsizetype p = equalRun(a, b, shorter, false);
    const qsizetype q = equalRun(a, b, shorter - p, true);
    const qsizetype start = p > 0 ? a.lastIndexOf('\n', p - 1) + 1 : 0;
    const qsizetype tailA = q > 0 ? a.indexOf('\n', a.size() - q) : -1;
    const qsizetype endA = tailA < 0 ? a.size() : tailA + 1;
    const qsizetype endB = b.size() - (a.size() - endA);
    const QByteArrayView head = a.first(start);
    for (qsizetype at = head.indexOf('\n'); at >= 0; at = head.indexOf('\n', at + 1))
        ++out.headLines;
    qsizetype from = start;
    for (qsizetype k = 0; k < context && from > 0; ++k)
        from = from >= 2 ? a.lastIndexOf('\n', from - 2) + 1 : 0;
    out.headContext = regionLines(head.sliced(from));
    out.oldMid = regionLines(a.sliced(start, endA - start));
    out.newMid = regionLines(b.sliced(start, endB - start));
    const QByteArrayView tail = a.sliced(endA);
    qsizetype to = 0;
    for (qsizetype k = 0; k < context && to < tail.size(); ++k) {
        const auto nl = std::find(tail.begin() + to, tail.end(), '\n');
        to = nl == tail.end() ? tail.size() : (nl - tail.begin()) + 1;
    }
    out.tailContext = regionLines(tail.first(to));
    return out;
}

// A preview line no longer than kDiffLineChars (after masking), with a mark where it was cut: a
// client file written on one line would otherwise come back whole, twice.
QString cutLine(const QString& line)
{
    if (line.size() <= kDiffLineChars)
        return line;
    return line.left(kDiffLineChars) + QStringLiteral(" …（此行共 %1 字，只显示前 %2 字）").arg(line.size()).arg(kDiffLineChars);
}

// Appends `lines[from, to)` with `mark` in front, each as `show` gives it (by its index in
// `lines`), at most kDiffLineLimit, then the omission line.
void appendRun(QStringList& out, const QStringList& lines, qsizetype from, qsizetype to, const QString& mark,
    const std::function<QString(const QString&, qsizetype)>& show)
{
    const qsizetype count = std::max<qsizetype>(0, to - from);
    const qsizetype shown = std::min<qsizetype>(count, kDiffLineLimit);
    for (qsizetype k = 0; k < shown; ++k)
        out.append(mark + cutLine(show(lines.at(from + k), from + k)));
    if (count > shown)
        out.append(QStringLiteral("%1 …（省略 %2 行）").arg(mark).arg(count - shown));
}

// The multi-line string each line of a TOML file's bytes starts inside (see tomlStringStates).
QList<int> stringStates(QByteArrayView bytes)
{
    QString text = QString::fromUtf8(bytes);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return clientconfig::tomlStringStates(text);
}

// "<stamp>" or "<stamp>-<n>" after the marker, as a sortable pair: the same-second counter
// counts as a number, so "-10" follows "-9".
std::pair<QString, int> backupOrder(const QString& name)
{
    const QString rest = name.mid(name.lastIndexOf(QLatin1String(".orvanta-bak-")) + 13);
    const qsizetype dash = rest.indexOf(u'-', 9);
    return dash < 0 ? std::pair<QString, int>(rest, 1) : std::pair<QString, int>(rest.left(dash), rest.mid(dash + 1).toInt());
}

QString backupNameFor(const QString& path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = path + QStringLiteral(".orvanta-bak-") + stamp;
    // A dangling link counts as taken: the backup is never written through a link.
    const auto taken = [](const QString& name) {
        const QFileInfo info(name);
        return info.exists() || info.isSymLink();
    };
    // After the newest backup of this second, even when older ones of it were pruned, so that
    // the newest always sorts first.
    int n = taken(base) ? 1 : 0;
    for (const QString& existing : backupsOf(path)) {
        const std::pair<QString, int> order = backupOrder(existing);
        if (order.first == stamp)
            n = std::max(n, order.second);
    }
    QString name = n == 0 ? base : base + QStringLiteral("-%1").arg(n + 1);
    while (taken(name))
        name = base + QStringLiteral("-%1").arg(++n + 1);
    return name;
}

} // namespace

QList<FileChange> plan(const Env& env, const QList<Target>& targets, const QList<Layer>& layers, bool remove)
{
    QList<FileChange> changes;
    for (const Target target : targets) {
        for (const Layer layer : layers) {
            if (layer == Layer::Guidance && !hasGuidanceLayer(target))
                continue;
            FileChange change;
            change.target = target;
            change.layer = layer;
            change.path = layer == Layer::Connection ? connectionPath(env, target) : guidancePath(env, target);
            // A JSON client file is edited as the UTF-8 it was read as: those are the big ones.
            const bool json = layer == Layer::Connection && target != Target::Codex;
            const Decoded read = json ? readUtf8(change.path) : readText(change.path);
            change.existed = read.exists;
            change.before = read.raw;
            if (!read.ok) {
                change.error = read.error;
                changes.append(change);
                continue;
            }

            QByteArray after; // the new text as UTF-8, without the byte-order mark
            bool same = false;
            QString afterText; // the new text when it was edited as a QString
            if (layer == Layer::Connection) {
                if (!remove && !QFileInfo(env.sidecarPath).isFile()) {
                    change.error = QStringLiteral("找不到 %1（应与 Orvanta 主程序在同一目录），请重新安装后再接入")
                                       .arg(nativePath(env.sidecarPath));
                    changes.append(change);
                    continue;
                }
                bool ok = false;
                QString error;
                if (json) {
                    const clientconfig::Utf8EditResult edit = remove
                        ? clientconfig::removeJsonEntryUtf8(read.utf8, entryName(env))
                        : clientconfig::upsertJsonEntryUtf8(read.utf8, entryName(env), commandFor(env));
                    ok = edit.ok;
                    error = edit.error;
                    after = edit.text;
                    same = after == read.utf8;
                } else {
                    const clientconfig::EditResult edit = remove
                        ? clientconfig::removeTomlEntry(read.text, entryName(env))
                        : clientconfig::upsertTomlEntry(read.text, entryName(env), commandFor(env));
                    ok = edit.ok;
                    error = edit.error;
                    afterText = edit.text;
                }
                if (!ok) {
                    change.error = QStringLiteral("%1：%2").arg(nativePath(change.path), error);
                    changes.append(change);
                    continue;
                }
            } else {
                if (guidance::detectState(read.text, read.exists) == guidance::State::Broken) {
                    change.error = guidanceState(env, target).error;
                    changes.append(change);
                    continue;
                }
                afterText = remove ? guidance::removeFromText(read.text) : guidance::merge(read.text, guidance::body());
            }
            if (!json) {
                same = afterText == read.text;
                if (!same)
                    after = afterText.toUtf8();
            }

            if ((!remove && same && read.exists) || (remove && same)) {
                change.action = QStringLiteral("none");
            } else if (remove && layer == Layer::Guidance && afterText.trimmed().isEmpty()) {
                change.action = QStringLiteral("delete");
            } else {
                change.after = read.hadBom ? kBom() + after : after;
                change.action = read.exists ? QStringLiteral("update") : QStringLiteral("create");
            }
            changes.append(change);
        }
    }
    return changes;
}

QString diffText(const FileChange& change)
{
    if (!change.error.isEmpty() || change.action == QLatin1String("none"))
        return {};
    const bool deleting = change.action == QLatin1String("delete");
    const bool connection = change.layer == Layer::Connection;
    const bool toml = change.target == Target::Codex;
    const qsizetype context = connection ? 0 : 2;
    const LineSides sides = splitSides(change.existed ? withoutBom(change.before) : QByteArrayView(),
        deleting ? QByteArrayView() : withoutBom(change.after), context);
    const QStringList& oldMid = sides.oldMid;
    const QStringList& newMid = sides.newMid;

    // Within the middle, equal lines at its edges still count as unchanged.
    qsizetype prefix = 0;
    while (prefix < oldMid.size() && prefix < newMid.size() && oldMid.at(prefix) == newMid.at(prefix))
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < oldMid.size() - prefix && suffix < newMid.size() - prefix
        && oldMid.at(oldMid.size() - 1 - suffix) == newMid.at(newMid.size() - 1 - suffix))
        ++suffix;

    const auto shown = [&](const QString& line) { return cutLine(connection ? redactLine(line, toml) : line); };
    // A TOML connection file is masked as the editor reads it, so that the lines of a multi-line
    // string show nothing of it: each side's lines are looked up from the file's start.
    const QList<int> oldStates = connection && toml && change.existed ? stringStates(withoutBom(change.before)) : QList<int>();
    const QList<int> newStates = connection && toml && !deleting ? stringStates(withoutBom(change.after)) : QList<int>();
    const auto showRun = [&](const QList<int>& states) {
        return [&, states](const QString& line, qsizetype midIndex) {
            if (!connection)
                return line;
            const qsizetype at = sides.headLines + midIndex;
            return redactLine(line, toml, at < states.size() ? states.at(at) : 0);
        };
    };
    const qsizetype firstChanged = sides.headLines + prefix;
    const qsizetype from = std::max<qsizetype>(firstChanged - context, 0);
    const QString path = nativePath(change.path);
    QStringList out;
    out.append(QStringLiteral("--- %1%2").arg(path, change.existed ? QString() : QStringLiteral("（不存在，将新建）")));
    out.append(QStringLiteral("+++ %1%2").arg(path, deleting ? QStringLiteral("（删除文件）") : QString()));
    out.append(QStringLiteral("@@ 第 %1 行起 @@").arg(from + 1));
    // Leading context: the head's last lines, then the middle's equal first lines.
    const QStringList before = sides.headContext + oldMid.mid(0, prefix);
    for (qsizetype k = std::max<qsizetype>(0, before.size() - (firstChanged - from)); k < before.size(); ++k)
        out.append(u' ' + shown(before.at(k)));
    appendRun(out, oldMid, prefix, oldMid.size() - suffix, QStringLiteral("-"), showRun(oldStates));
    appendRun(out, newMid, prefix, newMid.size() - suffix, QStringLiteral("+"), showRun(newStates));
    const QStringList after = newMid.mid(newMid.size() - suffix) + sides.tailContext;
    for (qsizetype k = 0; k < after.size() && k < context; ++k)
        out.append(u' ' + shown(after.at(k)));
    return out.join(u'\n');
}

QStringList backupsOf(const QString& path)
{
    const QFileInfo info(path);
    const QDir folder = info.absoluteDir();
    QStringList names = folder.entryList(
        { info.fileName() + QStringLiteral(".orvanta-bak-*") }, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    std::sort(names.begin(), names.end(),
        [](const QString& a, const QString& b) { return backupOrder(a) > backupOrder(b); });
    QStringList out;
    for (const QString& name : names)
        out.append(info.absolutePath() + u'/' + name);
    return out;
}

ApplyResult apply(const FileChange& change)
{
    ApplyResult result;
    if (!change.error.isEmpty()) {
        result.error = change.error;
        return result;
    }
    if (change.action == QLatin1String("none")) {
        result.ok = true;
        return result;
    }
    if (!fileHolds(change.path, change.existed, change.before)) {
        result.error = QStringLiteral("%1 在计算改动后又被其它程序改过，已放弃写入 —— 请重新调用").arg(nativePath(change.path));
        return result;
    }
    QString error;
    // A read-only file is refused before a backup of it is made.
    if (change.action != QLatin1String("delete")) {
        if (const QString refusal = readOnlyRefusal(change.path); !refusal.isEmpty()) {
            result.error = refusal;
            return result;
        }
    }
    if (!change.before.isEmpty()) {
        const QString backup = backupNameFor(change.path);
        // The backup has the exact bits and the owner of the file it copies: never more readable
        // than it, and its user's to read as much as the file itself.
        const int sourceMode = fileMode(change.path);
        if (!atomicWrite(backup, change.before, &error, sourceMode >= 0 ? sourceMode : 0600, fileOwner(change.path))) {
            result.error = QStringLiteral("备份失败，未改动原文件：%1").arg(error);
            return result;
        }
        result.backupPath = backup;
        const QStringList backups = backupsOf(change.path);
        for (qsizetype k = kKeptBackups; k < backups.size(); ++k)
            QFile::remove(backups.at(k));
    }
    if (change.action == QLatin1String("delete")) {
        result.ok = QFile::remove(change.path);
        if (!result.ok)
            result.error = QStringLiteral("无法删除 %1").arg(nativePath(change.path));
        return result;
    }
    result.ok = atomicWrite(change.path, change.after, &error);
    result.error = error;
    return result;
}

} // namespace orvanta::mcp::clientsetup
