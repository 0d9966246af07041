#pragma once

#include "clientsetup/SetupTargets.h"
#include "clientsetup/SetupWorker.h"
#include "mcp/protocol/ToolDecl.h"
#include "ui/settings/McpSettingsBackend.h"

#include <functional>

namespace orvanta::mcp {
class McpAuditStore;
class McpBridge;
class McpClientRegistry;
class McpSettingsStore;
class McpToolDispatcher;
} // namespace orvanta::mcp

namespace orvanta {

// The capability each switch of the settings pages stands for.
mcp::Capability capabilityFor(McpCap cap);

// The settings backend over the parts the MCP host owns and the client-setup engine. Every part
// may be missing (null) and none is owned: the host owns them and outlives the backend. Every
// answer is read from the parts at the moment of the call; the clients' files only on the setup
// worker. GUI thread only.
class McpComponentsBackend : public McpSettingsBackend {
    Q_OBJECT
public:
    struct Parts {
        mcp::McpSettingsStore* settings = nullptr;
        mcp::McpClientRegistry* registry = nullptr;
        mcp::McpAuditStore* audit = nullptr;
        mcp::McpToolDispatcher* dispatcher = nullptr;
        mcp::McpBridge* bridge = nullptr;
        // Where the client-setup rows are read and the one-click setup runs, one job at a time
        // with the MCP tools' own client-setup work. Without it client setup is unavailable.
        QPointer<mcp::clientsetup::SetupWorker> setupWorker;
        QString sidecarPath;
        QString serverName;
    };

    McpComponentsBackend(Parts parts, QObject* parent);

    McpCapsState capabilities() const override;
    void setMaster(bool on) override;
    void setCapability(McpCap cap, bool on) override;
    QList<McpClientRow> clients() const override;
    bool disconnectClient(quint64 id) override;
    QList<McpAuditRow> recentAudit(int limit) const override;
    bool emergencyLatched() const override;
    QString emergencySource() const override;
    void resumeEmergency() override;
    QString sidecarPath() const override { return m_parts.sidecarPath; }
    QString serverName() const override { return m_parts.serverName; }
    bool serverRunning() const override;
    int toolCount() const override;
    void readClientSetupTargets(QObject* context, std::function<void(QList<McpSetupTargetRow>)> done) override;
    int clientSetupGuidanceVersion() const override;
    void runClientSetup(const QString& target, bool remove, QObject* context,
        std::function<void(McpSetupResult)> done) override;
    // Reads the audit database on the pool, after the rows appended so far are written.
    void readAudit(qint64 afterId, int limit, const QDate& day, bool wholeDay, QObject* context,
        std::function<void(McpAuditUpdate)> done) override;

    // Filled by the settings runtime right after construction; empty until then.
    std::function<bool()> emergencyLatchedProvider;
    std::function<QString()> emergencySourceProvider;
    std::function<void()> resumeEmergencyHook;
    std::function<mcp::clientsetup::Env()> clientSetupEnvProvider;
    std::function<void()> refreshClientSetupHintsHook;

private:
    Parts m_parts;
};

} // namespace orvanta
