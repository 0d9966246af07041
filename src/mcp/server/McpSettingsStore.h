#pragma once

#include "mcp/protocol/ToolDecl.h"

#include <QObject>
#include <QString>

namespace orvanta::mcp
{

// Snapshot of the user's MCP switches: the master switch and six capability switches.
// A default-constructed record carries the factory defaults (everything on but deletion).
struct McpCapabilities {
    bool mcpEnabled = true;
    bool allowRecord = true;
    bool allowDelete = false;
    bool allowCompose = true;
    bool allowTts = true;
    bool allowStyle = true;
    bool allowClientConfig = true;

    // True for Capability::None, else the matching switch; false for values outside the enum.
    // Does not look at the master switch: callers test mcpEnabled first.
    bool allows(Capability cap) const;
};

// Settings-page path of the master switch, quoted in denial texts.
QString masterSwitchName();
// Settings-page path of a capability's switch; None and unknown values give the master's.
QString capabilitySwitchName(Capability cap);
// "mcp/enabled".
QString masterSwitchKey();
// Settings key of a capability's switch; None and unknown values give "mcp/enabled".
QString capabilityConfigKey(Capability cap);

// Reads and writes the switches in the `mcp` group of config.ini through the process-wide
// ConfigManager. Holds no cache: every load() reads the settings afresh.
// GUI thread only.
class McpSettingsStore : public QObject
{
    Q_OBJECT
public:
    explicit McpSettingsStore(QObject* parent = nullptr);

    McpCapabilities load() const;

    // Writes the switch and emits changed() only when the stored value differs.
    void setMasterEnabled(bool on);
    // Capability::None addresses the master switch.
    void setCapability(Capability cap, bool on);

signals:
    // Emitted once after a switch was written with a new value; cap is None for the master.
    void changed(orvanta::mcp::Capability cap, bool on);
};

} // namespace orvanta::mcp
