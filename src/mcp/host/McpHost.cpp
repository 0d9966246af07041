/*
 * Builds the parts that serve AI clients and ties them together. The constructor makes the parts
 * that need no data folder; start() opens the audit store, registers the tool families on the
 * dispatcher and opens the bridge last, so that clients meet a full tool list. Tools reach host
 * state through callbacks that are evaluated when a tool runs, so they follow later changes.
 * Settings changes flow back as events to clients and withdraw consents. recordingsPath and
 * uiHooks must be set before start(), which reads them to decide what to register and pass on.
 */
#include "mcp/host/McpHost.h"

#include "clientsetup/tools/ClientSetupTools.h"
#include "compose/ComposeService.h"
#include "compose/tools/ComposeTools.h"
#include "core/AppIdentity.h"
#include "core/ConfigManager.h"
#include "core/Logger.h"
#include "core/Singleton.h"
#include "library/WorksCatalog.h"
#include "mcp/protocol/ToolDecl.h"
#include "mcp/server/McpAuditStore.h"
#include "mcp/server/McpBridge.h"
#include "mcp/server/McpClientRegistry.h"
#include "mcp/server/McpEventBus.h"
#include "mcp/server/McpToolDispatcher.h"
#include "mcp/tools/McpRecordingSession.h"
#include "mcp/tools/RecordingTools.h"
#include "mcp/tools/StepRecorder.h"
#include "mcp/tools/WorksTools.h"
#include "platform/session/SessionLockWatcher.h"
#include "platform/x11/X11Windows.h"
#include "recorder/RecordingFacade.h"
#include "style/tools/StyleTools.h"
#include "tutorial/tools/TutorialTools.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace orvanta::mcp
{

namespace
{

constexpr int kBridgeRetryMs = 5000;

} // namespace

// The parts are children of the host and are deleted with it. A null facade is allowed: start()
// then leaves out recording, step recording and the lock watcher.
McpHost::McpHost(services::RecordingFacade* facade_, QObject* parent)
    : QObject(parent)
    , facade(facade_)
    , settings(new McpSettingsStore(this))
    , bus(new McpEventBus(this))
    , registry(new McpClientRegistry(this))
    , dispatcher(new McpToolDispatcher(this))
    , setupWorker(new clientsetup::SetupWorker(this))
{
    // Loads the settings on each request instead of keeping a copy, so a switch the user turns off
    // counts from the next call.
    dispatcher->setCapabilitiesProvider([this] { return settings->load(); });
    dispatcher->setPendingEventsProvider([this](const CallContext& ctx) {
        // Client id 0 gets 0 straight away, without a lookup in the event bus or the registry.
        return ctx.clientId == 0 ? 0 : pendingEventsFor(*bus, *registry, ctx.clientId);
    });
}

// The remaining children are deleted by the QObject destructor, which runs after the members of
// this class are gone, so the bridge and the audit store are taken down by hand here.
McpHost::~McpHost()
{
    // First, so that no call arrives while the other parts go.
    delete bridge;
    bridge = nullptr;
    // The dispatcher outlives the audit store by a moment: it must not write into it any more.
    dispatcher->setAuditSink(nullptr);
    audit.reset();
}

// Returns whether the bridge is serving at the end of this call. False does not undo anything: the
// tools stay registered, and a retry may open the bridge later.
bool McpHost::start(const QString& dataDir)
{
    // The parts below exist once: a second start would swap the audit store under the
    // dispatcher and wire every signal twice.
    if (m_started) {
        logWarning(QStringLiteral("McpHost · start 已调用过，忽略"));
        // A repeated call reports the present state, which may differ from what the first call
        // returned.
        return bridge && bridge->isServing();
    }
    m_started = true;
    m_dataDir = dataDir;

    audit = std::make_unique<McpAuditStore>();
    // When the store does not open, the dispatcher gets no sink and the host starts all the same.
    if (audit->open(m_dataDir + QStringLiteral("/mcp-audit.db")))
        dispatcher->setAuditSink(audit.get());

    // Tool families register in this fixed order, which the catalog the bridge writes follows:
    // built-in, client setup, recording (with a facade), works, step recording (with a facade),
    // tutorials, style, compose. Each is one call with the bundle the host fills for it.
    composeService = new services::compose::ComposeService(this);
    // Done before any tool is registered, so no compose job started by a client can own one of
    // these folders yet.
    if (recordingsPath)
        composeService->removeStaleWorkFolders(recordingsPath() + QStringLiteral("/tutorials"));
    // The answer comes back through a callback, so the built-in tools may run with an empty list
    // at first.
    refreshClientSetupHints();
    registerBuiltinTools(*dispatcher, builtinToolDeps());
    ClientSetupToolDeps clientSetup;
    clientSetup.setupEnv = [this] { return clientSetupEnv(); };
    clientSetup.capabilities = [this] { return settings->load(); };
    // The setup tools hand over a new list after a change, which replaces the one found at start.
    clientSetup.hintsChanged = [this](const QJsonArray& outdated) { m_outdatedGuidance = outdated; };
    clientSetup.worker = setupWorker;
    registerClientSetupTools(*dispatcher, std::move(clientSetup));
    if (facade) {
        startRecordingSession();
        registerRecordingTools(*dispatcher, *recordingSession);
    }
    registerWorkTools(*dispatcher);
    // Tests the session and not the facade, because the step recorder is built on the session
    // created above.
    if (recordingSession) {
        startStepRecorder();
        registerStepRecordTools(*dispatcher, *stepRecorder);
    }
    // Without a recordings folder there is no tutorials root to work in, so neither the tutorial
    // tools nor the compose tools are offered.
    if (recordingsPath)
        registerTutorialTools(*dispatcher, tutorialToolDeps());
    registerStyleTools(*dispatcher, styleToolDeps());
    if (recordingsPath)
        registerComposeTools(*dispatcher, composeToolDeps());

    wireSettingsEvents();

    bridge = new McpBridge(dispatcher, registry, bus, m_dataDir, this);
    // Both emergency entrances reach the recording session (when there is one) and the audit.
    bridge->emergencyHandler = [this](const EmergencyRequest& request) {
        // Stays empty without a recording session; the request is still handed on together with
        // the audit store.
        EmergencyStopFn stop;
        if (McpRecordingSession* session = recordingSession) {
            // Holds the raw session pointer. The destructor deletes the bridge, and this handler
            // with it, before the session goes.
            stop = [session](
                       const QString& source, const QString& reason) { return session->emergencyStop(source, reason); };
        }
        return handleEmergencyStop(stop, audit.get(), request);
    };
    const bool ok = startBridge();

    logInfo(QStringLiteral("McpHost · %1 · tools=%2 · mcpEnabled=%3 · lockWatcher=%4")
                .arg(ok ? QStringLiteral("bridge 已启动") : QStringLiteral("bridge 未启动"))
                .arg(dispatcher->toolDecls().size())
                .arg(settings->load().mcpEnabled ? 1 : 0)
                .arg(lockWatcher ? 1 : 0));
    return ok;
}

// Starts the bridge and keeps bridgeProblem() current. Another instance serving the clients
// is no problem of ours; anything else is shown to the user and retried.
bool McpHost::startBridge()
{
    const bool ok = bridge->start();
    QString problem;
    // After a successful start the failure is taken as None without asking the bridge, so a reason
    // left from an earlier attempt cannot show up.
    switch (ok ? McpBridge::StartFailure::None : bridge->lastFailure()) {
    case McpBridge::StartFailure::None:
    // Leaves the problem text empty, so the call returns false but shows no message and keeps no
    // retry timer.
    case McpBridge::StartFailure::OtherInstance:
        break;
    case McpBridge::StartFailure::TokenNotWritten:
        // The bridge listens and tells each client this reason itself.
        problem = QStringLiteral("AI 连接未开启：令牌文件写不进数据文件夹（%1）。AI 客户端会被告知原因；"
                                 "解决后每 5 秒自动重试，也可以点「重试」。")
                      .arg(bridge->tokenProblem());
        break;
    case McpBridge::StartFailure::NoSocketFolder:
    case McpBridge::StartFailure::ListenFailed:
        problem = QStringLiteral("AI 连接未开启：本地套接字监听失败（%1）。解决后每 5 秒自动重试，也可以点「重试」。")
                      .arg(bridge->lastError());
        break;
    }
    // Printed when the text changes, or a lasting failure would write the same line every 5
    // seconds.
    if (!problem.isEmpty() && problem != m_bridgeProblem)
        std::fprintf(stderr, "McpHost · %s\n", problem.toUtf8().constData());
    // One repeating timer serves all attempts: it is created at the first problem and kept while
    // problems last, even if the reason changes.
    if (!problem.isEmpty() && !m_bridgeRetry) {
        m_bridgeRetry = new QTimer(this);
        connect(m_bridgeRetry, &QTimer::timeout, this, &McpHost::retryBridge);
        m_bridgeRetry->start(kBridgeRetryMs);
    } else if (problem.isEmpty() && m_bridgeRetry) {
        delete m_bridgeRetry;
        m_bridgeRetry = nullptr;
    }
    if (problem != m_bridgeProblem) {
        // Stored before the signal, so a slot that asks the host for the problem gets the new
        // text. The signal also fires with an empty text once the problem is over.
        m_bridgeProblem = problem;
        emit bridgeProblemChanged(problem);
    }
    return ok;
}

// Runs on each timer tick and does nothing when there is no bridge or it already serves, so an
// extra call is harmless.
void McpHost::retryBridge()
{
    if (!bridge || bridge->isServing())
        return;
    if (startBridge())
        logInfo(QStringLiteral("McpHost · bridge 已启动（重试）"));
}

// Works at any stage: without a session it starts from a default snapshot, and the step recorder
// adds its part when there is one.
RecordingSnapshot McpHost::recordingSnapshot() const
{
    RecordingSnapshot snapshot = recordingSession ? recordingSession->snapshot() : RecordingSnapshot();
    if (stepRecorder)
        stepRecorder->fillSnapshot(snapshot);
    return snapshot;
}

// Needs recordingSession, so it must run after startRecordingSession().
void McpHost::startStepRecorder()
{
    StepRecordDeps deps;
    deps.session = recordingSession;
    // Left unset without a recordings folder; when set, the path is worked out at each use and
    // follows a changed folder.
    if (recordingsPath)
        deps.tutorialsRoot = [this] { return recordingsPath() + QStringLiteral("/tutorials"); };
    // Read from the configuration at each use, with 3 when nothing is stored.
    deps.keepTakes
        = [] { return Singleton<ConfigManager>::instance().value(QStringLiteral("tutorial/keepTakes"), 3).toInt(); };
    stepRecorder = new McpStepRecorder(std::move(deps), this);
}

// Needs a facade, since the callbacks below use it without a test; start() checks that first.
void McpHost::startRecordingSession()
{
    RecordingToolDeps deps;
    deps.facade = facade;
    deps.bus = bus;
    deps.registry = registry;
    deps.capabilities = [this] { return settings->load(); };
    deps.recordingsDir = [this] { return facade->defaultOutputDir(); };
    deps.listWindows = [] {
        QList<McpWindowEntry> windows;
        for (const platform::CaptureWindowInfo& w : platform::enumerateCaptureWindows(0))
            windows.append({ w.handle, w.title });
        return windows;
    };
    deps.windowRect = [](quint64 window) { return platform::nativeWindowRect(window); };
    // Unlike the lambdas above, these hooks are taken as they are now, so hooks set on the host
    // later do not reach the session through this code.
    deps.minimizeForRecording = uiHooks.minimizeForAiRecording;
    deps.notifyUser = uiHooks.notifyFromMcp;
    deps.notifyBusy = uiHooks.notifyAiBusy;
    deps.recordingFps = uiHooks.recordingFps;
    deps.workIdForPath = [](const QString& path) { return workIdForPath(path); };
    recordingSession = new McpRecordingSession(std::move(deps), this);
    // The watcher reports to the session alone, so it is created here and a host without a facade
    // has none.
    lockWatcher = new platform::SessionLockWatcher(this);
    connect(
        lockWatcher, &platform::SessionLockWatcher::locked, recordingSession, &McpRecordingSession::onSessionLocked);
    connect(lockWatcher, &platform::SessionLockWatcher::unlocked, recordingSession,
        &McpRecordingSession::onSessionUnlocked);
}

QString McpHost::stylesRoot() const
{
    // Without a data folder the result is empty, as the bare suffix would point to "/styles" at
    // the root of the file system.
    return m_dataDir.isEmpty() ? QString() : m_dataDir + QStringLiteral("/styles");
}

clientsetup::Env McpHost::clientSetupEnv() const
{
    clientsetup::Env env;
    env.home = QDir::fromNativeSeparators(QDir::homePath());
    // The helper program is looked for beside the running executable, so the two have to be
    // installed in one folder.
    env.sidecarPath = QCoreApplication::applicationDirPath() + QStringLiteral("/orvanta-mcp");
    env.devMode = isDevelopmentMode();
    return env;
}

void McpHost::refreshClientSetupHints()
{
    // The instruction files may be anything the user put there, and big: never read here.
    const clientsetup::Env env = clientSetupEnv();
    // The environment is copied into the job, so the work itself uses no member of the host. Until
    // the result arrives, m_outdatedGuidance keeps its old value.
    setupWorker->run<QJsonArray>(
        this, [env] { return clientsetup::outdatedGuidance(env); },
        [this](QJsonArray outdated) { m_outdatedGuidance = std::move(outdated); });
}

BuiltinToolDeps McpHost::builtinToolDeps()
{
    BuiltinToolDeps deps;
    deps.bus = bus;
    deps.registry = registry;
    deps.capabilities = [this] { return settings->load(); };
    deps.recordingSnapshot = [this] { return recordingSnapshot(); };
    // Uses composeService without a test, so start() must create the service before it registers
    // the built-in tools.
    deps.composeJobs = [this] {
        QJsonArray jobs;
        for (const services::compose::ComposeJobInfo& job : composeService->jobs())
            jobs.append(QJsonObject { { QStringLiteral("job_id"), job.jobId },
                { QStringLiteral("tutorial_id"), job.tutorialId }, { QStringLiteral("stage"), job.stage },
                { QStringLiteral("percent"), job.percent } });
        return jobs;
    };
    // Reads the member at call time, so the result of the background check shows up without
    // registering the tools again.
    deps.outdatedGuidance = [this] { return m_outdatedGuidance; };
    deps.libraryProblem = &services::library::libraryUnavailableReason;
    return deps;
}

// The tutorials root calls recordingsPath without a test; start() calls this function only when
// that callback is set.
ComposeToolDeps McpHost::composeToolDeps()
{
    ComposeToolDeps deps;
    deps.bus = bus;
    deps.registry = registry;
    deps.tutorialsRoot = [this] { return recordingsPath() + QStringLiteral("/tutorials"); };
    deps.service = composeService;
    // Tests the recorder at call time: a host without one has no step recording under way, so the
    // answer is false.
    deps.stepRecordingBusy
        = [this](const QString& tutorialId) { return stepRecorder && stepRecorder->isStepRecording(tutorialId, {}); };
    return deps;
}

void McpHost::wireSettingsEvents()
{
    connect(registry, &McpClientRegistry::changed, this, &McpHost::pruneConsentGrants);
    connect(settings, &McpSettingsStore::changed, this, &McpHost::publishSwitchChange);
}

// Consents are dropped before the event goes out, so a client that reacts to it finds no old
// consent in force.
void McpHost::publishSwitchChange(Capability cap, bool on)
{
    // Whatever changed, a consent given before no longer stands.
    dispatcher->clearConsentGrants();
    // Recording has its own event name and carries no capability key; the other switches share one
    // event and are told apart by the key, with "mcp" for Capability::None.
    if (cap == Capability::Record) {
        bus->publish(QStringLiteral("record_permission_changed"), { { QStringLiteral("allowed"), on } });
        return;
    }
    const QString key = cap == Capability::None ? QStringLiteral("mcp") : capabilityKey(cap);
    bus->publish(QStringLiteral("capability_changed"),
        { { QStringLiteral("capability"), key }, { QStringLiteral("allowed"), on } });
}

// Runs when the registry changes, so a consent ends with its connection. With consents held by
// clients 3 and 5 and only 5 still connected, 3 loses its consent.
void McpHost::pruneConsentGrants()
{
    // Works from a separate list of ids, so revoking a consent inside the loop does not disturb
    // the iteration.
    const QList<quint64> holders = dispatcher->consentGrantClients();
    for (const quint64 id : holders) {
        const QList<McpClientInfo> connected = registry->connectedClients();
        const bool stillConnected
            = std::any_of(connected.begin(), connected.end(), [id](const McpClientInfo& c) { return c.id == id; });
        if (!stillConnected)
            dispatcher->revokeConsentGrant(id);
    }
}

} // namespace orvanta::mcp
