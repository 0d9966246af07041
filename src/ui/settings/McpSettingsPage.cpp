/*
 * Builds the cards of the MCP settings page once and afterwards rewrites their labels, toggles and
 * rows from the backend. Data comes in through refresh(), which runs for instance when a backend
 * is set, when a gathered changed() signal falls due, or when a stale page is shown. A click goes
 * the other way, from a toggle or button to the backend through live(), which may be null. The two
 * directions meet in m_updating, which keeps values written by refreshCaps() from being taken for
 * clicks. The widgets must exist before setBackend(), since that writes into them at once.
 */
#include "ui/settings/McpSettingsPage.h"

#include "core/PeerText.h"
#include "ui/kit/IconFactory.h"
#include "ui/kit/PillToggle.h"
#include "ui/kit/SettingCard.h"
#include "ui/kit/UiStyle.h"
#include "ui/settings/McpPanelKit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace orvanta {

using namespace mcppanel;

namespace {

// The name shown in the status card's meta line; only the Windows build carries the .exe suffix.
QString sidecarFileName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("orvanta-mcp.exe");
#else
    return QStringLiteral("orvanta-mcp");
#endif
}

// One row of the capability card. A null `tag` means no chip beside the toggle, and tagName and
// tagTone then go unread.
struct CapSpec {
    McpCap cap;
    IconFactory::Kind icon;
    const char* title;
    const char* description;
    const char* objectName;
    const char* tag;
    const char* tagName;
    Tone tagTone;
};

// The order here is the order of m_caps and must match the on[] array in refreshCaps(), which
// pairs them by index. McpCap::Style has no row. The translation context named in the macros has
// to stay that of the class, because tr() looks the titles and tags up there at run time.
const CapSpec kCaps[] = {
    { McpCap::Record, IconFactory::CircleDot, QT_TRANSLATE_NOOP("orvanta::McpSettingsPage", "允许 AI 录屏"),
        "recording_* · step_record_*（关掉后 AI 开录会先弹窗问你）", "mcpCapRecord", nullptr, nullptr, Tone::Muted },
    { McpCap::Tts, IconFactory::Mic, QT_TRANSLATE_NOOP("orvanta::McpSettingsPage", "允许配音"), "step_tts",
        "mcpCapTts", QT_TRANSLATE_NOOP("orvanta::McpSettingsPage", "计费"), "mcpCapTtsBillingTag", Tone::Warning },
    { McpCap::Compose, IconFactory::Download, QT_TRANSLATE_NOOP("orvanta::McpSettingsPage", "允许合成导出"), "compose",
        "mcpCapCompose", nullptr, nullptr, Tone::Muted },
    { McpCap::Delete, IconFactory::Trash, QT_TRANSLATE_NOOP("orvanta::McpSettingsPage", "允许删除录制"),
        "work_delete · 只进回收站", "mcpCapDelete", QT_TRANSLATE_NOOP("orvanta::McpSettingsPage", "破坏性"),
        "mcpCapDeleteDangerTag", Tone::Danger },
    { McpCap::ClientConfig, IconFactory::Plug, QT_TRANSLATE_NOOP("orvanta::McpSettingsPage", "允许 AI 修改客户端配置"),
        "client_setup · client_setup_remove（写入前 AI 必须先给你看改动预览；关掉后只能预览）", "mcpCapClientConfig",
        nullptr, nullptr, Tone::Muted },
};

} // namespace

// Installs the default hooks, prepares the timer, builds the widgets and only then attaches the
// backend, whose first refresh fills them.
McpSettingsPage::McpSettingsPage(McpSettingsBackend* backend, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("settingsMcpPanel"));
    copyHook = [](const QString& text) { QGuiApplication::clipboard()->setText(text); };
    // Returns true only when the remove button was clicked; cancelling, Escape or closing the box
    // all count as no.
    confirmRemoveHook = [this](const QString& clientName, bool withGuidance) {
        // The body text gets both arguments in one arg() call, so a client name that itself
        // contains "%2" is not taken for a placeholder.
        QMessageBox box(QMessageBox::Question, tr("从 %1 移除 Orvanta？").arg(clientName),
            tr("会从 %1 的配置里删掉%2，其它内容不动，改前自动备份。\n移除后 %1 就不能再录屏、配音、合成，直到重新接入。")
                .arg(clientName, withGuidance ? tr("Orvanta 这一条和它的使用规则") : tr("Orvanta 这一条")),
            QMessageBox::NoButton, this);
        // Plain text keeps markup in a client name from being rendered.
        box.setTextFormat(Qt::PlainText);
        QPushButton* remove = box.addButton(tr("移除"), QMessageBox::DestructiveRole);
        QPushButton* cancel = box.addButton(tr("取消"), QMessageBox::RejectRole);
        // Enter falls on cancel, so a hasty key press removes nothing.
        box.setDefaultButton(cancel);
        box.setEscapeButton(cancel);
        box.setWindowModality(Qt::WindowModal);
        // May wait: the user's own click asks and needs the answer now; modal to this window alone, the recording bar stays live.
        box.exec();
        return box.clickedButton() == remove;
    };
    m_refreshTimer = new QTimer(this);
    // Single shot, so isActive() tells onBackendChanged() whether a refresh is already pending.
    m_refreshTimer->setSingleShot(true);
    m_refreshTimer->setTimerType(Qt::PreciseTimer);
    connect(m_refreshTimer, &QTimer::timeout, this, &McpSettingsPage::refreshFromBackend);
    // Has to come before setBackend(), which writes to the count labels and the audit table
    // without checking them for null.
    buildUi();
    setBackend(backend);
    // The rows, the audit colours and the emergency line are styled with the theme's colours of
    // the moment: styled again in the new theme, now or when the page is shown.
    UiStyle::onThemeChanged(this, [this] {
        if (isVisible())
            refresh();
        else
            m_stale = true;
    });
}

// The order of the calls is the order of the cards from top to bottom; the closing stretch takes
// the spare height so the cards stay at the top.
void McpSettingsPage::buildUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    buildStatusCard(layout);
    buildSetupCard(layout);
    buildCapsCard(layout);
    buildClientsCard(layout);
    buildConfigCard(layout);
    buildAuditCard(layout);
    layout->addStretch(1);
}

void McpSettingsPage::setBackend(McpSettingsBackend* backend)
{
    // m_backend is a QPointer: a backend destroyed earlier reads as null here, and Qt has already
    // dropped its connections.
    if (m_backend)
        disconnect(m_backend, nullptr, this, nullptr);
    m_backend = backend;
    if (backend)
        connect(backend, &McpSettingsBackend::changed, this, &McpSettingsPage::onBackendChanged);
    // The rows read so far were another backend's.
    ++m_auditSerial;
    // Only one audit reading runs at a time, so a flag left set by the old backend would hold back
    // the new one's first reading.
    m_auditReading = false;
    m_auditAgain = false;
    m_auditRows.clear();
    // Ids count within one backend's audit; starting from the old id could pass over rows of the
    // new one.
    m_auditLastId = 0;
    m_countedDay = QDate();
    m_today = McpTodayCounts();
    setSteadyText(m_todayCalls, QString());
    setSteadyText(m_todayDenied, QString());
    fillAuditTable();
    refresh();
}

void McpSettingsPage::onBackendChanged()
{
    // Every call brings several changes, and a refresh waits for the audit writer: while changes
    // keep coming the page reads at most every kRefreshGapMs, and always once after the last.
    if (m_refreshTimer->isActive())
        return;
    // With the last refresh 30 ms ago the timer waits 70 ms; after 250 ms the difference is
    // negative and is raised to 0, so it fires on the next pass of the event loop. Before the
    // first refresh the gap counts as already over.
    const qint64 since = m_lastRefresh.isValid() ? m_lastRefresh.elapsed() : kRefreshGapMs;
    m_refreshTimer->start(int(std::max<qint64>(0, kRefreshGapMs - since)));
}

void McpSettingsPage::refreshFromBackend()
{
    if (isVisible()) {
        refresh();
    } else {
        // showEvent() catches up on the cards; the subtitle is visible outside the page and cannot
        // wait for that.
        m_stale = true;
        updateSubtitle();
    }
}

void McpSettingsPage::refresh()
{
    m_stale = false;
    // Restarted before the work, so the gap is measured from the start of one refresh to the next.
    m_lastRefresh.start();
    const QString ink = UiStyle::palette().ink;
    // Audit items already in the table keep the colours they were given, so a new ink means
    // colouring them again. The loop stops at the shorter of the filtered rows and the table's
    // rows.
    if (ink != m_themeInk) {
        m_themeInk = ink;
        const QList<const McpAuditRow*> shown = shownAuditRows();
        for (int i = 0; i < shown.size() && i < m_auditTable->rowCount(); ++i)
            colourAuditItems(i, shown[i]->result == QLatin1String("ok"));
    }
    // Read once and handed to both the status title and the client rows, so the two agree within
    // one refresh.
    const QList<McpClientRow> clients = live() ? live()->clients() : QList<McpClientRow>();
    refreshStatus(clients);
    refreshCaps();
    refreshClients(clients);
    refreshSnippet();
    readAudit();
    // Reading the setup rows means reading client files, so it is repeated only for a visible page
    // and when m_onlineKey has moved away from the key last checked.
    if (isVisible() && m_onlineKey != m_setupCheckedKey)
        refreshSetupStatus();
    updateSubtitle();
}

void McpSettingsPage::updateSubtitle()
{
    const QString subtitle = navSubtitle();
    // The signal goes out only for a text that really differs, however often the backend reports
    // changes.
    if (subtitle == m_subtitle)
        return;
    m_subtitle = subtitle;
    emit subtitleChanged();
}

void McpSettingsPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_stale)
        refresh();
    // The setup rows are read at each showing, stale or not.
    refreshSetupStatus();
}

// Asks the backend directly instead of using the cards' state, so it is right while the page is
// hidden. The first state that applies wins: no running server, master switch off, nobody
// connected, then the count.
QString McpSettingsPage::navSubtitle() const
{
    McpSettingsBackend* backend = live();
    if (!backend || !backend->serverRunning())
        return tr("未启动");
    if (!backend->capabilities().enabled)
        return tr("已关闭");
    int online = 0;
    // The list also holds clients that have gone; three rows of which two are connected give 2.
    for (const McpClientRow& row : backend->clients())
        online += row.connected ? 1 : 0;
    if (online < 1)
        return tr("等待连接");
    return tr("%1 个客户端在线").arg(online);
}

void McpSettingsPage::buildStatusCard(QVBoxLayout* layout)
{
    auto* card = new SettingCard(this, QStringLiteral("mcpStatusCard"), cardNames());
    auto* hero = new QWidget(card);
    hero->setObjectName(QStringLiteral("mcpStatusHero"));
    markCardTransparent(hero);
    auto* row = new QHBoxLayout(hero);
    row->setContentsMargins(0, 14, 0, 10);
    row->setSpacing(12);

    m_statusIcon = new QLabel(hero);
    m_statusIcon->setObjectName(QStringLiteral("mcpStatusIcon"));
    m_statusIcon->setFixedSize(36, 36);
    m_statusIcon->setAlignment(Qt::AlignCenter);
    // paintStatusIcon() reads this property, so it is set before the first painting.
    m_statusIcon->setProperty("statusOk", false);
    paintStatusIcon(m_statusIcon);
    UiStyle::onThemeChanged(m_statusIcon, [icon = m_statusIcon] { paintStatusIcon(icon); });

    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    m_title = new QLabel(hero);
    m_title->setObjectName(QStringLiteral("mcpStatusTitle"));
    m_title->setTextFormat(Qt::PlainText);
    UiStyle::bindStyleSheet(m_title, [] {
        return QStringLiteral("QLabel { color:%1; font-size:%2px; font-weight:%3; }")
            .arg(UiStyle::palette().ink)
            .arg(14)
            .arg(700);
    });
    m_meta = makeNote(QString(), hero);
    m_meta->setObjectName(QStringLiteral("mcpStatusMeta"));
    m_meta->setContentsMargins(0, 0, 0, 0);
    text->addWidget(m_title);
    text->addWidget(m_meta);

    m_todayCalls = makeMuted(QString(), hero);
    m_todayCalls->setObjectName(QStringLiteral("mcpTodayCalls"));
    m_todayDenied = makeMuted(QString(), hero);
    m_todayDenied->setObjectName(QStringLiteral("mcpTodayDenied"));

    m_master = new PillToggle(hero);
    m_master->setObjectName(QStringLiteral("mcpMasterToggle"));
    m_master->setAccessibleName(tr("MCP 总开关"));
    m_master->setToolTip(tr("关掉后 AI 客户端的所有调用（含只读查询）都会被拒绝"));
    // toggled also fires when refreshCaps() sets the switch; without the m_updating check that
    // would be written back to the backend as a user's choice.
    connect(m_master, &QAbstractButton::toggled, this, [this](bool checked) {
        if (!m_updating && live())
            live()->setMaster(checked);
    });

    row->addWidget(m_statusIcon, 0, Qt::AlignVCenter);
    row->addLayout(text, 1);
    row->addWidget(m_todayCalls, 0, Qt::AlignVCenter);
    row->addSpacing(16);
    row->addWidget(m_todayDenied, 0, Qt::AlignVCenter);
    row->addSpacing(24);
    row->addWidget(makeMuted(tr("总开关"), hero));
    row->addWidget(m_master);
    // Index 0 puts the hero above whatever the card's layout already holds.
    card->contentLayout()->insertWidget(0, hero);

    m_unavailable = makeNote(tr("MCP 服务没有启动（可能另一个 Orvanta 实例占用了通信管道），以下设置暂不可用。"), card);
    m_unavailable->setObjectName(QStringLiteral("mcpUnavailableNote"));
    card->contentLayout()->addWidget(m_unavailable);

    m_emergency = new QLabel(card);
    m_emergency->setObjectName(QStringLiteral("mcpEmergencyLabel"));
    m_emergency->setTextFormat(Qt::PlainText);
    m_emergency->setWordWrap(true);
    m_resume = new QPushButton(tr("继续"), card);
    m_resume->setObjectName(QStringLiteral("mcpEmergencyResumeButton"));
    m_resume->setToolTip(tr("解除急停锁：AI 客户端可以继续录制（会收到 resumed_by_user 事件）"));
    UiStyle::applyButtonRole(m_resume, ButtonRole::Primary, ButtonSize::Small);
    connect(m_resume, &QPushButton::clicked, this, [this] {
        if (live())
            live()->resumeEmergency();
    });
    SettingRow::Spec spec;
    spec.icon = IconFactory::ShieldCheck;
    spec.title = tr("急停状态");
    spec.subtitle = tr("Tamsel 急停热键收回授权时，AI 录制会暂停并上锁");
    spec.trailing = makeSettingInlineBox({ m_emergency, m_resume }, QStringLiteral("settingsInlineBox"));
    card->addRow(spec);
    layout->addWidget(card);
}

// Without a backend the server counts as not running, and the master value no longer matters to
// the title or the icon.
void McpSettingsPage::refreshStatus(const QList<McpClientRow>& clients)
{
    McpSettingsBackend* backend = live();
    const bool running = backend && backend->serverRunning();
    const bool master = backend ? backend->capabilities().enabled : true;
    int connected = 0;
    for (const McpClientRow& row : clients)
        connected += row.connected ? 1 : 0;
    if (running && master)
        m_title->setText(tr("MCP 服务运行中 · %1 个客户端已连接").arg(connected));
    else if (running)
        m_title->setText(tr("MCP 接入已关闭"));
    else
        m_title->setText(tr("MCP 服务未启动"));
    m_meta->setText(backend ? tr("%1 · %2 个工具").arg(sidecarFileName()).arg(backend->toolCount()) : sidecarFileName());
    m_unavailable->setVisible(!running);

    const bool ok = running && master;
    // Repainted only when the state flips or no pixmap is there yet; theme changes are handled by
    // the callback set in buildStatusCard().
    if (m_statusIcon->property("statusOk").toBool() != ok || m_statusIcon->pixmap().isNull()) {
        m_statusIcon->setProperty("statusOk", ok);
        paintStatusIcon(m_statusIcon);
    }

    const bool latched = backend && backend->emergencyLatched();
    const Palette& p = UiStyle::palette();
    QString style;
    if (latched) {
        // The kill switch named its source itself: made plain, cut and set apart.
        QString source = shownPeerName(backend->emergencySource());
        if (source.isEmpty())
            source = tr("未知");
        m_emergency->setText(tr("已暂停 AI 录制（来源 %1），等你确认后才能继续").arg(source));
        style = QStringLiteral("QLabel { color:%1; font-size:13px; %2 }").arg(p.danger, QStringLiteral("font-weight:700;"));
    } else {
        m_emergency->setText(tr("未触发"));
        style = QStringLiteral("QLabel { color:%1; font-size:13px; %2 }").arg(p.muted, QString());
    }
    // Setting a style sheet makes Qt style the label again even for the same text, so it is
    // compared first. A new theme changes the colour in the string and so passes the test.
    if (m_emergency->styleSheet() != style)
        m_emergency->setStyleSheet(style);
    m_resume->setEnabled(latched);
    m_resume->setVisible(latched);
}

void McpSettingsPage::showTodayCounts()
{
    // The counts change with nearly every refresh of a busy server.
    setSteadyText(m_todayCalls, tr("今日调用 %1").arg(m_today.calls));
    setSteadyText(m_todayDenied, tr("已拒绝 %1").arg(m_today.denied));
}

void McpSettingsPage::buildCapsCard(QVBoxLayout* layout)
{
    auto* card = new SettingCard(this, QStringLiteral("mcpCapabilitiesCard"), cardNames());
    card->addCap(IconFactory::Sparkles, tr("AI 能力"));
    m_capsBadge = makeChip(QString(), QStringLiteral("mcpCapsBadge"), Tone::Gold, card);
    card->addCapTrailing(m_capsBadge);
    // Each toggle is appended to m_caps in kCaps order, itself and not the box that may wrap it,
    // because refreshCaps() addresses toggles by index.
    for (const CapSpec& spec : kCaps) {
        auto* toggle = new PillToggle(card);
        toggle->setObjectName(QLatin1String(spec.objectName));
        toggle->setAccessibleName(tr(spec.title));
        const McpCap cap = spec.cap;
        connect(toggle, &QAbstractButton::toggled, this, [this, cap](bool checked) {
            if (!m_updating && live())
                live()->setCapability(cap, checked);
        });
        QWidget* trailing = toggle;
        if (spec.tag) {
            QLabel* tag = makeChip(tr(spec.tag), QLatin1String(spec.tagName), spec.tagTone, card);
            trailing = makeSettingInlineBox({ tag, toggle }, QStringLiteral("settingsInlineBox"));
        }
        SettingRow::Spec row;
        row.icon = spec.icon;
        row.title = tr(spec.title);
        row.subtitle = QString::fromUtf8(spec.description);
        row.trailing = trailing;
        card->addRow(row);
        m_caps.append(toggle);
    }
    layout->addWidget(card);
}

void McpSettingsPage::refreshCaps()
{
    // Without a backend the defaults of McpCapsState are shown: all but deletion on, which makes
    // the badge read 4 / 5.
    McpSettingsBackend* backend = live();
    const McpCapsState caps = backend ? backend->capabilities() : McpCapsState();
    // Same order as kCaps; a new capability row needs its entry here at the same place, and the
    // fixed 5 in the badge text changed.
    const bool on[] = { caps.allowRecord, caps.allowTts, caps.allowCompose, caps.allowDelete, caps.allowClientConfig };
    // setChecked() emits toggled before it returns, so the flag has to cover all the calls up to
    // the reset below.
    m_updating = true;
    m_master->setChecked(caps.enabled);
    int count = 0;
    for (int i = 0; i < m_caps.size(); ++i) {
        m_caps[i]->setChecked(on[i]);
        count += on[i] ? 1 : 0;
    }
    m_updating = false;
    // The master switch needs only a backend, so it can be turned on again after being turned off.
    // The capability toggles also need the master on; while it is off they keep showing their own
    // values, and the badge still counts them.
    m_master->setEnabled(backend != nullptr);
    for (PillToggle* toggle : std::as_const(m_caps))
        toggle->setEnabled(backend && caps.enabled);
    m_capsBadge->setText(tr("已开启 %1 / 5").arg(count));
}

} // namespace orvanta
