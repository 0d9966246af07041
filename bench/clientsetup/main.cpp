// Client setup on big client files: a generated ~/.claude.json of 60 MiB (many project entries,
// as Claude Code keeps them, indented as it writes them) and a 2 MiB CLAUDE.md in a temporary
// home. client_setup_status, the preview and the commit of client_setup {"targets":["claude_code"]}
// go through the handlers as the dispatcher calls them (the files read and written on the setup
// worker, the reply through the event loop), against one QJsonDocument::fromJson of the same file.
// Prints the phases' times, then the worst gap of a 10 ms GUI heartbeat while they ran (the window
// stays live: under 100 ms); last line "ratio: X" = plain parse time / preview time (a preview
// should cost at most four parses: ratio >= 0.25; the commit, which reads the file twice and
// writes it and its backup, at most three previews).

#include "clientsetup/tools/ClientSetupTools.h"
#include "common/Rounds.h"
#include "mcp/server/McpToolDispatcher.h"
#include "support/GuiHeartbeat.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace
{

using namespace orvanta;

constexpr qint64 kJsonBytes = 60 * 1048576;
constexpr qint64 kMarkdownBytes = 2 * 1048576;

QByteArray claudeJson()
{
    QByteArray out = "{\n  \"numStartups\": 412,\n  \"theme\": \"dark\",\n  \"projects\": {\n";
    for (int i = 0; out.size() < kJsonBytes; ++i) {
        out += "    \"/home/user/work/project-" + QByteArray::number(i) + "\": {\n";
        out += "      \"allowedTools\": [\"Bash(git status)\", \"Read\", \"Edit\"],\n";
        out += "      \"history\": [\n";
        for (int h = 0; h < 8; ++h)
            out += "        {\"display\": \"请帮我看看第 " + QByteArray::number(h)
                + " 个测试为什么失败，顺便整理一下日志输出\", \"pastedContents\": {}},\n";
        out += "        {\"display\": \"done\", \"pastedContents\": {}}\n      ],\n";
        out += "      \"mcpContextUris\": [],\n      \"hasTrustDialogAccepted\": true,\n";
        out += "      \"lastCost\": 0.4213,\n      \"lastDuration\": 182733\n    },\n";
    }
    out += "    \"/last\": {}\n  },\n  \"mcpServers\": {\n    \"other\": {\"command\": \"npx\", \"args\": [\"-y\", \"x\"]}\n  }\n}\n";
    return out;
}

QByteArray claudeMd()
{
    QByteArray out = "# My rules\n\n";
    for (int i = 0; out.size() < kMarkdownBytes; ++i)
        out += "- 规则 " + QByteArray::number(i) + "：提交前先跑测试，提交信息写清楚做了什么、为什么。\n";
    return out;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The worst heartbeat gap of every tool call so far: the beats run only while a call is out, so
// the plain parse the preview is measured against does not count.
qint64 worstGapMs = 0;

QJsonObject callTool(mcp::McpToolDispatcher& dispatcher, const QString& tool, const QJsonObject& args, bool* failed)
{
    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    QJsonObject out;
    bool answered = false;
    dispatcher.dispatch(mcp::CallContext(), tool, args, [&out, &answered](const QJsonObject& result) {
        out = result;
        answered = true;
    });
    QEventLoop loop;
    while (!answered)
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    heartbeat.stop();
    worstGapMs = std::max(worstGapMs, heartbeat.worstDelayMs());
    *failed = *failed || out.value(QStringLiteral("isError")).toBool();
    const QString text = out.value(QStringLiteral("content")).toArray().at(0).toObject().value(QStringLiteral("text")).toString();
    if (out.value(QStringLiteral("isError")).toBool())
        std::fprintf(stderr, "%s: %s\n", qPrintable(tool), qPrintable(text));
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bool failed = false;
    const int rounds = bench::roundsArg(argc, argv, 5);
    QTemporaryDir dir;
    const QString home = dir.path() + QStringLiteral("/home");
    const QString sidecar = dir.path() + QStringLiteral("/program/orvanta-mcp");
    const QByteArray json = claudeJson();
    if (!writeFile(home + QStringLiteral("/.claude.json"), json)
        || !writeFile(home + QStringLiteral("/.claude/CLAUDE.md"), claudeMd()) || !writeFile(sidecar, "#!/bin/sh\n")) {
        std::fprintf(stderr, "cannot write the fixtures\n");
        return 1;
    }

    mcp::clientsetup::SetupWorker worker;
    mcp::McpToolDispatcher dispatcher;
    mcp::ClientSetupToolDeps deps;
    deps.setupEnv = [home, sidecar] { return mcp::clientsetup::Env { home, sidecar, false }; };
    deps.worker = &worker;
    mcp::registerClientSetupTools(dispatcher, std::move(deps));
    QElapsedTimer statusTimer;
    statusTimer.start();
    const QJsonObject status = callTool(dispatcher, QStringLiteral("client_setup_status"), {}, &failed);
    const double statusMs = statusTimer.nsecsElapsed() / 1e6;
    const QJsonObject connection = status.value(QStringLiteral("targets"))
                                       .toObject()
                                       .value(QStringLiteral("claude_code"))
                                       .toObject()
                                       .value(QStringLiteral("connection"))
                                       .toObject();
    if (connection.value(QStringLiteral("state")).toString() != QLatin1String("not_configured"))
        failed = true;
    const QJsonObject previewArgs { { QStringLiteral("targets"), QJsonArray { QStringLiteral("claude_code") } } };

    QList<double> parses;
    QList<double> previews;
    QString planId;
    for (int round = 0; round < rounds; ++round) {
        const auto parse = [&] {
            QElapsedTimer timer;
            timer.start();
            QFile file(home + QStringLiteral("/.claude.json"));
            file.open(QIODevice::ReadOnly);
            const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
            parses.append(timer.nsecsElapsed() / 1e6);
            if (!doc.isObject())
                failed = true;
        };
        const auto preview = [&] {
            QElapsedTimer timer;
            timer.start();
            const QJsonObject data = callTool(dispatcher, QStringLiteral("client_setup"), previewArgs, &failed);
            previews.append(timer.nsecsElapsed() / 1e6);
            planId = data.value(QStringLiteral("plan_id")).toString();
        };
        if (bench::oursFirst(round)) {
            preview();
            parse();
        } else {
            parse();
            preview();
        }
    }
    QJsonObject commitArgs = previewArgs;
    commitArgs.insert(QStringLiteral("dry_run"), false);
    commitArgs.insert(QStringLiteral("plan_id"), planId);
    QElapsedTimer timer;
    timer.start();
    const QJsonObject committed = callTool(dispatcher, QStringLiteral("client_setup"), commitArgs, &failed);
    const double commitMs = timer.nsecsElapsed() / 1e6;
    if (failed || planId.isEmpty() || !committed.value(QStringLiteral("ok")).toBool()) {
        std::fprintf(stderr, "the setup did not go through\n");
        return 1;
    }
    const double parseMs = bench::median(parses);
    const double previewMs = bench::median(previews);
    std::printf("~/.claude.json: %.1f MiB, CLAUDE.md: %.1f MiB, rounds: %d\n", json.size() / 1048576.0,
        kMarkdownBytes / 1048576.0, rounds);
    std::printf("plain QJsonDocument::fromJson: %.1f ms (median)\n", parseMs);
    std::printf("client_setup preview: %.1f ms (median)\n", previewMs);
    std::printf("client_setup_status: %.1f ms\n", statusMs);
    std::printf("client_setup commit: %.1f ms\n", commitMs);
    std::printf("worst GUI heartbeat gap: %lld ms (target < 100 ms)\n", static_cast<long long>(worstGapMs));
    std::printf("ratio: %.3f\n", parseMs / previewMs);
    return 0;
}
