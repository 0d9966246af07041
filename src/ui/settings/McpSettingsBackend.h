#pragma once

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// What the settings pages read and change of the MCP server that runs inside the program: the
// master and capability switches, the AI clients the bridge knows, the recent tool calls, the
// emergency latch, the server's identity and state and the one-click client setup. Every
// operation has a neutral answer when a part of the server is missing. GUI thread only.

namespace orvanta {

// The six capability switches as the settings pages name them.
enum class McpCap { Record = 0, Tts = 1, Compose = 2, Delete = 3, Style = 4, ClientConfig = 5 };

// The master switch followed by the switches in McpCap order; the values are those of a
// program without a settings store.
struct McpCapsState {
    bool enabled = true;
    bool allowRecord = true;
    bool allowTts = true;
    bool allowCompose = true;
    bool allowDelete = false;
    bool allowStyle = true;
    bool allowClientConfig = true;
};

// One MCP client as the bridge knows it.
struct McpClientRow {
    quint64 id = 0; // the bridge connection id; the key for disconnectClient
    QString name;
    QString version;
    QDateTime lastCallAt; // invalid before the first call
    QDateTime disconnectedAt; // invalid while connected
    int calls = 0;
    bool connected = false;
};

// One audited tool call.
struct McpAuditRow {
    QDateTime at; // when the call finished
    QString client; // the client name, or the call source when the name is empty
    QString tool;
    QString args; // as the dispatcher summarised them
    QString result; // "ok" or the bracketed error prefix, e.g. "[denied]"
    QString detail; // the failure text, at most 200 characters; empty on success
    qint64 durationMs = 0;
    qint64 id = 0; // grows with every row of the audit; 0 from a backend without such ids
};

// One AI client the control panel can set up in one click.
struct McpSetupTargetRow {
    QString key; // "claude_code", "codex", "cursor" or "claude_desktop"
    QString displayName;
    QString connectionPath; // native separators
    QString connectionState; // "not_configured", "current", "stale" or "error"
    QString connectionCommand;
    QString connectionError;
    bool hasGuidance = false;
    QString guidancePath; // native separators; empty without a guidance layer
    QString guidanceState; // "missing", "no_block", "up_to_date", "outdated" or "broken"
    int guidanceVersion = -1;
    QString guidanceError;
};

// Today's tool calls (local date) and how many of them were denied.
struct McpTodayCounts {
    int calls = 0;
    int denied = 0; // results that are exactly "[denied]"
};

// One reading of the audit: what came after the rows the reader has, and one day's counts.
struct McpAuditUpdate {
    QList<McpAuditRow> rows; // newest first
    bool whole = false; // the newest rows there are, in place of all read before; else only rows above the id asked
    qint64 lastId = 0; // the id to read after next time
    McpTodayCounts counts; // of the day asked
    bool wholeDay = true; // counts cover the whole day; else only its rows above the id asked
};

// The outcome of one one-click setup run.
struct McpSetupResult {
    bool ok = false;
    bool filesChanged = false; // at least one file was created, updated or deleted
    QStringList backups; // native separators, in the order of the changes
    QString message; // the failure text; empty on success
};

class McpSettingsBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~McpSettingsBackend() override = default;

    virtual McpCapsState capabilities() const = 0;
    virtual void setMaster(bool on) = 0;
    virtual void setCapability(McpCap cap, bool on) = 0;
    // Connected clients first, then the disconnected ones most recently gone first.
    virtual QList<McpClientRow> clients() const = 0;
    virtual bool disconnectClient(quint64 id) = 0;
    // Newest first. May read a database on the calling thread: pages read through readAudit.
    virtual QList<McpAuditRow> recentAudit(int limit) const = 0;
    virtual bool emergencyLatched() const = 0;
    virtual QString emergencySource() const = 0;
    virtual void resumeEmergency() = 0;
    virtual QString sidecarPath() const = 0;
    virtual QString serverName() const = 0;
    virtual bool serverRunning() const = 0;
    virtual int toolCount() const = 0;
    // The one-click targets as their files say now. The files are read off the GUI thread
    // (they can be tens of MiB, or not regular files): `done` gets the rows later on the GUI
    // thread, never before this returns, and not at all once `context` has gone. None here.
    virtual void readClientSetupTargets(QObject* context, std::function<void(QList<McpSetupTargetRow>)> done)
    {
        later(context, [done = std::move(done)] { done({}); });
    }
    virtual int clientSetupGuidanceVersion() const { return 0; }
    // One one-click setup run of `target` (install, or remove), off the GUI thread like the
    // read; `done` gets the outcome on the same terms.
    virtual void runClientSetup(const QString& target, bool remove, QObject* context,
        std::function<void(McpSetupResult)> done)
    {
        Q_UNUSED(target)
        Q_UNUSED(remove)
        McpSetupResult result;
        result.message = tr("接入功能不可用");
        later(context, [done = std::move(done), result] { done(result); });
    }
    // The newest `limit` audit rows above `afterId` and the counts of `day` (of the whole day
    // when `wholeDay`, else of its rows above `afterId`), read off the GUI thread where that
    // touches a database: `done` gets them later on the GUI thread, never before this returns,
    // and not at all once `context` has gone. This fallback reads recentAudit() and answers with
    // the whole of it, and counts the day in those rows only.
    virtual void readAudit(qint64 afterId, int limit, const QDate& day, bool wholeDay, QObject* context,
        std::function<void(McpAuditUpdate)> done)
    {
        Q_UNUSED(afterId)
        Q_UNUSED(wholeDay)
        McpAuditUpdate update;
        update.rows = recentAudit(limit);
        update.whole = true;
        for (const McpAuditRow& row : std::as_const(update.rows)) {
            if (row.at.date() != day)
                continue;
            ++update.counts.calls;
            if (row.result == QLatin1String("[denied]"))
                ++update.counts.denied;
        }
        later(context, [done = std::move(done), update] { done(update); });
    }

signals:
    // Anything this interface reports may have changed; read it again.
    void changed();

protected:
    // Calls `call` on `context`'s thread from its event loop, unless `context` has gone by then.
    static void later(QObject* context, std::function<void()> call)
    {
        QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
    }
};

} // namespace orvanta
