/*
 * Lists the windows that can be recorded and keeps the handle and title of the one the user
 * confirms. populate() gathers the entries and passes them to setEntries(), which fills the list
 * or shows a disabled placeholder row. Selection changes switch the start button, and both that
 * button and a double click end in onAccepted(). List rows and m_entries share their order, and
 * that is the only link from a row back to its window.
 */
#include "WindowPickerDialog.h"

#include "core/Logger.h"
#include "core/PeerText.h"
#include "platform/x11/X11Windows.h"
#include "ui/kit/IconFactory.h"
#include "ui/kit/UiStyle.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvanta {

WindowPickerDialog::WindowPickerDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("windowPickerDialog"));
    setWindowTitle(tr("选择要录制的窗口"));
    setModal(true);
    resize(520, 420);
    const Palette& palette = UiStyle::palette();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(12);

    auto* hintRow = new QHBoxLayout;
    hintRow->setSpacing(8);
    auto* hintIcon = new QLabel(this);
    hintIcon->setObjectName(QStringLiteral("windowPickerHintIcon"));
    hintIcon->setFixedSize(14, 14);
    hintIcon->setPixmap(IconFactory::renderPixmap(IconFactory::Info, UiStyle::color(palette.warning), 14,
        hintIcon->devicePixelRatioF()));
    hintRow->addWidget(hintIcon, 0, Qt::AlignTop);
    auto* hint = new QLabel(this);
    hint->setObjectName(QStringLiteral("windowPickerHint"));
    hint->setWordWrap(true);
    UiStyle::bindStyleSheet(hint, [] { return QStringLiteral("color: %1;").arg(UiStyle::palette().muted); });
    hint->setText(tr("录制时被其他窗口遮挡的部分将不可见 — 请保持目标窗口在前台。") + QLatin1Char('\n')
        + tr("目标窗口移动 / 缩放时画面会自动跟随。"));
    hintRow->addWidget(hint, 1);
    layout->addLayout(hintRow);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("windowPickerList"));
    m_list->setAccessibleName(tr("窗口"));
    m_list->setIconSize(QSize(16, 16));
    // The six colours fill the placeholders in order, and %5 and %6 serve two rules. The last rule
    // repeats the selected colours so that the hover shade does not replace them on the chosen
    // row.
    m_list->setStyleSheet(QStringLiteral(
        "QListWidget#windowPickerList {  background: %1; border: 1px solid %2; border-radius: 8px; padding: 4px; outline: 0;}"
        "QListWidget#windowPickerList::item {  color: %3; border-radius: 6px; padding-left: 8px; padding-right: 8px;}"
        "QListWidget#windowPickerList::item:hover { background: %4; }"
        "QListWidget#windowPickerList::item:selected { background: %5; color: %6; }"
        "QListWidget#windowPickerList::item:selected:hover { background: %5; color: %6; }")
            .arg(palette.surface, palette.border, palette.ink, palette.surface2, palette.primarySoft, palette.primaryStrong));
    layout->addWidget(m_list, 1);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_buttons->setObjectName(QStringLiteral("windowPickerButtonBox"));
    m_start = m_buttons->button(QDialogButtonBox::Ok);
    m_start->setObjectName(QStringLiteral("windowPickerStartButton"));
    m_start->setText(tr("开始录制此窗口"));
    m_start->setStyleSheet(UiStyle::primaryButtonStyleSheet(PrimaryButtonVariant::Regular));
    // Off until a row is selected; onCurrentRowChanged() turns it on.
    m_start->setEnabled(false);
    m_start->setToolTip(tr("请先从列表中选择一个要录制的窗口"));
    m_buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("windowPickerCancelButton"));
    layout->addWidget(m_buttons);

    // A row counts once it is selected: the view makes its first row current on focus alone.
    connect(m_list, &QListWidget::itemSelectionChanged, this, &WindowPickerDialog::onCurrentRowChanged);
    // Goes through the button rather than straight to onAccepted(): click() does nothing on a
    // disabled button, so a double click obeys the same condition.
    connect(m_list, &QListWidget::itemDoubleClicked, m_start, &QPushButton::click);
    // Not connected to accept(), because the chosen window has to be stored before the dialog
    // ends.
    connect(m_buttons, &QDialogButtonBox::accepted, this, &WindowPickerDialog::onAccepted);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Last, since it needs the list and the start button.
    populate();
}

void WindowPickerDialog::populate()
{
    m_entries.clear();
    m_list->clear();
    // Ends with no entries and a disabled list, so nothing can be accepted and only cancelling is
    // left.
    if (!platform::supportsWindowCapture()) {
        showEmpty(tr("（当前平台不支持窗口录制）"), tr("当前平台暂不支持窗口录制，请改用全屏或区域录制"),
            tr("当前平台不支持窗口录制"));
        return;
    }
    // With the main window as parent, the main window is not offered.
    const QWidget* top = parentWidget() ? parentWidget()->window() : nullptr;
    // winId() creates the native window if there is none yet. 0 stands for a dialog without a
    // parent.
    const quint64 exclude = top ? quint64(top->winId()) : 0;
    // Other programs chose their windows' titles: made plain before the list shows them.
    for (const platform::CaptureWindowInfo& info : platform::enumerateCaptureWindows(exclude))
        m_entries.append({ info.handle, plainPeerName(info.title), QIcon() });
    for (WindowEntry& entry : m_entries)
        entry.icon = platform::windowIcon(entry.handle);
    setEntries(m_entries);
    logInfo(QStringLiteral("WindowPicker: 枚举到 %1 个可录制窗口").arg(m_entries.size()));
}

void WindowPickerDialog::setEntries(const QList<WindowEntry>& entries)
{
    // populate() passes m_entries itself; assigning a QList to itself leaves it unchanged.
    m_entries = entries;
    // An earlier empty result may have disabled the list, and fillList() removes its placeholder
    // row.
    m_list->setEnabled(true);
    fillList();
    if (m_entries.isEmpty())
        showEmpty(tr("（未检测到可录制的窗口）"), tr("没有检测到可录制的顶层窗口，请先打开目标应用窗口"),
            tr("没有可录制窗口，暂时无法开始窗口录制"));
    else
        m_list->setToolTip(tr("选择一个顶层窗口作为录制目标"));
}

void WindowPickerDialog::fillList()
{
    m_list->clear();
    // Row i has to stay m_entries[i]: sorting the list or adding a heading row would make
    // onAccepted() pick another window.
    for (const WindowEntry& entry : m_entries) {
        // Windows without an icon of their own get a neutral one, so the titles stay aligned.
        const QIcon icon = entry.icon.isNull()
            ? IconFactory::make(IconFactory::AppWindow, UiStyle::color(UiStyle::palette().muted), 16)
            : entry.icon;
        // Titles come from other programs: the list shows them as plain text.
        m_list->addItem(new QListWidgetItem(icon, entry.title));
    }
}

// The added row is a message and has no entry behind it. Disabling the list keeps it from being
// chosen, and the start button goes off with its own explanation.
void WindowPickerDialog::showEmpty(const QString& itemText, const QString& listTip, const QString& startTip)
{
    m_list->addItem(itemText);
    m_list->setEnabled(false);
    m_list->setToolTip(listTip);
    m_start->setEnabled(false);
    m_start->setToolTip(startTip);
}

void WindowPickerDialog::onCurrentRowChanged()
{
    // The list is checked as well as the row, so the placeholder of a disabled list does not count
    // as a choice.
    const bool current = m_list->isEnabled() && chosenRow() >= 0;
    m_start->setEnabled(current);
    m_start->setToolTip(current ? tr("开始录制当前选中的窗口") : tr("请先从列表中选择一个要录制的窗口"));
}

int WindowPickerDialog::chosenRow() const
{
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    // Uses the selection, not the current row, and returns -1 when nothing is selected.
    return selected.isEmpty() ? -1 : m_list->row(selected.first());
}

void WindowPickerDialog::onAccepted()
{
    const int row = chosenRow();
    // The upper bound also rejects the placeholder, which is row 0 of an empty m_entries. The
    // dialog stays open in that case.
    if (row < 0 || row >= m_entries.size())
        return;
    // Stored before accept(), so the choice is already in place when the code that opened the
    // dialog goes on.
    m_selectedHandle = m_entries.at(row).handle;
    m_selectedTitle = m_entries.at(row).title;
    accept();
}

} // namespace orvanta
