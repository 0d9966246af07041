// The Style page's actions on the store, its result note and its read-only texts.
#include "ui/settings/StyleSettingsPage.h"

#include "style/StyleStore.h"
#include "ui/kit/UiStyle.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QLabel>

namespace orvanta {

using services::style::StyleStore;

QString StyleSettingsPage::exampleCommand()
{
    return tr("学我的课程风格，字幕在「这里填你的字幕文件夹」（也可以给作品库里的作品或视频链接），学完先给我看草稿");
}

QString StyleSettingsPage::shortTime(const QString& iso)
{
    if (iso.isEmpty())
        return QStringLiteral("—");
    const QDateTime at = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!at.isValid())
        return iso;
    return at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

bool StyleSettingsPage::setDefault(const QString& ref)
{
    if (m_stylesRoot.isEmpty())
        return false;
    StyleStore store(m_stylesRoot);
    store.ensureBootstrap(nullptr);
    QString error;
    if (!store.setGlobalDefault(QString(), ref, &error)) {
        showNote(tr("没能设为默认：%1").arg(error), true);
        return false;
    }
    refresh();
    QString note = tr("已设为全局默认。之后不指定讲师 / 风格新建的教程（含 AI 客户端发起的）都按它写稿与成片");
    if (!store.defaults().value(QStringLiteral("client_bindings")).toObject().isEmpty())
        note += tr("；绑定了别的风格的客户端仍按绑定");
    showNote(note, false);
    return true;
}

bool StyleSettingsPage::clearGlobalDefault()
{
    if (m_stylesRoot.isEmpty())
        return false;
    StyleStore store(m_stylesRoot);
    QString error;
    if (!store.clearGlobalDefault(&error)) {
        showNote(tr("没能取消全局默认：%1").arg(error), true);
        return false;
    }
    refresh();
    const auto resolution = store.resolve(QString(), QString(), QString(), nullptr);
    if (resolution) {
        const QString name
            = resolution->profile.value(QStringLiteral("meta")).toObject().value(QStringLiteral("name")).toString();
        showNote(tr("已取消全局默认。不指定时改用：%1（%2）").arg(name, services::style::resolveSourceLabel(*resolution)), false);
    } else {
        showNote(tr("已取消全局默认"), false);
    }
    return true;
}

bool StyleSettingsPage::trash(const QString& ref)
{
    if (m_stylesRoot.isEmpty())
        return false;
    StyleStore store(m_stylesRoot);
    QString canonical;
    QStringList cleared;
    QString error;
    if (!store.trashStyle(ref, tr("设置页"), &canonical, &cleared, &error)) {
        showNote(tr("没能删除：%1").arg(error), true);
        return false;
    }
    refresh();
    QString note = tr("已移入回收区，可在下方还原");
    if (!cleared.isEmpty())
        note += tr("；指向它的默认已清掉（%1），新教程按下一级默认解析").arg(cleared.join(QStringLiteral("、")));
    showNote(note, false);
    return true;
}

bool StyleSettingsPage::restore(const QString& trashId)
{
    if (m_stylesRoot.isEmpty())
        return false;
    StyleStore store(m_stylesRoot);
    QString restored;
    QString error;
    if (!store.restoreStyle(trashId, &restored, &error)) {
        showNote(tr("没能还原：%1").arg(error), true);
        return false;
    }
    refresh();
    showNote(tr("已还原。删除时清掉的默认不会自动恢复，需要的话再点「设为默认」"), false);
    return true;
}

void StyleSettingsPage::showNote(const QString& text, bool error)
{
    const auto& p = UiStyle::palette();
    m_noteLabel->setStyleSheet(QStringLiteral("QLabel { color:%1; font-size:%2px; }").arg(error ? p.danger : p.success).arg(12));
    m_noteLabel->setText(text);
    m_noteLabel->setVisible(!text.isEmpty());
}

QString StyleSettingsPage::noteText() const
{
    return m_noteLabel->isHidden() ? QString() : m_noteLabel->text();
}

QString StyleSettingsPage::viewText(const QString& ref) const
{
    if (m_stylesRoot.isEmpty())
        return QString();
    StyleStore store(m_stylesRoot);
    QString canonical;
    QString error;
    const auto profile = store.loadStyle(ref, &canonical, &error);
    if (!profile)
        return tr("读不出这套风格：%1").arg(error);
    QString guide = profile->value(QStringLiteral("writing")).toObject().value(QStringLiteral("guide")).toString().trimmed();
    if (guide.isEmpty())
        guide = tr("（没有写指南）");
    return tr("风格：%1\n\n── 风格指南 ──\n%2\n\n── 完整档案（只读）──\n").arg(canonical, guide)
        + QString::fromUtf8(QJsonDocument(*profile).toJson(QJsonDocument::Indented));
}

QString StyleSettingsPage::navSubtitle() const
{
    if (m_stylesRoot.isEmpty())
        return tr("不可用");
    const auto resolution = StyleStore(m_stylesRoot).resolve(QString(), QString(), QString(), nullptr);
    if (!resolution)
        return tr("默认风格失效");
    return tr("%1 · %2")
        .arg(resolution->instructorName.isEmpty() ? resolution->instructorId : resolution->instructorName,
            resolution->profile.value(QStringLiteral("meta")).toObject().value(QStringLiteral("name")).toString());
}

} // namespace orvanta
