/*
 * Keeps a tray icon, its context menu and its tooltip in step with the recording. Menu entries and
 * icon clicks leave as signals, while the setters store what they are told and refresh what
 * depends on it. The tooltip is always rebuilt whole from the stored state, key, note and last
 * path, so the order of the setter calls does not matter. The menu is built once, in the
 * constructor, and that is the moment the process-wide extension hook is read.
 */
#include "OrvantaTray.h"

#include "HudKeys.h"
#include "core/AppIdentity.h"
#include "ui/kit/IconFactory.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMenu>

namespace orvanta {

using services::RecordingState;

namespace {

// One hook shared by all trays, created on first use, so it can be set before any tray exists.
// Unset, it is an empty function, which buildMenu() tests before calling.
OrvantaTray::MenuExtension& menuExtension()
{
    static OrvantaTray::MenuExtension hook;
    return hook;
}

// Draws the mark anew at each of the six sizes instead of scaling one picture, so that the tray
// can take a pixmap close to the size it needs. The badge is added to each pixmap for the same
// reason.
QIcon makeTrayIcon(bool recording, bool dev)
{
    QIcon icon;
    for (const int size : {16, 20, 24, 32, 48, 64}) {
        QPixmap pixmap = recording
            ? IconFactory::brandMark(size, IconFactory::brandPlateRecording(), IconFactory::brandMarkRecording())
            : IconFactory::brandMark(size, IconFactory::brandPlate(), IconFactory::brandForeground(),
                                     IconFactory::brandPlateAlt());
        if (dev)
            pixmap = IconFactory::withDevBadge(pixmap);
        icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    }
    return icon;
}

} // namespace

OrvantaTray::OrvantaTray(QObject* parent)
    : QObject(parent)
    , m_startStopKey(hudkeys::active(hudkeys::kStop), QKeySequence::PortableText)
{
    setObjectName(QStringLiteral("orVantaTray"));
    m_trayIcon = new QSystemTrayIcon(makeTrayIcon(false, isDevelopmentMode()), this);
    m_trayIcon->setObjectName(QStringLiteral("orVantaSystemTrayIcon"));
    // The menu has to exist before the icon is given it. QSystemTrayIcon does not take ownership,
    // so m_menu remains the owner.
    buildMenu();
    m_trayIcon->setContextMenu(m_menu.get());
    updateToolTip();
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &OrvantaTray::onActivated);
    // Takes the icon out of the tray when the application quits, even if this object is destroyed
    // later.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, m_trayIcon, &QSystemTrayIcon::hide);
}

OrvantaTray::~OrvantaTray()
{
    // The icon goes before the menu it shows.
    m_trayIcon->hide();
    // Deleted by hand because a child object would otherwise be deleted in the QObject base
    // destructor, which runs after the members, m_menu among them, are gone.
    delete m_trayIcon;
}

void OrvantaTray::setMenuExtension(MenuExtension hook) { menuExtension() = std::move(hook); }

void OrvantaTray::buildMenu()
{
    // Kept for the tray's whole life, without a parent: a context menu is a window of its own.
    m_menu = std::make_unique<QMenu>();
    m_menu->setObjectName(QStringLiteral("orVantaTrayMenu"));
    // Adds an entry whose trigger is forwarded directly to one of the tray's signals; the object
    // name lets the action be looked up later.
    const auto add = [this](const QString& text, const char* name, void (OrvantaTray::*signal)()) {
        QAction* action = m_menu->addAction(text);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, signal);
        return action;
    };
    m_showAction = add(tr("显示主窗口（&S）"), "orVantaTrayShowAction", &OrvantaTray::showMainWindowRequested);
    m_resumeAiAction = add(tr("继续 AI 录制（&C）"), "orVantaTrayResumeAiAction", &OrvantaTray::resumeAiRecordingRequested);
    // Stays out of the menu until setAiResumeAvailable(true).
    m_resumeAiAction->setVisible(false);
    m_menu->addSeparator();
    // The start/stop key is shown beside the entry. The shortcut acts only inside the open menu
    // (which holds the keyboard then, so the global hotkey does not fire as well); the entry
    // emits the same signal in every state and the main window decides whether it starts or stops.
    m_newRecordingAction = add(tr("新建录制（&N）"), "orVantaTrayNewRecordingAction", &OrvantaTray::newRecordingRequested);
    m_newRecordingAction->setShortcut(m_startStopKey);
    m_newRecordingAction->setShortcutContext(Qt::WidgetShortcut);
    m_newRecordingAction->setShortcutVisibleInContextMenu(true);
    m_openOutputDirAction =
        add(tr("打开录制目录（&O）"), "orVantaTrayOpenOutputDirAction", &OrvantaTray::openOutputDirRequested);
    // The separator is added only together with a hook, so an unset hook does not leave two
    // separators in a row. The hook gets the menu as a plain pointer; the tray still owns it.
    if (const MenuExtension& hook = menuExtension()) {
        m_menu->addSeparator();
        hook(this, m_menu.get());
    }
    m_menu->addSeparator();
    m_quitAction = add(tr("退出（&Q）"), "orVantaTrayQuitAction", &OrvantaTray::quitRequested);
}

// An empty sequence removes the shortcut from the entry and the key from the idle tooltip.
void OrvantaTray::setStartStopKey(const QKeySequence& key)
{
    m_startStopKey = key;
    m_newRecordingAction->setShortcut(key);
    updateToolTip();
}

void OrvantaTray::show() { m_trayIcon->show(); }

void OrvantaTray::hide() { m_trayIcon->hide(); }

bool OrvantaTray::isVisible() const { return m_trayIcon->isVisible(); }

bool OrvantaTray::isAvailable() const { return m_trayIcon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable(); }

void OrvantaTray::setRecordingState(RecordingState state)
{
    // A repeated state neither redraws the icon nor emits the signal again.
    if (state == m_state)
        return;
    m_state = state;
    // Every state but Idle gets the recording icon, so it also covers starting up and saving.
    m_trayIcon->setIcon(makeTrayIcon(state != RecordingState::Idle, isDevelopmentMode()));
    updateToolTip();
    switch (state) {
    case RecordingState::Idle:
        m_newRecordingAction->setText(tr("新建录制（&N）"));
        m_newRecordingAction->setEnabled(true);
        break;
    case RecordingState::Starting:
        m_newRecordingAction->setText(tr("启动中…"));
        // While starting, and likewise while stopping, the entry is disabled, so the menu cannot
        // ask for another start or stop in the middle of the change.
        m_newRecordingAction->setEnabled(false);
        break;
    case RecordingState::Recording:
        m_newRecordingAction->setText(tr("停止录制（&S）"));
        m_newRecordingAction->setEnabled(true);
        break;
    case RecordingState::Paused:
        m_newRecordingAction->setText(tr("停止录制（&S）（已暂停）"));
        m_newRecordingAction->setEnabled(true);
        break;
    case RecordingState::Stopping:
        m_newRecordingAction->setText(tr("正在保存…"));
        m_newRecordingAction->setEnabled(false);
        break;
    }
    // Emitted last, so a receiver that reads recordingState() or the menu finds the new state
    // already in place.
    emit recordingStateChanged(state);
}

void OrvantaTray::setStatusNote(const QString& note)
{
    if (note == m_statusNote)
        return;
    m_statusNote = note;
    updateToolTip();
}

void OrvantaTray::setLastRecordingPath(const QString& path)
{
    m_lastRecordingPath = path;
    updateToolTip();
}

void OrvantaTray::setAiResumeAvailable(bool available) { m_resumeAiAction->setVisible(available); }

bool OrvantaTray::isAiResumeAvailable() const { return m_resumeAiAction->isVisible(); }

bool OrvantaTray::showMessage(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon, int msecs)
{
    if (!isAvailable())
        return false;
    m_trayIcon->showMessage(title, text, icon, msecs);
    return true;
}

void OrvantaTray::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    // A double click may arrive as both reasons, so receivers can get the signal twice for one
    // gesture. Other reasons, such as the one for the context menu, are ignored.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        emit showMainWindowRequested();
}

void OrvantaTray::updateToolTip()
{
    // The first line is always ours and holds no markup, so the XEmbed tooltip (which decides
    // from the first line whether a text is rich text) and the StatusNotifierItem title both
    // show the note and the file name as they are.
    QString text = isDevelopmentMode() ? QStringLiteral("[Dev] Orvanta") : QStringLiteral("Orvanta");
    switch (m_state) {
    case RecordingState::Idle:
        text += m_startStopKey.isEmpty()
            ? tr(" · 就绪")
            : tr(" · 就绪（%1 开始）").arg(m_startStopKey.toString(QKeySequence::NativeText));
        // Only the idle tooltip names the last recording, and without its directory:
        // /home/u/demo.mp4 appears as demo.mp4.
        if (!m_lastRecordingPath.isEmpty())
            text += tr("\n最近：%1").arg(QFileInfo(m_lastRecordingPath).fileName());
        break;
    case RecordingState::Starting:
        text += tr(" · 启动中…");
        break;
    case RecordingState::Recording:
        text += tr(" · ● 录制中");
        break;
    case RecordingState::Paused:
        text += tr(" · ⏸ 已暂停（%1 继续）").arg(hudkeys::active(hudkeys::kPause));
        break;
    case RecordingState::Stopping:
        text += tr(" · 正在保存…");
        break;
    }
    // The note follows in every state, on a line of its own after the rest.
    if (!m_statusNote.isEmpty())
        text += QLatin1Char('\n') + m_statusNote;
    m_trayIcon->setToolTip(text);
}

} // namespace orvanta
