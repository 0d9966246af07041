// The tray's states for page-shots: a desktop panel with the tray icon, its tooltip, and the
// context menu as it opens under the icon, while idle, recording and paused. Each shown menu
// entry gets a named probe (the action's object name) where it sits in the picture.
#include "PageShots.h"

#include "ui/kit/UiStyle.h"
#include "ui/overlays/OrvantaTray.h"

#include <QAction>
#include <QLabel>
#include <QMenu>

#include <functional>

namespace orvanta::pageshots::trayshots {
namespace {

    using services::RecordingState;

    const QSize kShotSize(660, 360);
    const int kPanelHeight = 36;

    // Wraps a real tray object and copies what it offers into child widgets: the icon's pixmap,
    // the tooltip's text and a grab of the menu.
    class TrayShot : public QWidget {
    public:
        explicit TrayShot(RecordingState state, const std::function<void(OrvantaTray*)>& prepare = {})
        {
            setObjectName(QStringLiteral("trayShot"));
            resize(kShotSize);
            auto* tray = new OrvantaTray(this);
            tray->setLastRecordingPath(QStringLiteral("/home/user/视频/Orvanta/录制 2026-03-04 09-30.mp4"));
            tray->setRecordingState(state);
            // Runs after the recording state is set and before the icon, tooltip and menu are read
            // below, so changes made here show up in all three.
            if (prepare)
                prepare(tray);
            // The search is recursive, so it reaches the icon beneath the tray, which is a child
            // of this widget.
            m_icon = findChild<QSystemTrayIcon*>(QStringLiteral("orVantaSystemTrayIcon"));

            auto* panel = new QWidget(this);
            panel->setObjectName(QStringLiteral("trayShotPanel"));
            panel->setAttribute(Qt::WA_StyledBackground);
            panel->setGeometry(0, 0, kShotSize.width(), kPanelHeight);
            // The palette is read inside the function, so a later call picks up the colours in
            // force by then.
            UiStyle::bindStyleSheet(panel, [] {
                const Palette& p = UiStyle::palette();
                return QStringLiteral("QWidget#trayShotPanel { background:%1; border-bottom:1px solid %2; }")
                    .arg(p.titlebar, p.border);
            });
            auto* icon = new QLabel(panel);
            icon->setObjectName(QStringLiteral("trayShotIcon"));
            // Spans x 616 to 648, which leaves 12 pixels at the right, the same margin as the menu
            // below it. With 2 pixels above and below, 32 fills the panel's height of 36.
            icon->setGeometry(kShotSize.width() - 44, 2, 32, 32);
            icon->setPixmap(m_icon->icon().pixmap(QSize(32, 32)));

            m_tip = new QLabel(this);
            m_tip->setObjectName(QStringLiteral("trayShotToolTip"));
            // Keeps the label from reading markup in the tooltip as rich text.
            m_tip->setTextFormat(Qt::PlainText);
            m_tip->setText(m_icon->toolTip());
            UiStyle::bindStyleSheet(m_tip, [] {
                const Palette& p = UiStyle::palette();
                return QStringLiteral("QLabel#trayShotToolTip { background:%1; color:%2; border:1px solid %3;"
                                      " border-radius:6px; padding:6px 9px; }")
                    .arg(p.surface, p.ink, p.borderStrong);
            });
            // Follows the style sheet because its padding counts towards the size.
            m_tip->adjustSize();
            m_tip->move(16, kPanelHeight + 12);

            m_menuPicture = new QLabel(this);
            m_menuPicture->setObjectName(QStringLiteral("trayShotMenu"));
            // Links the picture to the live menu it was taken from, since a pixmap knows nothing
            // of its entries.
            m_menuPicture->setProperty(kMenuPictureProperty, QVariant::fromValue<QObject*>(m_icon->contextMenu()));
            paintMenu();
            // A pixmap keeps its old colours, so the menu has to be grabbed again.
            UiStyle::onThemeChanged(this, [this] { paintMenu(); });
        }

    private:
        // The menu drawn as it shows (it is a window of its own, which a page picture does not
        // hold), right-aligned under the icon.
        void paintMenu()
        {
            QMenu* menu = m_icon->contextMenu();
            // A menu that was never opened has neither its final style nor its size; both must be
            // settled before the grab.
            menu->ensurePolished();
            menu->adjustSize();
            const QPixmap picture = menu->grab();
            // On a screen with a scale of 2, a pixmap of 400 × 600 pixels covers 200 × 300 here.
            // The label then sits at x 660 - 200 - 12 = 448.
            const QSize size = picture.deviceIndependentSize().toSize();
            m_menuPicture->setPixmap(picture);
            m_menuPicture->setGeometry(QRect(QPoint(kShotSize.width() - size.width() - 12, kPanelHeight + 4), size));
            // Removes the probes of the previous painting, which would otherwise remain under the
            // same names at outdated places.
            qDeleteAll(m_menuPicture->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
            for (QAction* action : menu->actions()) {
                if (!action->isVisible() || action->isSeparator() || action->objectName().isEmpty())
                    continue;
                auto* probe = new QWidget(m_menuPicture);
                probe->setStyleSheet(QStringLiteral("background: transparent;")); // marks a place only
                // A disabled entry is told apart by its name: "someAction" becomes
                // "someActionDisabled".
                probe->setObjectName(action->objectName() + (action->isEnabled() ? QString() : QStringLiteral("Disabled")));
                // Menu coordinates fit unchanged because the picture has the menu's size and the
                // probe is its child.
                probe->setGeometry(menu->actionGeometry(action));
                // Children added to a parent that is already on screen stay hidden until shown, as
                // happens on a theme change.
                probe->show();
            }
        }

        // Belongs to the tray, not to this class.
        QSystemTrayIcon* m_icon = nullptr;
        QLabel* m_tip = nullptr;
        QLabel* m_menuPicture = nullptr;
    };

    // Must stay above the registration, which uses it while this file's globals are initialised in
    // order.
    const QString kTray = QStringLiteral("tray");

    const bool registered
        = PageShots::add(kTray, QStringLiteral("idle"), [](const QString&) { return new TrayShot(RecordingState::Idle); })
        && PageShots::add(kTray, QStringLiteral("recording"),
            [](const QString&) { return new TrayShot(RecordingState::Recording); })
        && PageShots::add(kTray, QStringLiteral("paused"), [](const QString&) { return new TrayShot(RecordingState::Paused); })
        // While an AI client records with the main window minimised, and after the emergency stop
        // paused its recording.
        && PageShots::add(QStringLiteral("tray-ai"), QStringLiteral("recording"),
            [](const QString&) {
                return new TrayShot(RecordingState::Recording, [](OrvantaTray* tray) {
                    tray->setStatusNote(QStringLiteral("probe 正在录制 · 主窗口已最小化，点击打开"));
                });
            })
        && PageShots::add(QStringLiteral("tray-ai"), QStringLiteral("emergency"), [](const QString&) {
               // The state is already Paused when this runs, so the resume option and the note are
               // applied on top of it.
               return new TrayShot(RecordingState::Paused, [](OrvantaTray* tray) {
                   tray->setAiResumeAvailable(true);
                   tray->setStatusNote(QStringLiteral("已急停，AI 录制需你确认后继续 · 右键托盘点「继续 AI 录制」"));
               });
           });

} // namespace
} // namespace orvanta::pageshots::trayshots
