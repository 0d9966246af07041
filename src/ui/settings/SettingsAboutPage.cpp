// The About page: identity and version, the update card of the update subsystem when one is
// registered, facts about the running program and the licences of what it links.
#include "ui/settings/SettingsView.h"

#include "ui/kit/IconFactory.h"
#include "ui/kit/SettingCard.h"
#include "ui/kit/UiStyle.h"
#include "ui/settings/SettingsBuilders.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUrl>
#include <QVBoxLayout>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace orvanta {

using namespace settingsui;

namespace {

    // The licence FFmpeg was built under, as an SPDX identifier ("GPL version 2 or later" reads
    // "GPL-2.0-or-later"); an unknown text is shown as it is.
    QString ffmpegLicence()
    {
        // This text comes from the FFmpeg library at run time. Trimming matters because the lookup
        // below compares whole strings.
        const QString text = QString::fromLatin1(avcodec_license()).trimmed();
        static const std::pair<const char*, const char*> known[] = {
            { "GPL version 2 or later", "GPL-2.0-or-later" },
            { "GPL version 3 or later", "GPL-3.0-or-later" },
            { "LGPL version 2.1 or later", "LGPL-2.1-or-later" },
            { "LGPL version 3 or later", "LGPL-3.0-or-later" },
        };
        for (const auto& [ffmpeg, spdx] : known) {
            // Only a full match counts, so "LGPL version 3 or later" is not taken for the GPL
            // entry whose text it contains, and the order of the table is free.
            if (text == QLatin1String(ffmpeg))
                return QLatin1String(spdx);
        }
        // An unlisted text is cut to 80 characters, so that a long one cannot stretch the
        // component row; an empty one stays empty.
        return text.left(80);
    }

    QLabel* centred(QLabel* label)
    {
        // The same label comes back, so a label can be created and centred in one expression.
        label->setAlignment(Qt::AlignCenter);
        return label;
    }

} // namespace

// Finds the licence list in two layouts: first in licenses/ beside the program, then in
// installer/licenses/ under one of up to five parent directories. A program in /work/build/bin is
// looked up in /work/build/bin/licenses, /work/build/installer/licenses, /work/installer/licenses
// and /installer/licenses.
QString SettingsView::thirdPartyNoticesPath()
{
    const QString name = QStringLiteral("THIRD-PARTY-NOTICES.txt");
    QDir dir(QCoreApplication::applicationDirPath());
    const QString beside = dir.filePath(QStringLiteral("licenses/") + name);
    // isFile() is false for a missing path and also for a directory of that name, so a path
    // returned from here named a regular file when it was checked.
    if (QFileInfo(beside).isFile())
        return QFileInfo(beside).absoluteFilePath();
    for (int step = 0; step < 5; ++step) {
        // cdUp() fails at the file system's root; without the break the same directory would be
        // tried again.
        if (!dir.cdUp())
            break;
        const QString candidate = dir.filePath(QStringLiteral("installer/licenses/") + name);
        if (QFileInfo(candidate).isFile())
            return QFileInfo(candidate).absoluteFilePath();
    }
    // An empty result means that no list was found; buildAboutPage turns it into a disabled button
    // with an explaining tooltip.
    return QString();
}

// Builds the cards from top to bottom in the order they are shown. The texts are read once, during
// the build, so a later change of the version or of the update hook does not reach a page that
// already exists.
QWidget* SettingsView::buildAboutPage()
{
    QWidget* page = newPage();
    page->setObjectName(QStringLiteral("settingsAboutPage"));
    QVBoxLayout* column = makePageColumn(page);

    SettingCard* hero = makeCard(page, QStringLiteral("aboutHeroCard"));
    QVBoxLayout* heroLayout = hero->contentLayout();
    heroLayout->setContentsMargins(16, 26, 16, 26);
    heroLayout->setSpacing(6);
    auto* logo = centred(new QLabel);
    logo->setObjectName(QStringLiteral("aboutLogoLabel"));
    logo->setPixmap(IconFactory::appLogo(56));
    auto* product = centred(new QLabel(QStringLiteral("Orvanta")));
    product->setObjectName(QStringLiteral("aboutProductLabel"));
    // The colour is read inside the function, not captured, so each run of it picks up the palette
    // in force at that moment.
    UiStyle::bindStyleSheet(product,
        [] { return QStringLiteral("QLabel { color:%1; font-size:20px; font-weight:700; }").arg(UiStyle::palette().ink); });
    const QString version = QCoreApplication::applicationVersion();
    // An empty version drops the "· v" part as well; otherwise the line would end in a bare "v".
    auto* tagline = centred(new QLabel(version.isEmpty() ? tr("AI 时代的本地优先录屏工具")
                                                         : tr("AI 时代的本地优先录屏工具 · v%1").arg(version)));
    tagline->setObjectName(QStringLiteral("aboutTaglineLabel"));
    // Plain text keeps Qt from reading markup into the version string.
    tagline->setTextFormat(Qt::PlainText);
    setLabelTone(tagline, &Palette::muted);
    for (QLabel* label : { logo, product, tagline }) {
        markCardTransparent(label);
        heroLayout->addWidget(label);
    }
    column->addWidget(hero);

    // An empty hook leaves out the whole card, header included. A hook that is set has to fill the
    // card it is given, which already carries its header and joins the column only afterwards.
    if (const auto& extension = aboutPageExtension()) {
        SettingCard* update = makeCard(page, QStringLiteral("aboutUpdateCard"));
        update->addCap(IconFactory::Download, tr("软件更新"));
        extension(update);
        column->addWidget(update);
    }

    SettingCard* info = makeCard(page, QStringLiteral("aboutAppInfoCard"));
    info->addCap(IconFactory::Info, tr("应用信息"));
    // The text sits at the row's trailing side and the subtitle stays empty. The object name must
    // be Latin-1, as QLatin1String reads it.
    const auto addValue = [info](IconFactory::Kind icon, const QString& title, const QString& text, const char* name,
                              const QString& tip) {
        QLabel* value = makeValue(text);
        value->setObjectName(QLatin1String(name));
        value->setToolTip(tip);
        addRow(info, icon, title, QString(), value);
    };
    addValue(IconFactory::AppLogo, tr("应用名称"), QCoreApplication::applicationName(), "aboutAppNameLabel",
        tr("当前运行程序注册到 QApplication 的应用名称"));
    addValue(IconFactory::Info, tr("应用版本"), version, "aboutAppVersionLabel", tr("当前运行程序注册到 QApplication 的应用版本号"));
    // qVersion() names the Qt library loaded now, which can differ from the one the program was
    // compiled against.
    addValue(IconFactory::Info, tr("Qt 版本"), QString::fromLatin1(qVersion()), "aboutQtVersionLabel", tr("当前运行时加载的 Qt 库版本"));
    addValue(IconFactory::Monitor, tr("运行平台"), QSysInfo::prettyProductName(), "aboutPlatformNameLabel", tr("当前操作系统和版本信息"));
    // The path is the row's subtitle and not a makeValue label, so the plain text and mouse
    // selection that makeValue would set are set by hand below. The location is only computed: the
    // directory need not exist yet.
    SettingRow* dataRow = addRow(info, IconFactory::Folder, tr("数据目录"),
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    QLabel* dataPath = dataRow->subtitleLabel();
    dataPath->setObjectName(QStringLiteral("aboutDataPathLabel"));
    dataPath->setTextFormat(Qt::PlainText);
    dataPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    dataRow->setToolTip(tr("应用配置、缓存和本地数据默认保存目录"));
    column->addWidget(info);

    SettingCard* components = makeCard(page, QStringLiteral("aboutComponentsCard"));
    components->addCap(IconFactory::Library, tr("组件与开源许可"));
    const auto addComponent = [components](IconFactory::Kind icon, const QString& title, const QString& text, const char* name) {
        addRow(components, icon, title, text)->subtitleLabel()->setObjectName(QLatin1String(name));
    };
    addComponent(IconFactory::AppLogo, QStringLiteral("Qt"), tr("Qt Widgets / Qt SQL / Qt Multimedia · LGPL-3.0（动态链接）"),
        "aboutQtComponentsLabel");
    // FFmpeg's licence depends on how the library was configured, so it is asked for at run time,
    // while the rows for Qt and SQLite carry fixed texts.
    addComponent(IconFactory::Video, QStringLiteral("FFmpeg"), tr("编码、缩略图和媒体探测 · %1").arg(ffmpegLicence()),
        "aboutFfmpegComponentsLabel");
    addComponent(IconFactory::Library, QStringLiteral("SQLite"), tr("本地录制库与元数据存储 · Public Domain"),
        "aboutSqliteComponentsLabel");
    // One lookup feeds the button's state, its tooltip and its click, so the three cannot
    // disagree. A list that appears later is noticed only when the page is built again.
    const QString notices = thirdPartyNoticesPath();
    auto* open = new QPushButton(tr("查看开源许可清单"));
    open->setObjectName(QStringLiteral("openSourceLicensesButton"));
    // A disabled button takes no clicks, which keeps the handler below from opening an empty path.
    open->setEnabled(!notices.isEmpty());
    open->setToolTip(notices.isEmpty() ? tr("没找到许可清单文件（licenses/THIRD-PARTY-NOTICES.txt）")
                                       : QDir::toNativeSeparators(notices));
    // The path is captured by value because the local is gone by the time of a click.
    connect(open, &QPushButton::clicked, this, [notices] { QDesktopServices::openUrl(QUrl::fromLocalFile(notices)); });
    addRow(components, IconFactory::FileText, tr("开源许可清单"),
        tr("FFmpeg / Qt / SQLite / libsodium / libsecret 等第三方组件的许可全文"), open);
    column->addWidget(components);

    // The stretch takes the height left over, so the cards keep to the top.
    column->addStretch(1);
    return page;
}

} // namespace orvanta
