// Every picture page-shots made in this run, read with its list of shown texts (a picture without
// one is a fault: it would be checked for nothing): an enabled text reads against what is painted
// behind it (4.5:1, 3:1 from 24 px or 18.7 px bold), measured from the pixels along the text so
// that gradients and the softened edges of small glyphs count where the text stands; no text is
// cut, or shortened with "…", unless its whole text is in its tooltip or accessible name; every
// button has a text or an accessible name, and none reads as one of Qt's English standard
// buttons beside the Chinese texts. The pictures come from tst_page_shots, which runs before
// this test.
#include <QDir>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

enum class Check { Contrast, Cut, Unnamed };

// What a picture may show, each with why.
struct Exception {
    const char* picture; // whole match on "<page>-<state>-<theme>"
    const char* name; // whole match on the widget's object name; empty for any
    const char* text; // whole match on its text; empty for any
    const char* color; // whole match on its text colour, "#aarrggbb"; empty for any
    Check check;
    const char* reason;
};

const Exception kExceptions[] = {
    // What is whole as it stands.
    { "", "titleUpdateBadgeNew", "重启中…", "", Check::Cut, "a whole text that ends in an ellipsis" },
};

double channel(int v)
{
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c)
{
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor over(const QColor& top, const QColor& below)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + below.redF() * (1 - a), top.greenF() * a + below.greenF() * (1 - a),
        top.blueF() * a + below.blueF() * (1 - a));
}

bool nearColor(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

constexpr int kInkTolerance = 40;

int bucket(QRgb p)
{
    return (qRed(p) >> 3) << 10 | (qGreen(p) >> 3) << 5 | (qBlue(p) >> 3);
}

// The colour most of a strip shows (the fullest bucket of colours, 32 levels a channel,
// averaged), leaving out the text colour unless most of the strip has it: a small bold text can
// fill more of its strip than any one colour behind it, while a strip mostly in the text colour
// is a background that colour does not stand out from.
QColor background(const QImage& image, const QRect& strip, const QColor& text)
{
    int inked = 0;
    for (int y = strip.top(); y <= strip.bottom(); ++y) {
        for (int x = strip.left(); x <= strip.right(); ++x)
            inked += text.isValid() && nearColor(QColor(image.pixel(x, y)), text, kInkTolerance);
    }
    const bool skipInk = text.isValid() && inked * 5 < strip.width() * strip.height() * 3;
    QHash<int, int> counts;
    for (int y = strip.top(); y <= strip.bottom(); ++y) {
        for (int x = strip.left(); x <= strip.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (!skipInk || !nearColor(QColor(p), text, kInkTolerance))
                ++counts[bucket(p)];
        }
    }
    int best = 0;
    int bestCount = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > bestCount) {
            best = it.key();
            bestCount = it.value();
        }
    }
    long r = 0, g = 0, b = 0, n = 0;
    for (int y = strip.top(); y <= strip.bottom(); ++y) {
        for (int x = strip.left(); x <= strip.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (bucket(p) != best)
                continue;
            r += qRed(p);
            g += qGreen(p);
            b += qBlue(p);
            ++n;
        }
    }
    return QColor(int(r / n), int(g / n), int(b / n));
}

// The lowest contrast of the text colour against the background, over the strips of the shown
// rectangle where the text colour is drawn. Where it is drawn nowhere (the widget paints its text
// in a colour of its own), the strongest ink of any strip against its background. Negative when
// the rectangle is too small to measure.
// A shown part narrower than one glyph of the text (the edge of a chip scrolled almost out of a
// sideways list) holds no glyph to read and is not measured.
double measure(const QImage& image, const QRect& shown, const QColor& text, int glyphWidth)
{
    const QRect area = shown.intersected(image.rect()).adjusted(1, 1, -1, -1);
    if (area.width() < std::max(4, glyphWidth) || area.height() < 4)
        return -1;
    constexpr int kStrip = 16;
    double lowest = -1;
    double strongest = -1;
    // What the strip before reached, when its text colour was drawn: a strip is judged together
    // with it, so that a glyph cut by a strip's edge, or a stop or an ellipsis standing alone,
    // is judged as part of the text it ends, not as a text of its own. Two weak strips in a row
    // still fail, and so does a weak strip after a gap.
    double before = -1;
    for (int x = area.left(); x <= area.right(); x += kStrip) {
        const QRect strip(x, area.top(), std::min(kStrip, area.right() - x + 1), area.height());
        // A translucent text colour is laid over what is behind it: measured first without it.
        // A tight label filled with a bold text shows little background: the rows just above
        // and below it count too.
        const QRect around = strip.adjusted(0, -3, 0, 3).intersected(image.rect());
        const QColor behind = background(image, around, text.alpha() == 255 ? text : QColor());
        const QColor ink = over(text, behind);
        bool drawn = false;
        double farthest = 1;
        for (int y = strip.top(); y <= strip.bottom(); ++y) {
            for (int px = strip.left(); px <= strip.right(); ++px) {
                const QColor c = image.pixelColor(px, y);
                const double apart = contrast(c, behind);
                // The text colour where it stands apart from the background: a glyph, not the
                // background of a text drawn in another colour.
                drawn = drawn || (nearColor(c, ink, kInkTolerance) && apart >= 1.25) || (nearColor(ink, behind, 8) && nearColor(c, ink, 8));
                farthest = std::max(farthest, apart);
            }
        }
        if (drawn) {
            // What the pixels show, not what the palette says: a small glyph's strokes are
            // softened towards the background and may never reach the text colour, and a checked
            // or hovered state paints in a colour of its own.
            const double judged = std::max(farthest, before);
            lowest = lowest < 0 ? judged : std::min(lowest, judged);
        }
        before = drawn ? farthest : -1;
        strongest = std::max(strongest, farthest);
    }
    return lowest >= 0 ? lowest : strongest;
}

QRect rectOf(const QJsonValue& v)
{
    const QJsonArray r = v.toArray();
    return r.size() == 4 ? QRect(r.at(0).toInt(), r.at(1).toInt(), r.at(2).toInt(), r.at(3).toInt()) : QRect();
}

bool matches(const char* pattern, const QString& value)
{
    return !*pattern
        || QRegularExpression(QRegularExpression::anchoredPattern(QString::fromUtf8(pattern))).match(value).hasMatch();
}

bool excepted(const QString& picture, const QJsonObject& item, Check check)
{
    return std::any_of(std::begin(kExceptions), std::end(kExceptions), [&](const Exception& e) {
        return e.check == check && matches(e.picture, picture) && matches(e.name, item.value("name").toString())
            && matches(e.text, item.value("text").toString()) && matches(e.color, item.value("color").toString());
    });
}

QString describe(const QJsonObject& item)
{
    const QRect r = rectOf(item.value("rect"));
    return QStringLiteral("%1#%2 「%3」 %8 at %4,%5 %6x%7")
        .arg(item.value("class").toString(), item.value("name").toString(), item.value("text").toString().left(40))
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height())
        .arg(item.value("color").toString());
}

} // namespace

class TestPageLegibility : public QObject
{
    Q_OBJECT
private slots:
    void everyPicture_data();
    void everyPicture();
};

void TestPageLegibility::everyPicture_data()
{
    QTest::addColumn<QString>("base");
    const QDir dir(qEnvironmentVariable("ORVANTA_SHOTS_DIR"));
    const QStringList pictures = dir.entryList({ QStringLiteral("*.png") }, QDir::Files, QDir::Name);
    QVERIFY2(pictures.size() > 100, qPrintable(QStringLiteral("too few pictures in %1").arg(dir.path())));
    for (const QString& png : pictures) {
        const QString name = png.chopped(4);
        QTest::newRow(qPrintable(name)) << dir.filePath(name);
    }
}

void TestPageLegibility::everyPicture()
{
    QFETCH(QString, base);
    const QString picture = QFileInfo(base).fileName();
    const QImage image = QImage(base + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
    QVERIFY(!image.isNull());
    QFile file(base + QStringLiteral(".json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    // A picture lists what it shows, or says that it shows no text at all (a ripple, a video).
    QVERIFY2(json.value("texts").isArray()
            && (!json.value("texts").toArray().isEmpty() || json.value("noText").toBool()),
        "no list of texts: the picture would be checked for nothing");
    // Qt's own texts of its standard buttons, as they read untranslated.
    static const QStringList english { QStringLiteral("OK"), QStringLiteral("Cancel"), QStringLiteral("Yes"),
        QStringLiteral("No"), QStringLiteral("Close"), QStringLiteral("Apply"), QStringLiteral("Save"),
        QStringLiteral("Open"), QStringLiteral("Discard"), QStringLiteral("Reset"), QStringLiteral("Help") };
    QStringList faults;
    for (const QJsonValue& v : json.value("texts").toArray()) {
        const QJsonObject item = v.toObject();
        const QString text = item.value("text").toString();
        const QString name = item.value("accessibleName").toString();
        const QString tip = item.value("toolTip").toString();
        const QString ownName = item.value("ownAccessibleName").toString();
        if (item.value("button").toBool() && text.trimmed().isEmpty() && name.trimmed().isEmpty()
            && !excepted(picture, item, Check::Unnamed))
            faults << QStringLiteral("unnamed button %1").arg(describe(item));
        if (item.value("button").toBool() && english.contains(text.trimmed()))
            faults << QStringLiteral("English standard button %1").arg(describe(item));
        if (!item.value("enabled").toBool() || text.trimmed().isEmpty())
            continue;
        const bool cut = !item.value("fits").toBool();
        const bool elided = item.value("elided").toBool();
        if (cut || elided) {
            // The whole text: the text itself when cut, what was shortened when elided.
            const QString whole = cut ? text : text.chopped(1);
            const auto holds = [&](const QString& where) {
                return where.size() > whole.size() - (cut ? 1 : 0) && where.contains(whole);
            };
            if (!holds(tip) && !holds(ownName) && !excepted(picture, item, Check::Cut))
                faults << QStringLiteral("%1 %2").arg(cut ? QStringLiteral("cut") : QStringLiteral("elided"), describe(item));
        }
        const int px = item.value("pixelSize").toInt();
        const bool large = px >= 24 || (px >= 19 && item.value("weight").toInt() >= 700);
        const double needed = large ? 3.0 : 4.5;
        const double ratio
            = measure(image, rectOf(item.value("shown")), QColor(item.value("color").toString()), px);
        if (ratio >= 0 && ratio < needed && !excepted(picture, item, Check::Contrast))
            faults << QStringLiteral("%1:1 (needs %2:1) %3").arg(ratio, 0, 'f', 2).arg(needed).arg(describe(item));
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("\n  "))));
}

QTEST_GUILESS_MAIN(TestPageLegibility)
#include "tst_page_legibility.moc"
