/*
 * Turns an Env and a target into concrete paths, an entry name and a command, then judges the
 * files found there. The path and name functions are pure string work apart from one platform
 * lookup. connectionState() and guidanceState() build on them: each resolves a path, reads it, and
 * folds read errors, parse errors and findings into one small struct. statusJson() and
 * outdatedGuidance() turn those structs into JSON, sharing one rule for when an outdated block
 * deserves a hint. Nothing is cached, so two calls can disagree if a client rewrites its file in
 * between.
 */
#include "clientsetup/SetupTargets.h"

#include "clientsetup/ClientFiles.h"
#include "clientsetup/ConfigEditors.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>

#include <functional>
#include <optional>

#include <sys/stat.h>

namespace orvanta::mcp::clientsetup
{

namespace
{

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// The empty check comes first, so an entry without a command counts as no file. QFileInfo follows
// links, so a link to a file passes, while a folder or a dangling link does not.
bool namesFile(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

} // namespace

QString targetKey(Target target)
{
    // There is no default case, so a compiler that warns on unhandled enumerators can point here
    // when a target is added. A value outside the enum falls through to the empty string.
    switch (target) {
    case Target::ClaudeCode:
        return QStringLiteral("claude_code");
    case Target::Codex:
        return QStringLiteral("codex");
    case Target::Cursor:
        return QStringLiteral("cursor");
    case Target::ClaudeDesktop:
        return QStringLiteral("claude_desktop");
    }
    return {};
}

// These literals must stay equal to what targetKey() returns, because statusJson() publishes its
// targets under those keys.
std::optional<Target> parseTarget(const QString& key)
{
    if (key == QLatin1String("claude_code"))
        return Target::ClaudeCode;
    if (key == QLatin1String("codex"))
        return Target::Codex;
    return std::nullopt;
}

std::optional<Target> parseUiTarget(const QString& key)
{
    // Matching against targetKey() over the one-click list keeps both in step: a target added to
    // that list with a key is accepted here without another edit.
    for (const Target target : oneClickTargets()) {
        if (key == targetKey(target))
            return target;
    }
    return std::nullopt;
}

QString targetDisplayName(Target target)
{
    switch (target) {
    case Target::ClaudeCode:
        return QStringLiteral("Claude Code");
    case Target::Codex:
        return QStringLiteral("Codex");
    case Target::Cursor:
        return QStringLiteral("Cursor");
    case Target::ClaudeDesktop:
        return QStringLiteral("Claude Desktop");
    }
    return {};
}

// Must agree with guidancePath(): plan() relies on this test to skip targets whose guidance path
// is empty. Returning true for a target without a path would make it read and plan a change for an
// empty path.
bool hasGuidanceLayer(Target target)
{
    return target == Target::ClaudeCode || target == Target::Codex;
}

QString layerKey(Layer layer)
{
    return layer == Layer::Guidance ? QStringLiteral("guidance") : QStringLiteral("connection");
}

std::optional<Layer> parseLayer(const QString& key)
{
    if (key == QLatin1String("connection"))
        return Layer::Connection;
    if (key == QLatin1String("guidance"))
        return Layer::Guidance;
    return std::nullopt;
}

QList<Target> oneClickTargets()
{
    return { Target::ClaudeCode, Target::Codex, Target::Cursor, Target::ClaudeDesktop };
}

// The two names let a development and a normal entry sit side by side in one file. That matters
// for Cursor and Claude Desktop, whose paths are the same in both modes.
QString entryName(const Env& env)
{
    return env.devMode ? QStringLiteral("orvanta-dev") : QStringLiteral("orvanta");
}

QString commandFor(const Env& env)
{
    // replace() edits in place, so it works on a copy and leaves env untouched. For example,
    // "C:\Apps\orvanta-mcp" becomes "C:/Apps/orvanta-mcp".
    QString command = env.sidecarPath;
    return command.replace(u'\\', u'/');
}

QString connectionPath(const Env& env, Target target)
{
    switch (target) {
    case Target::Codex:
        return env.home + (env.devMode ? QStringLiteral("/.codex-dev/config.toml") : QStringLiteral("/.codex/config.toml"));
    case Target::Cursor:
        return cursorConfigPath(env);
    case Target::ClaudeDesktop:
        return claudeDesktopConfigPath(env);
    // Claude Code leaves the switch for the return below, which also serves a value outside the
    // enum, so this function always yields a path. In development mode the file sits inside
    // ".claude-dev"; otherwise it is directly in the home folder, not in ".claude".
    case Target::ClaudeCode:
        break;
    }
    return env.home + (env.devMode ? QStringLiteral("/.claude-dev/.claude.json") : QStringLiteral("/.claude.json"));
}

QString guidancePath(const Env& env, Target target)
{
    switch (target) {
    case Target::ClaudeCode:
        return env.home + (env.devMode ? QStringLiteral("/.claude-dev/CLAUDE.md") : QStringLiteral("/.claude/CLAUDE.md"));
    case Target::Codex:
        return env.home + (env.devMode ? QStringLiteral("/.codex-dev/AGENTS.md") : QStringLiteral("/.codex/AGENTS.md"));
    case Target::Cursor:
    case Target::ClaudeDesktop:
        break;
    }
    return {};
}

QString cursorConfigPath(const Env& env)
{
    return env.home + QStringLiteral("/.cursor/mcp.json");
}

QString claudeDesktopConfigPath(const Env& env)
{
    return claudeDesktopConfigPath(env, QSysInfo::kernelType());
}

QString claudeDesktopConfigPath(const Env& env, const QString& kernelType)
{
    if (kernelType == QLatin1String("winnt"))
        return env.home + QStringLiteral("/AppData/Roaming/Claude/claude_desktop_config.json");
    if (kernelType == QLatin1String("darwin"))
        return env.home + QStringLiteral("/Library/Application Support/Claude/claude_desktop_config.json");
    // No official Linux build: the community builds look under the XDG config folder.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Claude/claude_desktop_config.json");
}

bool sameInstallation(const QString& a, const QString& b)
{
    // Identity is checked by device and inode first, which also matches two hard links to one
    // file; their canonical paths would differ. Canonical paths decide when stat() fails or the
    // numbers differ.
    if (namesFile(a) && namesFile(b)) {
        struct stat sa;
        struct stat sb;
        if (::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0
            && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)
            return true;
        return QFileInfo(a).canonicalFilePath() == QFileInfo(b).canonicalFilePath();
    }
    // Reached when at least one side is not an existing file, so only text can be compared:
    // "/opt/x/../orvanta-mcp" equals "/opt/orvanta-mcp", but links are not resolved.
    return QDir::cleanPath(a) == QDir::cleanPath(b);
}

ConnectionState connectionState(const Env& env, Target target)
{
    ConnectionState out;
    const QString path = connectionPath(env, target);
    const bool toml = target == Target::Codex;
    // The reader must match the parser below: the TOML branch uses read.text and the JSON branch
    // read.utf8, the same pairing plan() uses.
    const Decoded read = toml ? readText(path) : readUtf8(path);
    if (!read.ok) {
        out.state = QStringLiteral("error");
        out.error = read.error;
        return out;
    }
    const clientconfig::EntryInfo entry = toml ? clientconfig::tomlEntry(read.text, entryName(env))
                                               : clientconfig::jsonEntryUtf8(read.utf8, entryName(env));
    if (!entry.ok) {
        out.state = QStringLiteral("error");
        out.error = QStringLiteral("%1：%2").arg(native(path), entry.error);
        return out;
    }
    if (!entry.present) {
        out.state = QStringLiteral("not_configured");
        return out;
    }
    // Set before the verdict, so a stale entry also reports the command it holds.
    out.command = entry.command;
    // The command must name an existing file before it is compared. Otherwise an entry equal to
    // the sidecar path would count as current by text alone even when that file is gone.
    const bool current = namesFile(entry.command) && sameInstallation(entry.command, env.sidecarPath);
    out.state = current ? QStringLiteral("current") : QStringLiteral("stale");
    return out;
}

// Broken covers two cases, told apart by the error text: a file that could not be read, and
// markers that do not pair up. plan() reuses this error when it refuses a broken block, so the
// wording reaches the user from there too.
GuidanceState guidanceState(const Env& env, Target target)
{
    GuidanceState out;
    const QString path = guidancePath(env, target);
    const Decoded read = readText(path);
    if (!read.ok) {
        out.state = guidance::State::Broken;
        out.error = read.error;
        return out;
    }
    out.state = guidance::detectState(read.text, read.exists);
    out.version = guidance::blockVersion(read.text);
    if (out.state == guidance::State::Broken)
        out.error = QStringLiteral("%1 里 Orvanta 托管区的标记不配对（缺「%2」或有多个起始标记），为免吞掉中间的用户内容，"
                                   "不会改写 —— 请手动补上结束标记或删掉这段后再试")
                        .arg(native(path), guidance::blockEnd());
    return out;
}

namespace
{

// The hint for one client whose guidance block is outdated, when our server is registered there
// at all; nothing otherwise.
std::optional<QJsonObject> outdatedHint(
    const Env& env, Target target, const GuidanceState& guidanceNow, const std::function<QString()>& connection)
{
    // The guidance state is tested before connection() is called, so a caller passing a callback
    // that reads the file pays for that read only when the block is outdated.
    if (guidanceNow.state != guidance::State::Outdated)
        return std::nullopt;
    const QString state = connection();
    // A stale entry still counts as registered. "not_configured" and "error" give no hint.
    if (state != QLatin1String("current") && state != QLatin1String("stale"))
        return std::nullopt;
    return QJsonObject { { QStringLiteral("target"), targetKey(target) },
        { QStringLiteral("path"), native(guidancePath(env, target)) }, { QStringLiteral("version"), guidanceNow.version },
        { QStringLiteral("current_version"), guidance::kGuidanceVersion } };
}

} // namespace

QJsonArray outdatedGuidance(const Env& env)
{
    QJsonArray out;
    for (const Target target : { Target::ClaudeCode, Target::Codex }) {
        // The callback captures by reference, which is fine because outdatedHint() calls it before
        // returning and does not keep it.
        const std::optional<QJsonObject> hint = outdatedHint(
            env, target, guidanceState(env, target), [&] { return connectionState(env, target).state; });
        if (hint)
            out.append(*hint);
    }
    return out;
}

QJsonObject statusJson(const Env& env)
{
    QJsonObject targets;
    QJsonArray outdated; // from the same reads: each file is read once
    for (const Target target : { Target::ClaudeCode, Target::Codex }) {
        const ConnectionState connection = connectionState(env, target);
        QJsonObject connectionJson { { QStringLiteral("path"), native(connectionPath(env, target)) },
            { QStringLiteral("state"), connection.state } };
        // Optional members are left out rather than sent empty, so a reader must test for
        // "command", "error" and "version" before using them.
        if (!connection.command.isEmpty())
            connectionJson.insert(QStringLiteral("command"), connection.command);
        if (!connection.error.isEmpty())
            connectionJson.insert(QStringLiteral("error"), connection.error);
        const GuidanceState guidanceNow = guidanceState(env, target);
        if (const std::optional<QJsonObject> hint
            = outdatedHint(env, target, guidanceNow, [&connection] { return connection.state; }))
            outdated.append(*hint);
        QJsonObject guidanceJson { { QStringLiteral("path"), native(guidancePath(env, target)) },
            { QStringLiteral("state"), guidance::stateKey(guidanceNow.state) } };
        // -1 means no single well-formed block, so version 0 would still be reported.
        if (guidanceNow.version >= 0)
            guidanceJson.insert(QStringLiteral("version"), guidanceNow.version);
        if (!guidanceNow.error.isEmpty())
            guidanceJson.insert(QStringLiteral("error"), guidanceNow.error);
        targets.insert(targetKey(target),
            QJsonObject { { QStringLiteral("connection"), connectionJson }, { QStringLiteral("guidance"), guidanceJson } });
    }
    // Cursor gets ready-made text to paste instead of a guidance state. The snippets use the same
    // entry name, command, merge() and body() as plan(), so pasted and written setups stay alike.
    const QJsonObject cursor { { QStringLiteral("config_path"), native(cursorConfigPath(env)) },
        { QStringLiteral("connection_state"), connectionState(env, Target::Cursor).state },
        { QStringLiteral("connection_snippet"), clientconfig::jsonSnippet(entryName(env), commandFor(env)) },
        { QStringLiteral("guidance_snippet"), guidance::merge(QString(), guidance::body()) },
        { QStringLiteral("note"),
            QStringLiteral("请用户在 Orvanta「设置 → MCP 接入 → AI 客户端接入」里点 Cursor 的「一键接入」，或把 "
                           "connection_snippet 合并进 Cursor 的 mcp.json；guidance_snippet 放进项目根 AGENTS.md 或 "
                           ".cursor/rules/ 下。本工具（client_setup）不代写 Cursor 的文件") } };
    const QJsonObject desktop { { QStringLiteral("config_path"), native(claudeDesktopConfigPath(env)) },
        { QStringLiteral("connection_state"), connectionState(env, Target::ClaudeDesktop).state },
        { QStringLiteral("note"),
            QStringLiteral("请用户在 Orvanta 设置页「AI 客户端接入」里点 Claude Desktop 的「一键接入」，然后重启 Claude "
                           "Desktop。本工具不代写它的配置") } };
    return QJsonObject { { QStringLiteral("entry"), entryName(env) },
        { QStringLiteral("sidecar"), native(env.sidecarPath) },
        { QStringLiteral("sidecar_exists"), QFileInfo::exists(env.sidecarPath) },
        { QStringLiteral("guidance_version"), guidance::kGuidanceVersion }, { QStringLiteral("targets"), targets },
        { QStringLiteral("outdated"), outdated }, { QStringLiteral("cursor"), cursor },
        { QStringLiteral("claude_desktop"), desktop } };
}

} // namespace orvanta::mcp::clientsetup
