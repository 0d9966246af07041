/*
 * Builds one HTML string in a single pass over the findings for the totals, then a second over the
 * leading ones for the detail lines. A finding's type text drives both: it picks the counter to
 * raise and, through a lookup, the label and colour of its line. Nothing is kept between calls.
 */
#include "ui/cut/AlignmentReport.h"

#include "ui/kit/UiStyle.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace orvanta
{

namespace
{

QString tr(const char* text)
{
    // Looks texts up under the SubtitleReviewPanel context; a text with no translation there comes
    // back unchanged.
    return QCoreApplication::translate("SubtitleReviewPanel", text);
}

struct TypeLook {
    QString label;
    QString colour;
};

TypeLook lookOf(const QString& type, const Palette& p)
{
    if (type == QLatin1String("missing"))
        return { QCoreApplication::translate("QObject", "漏讲"), p.danger };
    if (type == QLatin1String("wrong"))
        return { QCoreApplication::translate("QObject", "讲错"), p.warning };
    if (type == QLatin1String("disorder"))
        return { QCoreApplication::translate("QObject", "顺序乱"), p.info };
    if (type.isEmpty())
        return { QCoreApplication::translate("QObject", "其他"), p.muted };
    // An unknown type is shown by its own stored text, so the caller has to escape the label.
    return { type, p.muted };
}

} // namespace

QString alignmentReportHtml(const QList<database::AlignmentFinding>& findings, const QString& scriptPath)
{
    if (findings.isEmpty())
        return QString();
    const Palette& p = UiStyle::palette();
    int missed = 0;
    int wrong = 0;
    int disorder = 0;
    int high = 0;
    for (const database::AlignmentFinding& finding : findings) {
        // Each comparison adds 0 or 1. A finding of another type raises none of the three type
        // counters, yet can still be listed and count as high.
        missed += finding.findingType == QLatin1String("missing");
        wrong += finding.findingType == QLatin1String("wrong");
        disorder += finding.findingType == QLatin1String("disorder");
        high += finding.severity == QLatin1String("high");
    }

    QString html = QStringLiteral("<b style='color:%1'>%2</b>").arg(p.warning, tr("脚本对齐"));
    const QString fileName = QFileInfo(scriptPath).fileName();
    if (!fileName.isEmpty())
        html
            += tr(" · 对照 <span style='color:%1;font-family:Consolas'>%2</span>").arg(p.ink, fileName.toHtmlEscaped());
    html += QStringLiteral("：<b style='color:%1'>%2</b> · %3 · %4")
                .arg(p.warning, tr("漏讲 %1 点").arg(missed), tr("讲错 %1 点").arg(wrong),
                    disorder > 0 ? tr("顺序乱 %1 处").arg(disorder) : tr("顺序一致"));
    if (high > 0)
        html += tr(" · <span style='color:%1'>高风险 %2</span>").arg(p.danger).arg(high);
    for (int i = 0; i < qMin(3, int(findings.size())); ++i) {
        const database::AlignmentFinding& finding = findings.at(i);
        const TypeLook look = lookOf(finding.findingType, p);
        // The four texts go in with one arg call, so a "%1" inside an outline point stays literal
        // instead of being filled by a later argument.
        html += QStringLiteral("<br/><span style='color:%1'>[%2]</span> <span style='color:%3'>%4</span>")
                    .arg(look.colour, look.label.toHtmlEscaped(), p.ink, finding.outlinePoint.toHtmlEscaped());
        if (!finding.detail.isEmpty())
            html += QStringLiteral(" <span style='color:%1'>— %2</span>").arg(p.muted, finding.detail.toHtmlEscaped());
    }
    // With 5 findings, three are listed and this line reports 2 more.
    if (findings.size() > 3)
        html += tr("<br/><span style='color:%1'>还有 %2 条，点「详情」查看完整报告。</span>")
                    .arg(p.faint)
                    .arg(findings.size() - 3);
    return html;
}

} // namespace orvanta
