// The update's faces for page-shots, in every phase of a real update service that talks to a
// loopback mock server: the title-bar badge, the About page's update card and the tray menu with
// its update entry. Shown texts are copied into probes ("<name>.text").
#include "PageShots.h"
#include "SeededData.h"

#include "support/UpdateStage.h"
#include "ui/kit/SettingCard.h"
#include "ui/kit/UiStyle.h"
#include "ui/main/MainWindow.h"
#include "ui/overlays/OrvantaTray.h"
#include "ui/settings/SettingsView.h"
#include "update/ui/UpdateBadge.h"
#include "update/ui/UpdateCardController.h"
#include "update/ui/UpdateUiInternal.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>

namespace orvanta::pageshots::updateshots {
namespace {

    using Phase = UpdateService::Phase;

    test::UpdateStage* g_stage = nullptr;

    // One mock server and signing key for every update state, gone with the application.
    test::UpdateStage& stage()
    {
        if (!g_stage) {
            g_stage = new test::UpdateStage;
            qAddPostRoutine([] {
                delete g_stage;
                g_stage = nullptr;
            });
        }
        return *g_stage;
    }

    void probeText(QWidget* widget, const QString& text) { widget->setProperty(kProbeTextProperty, text); }

    // The version offered by the long-version states: as long as the service takes.
    const QString kLongVersion = QStringLiteral("9.9.9-") + QString(58, QLatin1Char('W'));

    // A service of the shot in `phase` (Available when `version` is given: then offering that
    // version); a placeholder label says so when it never got there.
    UpdateService* serviceFor(Phase phase, QWidget* shot, const QString& version = {})
    {
        // The service reaches a loopback server over plain http in development mode only; the
        // other pages are shot without it, so it lasts while the service is brought there.
        const bool wasDevelopment = qEnvironmentVariableIsSet("ORVANTA_DEV");
        const QByteArray previous = qgetenv("ORVANTA_DEV");
        qputenv("ORVANTA_DEV", "1");
        UpdateService* service = nullptr;
        if (stage().isValid() && version.isEmpty()) {
            service = stage().serviceIn(phase, shot);
        } else if (stage().isValid()) {
            test::MockUpdateServer& server = stage().server();
            server.setFile("/offered.json", stage().manifest(server.url(QStringLiteral("/pkg")), QStringLiteral("- 录制更稳定"), version),
                "application/json");
            service = stage().makeService(shot, QStringLiteral("/offered.json"));
            service->checkManually();
            if (!test::UpdateStage::waitFor([service] { return service->phase() == Phase::Available; }))
                service = nullptr;
        }
        if (wasDevelopment)
            qputenv("ORVANTA_DEV", previous);
        else
            qunsetenv("ORVANTA_DEV");
        if (!service && shot) {
            auto* failed = new QLabel(QStringLiteral("update stage failed"), shot);
            failed->setObjectName(QStringLiteral("updateStageFailed"));
        }
        return service;
    }

    // The badge on a strip of title bar.
    QWidget* badgeShot(Phase phase, const QString& version = {})
    {
        auto* shot = new QWidget;
        shot->setObjectName(QStringLiteral("updateBadgeShot"));
        shot->setAttribute(Qt::WA_StyledBackground);
        UiStyle::bindStyleSheet(shot, [] {
            return QStringLiteral("QWidget#updateBadgeShot { background:%1; }").arg(UiStyle::palette().titlebar);
        });
        shot->resize(360, 52);
        UpdateService* service = serviceFor(phase, shot, version);
        if (!service)
            return shot;
        auto* badge = new UpdateBadge([] {}, shot, service);
        auto* layout = new QHBoxLayout(shot);
        layout->setContentsMargins(16, 12, 16, 12);
        layout->addWidget(badge);
        layout->addStretch();
        const auto texts = [badge] {
            for (const char* name : { "titleUpdateBadgeCur", "titleUpdateBadgeNew", "titleUpdateBadgePct" }) {
                auto* label = badge->findChild<QLabel*>(QLatin1String(name));
                probeText(label, label->text());
            }
        };
        texts();
        UiStyle::onThemeChanged(badge, texts);
        return shot;
    }

    // The About page's update card; a card takes the palette when it is made, so a theme change
    // makes it again on the same service.
    class CardShot : public QWidget {
    public:
        explicit CardShot(Phase phase, const QString& version = {})
        {
            setObjectName(QStringLiteral("updateCardShot"));
            resize(760, 300);
            m_service = serviceFor(phase, this, version);
            auto* layout = new QVBoxLayout(this);
            layout->setContentsMargins(24, 24, 24, 24);
            layout->addStretch();
            if (!m_service)
                return;
            build();
            UiStyle::onThemeChanged(this, [this] { build(); });
        }

    private:
        void build()
        {
            delete m_card;
            m_card = new SettingCard(this, QStringLiteral("aboutUpdateCard"));
            m_card->addCap(IconFactory::Download, QStringLiteral("软件更新"));
            new UpdateCardController(m_card, m_service);
            static_cast<QVBoxLayout*>(layout())->insertWidget(0, m_card);
            for (const char* name : { "aboutUpdateStatusLabel", "aboutUpdateStatsLabel", "aboutUpdateNotesLabel",
                     "aboutUpdateMainButton", "aboutUpdateSecondaryButton" }) {
                QWidget* widget = m_card->findChild<QWidget*>(QLatin1String(name));
                if (auto* label = qobject_cast<QLabel*>(widget))
                    probeText(label, label->text());
                else if (auto* button = qobject_cast<QAbstractButton*>(widget))
                    probeText(button, button->text() + (button->isEnabled() ? QString() : QStringLiteral(" (disabled)")));
            }
        }

        UpdateService* m_service = nullptr;
        QPointer<SettingCard> m_card;
    };

    // The tray menu with the update entry, drawn as it opens under the icon.
    class TrayMenuShot : public QWidget {
    public:
        explicit TrayMenuShot(Phase phase)
        {
            setObjectName(QStringLiteral("updateTrayShot"));
            setAttribute(Qt::WA_StyledBackground);
            UiStyle::bindStyleSheet(this, [] {
                return QStringLiteral("QWidget#updateTrayShot { background:%1; }").arg(UiStyle::palette().canvas);
            });
            resize(520, 300);
            UpdateService* service = serviceFor(phase, this);
            if (!service)
                return;
            // Only this tray gets the entry; the other tray shots keep their plain menu.
            OrvantaTray::setMenuExtension([service](OrvantaTray* tray, QMenu* menu) {
                updateui::addTrayEntry(tray, menu, service, [] {});
            });
            auto* tray = new OrvantaTray(this);
            OrvantaTray::setMenuExtension({});
            m_menu = tray->findChild<QSystemTrayIcon*>(QStringLiteral("orVantaSystemTrayIcon"))->contextMenu();
            m_picture = new QLabel(this);
            m_picture->setObjectName(QStringLiteral("updateTrayMenu"));
            m_picture->setProperty(kMenuPictureProperty, QVariant::fromValue<QObject*>(m_menu));
            paint();
            UiStyle::onThemeChanged(this, [this] { paint(); });
        }

    private:
        void paint()
        {
            m_menu->ensurePolished();
            m_menu->adjustSize();
            const QPixmap picture = m_menu->grab();
            const QSize size = picture.deviceIndependentSize().toSize();
            m_picture->setPixmap(picture);
            m_picture->setGeometry(QRect(QPoint(width() - size.width() - 24, 24), size));
            qDeleteAll(m_picture->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
            for (QAction* action : m_menu->actions()) {
                if (action->objectName() != QLatin1String("orVantaTrayUpdateAction"))
                    continue;
                auto* probe = new QWidget(m_picture);
                probe->setStyleSheet(QStringLiteral("background: transparent;")); // marks a place only
                probe->setObjectName(action->objectName() + (action->isEnabled() ? QString() : QStringLiteral("Disabled")));
                probeText(probe, action->text());
                probe->setGeometry(m_menu->actionGeometry(action));
                probe->show();
            }
        }

        QMenu* m_menu = nullptr;
        QLabel* m_picture = nullptr;
    };

    // The main window with a ready update: the badge in its title bar and the card on the About
    // page, as installUpdateUi makes them (only while this window lives).
    QWidget* windowShot(const QString& dataDir)
    {
        if (!openStateDatabase(dataDir + QStringLiteral("/update-window"), QStringLiteral("ready")))
            return nullptr;
        auto* holder = new QObject;
        UpdateService* service = serviceFor(Phase::Ready, nullptr);
        if (!service)
            return nullptr;
        service->setParent(holder);
        MainWindow::setTitleBarExtension([service](QWidget* parent) -> QWidget* { return new UpdateBadge([] {}, parent, service); });
        SettingsView::setAboutPageExtension([service](SettingCard* card) { new UpdateCardController(card, service); });
        const QByteArray dev = qgetenv("ORVANTA_DEV");
        qputenv("ORVANTA_DEV", "1");
        auto* built = new MainWindow;
        dev.isNull() ? qunsetenv("ORVANTA_DEV") : qputenv("ORVANTA_DEV", dev);
        built->showSettingsPage(SettingsView::Group::About);
        // The settings page is built again on a theme change: the hooks stay while the window does.
        QObject::connect(built, &QObject::destroyed, [] {
            MainWindow::setTitleBarExtension({});
            SettingsView::setAboutPageExtension({});
        });
        holder->setParent(built);
        built->setProperty(kOwnWindowProperty, true);
        return built;
    }

    bool registerAll()
    {
        const QList<QPair<const char*, Phase>> phases { { "idle", Phase::Idle }, { "checking", Phase::Checking },
            { "available", Phase::Available }, { "downloading", Phase::Downloading }, { "paused", Phase::Paused },
            { "ready", Phase::Ready }, { "installing", Phase::Installing } };
        for (const auto& [name, phase] : phases) {
            const Phase p = phase;
            PageShots::add(QStringLiteral("update-badge"), QLatin1String(name), [p](const QString&) { return badgeShot(p); });
            PageShots::add(QStringLiteral("update-card"), QLatin1String(name), [p](const QString&) { return new CardShot(p); });
            PageShots::add(QStringLiteral("update-tray"), QLatin1String(name), [p](const QString&) { return new TrayMenuShot(p); });
        }
        PageShots::add(QStringLiteral("update-window"), QStringLiteral("ready"), windowShot);
        // A version of the most characters the service takes: elided in the badge.
        PageShots::add(QStringLiteral("update-badge"), QStringLiteral("long-version"),
            [](const QString&) { return badgeShot(Phase::Available, kLongVersion); });
        PageShots::add(QStringLiteral("update-card"), QStringLiteral("long-version"),
            [](const QString&) { return new CardShot(Phase::Available, kLongVersion); });
        return true;
    }

    const bool registered = registerAll();

} // namespace
} // namespace orvanta::pageshots::updateshots
