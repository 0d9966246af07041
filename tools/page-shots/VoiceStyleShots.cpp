// The Voice and Style pages of the settings window in their states, and the recording consent
// dialog. The settings window restyles on a theme change, keeping what a state did after it was
// built (a finished preview) for the dark pictures too. Labels a test reads carry their text in
// the JSON.
#include "PageShots.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "speech/TtsCredentialCache.h"
#include "speech/TtsCredentialStore.h"
#include "style/StyleStore.h"
#include "ui/settings/AiRecordConsentDialog.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/StyleSettingsPage.h"

#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace orvanta::pageshots::voicestyleshots {
namespace {

    using services::tts::TtsCredentialStore;

    const QSize kWindowSize(1240, 860);

    // Copies the texts a test reads into the JSON.
    void probeTexts(QWidget* root)
    {
        for (const char* name : { "voiceStatusChip", "voicePreviewStatus", "voiceAppIdStatus", "styleCurrentLabel",
                 "aiRecordConsentTitle", "aiRecordConsentCountdown" }) {
            for (QLabel* label : root->findChildren<QLabel*>(QLatin1String(name)))
                label->setProperty(kProbeTextProperty, label->text());
        }
    }

    enum class Voice { Environment, Stored, Playing };

    QWidget* voice(Voice state)
    {
        keyringReady();
        TtsCredentialStore::clear();
        if (state == Voice::Stored) {
            qunsetenv("VOLCENGINE_TTS_APP_ID");
            qunsetenv("VOLCENGINE_TTS_ACCESS_TOKEN");
            TtsCredentialStore::saveField(TtsCredentialStore::Field::AppId, QStringLiteral("shots-app"));
            TtsCredentialStore::saveField(TtsCredentialStore::Field::AccessToken, QStringLiteral("shots-token"));
        } else {
            qputenv("VOLCENGINE_TTS_APP_ID", "shots-app");
            qputenv("VOLCENGINE_TTS_ACCESS_TOKEN", "shots-token");
        }
        auto* view = new SettingsView;
        view->setVoicePreview([](const VoicePreviewRequest&, std::function<void(bool, const QString&)> done) {
            done(true, QStringLiteral("播放中 · 24 字 · 2.4 秒（已计费）"));
        });
        view->setCurrentGroup(SettingsView::Group::Voice);
        view->resize(kWindowSize);
        // The page reads the credentials on the keyring's worker, not on the pool the grab waits
        // for: a read asked after the page's own is answered after it.
        bool read = false;
        QEventLoop keyring;
        services::tts::TtsCredentialCache::instance().fetch(view, [&](const services::tts::TtsCredentialRead&) {
            read = true;
            keyring.quit();
        });
        if (!read) {
            QTimer::singleShot(20000, &keyring, &QEventLoop::quit);
            keyring.exec();
        }
        if (state == Voice::Playing) {
            if (auto* button = view->findChild<QPushButton*>(QStringLiteral("voicePreviewButton")))
                button->click();
        }
        probeTexts(view);
        return view;
    }

    enum class Style { Fresh, Lists };

    QWidget* style(Style state, const QString& dataDir)
    {
        const QString root = dataDir + (state == Style::Fresh ? QStringLiteral("/styles-fresh") : QStringLiteral("/styles-lists"));
        if (state == Style::Lists) {
            services::style::StyleStore store(root);
            QString error;
            store.ensureBootstrap(&error);
            bool created = false;
            const auto save = [&](const QString& id, const QString& name, const QString& status) {
                const QJsonObject profile { { "meta",
                    QJsonObject { { "id", id }, { "name", name }, { "instructor", "qingshanke" } } } };
                store.saveStyle(profile, status, QStringLiteral("codex"), &created, &error);
            };
            save(QStringLiteral("brisk"), QStringLiteral("轻快讲解"), QStringLiteral("active"));
            save(QStringLiteral("calm"), QStringLiteral("沉稳长课"), QStringLiteral("active"));
            save(QStringLiteral("rough"), QStringLiteral("新学的草稿"), QStringLiteral("draft"));
            save(QStringLiteral("old"), QStringLiteral("旧风格"), QStringLiteral("active"));
            store.setGlobalDefault(QString(), QStringLiteral("qingshanke/brisk"), &error);
            store.setClientBinding(QStringLiteral("codex"), QStringLiteral("qingshanke/calm"), &error);
            QStringList cleared;
            QString canonical;
            store.trashStyle(QStringLiteral("qingshanke/old"), QStringLiteral("设置页"), &canonical, &cleared, &error);
        }
        auto* view = new SettingsView;
        view->setStylesRoot(root);
        view->setCurrentGroup(SettingsView::Group::Style);
        view->resize(kWindowSize);
        // The page reads the store on the pool: its texts stand once its rows are built.
        probeTexts(view);
        if (StyleSettingsPage* page = view->stylePage())
            QObject::connect(page, &StyleSettingsPage::rowsBuilt, view, [view] { probeTexts(view); });
        return view;
    }

    QWidget* consent(const QString& client)
    {
        auto* dialog = new AiRecordConsentDialog(client, QStringLiteral("recording_start"));
        dialog->setWindowFlags(Qt::Widget);
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        // The size the dialog gives itself: its wrapped texts are measured for it.
        probeTexts(dialog);
        return dialog;
    }

    bool addSettings(const char* state, std::function<QWidget*(const QString&)> build)
    {
        return PageShots::add(QStringLiteral("settings"), QLatin1String(state), std::move(build));
    }

    const bool registered = addSettings("voice-env", [](const QString&) { return voice(Voice::Environment); })
        && addSettings("voice-stored", [](const QString&) { return voice(Voice::Stored); })
        && addSettings("voice-playing", [](const QString&) { return voice(Voice::Playing); })
        && addSettings("style-fresh", [](const QString& data) { return style(Style::Fresh, data); })
        && addSettings("style-lists", [](const QString& data) { return style(Style::Lists, data); })
        && PageShots::add(QStringLiteral("consent"), QStringLiteral("asking"), [](const QString&) { return consent(QStringLiteral("codex")); })
        && PageShots::add(QStringLiteral("consent"), QStringLiteral("markup-name"),
            [](const QString&) { return consent(QStringLiteral("<b style='color:red'>Boss</b>")); })
        && PageShots::add(QStringLiteral("consent"), QStringLiteral("long-name"), [](const QString&) {
               // 300 characters from a hostile client, right-to-left overrides among them.
               QString name;
               for (int i = 0; i < 60; ++i)
                   name += QString::fromUtf16(u"\u202e\u05e9\u200fab");
               return consent(name);
           });

} // namespace
} // namespace orvanta::pageshots::voicestyleshots
