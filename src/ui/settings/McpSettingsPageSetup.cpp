// The one-click client setup card and the manual configuration card of the MCP control panel.
#include "ui/settings/McpSettingsPage.h"

#include "ui/kit/IconFactory.h"
#include "ui/kit/SegmentedPicker.h"
#include "ui/kit/SettingCard.h"
#include "ui/kit/ToolTips.h"
#include "ui/kit/UiStyle.h"
#include "ui/settings/McpClientSnippets.h"
#include "ui/settings/McpPanelKit.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

namespace orvanta {

using namespace mcppanel;

namespace {

// What is known about a client before any of its files is read. The key ties the row to the
// backend: showSetupTargets() looks for it in the targets and runSetup() passes it on.
struct TargetSpec {
    const char* key;
    const char* displayName;
    IconFactory::Kind icon;
};

// The rows appear in this order. The keys "claude_code" and "codex" are also named in runSetup(),
// where they decide whether usage rules are mentioned, so the two places must change together.
const TargetSpec kTargets[] = {
    { "claude_code", "Claude Code", IconFactory::Terminal },
    { "codex", "Codex", IconFactory::Terminal },
    { "cursor", "Cursor", IconFactory::Edit },
    { "claude_desktop", "Claude Desktop", IconFactory::Bot },
};

// Used for the text that refreshSnippet() shows when the backend gives no path.
QString setupSidecarFileName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("orvanta-mcp.exe");
#else
    return QStringLiteral("orvanta-mcp");
#endif
}

} // namespace

// Makes one row per entry of kTargets, with neutral texts until showSetupTargets() brings a state.
// A click goes through runSetup() to the backend, and its answer leads to an outcome text and a
// fresh read of the states.
void McpSettingsPage::buildSetupCard(QVBoxLayout* layout)
{
    auto* card = new SettingCard(this, QStringLiteral("mcpSetupCard"), cardNames());
    card->addCap(IconFactory::Plug, tr("AI 客户端接入"));
    m_setupBadge = makeChip(QString(), QStringLiteral("mcpSetupBadge"), Tone::Muted, card);
    card->addCapTrailing(m_setupBadge);
    card->contentLayout()->addWidget(makeNote(tr("点「一键接入」把 Orvanta 写进对应客户端的 MCP 配置；Claude Code 与 Codex "
                                                 "会同时写入一段使用规则。只改 Orvanta 自己那一条，改前自动备份。写完重启该客户端即可使用。"),
        card));

    m_setupResult = new QLabel(card);
    m_setupResult->setObjectName(QStringLiteral("mcpSetupResult"));
    // Plain text, since backend messages and file paths are shown here and must not be taken for
    // markup.
    m_setupResult->setTextFormat(Qt::PlainText);
    m_setupResult->setWordWrap(true);
    m_setupResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_setupResult->hide();
    // One timer serves all outcome texts; starting it again in showSetupResult() gives a newer
    // text its full time.
    m_setupResultTimer = new QTimer(this);
    m_setupResultTimer->setSingleShot(true);
    connect(m_setupResultTimer, &QTimer::timeout, m_setupResult, &QWidget::hide);
    card->contentLayout()->addWidget(m_setupResult);

    m_setupUnavailable = makeNote(tr("接入状态暂不可用（MCP 服务没有启动）"), card);
    m_setupUnavailable->setObjectName(QStringLiteral("mcpSetupUnavailable"));
    card->contentLayout()->addWidget(m_setupUnavailable);

    for (const TargetSpec& target : kTargets) {
        SetupRow row;
        row.key = QLatin1String(target.key);
        row.displayName = QLatin1String(target.displayName);
        row.chip = makeChip(tr("检测中"), QStringLiteral("mcpSetupChip_%1").arg(row.key), Tone::Muted, card);
        row.installButton = new QPushButton(tr("一键接入"), card);
        row.installButton->setObjectName(QStringLiteral("mcpSetupAction_%1").arg(row.key));
        row.installButton->setCursor(Qt::PointingHandCursor);
        UiStyle::applyButtonRole(row.installButton, ButtonRole::Secondary, ButtonSize::Small);
        row.removeButton = new QPushButton(tr("移除"), card);
        row.removeButton->setObjectName(QStringLiteral("mcpSetupRemove_%1").arg(row.key));
        row.removeButton->setCursor(Qt::PointingHandCursor);
        row.removeButton->setAccessibleName(tr("从 %1 移除 Orvanta").arg(row.displayName));
        row.removeButton->setToolTip(tr("只删 Orvanta 自己那一条（和使用规则），改前自动备份"));
        UiStyle::applyButtonRole(row.removeButton, ButtonRole::Ghost, ButtonSize::Small);
        // Hidden until a read has found something that could be removed.
        row.removeButton->hide();
        QWidget* box = makeSettingInlineBox({ row.chip, row.installButton, row.removeButton },
            QStringLiteral("settingsInlineBox"));
        SettingRow::Spec spec;
        spec.icon = target.icon;
        spec.title = row.displayName;
        // A blank holds the subtitle's place until showSetupTargets() writes the real lines into
        // the same label.
        spec.subtitle = QStringLiteral(" ");
        spec.trailing = box;
        row.row = card->addRow(spec);
        row.row->setProperty("setupTarget", row.key);
        if (QLabel* subtitle = row.row->subtitleLabel()) {
            subtitle->setTextFormat(Qt::PlainText);
            subtitle->setTextInteractionFlags(Qt::TextSelectableByMouse);
        }
        // The handlers keep the key and look the row up on each click: the local row ends with
        // this pass of the loop, and its copy in m_setupRows can move while the list grows.
        const QString key = row.key;
        connect(row.installButton, &QPushButton::clicked, this, [this, key] { runSetup(key, false); });
        connect(row.removeButton, &QPushButton::clicked, this, [this, key] { runSetup(key, true); });
        m_setupRows.append(row);
    }
    QLabel* hint = makeNote(tr("也可以让 AI 帮你接入：在 AI 客户端里说『帮我接入 Orvanta』，它会先给你看改动再写。"), card);
    hint->setObjectName(QStringLiteral("mcpSetupHint"));
    hint->setContentsMargins(0, 4, 0, 4);
    card->contentLayout()->addWidget(hint);
    layout->addWidget(card);
}

// Gives null for an unknown key. The pointer leads into m_setupRows and must not be kept over a
// change of that list.
McpSettingsPage::SetupRow* McpSettingsPage::setupRow(const QString& key)
{
    for (SetupRow& row : m_setupRows) {
        if (row.key == key)
            return &row;
    }
    return nullptr;
}

const McpSettingsPage::SetupRow* McpSettingsPage::setupRow(const QString& key) const
{
    for (const SetupRow& row : m_setupRows) {
        if (row.key == key)
            return &row;
    }
    return nullptr;
}

// Starts a read of the clients' setup state. Without a backend the rows are shown as unavailable
// at once, by way of an empty list.
void McpSettingsPage::refreshSetupStatus()
{
    // Notes the connected names this check was made for, as refreshClients() last put them
    // together.
    m_setupCheckedKey = m_onlineKey;
    // The rows come from the clients' files, read on the setup worker; only the latest read
    // is shown.
    const int serial = ++m_setupReadSerial;
    McpSettingsBackend* backend = live();
    if (!backend) {
        showSetupTargets({});
        return;
    }
    backend->readClientSetupTargets(this, [this, serial](const QList<McpSetupTargetRow>& targets) {
        if (serial == m_setupReadSerial)
            showSetupTargets(targets);
    });
}

// Puts each row in the state its target reports: chip, subtitle lines, tooltip and both buttons.
// Connection and usage rules are judged separately first and combined only when the buttons are
// set.
void McpSettingsPage::showSetupTargets(const QList<McpSetupTargetRow>& targets)
{
    McpSettingsBackend* backend = live();
    m_setupUnavailable->setVisible(targets.isEmpty());
    // The version appears only in the text for outdated rules, which needs a target, so the 0 used
    // without targets or backend is never shown.
    const int currentVersion = targets.isEmpty() || !backend ? 0 : backend->clientSetupGuidanceVersion();
    // Names of the clients connected now, gathered once for all rows. They matter for a target
    // that has no entry of its own yet is connected.
    QSet<QString> online;
    if (backend && !targets.isEmpty()) {
        for (const McpClientRow& client : backend->clients()) {
            if (client.connected)
                online.insert(client.name);
        }
    }

    int current = 0;
    for (SetupRow& row : m_setupRows) {
        const McpSetupTargetRow* target = nullptr;
        // The search does not stop at a hit, so of two targets with the same key the later one
        // counts.
        for (const McpSetupTargetRow& candidate : targets) {
            if (candidate.key == row.key)
                target = &candidate;
        }
        QLabel* subtitle = row.row->subtitleLabel();
        // A row without a target is reset completely, needsUpdate included, or it would keep the
        // buttons and the mark of an earlier read.
        if (!target) {
            row.chip->setText(tr("不可用"));
            setTone(row.chip, Tone::Muted);
            subtitle->setText(tr("接入状态暂不可用"));
            subtitle->setToolTip(QString());
            row.installButton->setEnabled(false);
            row.removeButton->hide();
            row.needsUpdate = false;
            continue;
        }
        const QString state = target->connectionState;
        // entry means there is an entry that can be removed, be it current or stale. usable means
        // the configuration may be written at all; it turns false when the file is in a bad state.
        bool entry = false;
        bool usable = true;
        QStringList lines;
        if (state == QLatin1String("current")) {
            ++current;
            row.chip->setText(tr("已接入"));
            setTone(row.chip, Tone::Success);
            lines.append(shortPath(target->connectionPath));
            entry = true;
        } else if (state == QLatin1String("stale")) {
            row.chip->setText(tr("指向旧程序"));
            setTone(row.chip, Tone::Warning);
            lines.append(tr("配置里写的是 %1，不是当前这个程序 —— 客户端会连不上")
                             .arg(shortPath(QDir::toNativeSeparators(target->connectionCommand))));
            entry = true;
        } else if (state == QLatin1String("not_configured")) {
            row.chip->setText(tr("未接入"));
            setTone(row.chip, Tone::Muted);
            QString line = shortPath(target->connectionPath);
            // The client is connected although this file has no entry, so the line says that
            // another configuration may be in use; otherwise the chip would seem to contradict the
            // clients card.
            if (clientOnlineFor(row.key, online))
                line += tr(" · %1 当前已连着 Orvanta，可能用的是项目级配置").arg(row.displayName);
            lines.append(line);
        } else {
            // Any state not named above lands here too, so an unknown one blocks writing instead
            // of being taken for a missing entry.
            row.chip->setText(tr("配置异常"));
            setTone(row.chip, Tone::Danger);
            lines.append(tr("%1 —— 先修好这个文件，免得把你原有的配置写坏").arg(target->connectionError));
            usable = false;
        }

        bool outdated = false;
        bool missing = false;
        bool broken = false;
        bool rulesPresent = false;
        // Targets without rules leave the four flags false and so fall through to the plain
        // connection texts below.
        if (target->hasGuidance) {
            const QString file = QFileInfo(QDir::fromNativeSeparators(target->guidancePath)).fileName();
            const QString g = target->guidanceState;
            if (g == QLatin1String("up_to_date")) {
                lines.append(tr("使用规则 v%1 已写入 %2").arg(target->guidanceVersion).arg(file));
                rulesPresent = true;
            } else if (g == QLatin1String("outdated")) {
                // A negative version is shown as v0. The text names the button as it reads for a
                // current connection; with a stale one the button says "更新指向" instead.
                lines.append(tr("使用规则是 v%1，当前 v%2 —— 点「更新规则」覆盖 %3 里 Orvanta 那一段")
                                 .arg(std::max(target->guidanceVersion, 0))
                                 .arg(currentVersion)
                                 .arg(file));
                outdated = true;
                rulesPresent = true;
            } else if (g == QLatin1String("missing") || g == QLatin1String("no_block")) {
                lines.append(tr("还没写入使用规则（%1）").arg(file));
                missing = true;
            } else {
                // Any other state of the rules counts as broken and disables both buttons below,
                // even if the connection itself is fine, because installing and removing would
                // both edit that block.
                lines.append(target->guidanceError);
                broken = true;
            }
        }
        // Set for outdated rules whatever the connection state is; a stale entry with outdated
        // rules reports true here although its button speaks of the entry.
        row.needsUpdate = outdated;
        subtitle->setText(lines.join(QLatin1Char('\n')));
        setPlainToolTip(subtitle,
            target->hasGuidance ? tr("连接配置：%1\n使用规则：%2").arg(target->connectionPath, target->guidancePath)
                                : tr("连接配置：%1").arg(target->connectionPath));

        // The first match decides: a stale entry goes before outdated rules, as the client cannot
        // connect with it. The texts for rules need a current connection; what is left, a missing
        // or faulty entry, gets the plain install text.
        QString text;
        ButtonRole role = ButtonRole::Secondary;
        if (state == QLatin1String("stale")) {
            text = tr("更新指向");
            role = ButtonRole::Primary;
        } else if (state == QLatin1String("current") && outdated) {
            text = tr("更新规则");
            role = ButtonRole::Primary;
        } else if (state == QLatin1String("current") && missing) {
            text = tr("写入规则");
        } else if (state == QLatin1String("current")) {
            text = tr("重新写入");
            role = ButtonRole::Ghost;
        } else {
            text = tr("一键接入");
        }
        row.installButton->setText(text);
        row.installButton->setProperty("buttonRole", int(role));
        UiStyle::applyButtonRole(row.installButton, role, ButtonSize::Small);
        row.installButton->setAccessibleName(tr("%1：%2").arg(row.displayName, text));
        // A status read can end while a write for this row is still running. Without this check it
        // would enable the buttons that runSetup() disabled and let a second write start.
        const bool running = m_setupRunning.contains(row.key);
        row.installButton->setEnabled(usable && !broken && !running);
        row.installButton->setToolTip(broken ? tr("规则文件里 Orvanta 那一段标记不完整，为免吞掉你的内容不会改写") : QString());
        // Rules can be left in a file after the entry is gone, so either of the two is enough to
        // offer removal. Broken rules keep the button in view but disabled.
        row.removeButton->setVisible(usable && (entry || rulesPresent));
        row.removeButton->setEnabled(!broken && !running);
    }
    // Counts current entries only: with one current and one stale among four rows the badge reads
    // 1 / 4.
    m_setupBadge->setText(tr("已接入 %1 / %2").arg(current).arg(m_setupRows.size()));
    setTone(m_setupBadge, current == 0 ? Tone::Muted : Tone::Success);
}

// Installs or removes the entry for one client. The checks come first and leave the row untouched;
// from the insertion into m_setupRunning on, the row stays locked until the backend answers.
void McpSettingsPage::runSetup(const QString& key, bool remove)
{
    const SetupRow* row = setupRow(key);
    if (!row)
        return;
    McpSettingsBackend* backend = live();
    if (!backend) {
        showSetupResult(tr("接入功能不可用（MCP 服务没有启动）"), false);
        return;
    }
    // Copied for the callback, which runs later and should not rely on the row pointer.
    const QString name = row->displayName;
    const bool withRules = key == QLatin1String("claude_code") || key == QLatin1String("codex");
    // Only removal asks, and only if a hook is set; without one it goes ahead. withRules tells the
    // hook whether usage rules are involved as well.
    if (remove && confirmRemoveHook && !confirmRemoveHook(name, withRules))
        return;
    // The files are written on the setup worker; the row takes no second click meanwhile.
    m_setupRunning.insert(key);
    row->installButton->setEnabled(false);
    row->removeButton->setEnabled(false);
    backend->runClientSetup(key, remove, this, [this, key, name, remove](const McpSetupResult& result) {
        // Taken out before the refresh, since showSetupTargets() keeps the buttons disabled for
        // keys still in the set. The refresh runs after failures too, because files may have
        // changed before the error, and it is what enables the buttons again.
        m_setupRunning.remove(key);
        showSetupOutcome(name, remove, result);
        refreshSetupStatus();
    });
}

// Words the four combinations of ok and filesChanged. ok without changes means there was nothing
// to do; a failure with changes means some files are already written, so it suggests another try
// and names the backups.
void McpSettingsPage::showSetupOutcome(const QString& name, bool remove, const McpSetupResult& result)
{
    const QString backups = result.backups.join(QStringLiteral("、"));
    QString text;
    if (result.ok && result.filesChanged) {
        // A single arg() fills both places marked %1 with the name.
        text = remove ? tr("已从 %1 移除 Orvanta —— 重启 %1 后生效").arg(name) : tr("已接入 %1 —— 重启 %1 后即可使用").arg(name);
        if (!result.backups.isEmpty())
            text += tr("。改动前的文件已备份：%1").arg(backups);
    } else if (result.ok) {
        text = remove ? tr("%1 里本来就没有 Orvanta，无需移除").arg(name) : tr("%1 已经是最新的，没有改动").arg(name);
    } else if (result.filesChanged) {
        // Name and message go in with one call, so a percent sign and digit inside the name are
        // not taken for a place to fill. The backups are put into their own piece of text before
        // it is added, for the same reason.
        text = remove ? tr("从 %1 移除只完成了一部分：有的文件已经改好，后面的出错了 —— %2").arg(name, result.message)
                      : tr("接入 %1 只完成了一部分：有的文件已经写好，后面的出错了 —— %2").arg(name, result.message);
        text += tr("。可以再点一次重试");
        if (!result.backups.isEmpty())
            text += tr("；改动前的文件已备份：%1").arg(backups);
    } else {
        text = remove ? tr("从 %1 移除失败：%2").arg(name, result.message) : tr("接入 %1 失败：%2").arg(name, result.message);
    }
    // A partly finished run has ok false and is shown in the colours of a failure, with the time
    // of one.
    showSetupResult(text, result.ok);
}

void McpSettingsPage::showSetupResult(const QString& text, bool ok)
{
    m_setupResult->setText(text);
    // The sheet is given as a function that reads the palette on each run, not as finished text,
    // so it can follow a change of theme. ok is copied in, as the function outlives this call.
    UiStyle::bindStyleSheet(m_setupResult, [ok] {
        const Palette& p = UiStyle::palette();
        return QStringLiteral("QLabel { color:%1; background:%2; border-radius:%3px; padding:8px 12px; font-size:%4px; }")
            .arg(ok ? p.success : p.danger, ok ? p.successSoft : p.dangerSoft)
            .arg(8)
            .arg(12);
    });
    m_setupResult->show();
    // start() on a running timer begins anew, so the rest of an older text's time does not hide
    // this one early.
    m_setupResultTimer->start(ok ? m_setupSuccessLingerMs : m_setupFailureLingerMs);
}

// Takes effect with the next outcome text; a timer already running keeps its time.
void McpSettingsPage::setSetupResultLinger(int successMs, int failureMs)
{
    m_setupSuccessLingerMs = successMs;
    m_setupFailureLingerMs = failureMs;
}

// Chip text and subtitle as they stand, parted by a line break, so an unknown key gives an empty
// string and a known one always at least the break.
QString McpSettingsPage::setupStatusText(const QString& key) const
{
    const SetupRow* row = setupRow(key);
    if (!row)
        return QString();
    const QLabel* subtitle = row->row->subtitleLabel();
    return row->chip->text() + QLatin1Char('\n') + (subtitle ? subtitle->text() : QString());
}

// Reflects the last status shown by showSetupTargets(); an unknown key counts as needing no
// update.
bool McpSettingsPage::setupNeedsUpdate(const QString& key) const
{
    const SetupRow* row = setupRow(key);
    return row && row->needsUpdate;
}

QString McpSettingsPage::setupResultText() const
{
    // isVisibleTo() asks whether the label would show if the page did, so the text can be read
    // while the page itself is hidden. Once the timer has hidden the label the result is empty,
    // although the label keeps its text.
    return m_setupResult->isVisibleTo(this) ? m_setupResult->text() : QString();
}

// Builds the card for clients without a setup row. The view, the copy button and the path line get
// their contents from refreshSnippet(), so the card shows no snippet until that has run.
void McpSettingsPage::buildConfigCard(QVBoxLayout* layout)
{
    auto* card = new SettingCard(this, QStringLiteral("mcpConfigCard"), cardNames());
    card->addCap(IconFactory::Duplicate, tr("手动配置"));
    card->contentLayout()->addWidget(
        makeNote(tr("Cline、Zed、智码等没有一键接入的客户端：复制对应格式，粘进它的 MCP 配置即可。"), card));

    auto* bar = new QWidget(card);
    markCardTransparent(bar);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 4, 0, 8);
    row->setSpacing(6);
    // Both arrays are indexed by the picker's values 0 to 2, which are also cast to SnippetTab, so
    // their order must match that type. They are static, which lets the label function outlive
    // this call without capturing them.
    static const char* const labels[] = { "Claude Code", "Codex", QT_TR_NOOP("通用 JSON") };
    static const char* const names[] = { "mcpSnippetTabClaude", "mcpSnippetTabCodex", "mcpSnippetTabJson" };
    m_snippetTabs = new SegmentedPicker({ 0, 1, 2 }, [](int value) { return tr(labels[value]); }, bar);
    m_snippetTabs->setObjectName(QStringLiteral("mcpSnippetTabs"));
    for (int value = 0; value < 3; ++value) {
        if (QPushButton* button = m_snippetTabs->button(value)) {
            button->setObjectName(QLatin1String(names[value]));
            button->setAccessibleName(tr("接入配置：%1").arg(tr(labels[value])));
        }
    }
    // Connected after the picker is made; refreshSnippet() sets the picker in turn, but with its
    // signals blocked.
    connect(m_snippetTabs, &SegmentedPicker::valueChanged, this, [this](int value) {
        m_snippetTab = SnippetTab(value);
        refreshSnippet();
    });
    m_copyHint = makeMuted(QString(), bar);
    m_copyHint->setObjectName(QStringLiteral("mcpConfigCopyHint"));
    m_copyButton = new QPushButton(tr("复制"), bar);
    m_copyButton->setObjectName(QStringLiteral("mcpConfigCopyButton"));
    m_copyButton->setCursor(Qt::PointingHandCursor);
    UiStyle::applyButtonRole(m_copyButton, ButtonRole::Secondary, ButtonSize::Small);
    // The icon is drawn in the ink colour of the moment and does not change by itself, so the same
    // function runs once now and again on each change of theme.
    auto paintCopyIcon = [button = m_copyButton] {
        button->setIcon(IconFactory::make(IconFactory::Duplicate, UiStyle::color(UiStyle::palette().ink), 14));
    };
    paintCopyIcon();
    UiStyle::onThemeChanged(m_copyButton, paintCopyIcon);
    connect(m_copyButton, &QPushButton::clicked, this, &McpSettingsPage::copySnippet);
    row->addWidget(m_snippetTabs);
    row->addStretch(1);
    row->addWidget(m_copyHint);
    row->addWidget(m_copyButton);
    card->contentLayout()->addWidget(bar);

    m_snippetText = new QPlainTextEdit(card);
    m_snippetText->setObjectName(QStringLiteral("mcpConfigSnippetText"));
    m_snippetText->setAccessibleName(tr("手动配置：要复制的配置"));
    m_snippetText->setReadOnly(true);
    // Tab then moves on to the next control instead of staying in the text.
    m_snippetText->setTabChangesFocus(true);
    m_snippetText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_snippetText->setFixedHeight(176);
    UiStyle::bindStyleSheet(m_snippetText, [] {
        const Palette& p = UiStyle::palette();
        return QStringLiteral("QPlainTextEdit { background:%1; color:%2; border:1px solid %3; border-radius:%4px; "
                              "padding:8px 10px; font-size:12px; }")
            .arg(p.surface, p.ink, p.border)
            .arg(8);
    });
    card->contentLayout()->addWidget(m_snippetText);

    m_sidecarLabel = makeNote(QString(), card);
    m_sidecarLabel->setObjectName(QStringLiteral("mcpSidecarPathLabel"));
    m_sidecarLabel->setContentsMargins(0, 8, 0, 4);
    m_sidecarLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    card->contentLayout()->addWidget(m_sidecarLabel);
    layout->addWidget(card);
}

// Makes the snippet afresh from the backend's server name and sidecar path on each call, so view
// and clipboard have one source. An empty result means there is no backend or no path, and callers
// treat it as nothing to copy.
QString McpSettingsPage::currentSnippet() const
{
    McpSettingsBackend* backend = live();
    if (!backend || backend->sidecarPath().isEmpty())
        return QString();
    const mcp::McpClientSnippets snippets = mcp::McpClientSnippets::make(backend->serverName(), backend->sidecarPath());
    switch (m_snippetTab) {
    case SnippetTab::ClaudeCode:
        return snippets.claudeCode;
    case SnippetTab::Codex:
        return snippets.codex;
    case SnippetTab::Json:
        return snippets.json;
    }
    return QString();
}

// The way to choose a tab from code; the picker follows through refreshSnippet().
void McpSettingsPage::setSnippetTab(SnippetTab tab)
{
    m_snippetTab = tab;
    refreshSnippet();
}

void McpSettingsPage::refreshSnippet()
{
    {
        // The handler of valueChanged calls this method, so setting the value with signals on
        // could lead straight back in. The block ends with these braces, before the rest is
        // updated.
        const QSignalBlocker block(m_snippetTabs);
        m_snippetTabs->setValue(int(m_snippetTab));
    }
    const QString snippet = currentSnippet();
    // Setting the text again would drop the user's selection and scroll position, so an unchanged
    // snippet is left alone.
    if (m_snippetText->toPlainText() != snippet)
        m_snippetText->setPlainText(snippet);
    m_copyButton->setEnabled(!snippet.isEmpty());
    McpSettingsBackend* backend = live();
    const QString path = backend ? backend->sidecarPath() : QString();
    // Three cases: no path at all, a path whose file exists, and a path whose file is missing. The
    // last one still shows the snippet and allows copying, since currentSnippet() asks for a path
    // and not for the file.
    if (path.isEmpty())
        m_sidecarLabel->setText(tr("未找到 %1").arg(setupSidecarFileName()));
    else if (QFileInfo::exists(path))
        m_sidecarLabel->setText(tr("sidecar 位置：%1").arg(QDir::toNativeSeparators(path)));
    else
        m_sidecarLabel->setText(tr("sidecar 位置：%1（文件不存在，请检查安装是否完整）").arg(QDir::toNativeSeparators(path)));
}

void McpSettingsPage::copySnippet()
{
    // Built anew and not taken from the text box, so a path that changed since the last refresh is
    // already in the copy.
    const QString snippet = currentSnippet();
    if (snippet.isEmpty())
        return;
    if (copyHook)
        copyHook(snippet);
    m_copyHint->setText(tr("已复制"));
    // The label is the timer's context object: if it is destroyed within the two seconds, the call
    // is dropped and the captured pointer is not used.
    QTimer::singleShot(2000, Qt::CoarseTimer, m_copyHint, [hint = m_copyHint] { hint->clear(); });
}

} // namespace orvanta
