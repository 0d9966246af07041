/*
 * Supplies the small pieces the MCP panels share: toned chips and notes, a status icon, and texts
 * for times, paths and narrow labels. Chips and notes bind a function that looks up the palette
 * whenever it runs. paintStatusIcon() instead paints once from the label's "statusOk" property, so
 * the property has to be set first and the call repeated after a change of it or of the palette.
 */
#include "ui/settings/McpPanelKit.h"

#include "ui/kit/IconFactory.h"
#include "ui/kit/UiStyle.h"

#include <QDir>
#include <QFontMetrics>
#include <QHash>
#include <QLabel>
#include <QRegularExpression>
#include <QStringList>

namespace orvanta::mcppanel {

void setTone(QLabel* label, Tone tone)
{
    // The function captures the tone alone and fetches the palette inside, so no colour of an
    // earlier theme is kept.
    UiStyle::bindStyleSheet(label, [tone] {
        const Palette& p = UiStyle::palette();
        // The Muted colours are the starting values, which is why its case below has nothing to
        // set.
        QString text = p.muted;
        QString back = p.surface2;
        switch (tone) {
        case Tone::Success:
            text = p.success;
            back = p.successSoft;
            break;
        case Tone::Warning:
            text = p.warning;
            back = p.warningSoft;
            break;
        case Tone::Danger:
            text = p.danger;
            back = p.dangerSoft;
            break;
        case Tone::Gold:
            text = p.goldText;
            back = p.goldSoft;
            break;
        case Tone::Muted:
            break;
        }
        return QStringLiteral("QLabel { color:%1; background:%2; border-radius:9px; padding:2px 8px; font-size:%3px; "
                              "font-weight:%4; }")
            .arg(text, back)
            .arg(12)
            .arg(700);
    });
}

QLabel* makeChip(const QString& text, const QString& objectName, Tone tone, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    setTone(label, tone);
    return label;
}

QLabel* makeNote(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setContentsMargins(0, 0, 0, 4);
    UiStyle::bindStyleSheet(label,
        [] { return QStringLiteral("QLabel { color:%1; font-size:%2px; }").arg(UiStyle::palette().faint).arg(12); });
    return label;
}

void paintStatusIcon(QLabel* label)
{
    if (!label)
        return;
    // A label on which the property was never set reads as false and gets the muted look.
    const bool ok = label->property("statusOk").toBool();
    const Palette& p = UiStyle::palette();
    label->setStyleSheet(
        QStringLiteral("QLabel { background:%1; border-radius:%2px; }").arg(ok ? p.successSoft : p.surface2).arg(10));
    const QColor colour = UiStyle::color(ok ? p.success : p.muted);
    const QIcon icon = IconFactory::make(IconFactory::Plug, colour, 18);
    // Passing the label's pixel ratio keeps the icon sharp: at a ratio of 2, 18 logical pixels are
    // asked for as 36 device pixels.
    QPixmap pixmap = icon.pixmap(QSize(18, 18), label->devicePixelRatioF(), QIcon::Normal, QIcon::Off);
    label->setPixmap(pixmap);
}

QString clockText(const QDateTime& time)
{
    // A time that was never set shows as empty text.
    if (!time.isValid())
        return QString();
    const QDateTime local = time.toLocalTime();
    // Calendar days in local time decide, not elapsed hours: seen at 00:10, a call made twenty
    // minutes earlier reads "昨天 23:50".
    const QDate today = QDate::currentDate();
    if (local.date() == today)
        return local.toString(QStringLiteral("HH:mm:ss"));
    if (local.date() == today.addDays(-1))
        return QObject::tr("昨天 %1").arg(local.toString(QStringLiteral("HH:mm")));
    return local.toString(QStringLiteral("MM-dd HH:mm"));
}

QString shortPath(const QString& path)
{
    // The home folder is brought to native separators for the comparison, so the path has to
    // arrive with them as well.
    const QString home = QDir::toNativeSeparators(QDir::homePath());
    // With "/" as home, the shortening would have no useful folder to stand for.
    if (home.isEmpty() || home == QLatin1String("/"))
        return path;
    // The home folder itself or something below it; "/home/ann" must not shorten "/home/anna".
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    if (path.compare(home, cs) == 0)
        return QStringLiteral("~");
    // The separator stays in the result: with the home "/home/ann", "/home/ann/x" becomes "~/x".
    if (path.startsWith(home + QDir::separator(), cs))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

bool clientOnlineFor(const QString& key, const QSet<QString>& onlineNames)
{
    static const QHash<QString, QStringList> aliases {
        { QStringLiteral("claude_code"), { QStringLiteral("claudecode") } },
        { QStringLiteral("codex"), { QStringLiteral("codex") } },
        { QStringLiteral("cursor"), { QStringLiteral("cursor") } },
        { QStringLiteral("claude_desktop"), { QStringLiteral("claudeai"), QStringLiteral("claudedesktop") } },
    };
    static const QRegularExpression separators(QStringLiteral("[\\s_\\-]"));
    // A key missing from the table gives an empty list and counts as offline.
    const QStringList prefixes = aliases.value(key);
    if (prefixes.isEmpty())
        return false;
    for (const QString& name : onlineNames) {
        // Case, spaces, "_" and "-" are folded away, so "Claude Code" and "claude-code" both
        // become "claudecode". Comparing only the start also accepts a name with something after
        // it, such as "claude-code-2".
        const QString folded = name.toLower().remove(separators);
        for (const QString& prefix : prefixes) {
            if (folded.startsWith(prefix))
                return true;
        }
    }
    return false;
}

QString elided(QLabel* label, const QString& text, int width)
{
    // Polishing applies the style sheet's font first; measuring before that could use another font
    // and cut the text at the wrong place.
    label->ensurePolished();
    return QFontMetrics(label->font()).elidedText(text, Qt::ElideRight, width);
}

void setSteadyText(QLabel* label, const QString& text)
{
    // Equal minimum and maximum sizes mark a label whose size is already fixed. One that has the
    // text but no fixed size yet goes on to be measured.
    if (label->text() == text && label->minimumSize() == label->maximumSize())
        return;
    label->setText(text);
    label->ensurePolished();
    const QSize size = label->sizeHint();
    // A new text that measures the same leaves the size limits untouched.
    if (label->minimumSize() != size || label->maximumSize() != size)
        label->setFixedSize(size);
}

} // namespace orvanta::mcppanel
