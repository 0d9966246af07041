// The Style page: its widgets, the refresh that rebuilds every list from the store, and the
// capability switch. The actions and the read-only texts are in StyleSettingsActions.cpp.
#include "ui/settings/StyleSettingsPage.h"

#include "platform/fs/PoolJob.h"
#include "style/StyleStore.h"
#include "ui/kit/FlowLayout.h"
#include "ui/kit/PillToggle.h"
#include "ui/kit/UiStyle.h"
#include "ui/settings/McpSettingsBackend.h"
#include "ui/settings/StyleRowTable.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTableWidget>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>

namespace orvanta
{

using services::style::Instructor;
using services::style::Resolution;
using services::style::StyleStore;
using services::style::StyleSummary;

namespace
{

// Builds the settings page once and then redraws its lists from snapshots of the style store.
// refresh() reads a Snapshot on the pool, showSnapshot() fills the summary, instructor table and
// filter from it and queues the style and trash rows, and addPendingRows() turns the queue into
// widgets in small batches. Two counters drop stale work: m_readGeneration for pool answers,
// m_generation for row batches. m_syncing marks changes the page makes to its own controls, so
// that their signals are not taken for the user's. Row buttons call the actions, which end in
// another refresh.
QPushButton* smallButton(
    const QString& text, const QString& objectName, const QString& ref, ButtonRole role, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setProperty("styleRef", ref);
    button->setCursor(Qt::PointingHandCursor);
    UiStyle::applyButtonRole(button, role, ButtonSize::Small);
    return button;
}

// The id stands in for a missing name in the table, the filter and the owner marks alike.
QString displayName(const Instructor& instructor)
{
    return instructor.name.isEmpty() ? instructor.id : instructor.name;
}

// Lays widgets out in one line; a null entry stands for a stretch. With { label, filter, nullptr,
// text } the spare width opens between filter and text. With stretchAfterFirst the first widget
// itself takes the spare width instead, as the learning hint does beside its copy button.
QWidget* rowWidget(QWidget* parent, std::initializer_list<QWidget*> widgets, bool stretchAfterFirst)
{
    auto* row = new QWidget(parent);
    markCardTransparent(row);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QWidget* widget : widgets) {
        if (widget)
            layout->addWidget(widget, layout->count() == 0 && stretchAfterFirst ? 1 : 0);
        else
            layout->addStretch(1);
    }
    return row;
}

} // namespace

StyleSettingsPage::StyleSettingsPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("settingsStylePanel"));
    viewHook = [this](const QString& title, const QString& text) {
        // window() is asked when the dialog opens, not when the page is built, since the page may
        // be put into its window only after construction.
        auto* dialog = new QDialog(window());
        dialog->setObjectName(QStringLiteral("styleViewDialog"));
        // Each viewing makes a new dialog; without this, closed ones would pile up as children of
        // the window until it goes.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowTitle(title);
        auto* layout = new QVBoxLayout(dialog);
        layout->setContentsMargins(16, 16, 16, 16);
        auto* edit = new QPlainTextEdit(dialog);
        edit->setObjectName(QStringLiteral("styleViewText"));
        edit->setReadOnly(true);
        edit->setTabChangesFocus(true);
        edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        edit->setPlainText(text);
        layout->addWidget(edit);
        dialog->resize(640, 560);
        dialog->show();
    };
    copyHook = [](const QString& text) { QApplication::clipboard()->setText(text); };
    // The widgets must exist before refresh(), which uses them unchecked. The root is still empty
    // here, so that first refresh draws the unavailable state at once, without the pool.
    buildUi();
    refresh();
}

// Creates the four cards from top to bottom and wires their signals. It reads nothing from the
// store: labels and tables stay empty until showSnapshot() fills them.
void StyleSettingsPage::buildUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    // Head card.
    auto* head = new SettingCard(this, QStringLiteral("styleHeadCard"), kStyleCardNames);
    head->addCap(IconFactory::Palette, tr("课程风格"));
    auto* learn = new QLabel(tr("学习新风格请在 AI 客户端里说：学我的课程风格（可提供字幕目录）"), head);
    learn->setObjectName(QStringLiteral("styleLearnHint"));
    learn->setWordWrap(true);
    UiStyle::bindStyleSheet(
        learn, [] { return QStringLiteral("QLabel { color:%1; font-size:13px; }").arg(UiStyle::palette().ink); });
    m_copyHint = makeMuted(QString(), head);
    m_copyHint->setObjectName(QStringLiteral("styleCopyHint"));
    m_copyHint->setWordWrap(true);
    auto* copy = new QPushButton(tr("复制示例指令"), head);
    copy->setObjectName(QStringLiteral("styleCopyExampleButton"));
    // The tooltip is the same text that copyExample() hands over, so the user can read it before
    // copying.
    copy->setToolTip(exampleCommand());
    copy->setCursor(Qt::PointingHandCursor);
    UiStyle::applyButtonRole(copy, ButtonRole::Secondary, ButtonSize::Small);
    connect(copy, &QPushButton::clicked, this, &StyleSettingsPage::copyExample);
    head->contentLayout()->addWidget(rowWidget(head, { learn, m_copyHint, copy }, true));
    m_currentLabel = makeMuted(QString(), head);
    m_currentLabel->setObjectName(QStringLiteral("styleCurrentLabel"));
    m_currentLabel->setWordWrap(true);
    head->contentLayout()->addWidget(m_currentLabel);
    m_unavailableNote = makeMuted(tr("风格库不可用（MCP 服务没有启动），以下内容暂时看不到。"), head);
    m_unavailableNote->setObjectName(QStringLiteral("styleUnavailableNote"));
    m_unavailableNote->setWordWrap(true);
    head->contentLayout()->addWidget(m_unavailableNote);
    m_allowToggle = new PillToggle;
    m_allowToggle->setObjectName(QStringLiteral("styleAllowManageToggle"));
    m_allowToggle->setAccessibleName(tr("允许管理课程风格"));
    SettingRow::Spec spec;
    spec.icon = IconFactory::Plug;
    spec.title = tr("允许管理课程风格");
    spec.subtitle = tr("style_save · style_delete · style_set_default · style_analyze（关掉后 AI 只能查看和选用风格）");
    spec.trailing = m_allowToggle;
    head->addRow(spec);
    // This also fires when refreshCapability() sets the toggle; onToggled() tells the two apart by
    // m_syncing.
    connect(m_allowToggle, &PillToggle::toggled, this, &StyleSettingsPage::onToggled);
    m_noteLabel = new QLabel(head);
    m_noteLabel->setObjectName(QStringLiteral("styleNoteLabel"));
    // Notes carry error texts from the store. Left to detect the format itself, the label could
    // render such a text as markup.
    m_noteLabel->setTextFormat(Qt::PlainText);
    m_noteLabel->setWordWrap(true);
    // Hidden explicitly, which is what noteText() checks to report that there is no note yet.
    m_noteLabel->hide();
    head->contentLayout()->addWidget(m_noteLabel);
    layout->addWidget(head);

    // Instructors.
    auto* instructors = new SettingCard(this, QStringLiteral("styleInstructorsCard"), kStyleCardNames);
    instructors->addCap(IconFactory::Star, tr("讲师"));
    m_instructorTable = new QTableWidget(0, 3, instructors);
    m_instructorTable->setObjectName(QStringLiteral("styleInstructorTable"));
    m_instructorTable->setAccessibleName(tr("讲师"));
    m_instructorTable->setHorizontalHeaderLabels({ tr("显示名"), QStringLiteral("ID"), tr("默认风格") });
    m_instructorTable->verticalHeader()->hide();
    m_instructorTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_instructorTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_instructorTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_instructorTable->setWordWrap(false);
    m_instructorTable->setShowGrid(false);
    m_instructorTable->setFrameShape(QFrame::NoFrame);
    // The headers' text starts where the cells' does.
    m_instructorTable->setStyleSheet(QStringLiteral("QTableView { border:none; background:transparent; "
                                                    "}QTableView::item { padding-left:8px; padding-right:8px; }"
                                                    "QHeaderView::section { padding-left:3px; }"));
    QHeaderView* header = m_instructorTable->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setHighlightSections(false);
    // The mode for all columns must come first: set after the line for column 0, it would undo
    // that column's stretch.
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    m_instructorTable->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    // showSnapshot() fixes the table's height to its header and rows, so there is nothing to
    // scroll inside it.
    m_instructorTable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    instructors->contentLayout()->addWidget(m_instructorTable);
    layout->addWidget(instructors);

    // Styles.
    auto* list = new SettingCard(this, QStringLiteral("styleListCard"), kStyleCardNames);
    list->addCap(IconFactory::ListOrdered, tr("风格"));
    m_filter = new QComboBox(list);
    m_filter->setObjectName(QStringLiteral("styleInstructorFilter"));
    m_filter->setAccessibleName(tr("风格：按讲师筛选"));
    QLabel* explain = makeMuted(
        tr("全局默认 = 不指定时用的那一套；讲师默认 = 选中该讲师时用的那一套。草稿要让 AI 定稿后才能设为默认"), list);
    explain->setWordWrap(true); // a narrow window wraps it rather than widening the page
    list->contentLayout()->addWidget(
        rowWidget(list, { makeMuted(tr("讲师"), list), m_filter, nullptr, explain }, false));
    // Seven headers for six text cells and the button strip: the cells queued in showSnapshot()
    // must keep this order, with the strip last.
    m_styleTable = new StyleRowTable(
        { tr("名称"), tr("讲师"), tr("状态"), tr("来源数"), tr("更新时间"), tr("默认 / 绑定"), tr("操作") },
        QStringLiteral("styleTable"), list);
    list->contentLayout()->addWidget(m_styleTable);
    m_styleEmpty = makeMuted(tr("还没有风格"), list);
    m_styleEmpty->setObjectName(QStringLiteral("styleEmptyLabel"));
    list->contentLayout()->addWidget(m_styleEmpty);
    // The page keeps no list to filter, so choosing an instructor reads the store again.
    // Rebuilding the filter in showSnapshot() changes the index too, and m_syncing keeps that from
    // starting another read.
    connect(m_filter, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_syncing)
            refresh();
    });
    layout->addWidget(list);

    // Trash.
    auto* trashCard = new SettingCard(this, QStringLiteral("styleTrashCard"), kStyleCardNames);
    trashCard->addCap(IconFactory::Trash, tr("回收区"));
    // Three text cells and a trailing widget, which is a restore button or, for an archived entry,
    // a plain label.
    m_trashTable = new StyleRowTable(
        { tr("名称"), tr("讲师"), tr("删除时间"), tr("操作") }, QStringLiteral("styleTrashTable"), trashCard);
    trashCard->contentLayout()->addWidget(m_trashTable);
    m_trashEmpty = makeMuted(tr("回收区是空的"), trashCard);
    m_trashEmpty->setObjectName(QStringLiteral("styleTrashEmpty"));
    trashCard->contentLayout()->addWidget(m_trashEmpty);
    layout->addWidget(trashCard);
}

// An empty root puts the page into its unavailable state. Actions already queued for the former
// root still write there, but their answers are no longer shown.
void StyleSettingsPage::setStylesRoot(const QString& root)
{
    m_stylesRoot = root;
    refresh();
}

// May be called again with another backend or with null; the toggle is brought in line each time.
void StyleSettingsPage::setBackend(McpSettingsBackend* backend)
{
    // Cuts the former backend's connections to this page, so its changes no longer trigger a
    // capability refresh. The QPointer is null if that backend has been destroyed meanwhile.
    if (m_backend)
        disconnect(m_backend, nullptr, this, nullptr);
    m_backend = backend;
    if (m_backend)
        connect(m_backend, &McpSettingsBackend::changed, this, &StyleSettingsPage::refreshCapability);
    refreshCapability();
}

void StyleSettingsPage::refreshCapability()
{
    // setChecked() emits toggled when the value changes. Without this guard onToggled() would
    // write the value just read straight back to the backend.
    m_syncing = true;
    if (m_backend) {
        const McpCapsState caps = m_backend->capabilities();
        m_allowToggle->setChecked(caps.allowStyle);
        // With the main switch off, the toggle still shows the stored permission but cannot be
        // changed.
        m_allowToggle->setEnabled(caps.enabled);
        m_allowToggle->setToolTip(caps.enabled ? QString() : tr("MCP 总开关已关闭"));
    } else {
        m_allowToggle->setChecked(true);
        m_allowToggle->setEnabled(false);
        m_allowToggle->setToolTip(tr("MCP 服务没有启动"));
    }
    m_syncing = false;
}

void StyleSettingsPage::onToggled(bool on)
{
    // Only a change made by the user, with a backend present, gets through to setCapability().
    if (m_syncing || !m_backend)
        return;
    m_backend->setCapability(McpCap::Style, on);
}

void StyleSettingsPage::copyExample()
{
    if (copyHook)
        copyHook(exampleCommand());
    m_copyHint->setText(tr("已复制，粘到 AI 客户端里改一下字幕位置即可"));
    // The label is the timer's context object, so the lambda does not run if the label is
    // destroyed within the three seconds.
    QTimer::singleShot(3000, Qt::CoarseTimer, m_copyHint, [hint = m_copyHint] { hint->clear(); });
}

void StyleSettingsPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The page has no signal from the store to listen to, so changes made elsewhere while it was
    // hidden are picked up by reading again on show.
    refresh();
}

// Everything one read of the store yields, filled on a pool thread and then handed to the GUI
// thread. It holds values and no StyleStore, so drawing needs no file access. A
// default-constructed one stands for "no store".
struct StyleSettingsPage::Snapshot {
    // The root that was read, compared with the page's current one when the answer arrives.
    QString root;
    QList<Instructor> instructors;
    QList<StyleSummary> styles;
    QJsonArray trashEntries;
    QJsonObject defaults;
    // Empty when the defaults lead to no usable style, and also when there is no store;
    // showSnapshot() tells the two apart by the page's root.
    std::optional<Resolution> resolution;
};

void StyleSettingsPage::refresh()
{
    m_unavailableNote->setVisible(m_stylesRoot.isEmpty());
    refreshCapability();

    // Counted up before the check for an empty root, so that clearing the root also outdates a
    // read in flight. If read 5 is running and the root is cleared, the counter becomes 6 and
    // answer 5 is dropped.
    const int generation = ++m_readGeneration;
    if (m_stylesRoot.isEmpty()) {
        // The answer of a read still in flight will be dropped before it can reset this flag, so
        // it is reset here; otherwise rowsPending() would stay true.
        m_reading = false;
        showSnapshot(Snapshot());
        return;
    }
    // The store reads every profile (each up to its cap) to list and resolve them: on the pool.
    m_reading = true;
    // The first function runs on the pool and works only on its copy of the root and its own
    // store; the second runs back on the page and may touch widgets.
    platform::runOnPool(
        this,
        [root = m_stylesRoot] {
            Snapshot snapshot;
            snapshot.root = root;
            StyleStore store(root);
            store.ensureBootstrap(nullptr);
            snapshot.instructors = store.instructors();
            // One call lists the styles and fills the trash entries as well.
            snapshot.styles = store.styles(QString(), true, &snapshot.trashEntries);
            snapshot.defaults = store.defaults();
            // Resolved with nothing specified, which gives the style a new tutorial gets when it
            // names neither instructor nor style.
            snapshot.resolution = store.resolve(QString(), QString(), QString(), nullptr);
            return snapshot;
        },
        [this, generation](const Snapshot& snapshot) {
            // An older refresh answering late, or one for a root since replaced, is dropped.
            if (generation != m_readGeneration || snapshot.root != m_stylesRoot)
                return;
            // Reset only by the answer that is shown: a dropped one leaves the flag to the newer
            // refresh. showSnapshot() queues its rows in the same turn, so rowsPending() shows no
            // gap to the event loop between reading and building.
            m_reading = false;
            showSnapshot(snapshot);
        });
}

// Redraws the page from one snapshot. The order matters: the name maps come before the texts that
// use them, and the filter is rebuilt before the rows because its final selection decides which
// are queued.
void StyleSettingsPage::showSnapshot(const Snapshot& snapshot)
{
    const QList<Instructor>& instructors = snapshot.instructors;
    const QList<StyleSummary>& styles = snapshot.styles;
    const QJsonArray& trashEntries = snapshot.trashEntries;
    const QJsonObject& defaults = snapshot.defaults;
    const std::optional<Resolution>& resolution = snapshot.resolution;

    // The empty root is checked first, because its snapshot has no resolution either and would
    // otherwise be reported as a broken default.
    if (m_stylesRoot.isEmpty())
        m_navSubtitle = tr("不可用");
    else if (!resolution)
        m_navSubtitle = tr("默认风格失效");
    else
        m_navSubtitle = tr("%1 · %2").arg(
            resolution->instructorName.isEmpty() ? resolution->instructorId : resolution->instructorName,
            resolution->profile.value(QStringLiteral("meta")).toObject().value(QStringLiteral("name")).toString());

    // Maps each ref to the name to show, from all styles whatever the filter, since the summary
    // and the instructor table also name styles that are filtered out. Lookups pass the ref as
    // fallback, so a default whose style is gone still shows as its ref.
    QHash<QString, QString> styleNames;
    for (const StyleSummary& s : std::as_const(styles))
        styleNames.insert(s.ref, s.name.isEmpty() ? s.ref : s.name);
    const QString globalStyle = defaults.value(QStringLiteral("default_style")).toString();
    const QString globalInstructor = defaults.value(QStringLiteral("default_instructor")).toString();
    const QJsonObject bindings = defaults.value(QStringLiteral("client_bindings")).toObject();

    // Summary.
    if (m_stylesRoot.isEmpty()) {
        m_currentLabel->clear();
    } else if (resolution) {
        QString text
            = tr("当前生效：%1 · %2（%3）")
                  .arg(resolution->instructorName.isEmpty() ? resolution->instructorId : resolution->instructorName,
                      styleNames.value(resolution->styleId, resolution->styleId),
                      services::style::resolveSourceLabel(*resolution));
        QStringList items;
        for (auto it = bindings.begin(); it != bindings.end(); ++it) {
            const QString ref = it.value().toString();
            // Only bindings that differ from the style in effect are worth naming. With client A
            // bound to x, client B to y, and x in effect, the summary mentions B alone.
            if (ref != resolution->styleId)
                items << tr("%1 用「%2」").arg(it.key(), styleNames.value(ref, ref));
        }
        if (!items.isEmpty())
            text += tr("；客户端绑定优先：%1").arg(items.join(QStringLiteral("、")));
        m_currentLabel->setText(text);
    } else {
        m_currentLabel->setText(tr("当前生效：解析失败（默认风格可能已被删除），新教程会退回内置中性风格"));
    }

    // Refilling the filter emits currentIndexChanged. Without the guard each of these would start
    // a refresh, whose answer would refill the filter again, without end.
    m_syncing = true;
    m_instructorTable->setRowCount(0);
    m_instructorTable->setRowCount(int(instructors.size()));
    QHash<QString, QString> instructorNames;
    for (int i = 0; i < instructors.size(); ++i) {
        const Instructor& instructor = instructors.at(i);
        // Filled for every instructor here, because the style and trash rows below look their
        // instructor names up in it.
        instructorNames.insert(instructor.id, displayName(instructor));
        QString name = displayName(instructor);
        if (instructor.id == globalInstructor)
            name += tr("（全局默认讲师）");
        m_instructorTable->setItem(i, 0, new QTableWidgetItem(name));
        m_instructorTable->setItem(i, 1, new QTableWidgetItem(instructor.id));
        m_instructorTable->setItem(i, 2,
            new QTableWidgetItem(instructor.defaultStyle.isEmpty()
                    ? tr("未设（用内置中性）")
                    : styleNames.value(instructor.defaultStyle, instructor.defaultStyle)));
    }
    // Makes the table exactly as tall as its content: with a header of 30, no frame and three rows
    // of 28 the height is 30 + 0 + 84 = 114. It must be computed after the rows are in.
    int height = m_instructorTable->horizontalHeader()->height() + 2 * m_instructorTable->frameWidth();
    for (int i = 0; i < m_instructorTable->rowCount(); ++i)
        height += m_instructorTable->rowHeight(i);
    m_instructorTable->setFixedHeight(height);

    // Taken before clear(), which loses the selection. The id is remembered rather than the index
    // or name, so the choice survives reordered or renamed instructors.
    const QString remembered = m_filter->currentData().toString();
    m_filter->clear();
    m_filter->addItem(tr("全部讲师"), QString());
    for (const Instructor& instructor : std::as_const(instructors))
        m_filter->addItem(displayName(instructor), instructor.id);
    const int keep = m_filter->findData(remembered);
    // If the chosen instructor no longer exists, the filter falls back to the first entry, which
    // shows all.
    m_filter->setCurrentIndex(keep < 0 ? 0 : keep);
    // Read back after the fallback: the rows must follow what the filter now shows, not the
    // remembered id.
    const QString filterId = m_filter->currentData().toString();
    m_syncing = false;

    // The style in effect by way of an instructor's default, and empty as soon as a global style
    // is set. If the global default names only instructor T, and T's default is x, then x gets the
    // "through instructor" mark rather than the plain global one.
    const QString throughInstructor
        = globalStyle.isEmpty() && resolution && resolution->via.has_value() ? resolution->styleId : QString();

    // The rows are made a few per turn of the event loop (addPendingRows): a long list must not
    // hold the window still while its widgets are built.
    ++m_generation;
    // Rows left over from an earlier snapshot go together with the table contents. A batch timer
    // still waiting from then finds its generation outdated and does not draw from the new queue.
    m_pendingRows.clear();
    m_styleTable->clearRows();
    m_trashTable->clearRows();
    int styleRows = 0;
    for (const StyleSummary& s : std::as_const(styles)) {
        if (!filterId.isEmpty() && s.instructor != filterId)
            continue;
        // Any status other than "active" is treated as a draft: it is labelled so and its button
        // for setting the default is disabled.
        const bool active = s.status == QLatin1String("active");
        const QString name = s.name.isEmpty() ? s.styleId : s.name;
        QStringList marks;
        if (s.ref == globalStyle)
            marks << tr("全局默认");
        if (s.ref == throughInstructor)
            marks << tr("全局默认（经讲师默认）");
        QStringList owners;
        for (const Instructor& instructor : std::as_const(instructors)) {
            // Built-in instructors are left out of the mark. Several others may share one default
            // style, so their names are collected and joined into a single mark.
            if (!instructor.builtin && instructor.defaultStyle == s.ref)
                owners << displayName(instructor);
        }
        if (!owners.isEmpty())
            marks << tr("讲师默认（%1）").arg(owners.join(QStringLiteral("、")));
        for (auto it = bindings.begin(); it != bindings.end(); ++it) {
            if (it.value().toString() == s.ref)
                marks << tr("绑定 %1").arg(it.key());
        }

        const QString ref = s.ref;
        const bool isGlobal = s.ref == globalStyle;
        const bool through = s.ref == throughInstructor;
        const bool builtin = s.builtin;
        // Called later from addPendingRows(), when the loop and the snapshot may be gone, so
        // everything is captured by value. The strip has no parent yet; it is passed to addRow()
        // with its row.
        auto makeStrip = [this, ref, name, isGlobal, through, active, builtin]() -> QWidget* {
            auto* strip = new QWidget;
            markCardTransparent(strip);
            // The buttons go on to a second line where the column is narrower than all three.
            auto* stripLayout = new FlowLayout(strip, 4);
            stripLayout->setContentsMargins(0, 0, 0, 0);
            // The style that is the global default offers to clear it, every other one to set it.
            // A style in effect only through its instructor still gets the set button, which pins
            // it.
            if (isGlobal) {
                QPushButton* clear = smallButton(
                    tr("取消全局默认"), QStringLiteral("styleClearDefaultButton"), ref, ButtonRole::Secondary, strip);
                clear->setAccessibleName(tr("取消全局默认「%1」").arg(name));
                clear->setToolTip(tr("不再单独指定全局默认风格：之后按全局默认讲师的讲师默认解析（没设就用内置中性）"));
                connect(clear, &QPushButton::clicked, this, [this] { clearGlobalDefault(); });
                stripLayout->addWidget(clear);
            } else {
                QPushButton* set = smallButton(
                    tr("设为默认"), QStringLiteral("styleSetDefaultButton"), ref, ButtonRole::Secondary, strip);
                set->setAccessibleName(tr("把「%1」设为全局默认").arg(name));
                set->setEnabled(active);
                if (!active)
                    set->setToolTip(tr("草稿不能设为默认：让 AI 确认后 style_save(status=\"active\")"));
                else if (through)
                    set->setToolTip(tr("现在经讲师默认生效；设为全局默认后固定用它，不再跟随讲师默认"));
                else
                    set->setToolTip(tr("设为全局默认：不指定讲师 / 风格时（含 AI 新建的教程）按它写稿与成片"));
                // The action only queues its work, and the rows are rebuilt when the pool has
                // answered, not inside the click of a button that sits in one of them.
                connect(set, &QPushButton::clicked, this, [this, ref] { setDefault(ref); });
                stripLayout->addWidget(set);
            }
            QPushButton* view
                = smallButton(tr("查看"), QStringLiteral("styleViewButton"), ref, ButtonRole::Ghost, strip);
            view->setAccessibleName(tr("查看「%1」").arg(name));
            connect(view, &QPushButton::clicked, this, [this, ref, name] { showView(ref, name); });
            stripLayout->addWidget(view);
            QPushButton* del
                = smallButton(tr("删除"), QStringLiteral("styleDeleteButton"), ref, ButtonRole::Danger, strip);
            del->setAccessibleName(tr("删除「%1」").arg(name));
            del->setEnabled(!builtin);
            del->setToolTip(builtin ? tr("内置风格不能删除") : tr("移入回收区，可在下方还原"));
            connect(del, &QPushButton::clicked, this, [this, ref] { trash(ref); });
            stripLayout->addWidget(del);
            return strip;
        };
        // Six cells in the order of the table's headers, then the maker of the button strip for
        // the seventh. Built-in styles show no source count and no time of change.
        m_pendingRows.append({ m_styleTable, ref,
            { name, instructorNames.value(s.instructor, s.instructor), active ? tr("正式") : tr("草稿"),
                s.builtin ? QStringLiteral("—") : QString::number(s.sourceCount),
                s.builtin ? tr("随程序") : shortTime(s.updated),
                marks.isEmpty() ? QStringLiteral("—") : marks.join(QStringLiteral("、")) },
            makeStrip });
        ++styleRows;
    }
    // Counts what passed the filter, so the empty label also appears when only the chosen
    // instructor has no styles.
    m_styleTable->setVisible(styleRows > 0);
    m_styleEmpty->setVisible(styleRows == 0);

    int trashRows = 0;
    for (const QJsonValue& value : std::as_const(trashEntries)) {
        const QJsonObject entry = value.toObject();
        const QString id = entry.value(QStringLiteral("style_id")).toString();
        // Trash ids begin with the instructor's id and a slash. The slash belongs to the
        // comparison: a filter of "ann" keeps "ann/intro" but not "anna/intro".
        if (!filterId.isEmpty() && !id.startsWith(filterId + QLatin1Char('/')))
            continue;
        const qsizetype slash = id.indexOf(QLatin1Char('/'));
        // The part before the slash names the instructor; an id without one is used whole. An
        // instructor no longer listed shows as that raw id.
        const QString instructorPart = slash < 0 ? id : id.left(slash);
        const QJsonValue nameValue = entry.value(QStringLiteral("name"));
        const QString name = nameValue.isString() ? nameValue.toString() : id;
        const bool archived = entry.value(QStringLiteral("archived")).toBool();
        const QString file = entry.value(QStringLiteral("file")).toString();
        auto makeTrailing = [this, archived, file, id, name]() -> QWidget* {
            // Archived entries are listed but cannot be restored from here: they get a label in
            // place of the button, with the file name in its tooltip.
            if (archived) {
                QLabel* old = makeMuted(tr("旧版（文件保留）"), nullptr);
                // A file name from the store's folder: shown as it is, never as markup.
                old->setToolTip(Qt::convertFromPlainText(file));
                return old;
            }
            QPushButton* back
                = smallButton(tr("还原"), QStringLiteral("styleRestoreButton"), id, ButtonRole::Secondary, nullptr);
            back->setAccessibleName(tr("还原「%1」").arg(name));
            connect(back, &QPushButton::clicked, this, [this, id] { restore(id); });
            return back;
        };
        // Trash rows join the same queue behind the style rows, so the style table is complete
        // before the first trash row is added.
        m_pendingRows.append({ m_trashTable, id,
            { name, instructorNames.value(instructorPart, instructorPart),
                shortTime(entry.value(QStringLiteral("deleted_at")).toString()) },
            makeTrailing });
        ++trashRows;
    }
    m_trashTable->setVisible(trashRows > 0);
    m_trashEmpty->setVisible(trashRows == 0);

    // The first batch is built right here, not in a later turn. With few or no rows rowsBuilt() is
    // therefore emitted before subtitleChanged().
    addPendingRows(m_generation);
    emit subtitleChanged();
}

// Builds one batch and books the next. Ten queued rows come in as 4, 4 and 2, and rowsBuilt()
// follows in the third turn; an empty queue emits it at once.
void StyleSettingsPage::addPendingRows(int generation)
{
    if (generation != m_generation)
        return; // a newer refresh took over
    for (int n = 0; n < kRowsPerTurn && !m_pendingRows.isEmpty(); ++n) {
        PendingRow row = m_pendingRows.takeFirst();
        // The trailing widget is made only now, which is what spreads the cost of the buttons over
        // the turns.
        row.table->addRow(row.key, row.cells, row.trailing ? row.trailing() : nullptr);
    }
    if (m_pendingRows.isEmpty()) {
        emit rowsBuilt();
        return;
    }
    // A zero timer lets waiting events run between batches. The generation goes along so that a
    // batch booked before a newer snapshot stops at the check above, and the timer dies with the
    // page.
    QTimer::singleShot(0, this, [this, generation] { addPendingRows(generation); });
}

bool StyleSettingsPage::rowsPending() const
{
    // Covers both phases of a refresh, the read on the pool and the rows still queued, so it turns
    // false only when the lists are complete.
    return m_reading || !m_pendingRows.isEmpty();
}

} // namespace orvanta
