#include "ui/main/home/AiStartBanner.h"

#include "core/PeerText.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace orvanta;

// The strip that announces an AI client's work above the pages.
class TestAiStartBanner : public QObject
{
    Q_OBJECT
private slots:
    void textsAndView();
};

void TestAiStartBanner::textsAndView()
{
    AiStartBanner banner;
    QVERIFY(banner.isHidden());
    QCOMPARE(banner.accessibleName(), QStringLiteral("AI 已开始"));

    banner.showFor(QString());
    QVERIFY(banner.isVisible());
    QCOMPARE(banner.text(), QStringLiteral("AI 已开始"));
    banner.showFor(QStringLiteral("Codex"));
    QCOMPARE(banner.text(), QStringLiteral("AI 已开始 · 来自 ") + isolatedText(QStringLiteral("Codex")));

    // A client's name is shown as it came, never as markup.
    banner.showFor(QStringLiteral("<b>x</b>"));
    auto* label = banner.findChild<QLabel*>(QStringLiteral("aiStartBannerText"));
    QVERIFY(label);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    banner.hide();
    QCOMPARE(banner.text(), QStringLiteral("AI 已开始 · 来自 ") + isolatedText(QStringLiteral("<b>x</b>")));
    // Nor can its length widen the banner, or its direction marks reorder the banner's words.
    banner.showFor(QString::fromUtf16(u"\u202e") + QString(300, QLatin1Char('x')));
    QCOMPARE(banner.text(), QStringLiteral("AI 已开始 · 来自 ") + isolatedText(QString(31, QLatin1Char('x')) + QStringLiteral("…")));

    QSignalSpy view(&banner, &AiStartBanner::viewRequested);
    banner.show();
    auto* button = banner.findChild<QPushButton*>(QStringLiteral("aiStartBannerView"));
    QVERIFY(button);
    QCOMPARE(button->accessibleName(), QStringLiteral("查看 AI 现场"));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(view.count(), 1);
}

QTEST_MAIN(TestAiStartBanner)
#include "tst_ai_start_banner.moc"
