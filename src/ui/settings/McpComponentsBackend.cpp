/*
 * Turns the state of the MCP parts into the plain rows the settings pages show, and passes the
 * pages' commands back to those parts. Signals from the settings store, the client registry and
 * the dispatcher all become changed(), after which a page reads what it needs again. Audit
 * database reads run on the pool and client-file work on the setup worker; both answer through a
 * callback tied to the asking object. A missing part or an unset provider gives an empty or
 * negative answer.
 */
#include "ui/settings/McpComponentsBackend.h"

#include "clientsetup/GuidanceBlock.h"
#include "clientsetup/SetupPlan.h"
#include "fs/PoolJob.h"
#include "mcp/server/McpAuditStore.h"
#include "mcp/server/McpBridge.h"
#include "mcp/server/McpClientRegistry.h"
#include "mcp/server/McpSettingsStore.h"
#include "mcp/server/McpToolDispatcher.h"

#include <QDir>
#include <QPointer>

#include <algorithm>

namespace orvanta {

namespace cs = mcp::clientsetup;

// The switch has no default, so a compiler can warn when a new McpCap has no case here. A value
// outside the enum ends as None, which setCapability() does not store.
mcp::Capability capabilityFor(McpCap cap)
{
    switch (cap) {
    case McpCap::Record:
        return mcp::Capability::Record;
    case McpCap::Tts:
        return mcp::Capability::Tts;
    case McpCap::Compose:
        return mcp::Capability::Compose;
    case McpCap::Delete:
        return mcp::Capability::Delete;
    case McpCap::Style:
        return mcp::Capability::Style;
    case McpCap::ClientConfig:
        return mcp::Capability::ClientConfig;
    }
    return mcp::Capability::None;
}

namespace {

// Both audit paths build their rows here, so an entry looks the same whether it came from the
// database or from the dispatcher's list.
McpAuditRow rowFor(const mcp::McpAuditEntry& entry)
{
    McpAuditRow row;
    row.at = entry.at;
    // An entry without a client name is listed under its source instead.
    row.client = entry.clientName.isEmpty() ? entry.source : entry.clientName;
    row.tool = entry.tool;
    row.args = entry.args;
    row.result = entry.result;
    // Bounds what a row carries: a detail of 500 characters keeps its first 200, a shorter one
    // stays whole.
    row.detail = entry.detail.left(200);
    row.durationMs = entry.durationMs;
    row.id = entry.id;
    return row;
}

} // namespace

McpComponentsBackend::McpComponentsBackend(Parts parts, QObject* parent)
    : McpSettingsBackend(parent)
    , m_parts(std::move(parts))
{
    // Signal-to-signal connections: the arguments of the parts' signals are dropped, and a
    // listener learns only that something is different. The audit store has no connection of its
    // own; new entries are announced by the dispatcher.
    if (m_parts.settings)
        connect(m_parts.settings, &mcp::McpSettingsStore::changed, this, &McpSettingsBackend::changed);
    if (m_parts.registry)
        connect(m_parts.registry, &mcp::McpClientRegistry::changed, this, &McpSettingsBackend::changed);
    if (m_parts.dispatcher)
        connect(m_parts.dispatcher, &mcp::McpToolDispatcher::auditAppended, this, &McpSettingsBackend::changed);
}

McpCapsState McpComponentsBackend::capabilities() const
{
    McpCapsState state;
    // Without a store the page gets the default state of McpCapsState.
    if (!m_parts.settings)
        return state;
    const mcp::McpCapabilities caps = m_parts.settings->load();
    state.enabled = caps.mcpEnabled;
    state.allowRecord = caps.allowRecord;
    state.allowTts = caps.allowTts;
    state.allowCompose = caps.allowCompose;
    state.allowDelete = caps.allowDelete;
    state.allowStyle = caps.allowStyle;
    state.allowClientConfig = caps.allowClientConfig;
    return state;
}

void McpComponentsBackend::setMaster(bool on)
{
    if (m_parts.settings)
        m_parts.settings->setMasterEnabled(on);
}

void McpComponentsBackend::setCapability(McpCap cap, bool on)
{
    const mcp::Capability capability = capabilityFor(cap);
    if (m_parts.settings && capability != mcp::Capability::None)
        m_parts.settings->setCapability(capability, on);
}

QList<McpClientRow> McpComponentsBackend::clients() const
{
    QList<McpClientRow> rows;
    if (!m_parts.registry)
        return rows;
    QList<mcp::McpClientInfo> records = m_parts.registry->clients();
    // Connected clients come first, then the others by latest disconnect. A client without a valid
    // disconnect time counts as the smallest value and sinks to the end of its group. With A gone
    // at 10:00, B gone at 12:00, C gone without a time and D connected, the order is D, B, A, C.
    // The stable sort keeps the registry's order among equals.
    std::stable_sort(records.begin(), records.end(), [](const mcp::McpClientInfo& a, const mcp::McpClientInfo& b) {
        if (a.connected != b.connected)
            return a.connected;
        const qint64 ta = a.disconnectedAt.isValid() ? a.disconnectedAt.toMSecsSinceEpoch() : LLONG_MIN;
        const qint64 tb = b.disconnectedAt.isValid() ? b.disconnectedAt.toMSecsSinceEpoch() : LLONG_MIN;
        return ta > tb;
    });
    rows.reserve(records.size());
    // The row is filled by position, so this order has to match the fields of McpClientRow.
    for (const mcp::McpClientInfo& record : records)
        rows.append({ record.id, record.name, record.version, record.lastCallAt, record.disconnectedAt, record.calls,
            record.connected });
    return rows;
}

bool McpComponentsBackend::disconnectClient(quint64 id)
{
    return m_parts.bridge && m_parts.bridge->disconnectClient(id);
}

QList<McpAuditRow> McpComponentsBackend::recentAudit(int limit) const
{
    QList<mcp::McpAuditEntry> entries;
    // The database is preferred whenever it is open; the dispatcher's list in memory stands in for
    // it otherwise.
    if (m_parts.audit && m_parts.audit->isOpen()) {
        entries = m_parts.audit->recent(std::max(limit, 0));
    } else if (m_parts.dispatcher) {
        entries = m_parts.dispatcher->auditEntries();
        // The cut keeps the front of the list: with a limit of 50 and 80 entries, the first 50
        // remain.
        if (limit >= 0 && limit < entries.size())
            entries = entries.mid(0, limit);
    }
    QList<McpAuditRow> rows;
    rows.reserve(entries.size());
    for (const mcp::McpAuditEntry& entry : entries)
        rows.append(rowFor(entry));
    return rows;
}

void McpComponentsBackend::readAudit(qint64 afterId, int limit, const QDate& day, bool wholeDay, QObject* context,
    std::function<void(McpAuditUpdate)> done)
{
    if (!m_parts.audit || !m_parts.audit->isOpen()) {
        // The dispatcher's own list, in memory: the newest there are, counted as they are.
        McpSettingsBackend::readAudit(afterId, limit, day, wholeDay, context, std::move(done));
        return;
    }
    // tailReading() is called here on the GUI thread and returns a callable; only that callable
    // and the conversion to rows run on the pool. The job captures no pointer to this backend, so
    // it does not touch m_parts from another thread.
    fs::runOnPool(
        context,
        [reading = m_parts.audit->tailReading(afterId, std::max(limit, 0), day, wholeDay), wholeDay] {
            const mcp::McpAuditTail tail = reading();
            McpAuditUpdate update;
            update.rows.reserve(tail.entries.size());
            for (const mcp::McpAuditEntry& entry : tail.entries)
                update.rows.append(rowFor(entry));
            update.lastId = tail.lastId;
            update.counts = { tail.counts.calls, tail.counts.denied };
            // Handed back as asked, so the receiver can tell which kind of reading the update
            // answers.
            update.wholeDay = wholeDay;
            return update;
        },
        [done = std::move(done)](McpAuditUpdate update) { done(std::move(update)); });
}

bool McpComponentsBackend::emergencyLatched() const
{
    return emergencyLatchedProvider && emergencyLatchedProvider();
}

QString McpComponentsBackend::emergencySource() const
{
    return emergencySourceProvider ? emergencySourceProvider() : QString();
}

void McpComponentsBackend::resumeEmergency()
{
    if (resumeEmergencyHook)
        resumeEmergencyHook();
    // Sent even when no hook is set, so the pages read the emergency state again in either case.
    emit changed();
}

bool McpComponentsBackend::serverRunning() const
{
    return m_parts.bridge && m_parts.bridge->isServing();
}

int McpComponentsBackend::toolCount() const
{
    return m_parts.dispatcher ? int(m_parts.dispatcher->toolDecls().size()) : 0;
}

namespace {

// The rows of the one-click targets; reads the clients' files (on the setup worker).
QList<McpSetupTargetRow> targetRows(const cs::Env& env)
{
    QList<McpSetupTargetRow> rows;
    for (const cs::Target target : cs::oneClickTargets()) {
        McpSetupTargetRow row;
        row.key = cs::targetKey(target);
        row.displayName = cs::targetDisplayName(target);
        row.connectionPath = QDir::toNativeSeparators(cs::connectionPath(env, target));
        const cs::ConnectionState connection = cs::connectionState(env, target);
        // A connection error travels in its own row and does not end the loop, so one faulty
        // client file leaves the other targets listed.
        row.connectionState = connection.state;
        row.connectionCommand = connection.command;
        row.connectionError = connection.error;
        row.hasGuidance = cs::hasGuidanceLayer(target);
        // Without a guidance layer the guidance fields keep their defaults, so hasGuidance has to
        // be looked at before them.
        if (row.hasGuidance) {
            row.guidancePath = QDir::toNativeSeparators(cs::guidancePath(env, target));
            const cs::GuidanceState guidance = cs::guidanceState(env, target);
            row.guidanceState = mcp::guidance::stateKey(guidance.state);
            row.guidanceVersion = guidance.version;
            row.guidanceError = guidance.error;
        }
        rows.append(row);
    }
    return rows;
}

// Plans both layers of `target` and applies the changes in order; the first error ends it.
McpSetupResult setUp(const cs::Env& env, cs::Target target, bool remove)
{
    McpSetupResult result;
    const QList<cs::FileChange> changes = cs::plan(env, { target }, { cs::Layer::Connection, cs::Layer::Guidance }, remove);
    for (const cs::FileChange& change : changes) {
        // All planned changes are checked before the first is applied: an error in the guidance
        // change also keeps the connection change from being applied.
        if (!change.error.isEmpty()) {
            result.message = change.error;
            return result;
        }
    }
    for (const cs::FileChange& change : changes) {
        const cs::ApplyResult applied = cs::apply(change);
        // Changes applied earlier stay in place. If the first succeeds and the second fails, ok is
        // false, yet filesChanged and backups still tell what the first one did.
        if (!applied.ok) {
            result.message = applied.error;
            break;
        }
        // A "none" change goes through apply() like the others but does not count as a changed
        // file.
        if (change.action != QLatin1String("none"))
            result.filesChanged = true;
        if (!applied.backupPath.isEmpty())
            result.backups.append(QDir::toNativeSeparators(applied.backupPath));
    }
    // Success is the absence of a message, so an empty plan also counts as ok.
    result.ok = result.message.isEmpty();
    return result;
}

} // namespace

void McpComponentsBackend::readClientSetupTargets(QObject* context, std::function<void(QList<McpSetupTargetRow>)> done)
{
    if (!clientSetupEnvProvider || !m_parts.setupWorker) {
        later(context, [done = std::move(done)] { done({}); });
        return;
    }
    // The environment is fetched here and copied into the job, so the provider runs on the calling
    // thread and not on the worker.
    const cs::Env env = clientSetupEnvProvider();
    // The job is bound to this backend, not to the asker, which may be deleted while it runs; the
    // pointer is then null and the rows are dropped.
    QPointer<QObject> asker(context);
    m_parts.setupWorker->run<QList<McpSetupTargetRow>>(
        this, [env] { return targetRows(env); },
        [asker, done = std::move(done)](QList<McpSetupTargetRow> rows) {
            if (asker)
                done(std::move(rows));
        });
}

int McpComponentsBackend::clientSetupGuidanceVersion() const
{
    return mcp::guidance::kGuidanceVersion;
}

void McpComponentsBackend::runClientSetup(const QString& target, bool remove, QObject* context,
    std::function<void(McpSetupResult)> done)
{
    McpSetupResult refused;
    const std::optional<cs::Target> parsed = cs::parseUiTarget(target);
    if (!clientSetupEnvProvider || !m_parts.setupWorker)
        refused.message = tr("接入功能不可用（MCP 服务没有启动）");
    else if (!parsed)
        refused.message = tr("不认识的客户端：%1").arg(target);
    // Getting past this check also means that parsed holds a value, which the job below
    // dereferences.
    if (!refused.message.isEmpty()) {
        later(context, [done = std::move(done), refused] { done(refused); });
        return;
    }
    const cs::Env env = clientSetupEnvProvider();
    QPointer<QObject> asker(context);
    m_parts.setupWorker->run<McpSetupResult>(
        this, [env, target = *parsed, remove] { return setUp(env, target, remove); },
        [this, asker, done = std::move(done)](McpSetupResult result) {
            // Tests filesChanged rather than ok, because a setup that failed halfway may have
            // changed a file too. The hints and changed() do not depend on the asker: they follow
            // even if its page is gone. The asker is tested last, after the listeners of changed()
            // have run.
            if (result.filesChanged && refreshClientSetupHintsHook)
                refreshClientSetupHintsHook();
            emit changed();
            if (asker)
                done(std::move(result));
        });
}

} // namespace orvanta
