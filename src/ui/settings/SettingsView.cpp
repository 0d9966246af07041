// The settings window's frame: navigation, page stack, saved hint, reset button, the pages built
// a turn later each, and the setters the main window and the runtime call.
#include "ui/settings/SettingsView.h"

#include "core/AppIdentity.h"
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "recorder/RecordingPrefs.h"
#include "speech/SecretCache.h"
#include "ui/kit/IconFactory.h"
#include "ui/kit/SettingCard.h"
#include "ui/kit/ThemeScope.h"
#include "ui/kit/UiStyle.h"
#include "ui/settings/SettingsBuilders.h"
#include "ui/settings/McpSettingsPage.h"
#include "ui/settings/SettingsNav.h"
#include "ui/settings/StyleSettingsPage.h"
#include "ui/settings/VoiceSettingsPage.h"

#include <QAccessible>
#include <QDateTime>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace orvanta {

std::function<void(SettingCard*)>& settingsui::aboutPageExtension()
{
    static std::function<void(SettingCard*)> ext;
    return ext;
}

namespace {

    QVariant setting(const QString& key, const QVariant& fallback = {})
    {
        return Singleton<ConfigManager>::instance().value(key, fallback);
    }

    QString viewStyleSheet()
    {
        const auto& p = UiStyle::palette();
        return QStringLiteral(
            "QWidget#settingsView { background:%1; }"
            "QLineEdit, QComboBox, QSpinBox, QKeySequenceEdit { background:%2; color:%3; border:1px solid %4; "
            "border-radius:6px; padding-top:5px; padding-bottom:5px; padding-left:9px; font-size:13px; }"
            "QLineEdit { padding-right:9px; }"
            "QLineEdit:focus, QComboBox:focus, QSpinBox:focus { border-color:%5; }"
            "QLineEdit:disabled, QComboBox:disabled, QSpinBox:disabled { background:%8; color:%9; border-color:%10; }"
            "QPushButton { background:%2; color:%6; border:1px solid %4; border-radius:6px; padding:6px 12px; font-size:12px; }"
            "QPushButton:hover { color:%5; border-color:%5; background:%7; }"
            "QPushButton:disabled { background:transparent; color:%9; border-color:%10; }"
            "QListWidget#settingsNavList { background:transparent; border:none; outline:none; }"
            "QListWidget#settingsNavList::item { color:transparent; border-radius:8px; padding:6px 10px; }"
            "QListWidget#settingsNavList::item:hover { background:%8; }"
            "QListWidget#settingsNavList::item:selected { background:%7; }"
            // The pages' scroll areas: here rather than on each area, where joining the window
            // would restyle every page once more.
            "QStackedWidget#settingsPageStack QScrollArea, "
            "QStackedWidget#settingsPageStack QScrollArea > QWidget > QWidget { background:%1; border:none; }")
            .arg(p.canvas, p.surface, p.ink, p.borderStrong, p.primary, p.muted, p.primarySoft, p.surface2, p.faint)
            .arg(p.border)
            // The cards' looks, once for every card of every page: a sheet on each card would
            // restyle the whole card whenever it is built or joins the window.
            + SettingCard::windowStyleSheet(settingsui::cardNames());
    }

    struct NavEntry {
        const char* title;
        IconFactory::Kind icon;
        const char* scrollName;
    };

    const NavEntry kNavEntries[] = {
        { QT_TRANSLATE_NOOP("orvanta::SettingsView", "常规"), IconFactory::Settings, "settingsGeneralScrollArea" },
        { QT_TRANSLATE_NOOP("orvanta::SettingsView", "录制"), IconFactory::CircleDot, "settingsRecordingScrollArea" },
        { QT_TRANSLATE_NOOP("orvanta::SettingsView", "快捷键"), IconFactory::Keyboard, "settingsHotkeysScrollArea" },
        { QT_TRANSLATE_NOOP("orvanta::SettingsView", "字幕与剪辑"), IconFactory::Captions, "settingsSubtitleScrollArea" },
        { QT_TRANSLATE_NOOP("orvanta::SettingsView", "配音"), IconFactory::Volume, "settingsVoiceScrollArea" },
        { QT_TRANSLATE_NOOP("orvanta::SettingsView", "MCP 接入"), IconFactory::Plug, "settingsMcpScrollArea" },
        { QT_TRANSLATE_NOOP("orvanta::SettingsView", "课程风格"), IconFactory::Palette, "settingsStyleScrollArea" },
        { QT_TRANSLATE_NOOP("orvanta::SettingsView", "关于"), IconFactory::Info, "settingsAboutScrollArea" },
    };

    using PageBuilder = QWidget* (SettingsView::*)();

} // namespace

SettingsView::SettingsView(QWidget* parent, PageBuild build) : QWidget(parent)
{
    setObjectName(QStringLiteral("settingsView"));
    m_commitTimer = new QTimer(this);
    m_commitTimer->setSingleShot(true);
    m_commitTimer->setInterval(250);
    // A coarse timer may fire up to 5 % early; the batch waits the whole quarter second.
    m_commitTimer->setTimerType(Qt::PreciseTimer);
    connect(m_commitTimer, &QTimer::timeout, this, [this] { commit(false); });
    m_savedHintTimer = new QTimer(this);
    m_savedHintTimer->setSingleShot(true);
    m_savedHintTimer->setInterval(2200);
    connect(m_savedHintTimer, &QTimer::timeout, this, [this] {
        if (m_savedHint)
            m_savedHint->clear();
    });
    m_pageBuildTimer = new QTimer(this);
    m_pageBuildTimer->setSingleShot(true);
    m_pageBuildTimer->setInterval(0);
    connect(m_pageBuildTimer, &QTimer::timeout, this, &SettingsView::buildNextPage);

    // The credential labels follow the keyring's answers, which come from its worker.
    auto& secrets = services::security::SecretCache::instance();
    connect(&secrets, &services::security::SecretCache::entryChanged, this, &SettingsView::showCredentialStatus);
    connect(&secrets, &services::security::SecretCache::availabilityChanged, this, &SettingsView::showCredentialStatus);

    setupUi(Group::General, build == PageBuild::AllNow);
    loadFromConfig();
    connectAutoSave();
    refreshNavSubtitles();

    services::RecordingPrefs::subscribe(this, [this] {
        loadRecordingPrefs();
        refreshNavSubtitles();
    });
    ThemeScope::onThemeShown(this, [this] { applyTheme(); });
}

SettingsView::~SettingsView()
{
    // The controls go after this body, when the window is no longer whole: a field left with
    // the focus still holding unsaved text is saved now, and nothing calls back afterwards.
    disconnect(this, &SettingsView::settingsApplied, nullptr, nullptr);
    if (m_commitTimer->isActive() || (dashscopeKeyEdit && dashscopeKeyEdit->hasFocus()))
        commit(dashscopeKeyEdit && dashscopeKeyEdit->hasFocus());
    const QList<QObject*> children = findChildren<QObject*>();
    for (QObject* child : children)
        disconnect(child, nullptr, this, nullptr);
}

void SettingsView::setupUi(Group shown, bool allPages)
{
    setAttribute(Qt::WA_StyledBackground);
    // Every sheet of the frame holds both themes or is set again on a switch: the window
    // restyles, nothing in it is built again.
    UiStyle::bindStyleSheet(this, viewStyleSheet);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    m_savedHint = new QLabel;
    m_savedHint->setObjectName(QStringLiteral("settingsSavedHint"));
    m_savedHint->setAlignment(Qt::AlignCenter);
    m_savedHint->setWordWrap(true);
    showHint(QString());

    m_resetButton = new QPushButton(tr("恢复默认"));
    m_resetButton->setObjectName(QStringLiteral("settingsResetDefaultsButton"));
    m_resetButton->setCursor(Qt::PointingHandCursor);
    connect(m_resetButton, &QPushButton::clicked, this, &SettingsView::resetCurrentPageToDefaults);

    // Built apart and put in place at once: nothing in it is polished yet, so joining the
    // styled window costs little.
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("settingsViewBody"));
    auto* bodyLayout = new QHBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);

    auto* panel = new QFrame(body);
    panel->setObjectName(QStringLiteral("settingsNavPanel"));
    panel->setFixedWidth(200);
    UiStyle::bindStyleSheet(panel,
        [] { return QStringLiteral("QFrame#settingsNavPanel { background:%1; border:none; }").arg(UiStyle::palette().surface); });
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(10, 14, 10, 14);
    panelLayout->setSpacing(0);

    static bool navFactoryInstalled = false;
    if (!navFactoryInstalled) {
        QAccessible::installFactory(settingsui::navAccessibleFactory);
        navFactoryInstalled = true;
    }

    m_navList = new QListWidget(panel);
    m_navList->setObjectName(QLatin1String(settingsui::kNavListName));
    m_navList->setAccessibleName(tr("设置分类"));
    if (QAccessible::isActive()) {
        // An interface made before the name was set would bypass the factory.
        if (QAccessibleInterface* stale = QAccessible::queryAccessibleInterface(m_navList))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(stale));
    }
    m_navList->setFrameShape(QFrame::NoFrame);
    m_navList->setIconSize(QSize(16, 16));
    m_navList->setSpacing(2);
    m_navList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_navList->setItemDelegate(new settingsui::NavItemDelegate(m_navList));
    for (const NavEntry& entry : kNavEntries) {
        const QString title = tr(entry.title);
        auto* item = new QListWidgetItem(title, m_navList);
        item->setToolTip(tr("打开“%1”设置").arg(title));
    }
    applyTheme();
    panelLayout->addWidget(m_navList, 1);
    panelLayout->addWidget(m_savedHint);
    panelLayout->addSpacing(6);
    panelLayout->addWidget(m_resetButton);
    bodyLayout->addWidget(panel);

    m_pageStack = new QStackedWidget(body);
    m_pageStack->setObjectName(QStringLiteral("settingsPageStack"));
    QScrollArea* areas[8];
    for (int i = 0; i < 8; ++i) {
        areas[i] = makeScrollArea(QLatin1String(kNavEntries[i].scrollName));
        m_pageStack->addWidget(areas[i]);
    }
    bodyLayout->addWidget(m_pageStack, 1);
    root->addWidget(body, 1);
    // The pages are made last, each in its place in the styled window: a widget made there is
    // styled as it comes, while a whole page joining the window later would be restyled widget
    // by widget. An area sizes (and so polishes) its page as it takes it: the hidden pages wait
    // in their areas until first shown.
    m_unbuiltPages.clear();
    for (int i = 0; i < 8; ++i)
        m_unbuiltPages.append(i);
    const int shownIndex = int(shown) >= 0 && int(shown) < 8 ? int(shown) : 0;
    m_pageStack->setCurrentIndex(shownIndex);
    connect(m_pageStack, &QStackedWidget::currentChanged, this, &SettingsView::placePage);
    for (int i = 0; i < 8; ++i) {
        if (allPages || i == shownIndex)
            buildPage(i);
    }
    placePage(shownIndex);

    connect(m_navList, &QListWidget::currentRowChanged, m_pageStack, &QStackedWidget::setCurrentIndex);
    connect(m_navList, &QListWidget::currentRowChanged, this, &SettingsView::updateResetButtonState);
    connect(m_navList, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> selected = m_navList->selectedItems();
        if (!selected.isEmpty() && selected.first() != m_navList->currentItem())
            m_navList->setCurrentItem(selected.first());
    });
    m_navList->setCurrentRow(shownIndex);
    updateResetButtonState();
}

QWidget* SettingsView::buildPage(int index)
{
    static const PageBuilder builders[8] = { &SettingsView::buildGeneralPage, &SettingsView::buildRecordingPage,
        &SettingsView::buildHotkeysPage, &SettingsView::buildSubtitlePage, &SettingsView::buildVoicePage,
        &SettingsView::buildMcpPage, &SettingsView::buildStylePage, &SettingsView::buildAboutPage };
    auto* area = m_pageStack ? qobject_cast<QScrollArea*>(m_pageStack->widget(index)) : nullptr;
    if (!area || !m_unbuiltPages.removeOne(index))
        return nullptr;
    m_pageHost = area->viewport();
    QWidget* page = (this->*builders[index])();
    m_pageHost = nullptr;
    return page;
}

void SettingsView::ensurePage(int index)
{
    QWidget* page = buildPage(index);
    if (!page)
        return;
    // The keyring has not changed since the window's load: what it answered is shown again.
    m_reuseCredentialState = true;
    loadFromConfig(page);
    m_reuseCredentialState = false;
    connectAutoSave(page);
    refreshNavSubtitles();
}

void SettingsView::buildWaitingPages()
{
    if (!m_unbuiltPages.isEmpty())
        m_pageBuildTimer->start();
}

void SettingsView::buildNextPage()
{
    if (m_unbuiltPages.isEmpty())
        return;
    ensurePage(m_unbuiltPages.first());
    if (!m_unbuiltPages.isEmpty())
        m_pageBuildTimer->start();
}

QWidget* SettingsView::newPage()
{
    auto* page = new QWidget(m_pageHost);
    if (m_pageHost)
        page->hide();
    return page;
}

QScrollArea* SettingsView::makeScrollArea(const QString& objectName)
{
    auto* area = new QScrollArea;
    area->setObjectName(objectName);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return area;
}

void SettingsView::placePage(int index)
{
    // A page shown before its turn is built now, whole, before it paints.
    ensurePage(index);
    auto* area = m_pageStack ? qobject_cast<QScrollArea*>(m_pageStack->widget(index)) : nullptr;
    if (!area || area->widget())
        return;
    if (auto* page = area->viewport()->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        area->setWidget(page);
}

void SettingsView::setCurrentGroup(Group group)
{
    const int g = int(group);
    if (!m_navList || !m_pageStack || g < 0 || g >= m_pageStack->count())
        return;
    m_navList->setCurrentRow(g);
}

SettingsView::Group SettingsView::currentGroup() const
{
    if (!m_pageStack || m_pageStack->currentIndex() < 0)
        return Group::General;
    return Group(m_pageStack->currentIndex());
}

void SettingsView::reload()
{
    loadFromConfig();
    if (m_voicePage)
        m_voicePage->reload();
    if (m_stylePage)
        m_stylePage->refresh();
    if (m_mcpPage)
        m_mcpPage->refresh();
    refreshNavSubtitles();
}

void SettingsView::setGeneralHooks(GeneralSettingsHooks hooks)
{
    m_hooks = std::move(hooks);
    reload();
}

void SettingsView::setAsrReadyProvider(std::function<bool()> callback)
{
    m_asrReady = std::move(callback);
    refreshAsrDependentControls();
}

void SettingsView::setVoicePreview(VoicePreview preview)
{
    m_voicePreview = std::move(preview);
    if (m_voicePage)
        m_voicePage->setPreview(m_voicePreview);
}

void SettingsView::setStylesRoot(const QString& folder)
{
    m_stylesRoot = folder;
    if (m_stylePage)
        m_stylePage->setStylesRoot(folder);
    refreshNavSubtitles();
}

void SettingsView::setCredentialPersistenceEnabled(bool enabled)
{
    m_credentialPersistence = enabled;
    if (m_voicePage)
        m_voicePage->setCredentialPersistence(enabled);
}

void SettingsView::setAboutPageExtension(std::function<void(SettingCard*)> extension)
{
    settingsui::aboutPageExtension() = std::move(extension);
}

QString SettingsView::navSubtitle(Group group) const
{
    switch (group) {
    case Group::General: {
        const QString word = setting(QStringLiteral("ui/themeMode"), QStringLiteral("light")).toString() == QLatin1String("dark")
            ? tr("深色")
            : tr("亮色");
        return setting(QStringLiteral("ui/closeToTray"), true).toBool() ? tr("%1 · 关窗进托盘").arg(word) : word;
    }
    case Group::Recording: {
        const int fps = setting(services::prefkeys::kFps, 30).toInt() == 60 ? 60 : 30;
        const QString resolution = setting(services::kKeepNativeResolutionKey, false).toBool() ? tr("原始分辨率")
                                                                                                : QStringLiteral("1080p");
        return tr("%1 fps · %2").arg(fps).arg(resolution);
    }
    case Group::Hotkeys: {
        QString keys = setting(QStringLiteral("hotkeys/startStop")).toString();
        if (keys.isEmpty())
            keys = settingsui::defaultStartStopKeys();
        // Kept short, the key without spaces, so that the whole key fits the 200 px panel.
        return tr("开始/停止 %1").arg(keys);
    }
    case Group::Subtitle: {
        const bool aliyun = setting(QStringLiteral("asr/provider")).toString() == QLatin1String("aliyun");
        const QString asr = aliyun || !isDevelopmentMode() ? tr("阿里云识别") : tr("演示识别");
        const QString insight = setting(QStringLiteral("insight/provider")).toString() == QLatin1String("llm") ? tr("云端") : tr("本地");
        return tr("%1 · 摘要%2").arg(asr, insight);
    }
    // These pages tell their own lines; one not built yet keeps the line it had.
    case Group::Mcp:
        return m_mcpPage ? m_mcpPage->navSubtitle() : m_navSubtitles.value(int(group));
    case Group::Voice:
        return m_voicePage ? m_voicePage->navSubtitle() : m_navSubtitles.value(int(group));
    case Group::Style:
        return m_stylePage ? m_stylePage->navSubtitle() : m_navSubtitles.value(int(group));
    case Group::About:
        return QString();
    }
    return QString();
}

void SettingsView::refreshNavSubtitles()
{
    if (!m_navList)
        return;
    QStringList lines;
    for (int i = 0; i < m_navList->count(); ++i) {
        lines.append(navSubtitle(Group(i)));
        m_navList->item(i)->setData(settingsui::kNavSubtitleRole, lines.last());
    }
    m_navSubtitles = lines;
}

void SettingsView::showHint(const QString& text, bool warning)
{
    if (!m_savedHint)
        return;
    const auto colour = warning ? &Palette::warning : &Palette::success;
    UiStyle::bindStyleSheet(
        m_savedHint, [colour] { return QStringLiteral("QLabel { color:%1; font-size:12px; }").arg(UiStyle::palette().*colour); });
    m_savedHint->setText(text);
    if (!text.isEmpty())
        m_savedHintTimer->start(warning ? 6000 : 2200);
}

void SettingsView::showSavedHint()
{
    showHint(tr("● 已保存 %1").arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))));
}

QString SettingsView::navTitle(int row) const
{
    QListWidgetItem* item = m_navList ? m_navList->item(row) : nullptr;
    return item ? item->text() : QString();
}

void SettingsView::applyTheme()
{
    // A change made elsewhere shows in the appearance controls and under 常规 in the navigation.
    loadAppearance();
    refreshNavSubtitles();
    // The sheets follow the theme by themselves; the icons are drawn in the palette's colours.
    if (!m_navList)
        return;
    const QColor iconColour = UiStyle::color(UiStyle::palette().muted);
    for (int row = 0; row < m_navList->count() && row < 8; ++row)
        m_navList->item(row)->setIcon(IconFactory::make(kNavEntries[row].icon, iconColour, 16));
}

} // namespace orvanta
