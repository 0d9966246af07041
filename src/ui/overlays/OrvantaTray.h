#pragma once

#include "recorder/RecordingTypes.h"

#include <QKeySequence>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace orvanta {

// The program's icon in the system notification area: the brand icon (a recording variant and,
// in development mode, the development badge), a tooltip that tells the program's state, the
// context menu and balloon messages. It only reports what the user chose, through signals; the
// main window shows it, connects it and keeps it informed.
//
// On X11 Qt picks the back-end when the first tray icon of the process is made: a
// StatusNotifierItem over D-Bus when a watcher with a registered host exists, else an XEmbed
// icon that docks whenever a tray appears. Whether a tray is there can change at any time, so
// ask isAvailable() when it matters.
//
// GUI thread only.
class OrvantaTray : public QObject {
    Q_OBJECT
public:
    using MenuExtension = std::function<void(OrvantaTray*, QMenu*)>;

    explicit OrvantaTray(QObject* parent = nullptr);
    ~OrvantaTray() override;

    // Entries other parts of the program append to the menu (before "退出"). Read while a tray
    // builds its menu, so set it before the tray is made.
    static void setMenuExtension(MenuExtension hook);

    void show();
    void hide();
    bool isVisible() const;
    // The icon is shown and a tray host is there right now: only then can a hidden window be
    // found again through the icon, and only then are balloons shown.
    bool isAvailable() const;

    void setRecordingState(services::RecordingState state);
    // The state last given to setRecordingState (Idle at first).
    services::RecordingState recordingState() const { return m_state; }
    // An extra tooltip line, shown as text whatever it holds; empty removes it.
    void setStatusNote(const QString& note);
    QString statusNote() const { return m_statusNote; }
    void setLastRecordingPath(const QString& path);
    // The start/stop key the program holds, named in the tooltip and beside the menu's entry;
    // empty names none. Until set: the default key.
    void setStartStopKey(const QKeySequence& key);
    void setAiResumeAvailable(bool available);
    bool isAiResumeAvailable() const;

    // A balloon from the icon, passed through unchanged. Returns false, showing nothing, when
    // isAvailable() is false.
    bool showMessage(const QString& title, const QString& text,
                     QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information, int msecs = 10000);

signals:
    void showMainWindowRequested();
    void newRecordingRequested();
    void quitRequested();
    void openOutputDirRequested();
    void resumeAiRecordingRequested();
    // After setRecordingState changed the state.
    void recordingStateChanged(orvanta::services::RecordingState state);

public slots:
    void onActivated(QSystemTrayIcon::ActivationReason reason);

private:
    void buildMenu();
    void updateToolTip();

    QSystemTrayIcon* m_trayIcon = nullptr;
    std::unique_ptr<QMenu> m_menu;
    QAction* m_showAction = nullptr;
    QAction* m_resumeAiAction = nullptr;
    QAction* m_newRecordingAction = nullptr;
    QAction* m_openOutputDirAction = nullptr;
    QAction* m_quitAction = nullptr;
    services::RecordingState m_state = services::RecordingState::Idle;
    QKeySequence m_startStopKey;
    QString m_statusNote;
    QString m_lastRecordingPath;
};

} // namespace orvanta
