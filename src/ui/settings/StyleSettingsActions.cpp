// The Style page's actions on the store, its result note and its read-only texts.
#include "ui/settings/StyleSettingsPage.h"

#include "fs/PoolJob.h"
#include "style/StyleStore.h"
#include "ui/kit/UiStyle.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QLabel>

namespace orvanta {

using services::style::StyleStore;

// Writes to the style store and reports the result, and produces the page's read-only texts. The
// public actions refuse an empty styles root, then hand runAction() a job that opens its own
// StyleStore on the pool. The job returns an ActionResult, which becomes the note and, on success,
// a refresh(). Viewing a style is a plain read outside that write queue, and its text goes to
// viewHook.
QString StyleSettingsPage::exampleCommand()
{
    return tr("学我的课程风格，字幕在「这里填你的字幕文件夹」（也可以给作品库里的作品或视频链接），学完先给我看草稿");
}

QString StyleSettingsPage::shortTime(const QString& iso)
{
    // The empty case is taken first because an unparsable text is returned unchanged, which would
    // leave a blank cell. For a valid time, 06:07:08.000Z shows as 14:07 in a UTC+8 zone.
    if (iso.isEmpty())
        return QStringLiteral("—");
    const QDateTime at = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!at.isValid())
        return iso;
    return at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// `work` runs on a pool thread, so it must use the root it is given and its own captured values,
// not the page's members or widgets. Widgets are touched in the returned answer.
void StyleSettingsPage::runAction(std::function<ActionResult(const QString& root)> work)
{
    // Writes of one styles folder go one after another, in the order the user asked for them;
    // the answer comes while the page lives, and only for the folder it still shows.
    const QString root = m_stylesRoot;
    fs::runOnPoolInOrder(this, QStringLiteral("styles:") + root,
        [this, root, work = std::move(work)]() -> fs::PoolAnswer {
            const ActionResult result = work(root);
            return [this, root, result] {
                // The write has already happened by now; for a replaced root only its note and
                // refresh are dropped.
                if (root != m_stylesRoot)
                    return;
                // The refresh only starts a read here, so noteShown() goes out while rowsPending()
                // is still true. After a failure the lists are left as they are.
                if (result.ok)
                    refresh();
                showNote(result.note, !result.ok);
            };
        });
}

bool StyleSettingsPage::setDefault(const QString& ref)
{
    if (m_stylesRoot.isEmpty())
        return false;
    runAction([ref](const QString& root) -> ActionResult {
        StyleStore store(root);
        store.ensureBootstrap(nullptr);
        QString error;
        if (!store.setGlobalDefault(QString(), ref, &error))
            return { false, tr("没能设为默认：%1").arg(error) };
        QString note = tr("已设为全局默认。之后不指定讲师 / 风格新建的教程（含 AI 客户端发起的）都按它写稿与成片");
        // Client bindings take precedence over the global default, so the note says so when there
        // are any.
        if (!store.defaults().value(QStringLiteral("client_bindings")).toObject().isEmpty())
            note += tr("；绑定了别的风格的客户端仍按绑定");
        return { true, note };
    });
    return true;
}

bool StyleSettingsPage::clearGlobalDefault()
{
    if (m_stylesRoot.isEmpty())
        return false;
    runAction([](const QString& root) -> ActionResult {
        StyleStore store(root);
        QString error;
        if (!store.clearGlobalDefault(&error))
            return { false, tr("没能取消全局默认：%1").arg(error) };
        // Resolving with nothing specified finds what now applies in place of the cleared default.
        // If nothing resolves, the clearing itself still succeeded, so the result stays ok.
        const auto resolution = store.resolve(QString(), QString(), QString(), nullptr);
        if (!resolution)
            return { true, tr("已取消全局默认") };
        const QString name
            = resolution->profile.value(QStringLiteral("meta")).toObject().value(QStringLiteral("name")).toString();
        return { true,
            tr("已取消全局默认。不指定时改用：%1（%2）").arg(name, services::style::resolveSourceLabel(*resolution)) };
    });
    return true;
}

bool StyleSettingsPage::trash(const QString& ref)
{
    if (m_stylesRoot.isEmpty())
        return false;
    runAction([ref](const QString& root) -> ActionResult {
        StyleStore store(root);
        QString canonical;
        QStringList cleared;
        QString error;
        if (!store.trashStyle(ref, tr("设置页"), &canonical, &cleared, &error))
            return { false, tr("没能删除：%1").arg(error) };
        QString note = tr("已移入回收区，可在下方还原");
        // Trashing can also clear defaults that pointed at the style; they are named here because
        // restore() does not bring them back.
        if (!cleared.isEmpty())
            note += tr("；指向它的默认已清掉（%1），新教程按下一级默认解析").arg(cleared.join(QStringLiteral("、")));
        return { true, note };
    });
    return true;
}

bool StyleSettingsPage::restore(const QString& trashId)
{
    if (m_stylesRoot.isEmpty())
        return false;
    runAction([trashId](const QString& root) -> ActionResult {
        StyleStore store(root);
        QString restored;
        QString error;
        if (!store.restoreStyle(trashId, &restored, &error))
            return { false, tr("没能还原：%1").arg(error) };
        return { true, tr("已还原。删除时清掉的默认不会自动恢复，需要的话再点「设为默认」") };
    });
    return true;
}

void StyleSettingsPage::showNote(const QString& text, bool error)
{
    // A pointer to a palette member, not a colour: the lambda below reads the palette each time it
    // runs, so it gets the colour of the palette current then.
    const auto colour = error ? &Palette::danger : &Palette::success;
    UiStyle::bindStyleSheet(m_noteLabel,
        [colour] { return QStringLiteral("QLabel { color:%1; font-size:%2px; }").arg(UiStyle::palette().*colour).arg(12); });
    m_noteLabel->setText(text);
    m_noteLabel->setVisible(!text.isEmpty());
    emit noteShown();
}

QString StyleSettingsPage::noteText() const
{
    // isHidden() is true only for a label hidden explicitly. isVisible() would also be false while
    // the page itself is not on screen, and the note would be lost.
    return m_noteLabel->isHidden() ? QString() : m_noteLabel->text();
}

void StyleSettingsPage::showView(const QString& ref, const QString& name)
{
    if (m_stylesRoot.isEmpty())
        return;
    // The root is copied into the job, since m_stylesRoot may change on the GUI thread while the
    // pool reads.
    fs::runOnPool(
        this, [root = m_stylesRoot, ref] { return viewText(root, ref); },
        [this, name](const QString& text) {
            if (viewHook)
                viewHook(tr("查看风格 · %1").arg(name), text);
        });
}

QString StyleSettingsPage::viewText(const QString& root, const QString& ref)
{
    if (root.isEmpty())
        return QString();
    StyleStore store(root);
    QString canonical;
    QString error;
    const auto profile = store.loadStyle(ref, &canonical, &error);
    if (!profile)
        return tr("读不出这套风格：%1").arg(error);
    // A missing or mistyped level gives an empty value rather than an error, so such a profile
    // ends at the placeholder, as does a guide of blanks only.
    QString guide = profile->value(QStringLiteral("writing")).toObject().value(QStringLiteral("guide")).toString().trimmed();
    if (guide.isEmpty())
        guide = tr("（没有写指南）");
    // Both values go in with one arg() call, so a "%2" inside the first is not replaced. The JSON
    // is appended afterwards and keeps its own percent signs.
    return tr("风格：%1\n\n── 风格指南 ──\n%2\n\n── 完整档案（只读）──\n").arg(canonical, guide)
        + QString::fromUtf8(QJsonDocument(*profile).toJson(QJsonDocument::Indented));
}

QString StyleSettingsPage::navSubtitle() const
{
    // With a root set this is the text of the last snapshot shown, so it can lag until
    // subtitleChanged().
    return m_stylesRoot.isEmpty() ? tr("不可用") : m_navSubtitle;
}

} // namespace orvanta
