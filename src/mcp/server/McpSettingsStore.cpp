/*
 * Ties each Capability value to one row of a switch table and one bool of McpCapabilities, so that
 * loading, saving and naming a switch share a single index. load() builds a snapshot from
 * ConfigManager; the setters compare against such a snapshot, write the key and then emit
 * changed(). The order of kSwitches, the cases of fieldFor() and the values of Capability have to
 * agree, or one switch would be read or written under another's name.
 */
#include "mcp/server/McpSettingsStore.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"

namespace orvanta::mcp
{

namespace
{

struct SwitchInfo {
    const char* key;
    const char* path;
    bool defaultOn;
};

// Indexed by Capability: None (master switch) to ClientConfig.
const SwitchInfo kSwitches[] = {
    { "mcp/enabled", "设置 → MCP 接入 → 允许 AI 客户端连接", true },
    { "mcp/allowRecord", "设置 → MCP 接入 → 允许 AI 录屏", true },
    { "mcp/allowDelete", "设置 → MCP 接入 → 允许删除录制", false },
    { "mcp/allowCompose", "设置 → MCP 接入 → 允许合成导出", true },
    { "mcp/allowTts", "设置 → MCP 接入 → 允许配音", true },
    { "mcp/allowStyle", "设置 → 课程风格 → 允许管理课程风格", true },
    { "mcp/allowClientConfig", "设置 → MCP 接入 → 允许 AI 修改客户端配置", true },
};
constexpr int kSwitchCount = int(sizeof(kSwitches) / sizeof(kSwitches[0]));

// Folds None and values outside the table to row 0, the master switch: with 7 rows, 6 stays 6,
// while 7 and -1 give 0.
int switchIndex(Capability cap)
{
    const int i = int(cap);
    return (i > 0 && i < kSwitchCount) ? i : 0;
}

// Points into caps, so callers can both read and fill a field by index; the pointer lives no
// longer than caps.
bool* fieldFor(McpCapabilities& caps, int index)
{
    switch (index) {
    case 1:
        return &caps.allowRecord;
    case 2:
        return &caps.allowDelete;
    case 3:
        return &caps.allowCompose;
    case 4:
        return &caps.allowTts;
    case 5:
        return &caps.allowStyle;
    case 6:
        return &caps.allowClientConfig;
    default:
        return &caps.mcpEnabled;
    }
}

} // namespace

bool McpCapabilities::allows(Capability cap) const
{
    const int i = int(cap);
    if (i == 0)
        return true;
    // Tested before fieldFor(), which would answer an unknown index with mcpEnabled.
    if (i < 0 || i >= kSwitchCount)
        return false;
    // fieldFor() needs a mutable record, hence the copy in a const method.
    McpCapabilities copy = *this;
    return *fieldFor(copy, i);
}

QString masterSwitchName()
{
    return QString::fromUtf8(kSwitches[0].path);
}

QString capabilitySwitchName(Capability cap)
{
    return QString::fromUtf8(kSwitches[switchIndex(cap)].path);
}

QString masterSwitchKey()
{
    return QString::fromLatin1(kSwitches[0].key);
}

QString capabilityConfigKey(Capability cap)
{
    return QString::fromLatin1(kSwitches[switchIndex(cap)].key);
}

McpSettingsStore::McpSettingsStore(QObject* parent)
    : QObject(parent)
{
}

McpCapabilities McpSettingsStore::load() const
{
    const ConfigManager& config = Singleton<ConfigManager>::instance();
    McpCapabilities caps;
    for (int i = 0; i < kSwitchCount; ++i)
        *fieldFor(caps, i) = config.value(QString::fromLatin1(kSwitches[i].key), kSwitches[i].defaultOn).toBool();
    return caps;
}

void McpSettingsStore::setMasterEnabled(bool on)
{
    if (load().mcpEnabled == on)
        return;
    // Stored before the signal, so a slot that calls load() finds the new value.
    Singleton<ConfigManager>::instance().setValue(masterSwitchKey(), on);
    emit changed(Capability::None, on);
}

void McpSettingsStore::setCapability(Capability cap, bool on)
{
    const int i = int(cap);
    if (i == 0) {
        setMasterEnabled(on);
        return;
    }
    if (i < 0 || i >= kSwitchCount)
        return;
    McpCapabilities caps = load();
    if (*fieldFor(caps, i) == on)
        return;
    Singleton<ConfigManager>::instance().setValue(capabilityConfigKey(cap), on);
    emit changed(cap, on);
}

} // namespace orvanta::mcp
