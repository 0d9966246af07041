// The clients card and the audit card of the MCP control panel.
#include "ui/settings/McpSettingsPage.h"
#include "core/PeerText.h"
#include "ui/kit/IconFactory.h"
#include "ui/kit/PaddedItemDelegate.h"
#include "ui/kit/SettingCard.h"
#include "ui/kit/ToolTips.h"
#include "ui/kit/UiStyle.h"
#include "ui/settings/McpPanelKit.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace orvanta {

using namespace mcppanel;

namespace {

// kNameWidth and kVersionWidth are where elided() cuts the text a client reports about itself;
// kAuditColumnMax is the ceiling that fitAuditColumns() reads back from the header.
constexpr int kNameWidth = 220;
constexpr int kVersionWidth = 160;
constexpr int kAuditColumnMax = 240;
// With the style's own few pixels, a cell's text starts where its header's does (8 px in) and
// ends well clear of the next column's.
constexpr int kAuditCellMargin = 5;
// The audit columns sized to their contents; the arguments' column (3) takes the rest.
constexpr int kAuditFitted[4] = { 0, 1, 2, 4 };

} // namespace

// Builds the parts of the card that stay: badge, empty note and an empty row layout. The client
// rows come later, when refreshClients() hands a changed list to rebuildClientRows(), so this has
// to run before the first refresh.
void McpSettingsPage::buildClientsCard(QVBoxLayout* layout)
{
    auto* card = new SettingCard(this, QStringLiteral("mcpClientsCard"), cardNames());
    card->addCap(IconFactory::Terminal, tr("当前连接"));
    m_clientsBadge = makeChip(QString(), QStringLiteral("mcpClientsBadge"), Tone::Muted, card);
    card->addCapTrailing(m_clientsBadge);
    m_clientsEmpty = makeNote(
        tr("还没有 AI 客户端连进来。在上方接入后重启对应客户端，它调用 Orvanta 时就会出现在这里。"), card);
    m_clientsEmpty->setObjectName(QStringLiteral("mcpClientsEmpty"));
    card->contentLayout()->addWidget(m_clientsEmpty);
    auto* container = new QWidget(card);
    markCardTransparent(container);
    // The rows have a container of their own, so rebuildClientRows() can take out everything in
    // this layout without touching the empty note above it.
    m_clientRows = new QVBoxLayout(container);
    m_clientRows->setContentsMargins(0, 0, 0, 0);
    m_clientRows->setSpacing(0);
    card->contentLayout()->addWidget(container);
    layout->addWidget(card);
}

// Takes the backend's list by one of two ways. A new signature rebuilds the rows; an unchanged one
// rewrites just the small text of the rows that stand, so buttons, focus and tooltips survive
// frequent refreshes.
void McpSettingsPage::refreshClients(const QList<McpClientRow>& rows)
{
    QStringList lines;
    QStringList connectedNames;
    for (const McpClientRow& row : rows) {
        // One line per client holds what a row is built from: id 7, name "a", version "1.0",
        // connected, gives "7|a|1.0|1". Times are left out on purpose, or each call would rebuild
        // the rows.
        lines.append(QStringLiteral("%1|%2|%3|%4")
                         .arg(QString::number(row.id), row.name, row.version,
                             row.connected ? QStringLiteral("1") : QStringLiteral("0")));
        if (row.connected)
            connectedNames.append(row.name);
    }
    // Sorted, so that the same clients in another order give the same key. refreshSetupStatus()
    // copies the key to note which set of connected names its check belongs to. Two connections of
    // one name stay two entries.
    std::sort(connectedNames.begin(), connectedNames.end());
    m_onlineKey = connectedNames.join(QLatin1Char('\n'));

    // The rows are built again only when the clients or the theme changed; the times of their
    // calls and departures are texts of the rows as they stand.
    const QString signature = lines.join(QLatin1Char('\n')) + QStringLiteral("#theme=") + UiStyle::palette().ink;
    // The ink colour is part of the signature because the rows' style sheets hold palette colours
    // as finished text and would keep the old theme's. It also means that an empty list still has
    // a signature that is not empty.
    if (signature != m_clientsSignature) {
        m_clientsSignature = signature;
        rebuildClientRows(rows);
        return;
    }
    for (const McpClientRow& row : rows) {
        // An offline row that rebuildClientRows() left out as a duplicate has no label in the map;
        // value() then gives null and the row is passed over.
        if (QLabel* meta = m_clientMetas.value(row.id)) {
            setSteadyText(meta, clientMetaText(row, meta));
        }
    }
}

// Joins the version, if there is one, and one state text with " · ". The label serves for
// measuring the cut of the version; writing the text is left to the caller, so the first build and
// later refreshes share one wording.
QString McpSettingsPage::clientMetaText(const McpClientRow& row, QLabel* label) const
{
    QStringList parts;
    if (!row.version.isEmpty())
        parts.append(elided(label, row.version, kVersionWidth));
    // An invalid lastCallAt stands for a client that has connected but not called yet.
    if (row.connected)
        parts.append(row.lastCallAt.isValid() ? tr("最近调用 %1").arg(clockText(row.lastCallAt)) : tr("尚未调用"));
    else
        parts.append(tr("离线 · %1").arg(clockText(row.disconnectedAt)));
    return parts.join(QStringLiteral(" · "));
}

// Replaces the whole row list. Connected clients each get a row, even under the same name; an
// offline one gets a row when no connected client and no earlier offline row has its name.
void McpSettingsPage::rebuildClientRows(const QList<McpClientRow>& rows)
{
    // The labels in this map belong to the rows about to go, so it is emptied first and filled
    // again as the new rows are made.
    m_clientMetas.clear();
    // takeAt() hands over the layout item but not its widget, so both are disposed of here.
    // deleteLater() waits for the event loop, which lets a row be replaced even while a signal of
    // its own button is being handled.
    while (QLayoutItem* item = m_clientRows->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }

    // Collected in a pass of its own, because an offline row may stand in the list before the
    // connected one that replaces it.
    QSet<QString> onlineNames;
    for (const McpClientRow& row : rows) {
        if (row.connected)
            onlineNames.insert(row.name);
    }
    QSet<QString> shownOffline;
    const Palette& p = UiStyle::palette();
    int shownConnected = 0;
    for (const McpClientRow& row : rows) {
        // For A offline, A online, B offline, B offline, the rows shown are A online and the first
        // B. The names are compared as reported, before plainPeerName() changes them.
        if (!row.connected) {
            if (onlineNames.contains(row.name) || shownOffline.contains(row.name))
                continue;
            shownOffline.insert(row.name);
        } else {
            ++shownConnected;
        }
        auto* frame = new QFrame(m_clientRows->parentWidget());
        frame->setObjectName(QStringLiteral("mcpClientRow"));
        frame->setProperty("connId", QVariant::fromValue<quint64>(row.id));
        markCardTransparent(frame);
        auto* line = new QHBoxLayout(frame);
        line->setContentsMargins(0, 10, 0, 10);
        line->setSpacing(10);

        auto* dot = new QLabel(QStringLiteral("●"), frame);
        dot->setStyleSheet(QStringLiteral("QLabel { color:%1; font-size:10px; }").arg(row.connected ? p.success : p.faint));
        // Names and versions come from the clients: plain text, cut to their space.
        // A name is also set apart, so that its direction marks cannot reorder the row.
        QString name = plainPeerName(row.name);
        // Checked after the cleaning, so a name of which nothing is left gets the placeholder too.
        // The tooltip and the button's accessible name then use it as well.
        if (name.isEmpty())
            name = tr("（未知客户端）");
        auto* nameLabel = new QLabel(frame);
        nameLabel->setObjectName(QStringLiteral("mcpClientName"));
        nameLabel->setTextFormat(Qt::PlainText);
        nameLabel->setStyleSheet(QStringLiteral("QLabel { color:%1; font-size:13px; font-weight:700; }").arg(p.ink));
        // Cut first and set apart second: the other way round, the cut could take off what
        // isolatedText() put at the end. The tooltip keeps the uncut name.
        nameLabel->setText(isolatedText(elided(nameLabel, name, kNameWidth)));
        setPlainToolTip(nameLabel, name);

        auto* meta = makeMuted(QString(), frame);
        meta->setObjectName(QStringLiteral("mcpClientMeta"));
        setSteadyText(meta, clientMetaText(row, meta));
        if (!row.version.isEmpty())
            setPlainToolTip(meta, row.version);
        // From here on refreshClients() can reach the label by the connection's id and needs no
        // rebuild for a new time.
        m_clientMetas.insert(row.id, meta);

        line->addWidget(dot);
        line->addWidget(nameLabel);
        line->addSpacing(12);
        // Its time changes every second while the client calls: kept out of the row's stretch.
        line->addWidget(meta, 0, Qt::AlignVCenter);
        line->addStretch(1);
        if (row.connected) {
            auto* button = new QPushButton(tr("断开"), frame);
            button->setObjectName(QStringLiteral("mcpClientDisconnect_%1").arg(row.id));
            button->setAccessibleName(tr("断开 %1").arg(isolatedText(name)));
            button->setToolTip(tr("关掉这个客户端的当前连接。它下次调用时会重新连上；要彻底拒绝请关上方的总开关"));
            UiStyle::applyButtonRole(button, ButtonRole::Ghost, ButtonSize::Small);
            // The click comes long after this loop, when the row reference is no longer valid, so
            // the handler keeps a copy of the id. It also asks live() again, as the backend may be
            // gone by then.
            const quint64 id = row.id;
            connect(button, &QPushButton::clicked, this, [this, id] {
                if (live())
                    live()->disconnectClient(id);
            });
            line->addWidget(button);
        }
        m_clientRows->addWidget(frame);
    }
    // Asking the unfiltered list is enough: a list with entries shows at least one row, since a
    // connected client always gets one and, with none connected, the first offline one does.
    m_clientsEmpty->setVisible(rows.isEmpty());
    m_clientsBadge->setText(tr("%1 在线").arg(shownConnected));
    setTone(m_clientsBadge, shownConnected == 0 ? Tone::Muted : Tone::Success);
}

// Lays out the filters, the table and its empty note without any data. readAudit() fetches rows
// into m_auditRows, and the table shows those that auditRowShown() lets through.
void McpSettingsPage::buildAuditCard(QVBoxLayout* layout)
{
    auto* card = new SettingCard(this, QStringLiteral("mcpAuditCard"), cardNames());
    card->addCap(IconFactory::ListOrdered, tr("审计日志"));
    card->addCapTrailing(makeMuted(tr("参数已脱敏（凭据类字段显示为 ***）"), card));

    auto* filters = new QWidget(card);
    markCardTransparent(filters);
    auto* row = new QHBoxLayout(filters);
    row->setContentsMargins(0, 4, 0, 8);
    row->setSpacing(8);
    m_auditFilter = new QLineEdit(filters);
    m_auditFilter->setObjectName(QStringLiteral("mcpAuditFilter"));
    m_auditFilter->setAccessibleName(tr("审计日志：按文字筛选"));
    m_auditFilter->setPlaceholderText(tr("按客户端 / 工具 / 参数筛选"));
    m_auditFilter->setClearButtonEnabled(true);
    m_resultFilter = new QComboBox(filters);
    m_resultFilter->setObjectName(QStringLiteral("mcpAuditResultFilter"));
    m_resultFilter->setAccessibleName(tr("审计日志：按结果筛选"));
    // The items are added before the signal is connected: the first one becomes current and emits
    // currentIndexChanged, which would run fillAuditTable() while the table is not made yet.
    // auditRowShown() reads the data stored here, not the translated labels.
    m_resultFilter->addItem(tr("全部结果"), QString());
    m_resultFilter->addItem(tr("成功"), QStringLiteral("ok"));
    m_resultFilter->addItem(tr("失败 / 拒绝"), QStringLiteral("fail"));
    row->addWidget(m_auditFilter, 1);
    row->addWidget(m_resultFilter);
    card->contentLayout()->addWidget(filters);
    // The filters choose among the rows read; nothing is read again.
    connect(m_auditFilter, &QLineEdit::textChanged, this, [this] { fillAuditTable(); });
    connect(m_resultFilter, &QComboBox::currentIndexChanged, this, [this] { fillAuditTable(); });

    m_auditTable = new QTableWidget(0, 5, card);
    m_auditTable->setObjectName(QStringLiteral("mcpAuditTable"));
    m_auditTable->setAccessibleName(tr("审计日志"));
    m_auditTable->setHorizontalHeaderLabels({ tr("时间"), tr("客户端"), tr("工具"), tr("参数"), tr("结果") });
    m_auditTable->verticalHeader()->setVisible(false);
    m_auditTable->verticalHeader()->setDefaultSectionSize(30);
    m_auditTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_auditTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_auditTable->setWordWrap(false);
    m_auditTable->setShowGrid(false);
    m_auditTable->setFrameShape(QFrame::NoFrame);
    m_auditTable->setTextElideMode(Qt::ElideRight);
    // Set before there are rows, because the size hints that setAuditItems() stores are asked of
    // this delegate.
    m_auditTable->setItemDelegate(new PaddedItemDelegate(kAuditCellMargin, m_auditTable));
    QHeaderView* header = m_auditTable->horizontalHeader();
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A client's long name or tool text is cut, never widens the table. The columns but the
    // arguments are as wide as their contents (fitAuditColumns), the arguments take the rest.
    header->setMaximumSectionSize(kAuditColumnMax);
    // Fixed keeps the user from dragging the columns, while resizeSection() in fitAuditColumns()
    // still works. The call without an index sets every column, so the stretch of column 3 has to
    // come after it.
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setSectionResizeMode(3, QHeaderView::Stretch);
    m_auditTable->setMinimumHeight(220);
    card->contentLayout()->addWidget(m_auditTable);

    m_auditEmpty = makeNote(tr("还没有调用记录"), card);
    m_auditEmpty->setObjectName(QStringLiteral("mcpAuditEmpty"));
    card->contentLayout()->addWidget(m_auditEmpty);
    layout->addWidget(card);
}

// Asks for what came after m_auditLastId, with one read under way at a time. The answer arrives
// through the callback, which hands it to showAudit(); the counts of the day come with the same
// answer.
void McpSettingsPage::readAudit()
{
    McpSettingsBackend* backend = live();
    // With no backend the counts go to zero, while the rows already read stay in the table.
    if (!backend) {
        m_today = McpTodayCounts();
        showTodayCounts();
        return;
    }
    // Requests that come during a read are folded into one flag, so five of them lead to one
    // further refresh, not five.
    if (m_auditReading) {
        m_auditAgain = true;
        return;
    }
    m_auditReading = true;
    // Taken once, at the time of asking. A read that ends after midnight is still booked to the
    // day it was asked for, and the next read finds the date differs from m_countedDay and asks
    // for a full count.
    const QDate day = QDate::currentDate();
    const int serial = m_auditSerial;
    backend->readAudit(
        m_auditLastId, kAuditRows, day, day != m_countedDay, this, [this, serial, day](McpAuditUpdate update) {
            // An answer from an earlier serial is dropped before it touches any state, so it can
            // neither end a newer read by clearing m_auditReading nor move m_auditLastId.
            if (serial != m_auditSerial)
                return;
            m_auditReading = false;
            showAudit(day, update);
            // What changed meanwhile is read at the next refresh, gathered like any other change.
            if (m_auditAgain) {
                // Cleared before the call, so that a request made from within it is not lost.
                m_auditAgain = false;
                onBackendChanged();
            }
        });
}

// Takes over one answer. The counts and the rows are each either complete or an addition, told by
// wholeDay and whole independently of each other.
void McpSettingsPage::showAudit(const QDate& day, const McpAuditUpdate& update)
{
    // A complete count replaces the old one and fixes its day. An addition counts only for that
    // same day: 12 calls and an update of 3 make 15, while an addition for another day is left
    // out.
    if (update.wholeDay) {
        m_today = update.counts;
        m_countedDay = day;
    } else if (day == m_countedDay) {
        m_today.calls += update.counts.calls;
        m_today.denied += update.counts.denied;
    }
    showTodayCounts();
    // The next read starts after this id, so it is stored before either return below.
    m_auditLastId = update.lastId;
    if (!update.whole) {
        prependAuditRows(update.rows);
        return;
    }
    const auto same = [](const McpAuditRow& a, const McpAuditRow& b) {
        return a.id == b.id && a.at == b.at && a.client == b.client && a.tool == b.tool && a.args == b.args
            && a.result == b.result && a.detail == b.detail;
    };
    // Spares the table a refill when a complete read brings what is already held. The form with
    // both end iterators also takes lists of different length as unequal.
    if (std::equal(update.rows.cbegin(), update.rows.cend(), m_auditRows.cbegin(), m_auditRows.cend(), same))
        return;
    m_auditRows = update.rows.mid(0, kAuditRows);
    fillAuditTable();
}

// Adds new rows at the top without filling the table again. m_auditRows, the table and
// m_auditWidths must end up in step: the table shows the filtered rows in list order, with one
// width entry per table row.
void McpSettingsPage::prependAuditRows(const QList<McpAuditRow>& rows)
{
    if (rows.isEmpty())
        return;
    // A batch of this size pushes out every row held, so there is nothing to keep and a plain
    // refill does.
    if (rows.size() >= kAuditRows) {
        m_auditRows = rows.mid(0, kAuditRows);
        fillAuditTable();
        return;
    }
    // The oldest rows make room; those of them the table shows are its last rows.
    const qsizetype dropped = std::max<qsizetype>(0, m_auditRows.size() + rows.size() - kAuditRows);
    // Counted before the rows are removed, with the filter the table was filled by; a filter
    // change refills the table at once, so the two agree. Were the limit 100, with 98 rows held
    // and 5 new, 3 would drop, and if the filter hides one of them the table loses 2.
    int droppedShown = 0;
    for (qsizetype i = m_auditRows.size() - dropped; i < m_auditRows.size(); ++i)
        droppedShown += auditRowShown(m_auditRows[i]) ? 1 : 0;
    m_auditRows.remove(m_auditRows.size() - dropped, dropped);
    m_auditRows = rows + m_auditRows;
    // The pointers lead into m_auditRows as just put together, where the new rows hold the first
    // places. The list must not change until setAuditItems() has used them.
    QList<const McpAuditRow*> added;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (auditRowShown(m_auditRows[i]))
            added.append(&m_auditRows[i]);
    }
    if (droppedShown == 0 && added.isEmpty())
        return;

    // No painting until the rows and the column widths fit together again, or half-filled rows
    // could be seen.
    m_auditTable->setUpdatesEnabled(false);
    if (droppedShown > 0) {
        // Lowering the row count cuts from the bottom, where the oldest rows are. This goes before
        // the insertion, while the dropped rows are still the last ones.
        const int kept = m_auditTable->rowCount() - droppedShown;
        m_auditTable->setRowCount(kept);
        m_auditWidths.resize(kept);
    }
    if (!added.isEmpty()) {
        // Inserts the whole block at once through the model. The width entries must be there
        // before setAuditItems() runs, as it writes into them by row number.
        m_auditTable->model()->insertRows(0, int(added.size()));
        m_auditWidths.insert(0, added.size(), {});
        for (int i = 0; i < added.size(); ++i)
            setAuditItems(i, *added[i]);
    }
    fitAuditColumns();
    m_auditTable->setUpdatesEnabled(true);
    showAuditState();
}

// The one test for both the refill and the prepend, so they cannot disagree. Any result other than
// "ok" counts as a failure, and both the result choice and the text must let the row pass.
bool McpSettingsPage::auditRowShown(const McpAuditRow& row) const
{
    const QString needle = m_auditFilter->text().trimmed();
    const QString resultFilter = m_resultFilter->currentData().toString();
    const bool ok = row.result == QLatin1String("ok");
    if (resultFilter == QLatin1String("ok") && !ok)
        return false;
    if (resultFilter == QLatin1String("fail") && ok)
        return false;
    // "GIT" finds a tool named "git_status". The needle is trimmed, so typing only blanks hides
    // nothing. The result and its detail are not searched.
    return needle.isEmpty() || row.client.contains(needle, Qt::CaseInsensitive)
        || row.tool.contains(needle, Qt::CaseInsensitive) || row.args.contains(needle, Qt::CaseInsensitive);
}

// Gives pointers into m_auditRows, not copies; they hold until that list is next changed.
QList<const McpAuditRow*> McpSettingsPage::shownAuditRows() const
{
    QList<const McpAuditRow*> shown;
    for (const McpAuditRow& row : m_auditRows) {
        if (auditRowShown(row))
            shown.append(&row);
    }
    return shown;
}

// Brings the table in line with m_auditRows and the current filters from the ground up. Rows are
// reused: setItem() in setAuditItems() deletes the item it replaces.
void McpSettingsPage::fillAuditTable()
{
    const QList<const McpAuditRow*> shown = shownAuditRows();
    m_auditTable->setUpdatesEnabled(false);
    m_auditTable->setRowCount(int(shown.size()));
    // One entry per table row, made before the loop writes into them. Shrinking also drops the
    // widths of rows no longer shown, so the columns can get narrower again.
    m_auditWidths.resize(shown.size());
    for (int i = 0; i < shown.size(); ++i)
        setAuditItems(i, *shown[i]);
    fitAuditColumns();
    m_auditTable->setUpdatesEnabled(true);
    showAuditState();
}

// Fills one table row and stores its measured widths. The row must already exist in the table and
// in m_auditWidths; setItem() passes the ownership of the items to the table.
void McpSettingsPage::setAuditItems(int tableRow, const McpAuditRow& row)
{
    auto* time = new QTableWidgetItem(row.at.toLocalTime().toString(QStringLiteral("MM-dd HH:mm:ss")));
    auto* client = new QTableWidgetItem(isolatedText(plainPeerName(row.client)));
    setPlainToolTip(client, plainPeerName(row.client));
    // A client names its tools' arguments (and an unknown tool) itself: they are made plain
    // and set apart like its name, so that they cannot reorder the row.
    auto* tool = new QTableWidgetItem(plainPeerName(row.tool));
    const QString plainArgs = plainPeerName(row.args);
    auto* args = new QTableWidgetItem(isolatedText(plainArgs));
    setPlainToolTip(args, plainArgs);
    const bool ok = row.result == QLatin1String("ok");
    // A failure shows the result text itself, cleaned like the other texts from outside. The
    // detail has no column and is found in the tooltip.
    auto* result = new QTableWidgetItem(ok ? tr("成功") : plainPeerName(row.result));
    setPlainToolTip(result, plainPeerName(row.detail));
    m_auditTable->setItem(tableRow, 0, time);
    m_auditTable->setItem(tableRow, 1, client);
    m_auditTable->setItem(tableRow, 2, tool);
    m_auditTable->setItem(tableRow, 3, args);
    m_auditTable->setItem(tableRow, 4, result);
    colourAuditItems(tableRow, ok);

    // What the header would measure for the columns sized to their contents, once per row.
    m_auditTable->ensurePolished();
    std::array<int, 4>& widths = m_auditWidths[tableRow];
    for (int i = 0; i < 4; ++i)
        widths[i] = m_auditTable->sizeHintForIndex(m_auditTable->model()->index(tableRow, kAuditFitted[i])).width();
}

void McpSettingsPage::colourAuditItems(int tableRow, bool ok)
{
    const Palette& p = UiStyle::palette();
    if (QTableWidgetItem* time = m_auditTable->item(tableRow, 0))
        time->setForeground(UiStyle::color(p.muted));
    if (QTableWidgetItem* result = m_auditTable->item(tableRow, 4))
        result->setForeground(UiStyle::color(ok ? p.success : p.danger));
}

// Works from the stored widths, so no cell is measured again. With a widest cell of 130 and a
// label of 60 the column gets 130; with a cell of 300 it stops at 240, and the text is elided.
void McpSettingsPage::fitAuditColumns()
{
    // As the header sizes a column to its contents: the widest cell or the header's own label,
    // within the header's bounds.
    QHeaderView* header = m_auditTable->horizontalHeader();
    const int grid = m_auditTable->showGrid() ? 1 : 0;
    for (int i = 0; i < 4; ++i) {
        // Starting from 0 leaves the header's own label to decide the width when the table has no
        // rows.
        int cells = 0;
        for (const std::array<int, 4>& widths : std::as_const(m_auditWidths))
            cells = std::max(cells, widths[i]);
        const int column = kAuditFitted[i];
        const int width = std::clamp(std::max(cells + grid, header->sectionSizeHint(column)),
            header->minimumSectionSize(), header->maximumSectionSize());
        if (header->sectionSize(column) != width)
            header->resizeSection(column, width);
    }
}

// Shows either the table or the note. The note tells an empty log from one whose rows the filters
// hide, which is why it looks at m_auditRows and not at the table.
void McpSettingsPage::showAuditState()
{
    const bool any = m_auditTable->rowCount() > 0;
    m_auditTable->setVisible(any);
    m_auditEmpty->setVisible(!any);
    m_auditEmpty->setText(m_auditRows.isEmpty() ? tr("还没有调用记录") : tr("没有符合筛选条件的记录"));
}

} // namespace orvanta
