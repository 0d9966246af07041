// The MCP control panel for page-shots: running with a client, the master switch off, no MCP
// server in the process, and the emergency latch set. A scripted backend stands in for the
// host's parts; the panel reads it exactly as it reads the real one.
#include "PageShots.h"

#include "ui/settings/McpSettingsBackend.h"
#include "ui/settings/McpSettingsPage.h"
#include "ui/settings/SettingsView.h"

#include <QFile>

#include <QDateTime>
#include <QLabel>
#include <QTimer>

namespace orvanta::pageshots::mcppanelshots {
namespace {

    // Registers five settings-window states that differ in what a scripted backend answers and,
    // for one of them, in window size. Static initialisation only stores builders; saveAll() later
    // calls each with the data folder, and panel() turns the chosen state into a view. That state
    // decides the master switch, the client list and the latch, while the other answers are the
    // same whichever state is shot. For NoBackend no backend object is made and the view is handed
    // null. A timer then copies label texts into properties that the harness writes to the JSON.
    enum class State { Running, MasterOff, NoBackend, Latched };

    // The state is fixed at construction and the setters do nothing, so operating the panel cannot
    // change what later reads return.
    class ShotBackend : public McpSettingsBackend {
    public:
        ShotBackend(State state, QString sidecar, QObject* parent)
            : McpSettingsBackend(parent)
            , m_state(state)
            , m_sidecar(std::move(sidecar))
        {
        }

        McpCapsState capabilities() const override
        {
            McpCapsState caps;
            // Latched keeps the switch on, so its picture differs from MasterOff in more than the
            // latch. The other capability fields keep their defaults.
            caps.enabled = m_state != State::MasterOff;
            return caps;
        }
        void setMaster(bool) override {}
        void setCapability(McpCap, bool) override {}
        QList<McpClientRow> clients() const override
        {
            const QDateTime now = QDateTime::currentDateTime();
            QList<McpClientRow> rows;
            // Times are offsets from the moment of the call, so this row stays 42 s old however
            // late in the run it is read.
            rows.append({ 7, QStringLiteral("claude-code"), QStringLiteral("2.0.14"), now.addSecs(-42), {}, 12, true });
            // MasterOff and Latched therefore list one client, Running two.
            if (m_state == State::Running)
                rows.append({ 4, QStringLiteral("codex"), QStringLiteral("0.46.0"), now.addSecs(-900), now.addSecs(-600), 3, false });
            return rows;
        }
        bool disconnectClient(quint64) override { return false; }
        QList<McpAuditRow> recentAudit(int limit) const override
        {
            const QDateTime now = QDateTime::currentDateTime();
            QList<McpAuditRow> rows {
                { now.addSecs(-42), QStringLiteral("claude-code"), QStringLiteral("get_status"), QStringLiteral("{}"),
                    QStringLiteral("ok"), {}, 4 },
                { now.addSecs(-95), QStringLiteral("claude-code"), QStringLiteral("recording_start"),
                    QStringLiteral("{\"target\":{\"mode\":\"full\"}}"), QStringLiteral("ok"), {}, 310 },
                { now.addSecs(-400), QStringLiteral("codex"), QStringLiteral("work_delete"), QStringLiteral("{\"id\":12}"),
                    QStringLiteral("[denied]"), QStringLiteral("capability_disabled — 允许删除录制已关闭"), 1 },
                { now.addSecs(-620), QStringLiteral("codex"), QStringLiteral("list_works"), QStringLiteral("{\"limit\":20}"),
                    QStringLiteral("ok"), {}, 12 },
            };
            // A limit of 2 gives the rows 42 s and 95 s old, as the list is written newest first;
            // a limit above 4 gives all four.
            return rows.mid(0, limit);
        }
        bool emergencyLatched() const override { return m_state == State::Latched; }
        QString emergencySource() const override { return QStringLiteral("tamsel"); }
        void resumeEmergency() override {}
        QString sidecarPath() const override { return m_sidecar; }
        QString serverName() const override { return QStringLiteral("orvanta"); }
        bool serverRunning() const override { return true; }
        int toolCount() const override { return 38; }
        void readClientSetupTargets(QObject* context, std::function<void(QList<McpSetupTargetRow>)> done) override
        {
            // The rows are computed here, when the lambda is made, so the callback carries its own
            // copy and does not touch the backend when it runs.
            later(context, [done = std::move(done), rows = targets()] { done(rows); });
        }
        QList<McpSetupTargetRow> targets() const
        {
            // A fixed text instead of the real home folder, so the paths in the picture do not
            // depend on who runs the tool.
            const QString home = QStringLiteral("/home/ann");
            McpSetupTargetRow code { QStringLiteral("claude_code"), QStringLiteral("Claude Code"), home + QStringLiteral("/.claude.json"),
                QStringLiteral("current"), m_sidecar, {}, true, home + QStringLiteral("/.claude/CLAUDE.md"),
                QStringLiteral("up_to_date"), 1, {} };
            McpSetupTargetRow codex { QStringLiteral("codex"), QStringLiteral("Codex"), home + QStringLiteral("/.codex/config.toml"),
                QStringLiteral("not_configured"), {}, {}, true, home + QStringLiteral("/.codex/AGENTS.md"),
                QStringLiteral("missing"), -1, {} };
            // The stale row names a different path from m_sidecar, whereas the current row above
            // uses m_sidecar itself and so agrees with sidecarPath().
            McpSetupTargetRow cursor { QStringLiteral("cursor"), QStringLiteral("Cursor"), home + QStringLiteral("/.cursor/mcp.json"),
                QStringLiteral("stale"), QStringLiteral("/opt/orvanta-old/orvanta-mcp"), {}, false, {}, {}, -1, {} };
            McpSetupTargetRow desktop { QStringLiteral("claude_desktop"), QStringLiteral("Claude Desktop"),
                home + QStringLiteral("/.config/Claude/claude_desktop_config.json"), QStringLiteral("not_configured"), {}, {},
                false, {}, {}, -1, {} };
            return { code, codex, cursor, desktop };
        }
        // Equals the 1 in the up_to_date row of targets(); change both together.
        int clientSetupGuidanceVersion() const override { return 1; }

    private:
        State m_state;
        QString m_sidecar;
    };

    // The panel in the settings window, tall enough to show every card; as wide as the window
    // gives it by default, or as at the window's smallest size (900 × 600: 820 for the settings).
    QWidget* panel(State state, const QString& dataDir, QSize size = QSize(1240, 1960))
    {
        const QString sidecar = dataDir + QStringLiteral("/orvanta-mcp");
        QFile file(sidecar);
        // Opening creates the file, or empties the one an earlier state left, so the path given to
        // the backend exists. If opening fails, the path is passed on all the same.
        if (file.open(QIODevice::WriteOnly))
            file.write("#!/bin/sh\n");
        auto* view = new SettingsView;
        // The view is the backend's parent and deletes it, so the harness has only the view to
        // own.
        auto* backend = state == State::NoBackend ? nullptr : new ShotBackend(state, sidecar, view);
        view->setMcpBackend(backend);
        view->setCurrentGroup(SettingsView::Group::Mcp);
        // The harness sizes its host window from the built widget's size, so this sets the size of
        // the picture.
        view->resize(size);
        // The window builds its pages anew on a theme change: the texts are copied from the page
        // of the moment, as long as the window lives.
        auto* probe = new QTimer(view);
        QObject::connect(probe, &QTimer::timeout, view, [view] {
            McpSettingsPage* page = view->mcpPage();
            if (!page)
                return;
            for (const char* name : { "mcpStatusTitle", "mcpStatusMeta", "mcpTodayCalls", "mcpTodayDenied", "mcpCapsBadge",
                     "mcpEmergencyLabel", "mcpClientsBadge", "mcpSetupBadge" }) {
                // The harness writes the property as "<name>.text" in the JSON, for example
                // "mcpStatusTitle.text". A label the page does not have is skipped.
                if (auto* label = page->findChild<QLabel*>(QLatin1String(name)))
                    label->setProperty(kProbeTextProperty, label->text());
            }
        });
        // It has to be a repeating timer: settleWork() ignores those ticks, but a single-shot one
        // re-armed every 20 ms would count as pending work and keep the page busy up to the 30 s
        // cap.
        probe->start(20);
        return view;
    }

    bool add(const char* state, State which)
    {
        // The state is captured by value because the builder runs long after this call has
        // returned. The name becomes part of the file name, as in "settings-mcp-latched-dark.png".
        return PageShots::add(QStringLiteral("settings"), QLatin1String(state),
            [which](const QString& dataDir) { return panel(which, dataDir); });
    }

    // PageShots::add() returns true each time, so the chain reaches its last entry; a false would
    // skip the states after it. The narrow state calls PageShots::add() directly because the
    // helper above takes no size.
    const bool registered = add("mcp-running", State::Running) && add("mcp-masteroff", State::MasterOff)
        && add("mcp-nobackend", State::NoBackend) && add("mcp-latched", State::Latched)
        && PageShots::add(QStringLiteral("settings"), QStringLiteral("mcp-running-narrowest"),
            [](const QString& dataDir) { return panel(State::Running, dataDir, QSize(820, 2500)); });

} // namespace
} // namespace orvanta::pageshots::mcppanelshots
