// One recording's size and length read the same on every page that shows them: the library's
// card, summary and trash, the review page, the detail page and the export dialog. The length is
// in whole seconds, cut down, as on every clock; each page keeps its own digit layout.
#include "RecordingDetailFixture.h"

#include "library/WorksCatalog.h"
#include "ui/cut/ExportDialog.h"
#include "ui/library/LibraryView.h"
#include "ui/library/RecordingDetailView.h"
#include "ui/library/ReviewView.h"
#include "ui/library/WorkCard.h"

#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QSignalSpy>

using namespace orvanta;

// Seeds one recording whose size and length tell cutting down apart from rounding, then reads the
// same two figures off each page in turn.
class TestOneFigure : public QObject {
    Q_OBJECT
public:
    explicit TestOneFigure(const QString& root)
        : m_root(root)
    {
    }

private slots:
    void initTestCase();
    void everyPageShowsTheSameSizeAndLength();

private:
    QString m_root;
    test::DetailData m_data;
};

void TestOneFigure::initTestCase()
{
    QVERIFY(m_data.open(m_root));
}

// 5794 ms is 5.794 s, so cutting down gives 5 where rounding to the nearest second would give 6.
// The pages differ only in layout: "00:05" on the card, in the trash and on the review page,
// "0:05" on the detail page.
void TestOneFigure::everyPageShowsTheSameSizeAndLength()
{
    // 1,266,799 bytes and 5,794 ms: a size between whole megabytes, a length past a half second.
    const QString path = m_root + QStringLiteral("/figures/rec.mp4");
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    // The file gets the same length as the row below, so a page reads 1266799 whether it asks the
    // disk or the database.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(1266799));
    file.close();
    const int id = m_data.seedRecording(path);
    QVERIFY(id > 0);
    QCOMPARE(test::sqlite(m_data.dbPath,
                 QStringLiteral("UPDATE recordings SET file_size = 1266799, duration_ms = 5794 WHERE id = %1").arg(id)),
        QString());
    const QString size = QStringLiteral("1 MB");

    LibraryView library;
    library.resize(1240, 860);
    library.show();
    // The spy has to exist before reload(), or a signal sent early would be missed and the wait
    // would run out.
    QSignalSpy counts(&library, &LibraryView::countsChanged);
    library.reload();
    QVERIFY(counts.wait(30000));
    QTRY_VERIFY(library.cardFor(id) && !library.slicesPending());
    WorkCard* card = library.cardFor(id);
    QCOMPARE(card->thumb->durationText, QStringLiteral("00:05"));
    QVERIFY2(card->findChild<QLabel*>(QStringLiteral("workMeta"))->text().endsWith(QStringLiteral(" · ") + size),
        qPrintable(card->findChild<QLabel*>(QStringLiteral("workMeta"))->text()));
    QCOMPARE(library.findChild<QLabel*>(QStringLiteral("librarySummary"))->text(), QStringLiteral("1 个 · ") + size);
    library.moveToTrash(id);
    library.showTrash(true);
    QFrame* trashRow = nullptr;
    // Trash rows may appear later than the call that shows them, so the lambda searches again on
    // every try and leaves the match in trashRow for the checks below.
    QTRY_VERIFY([&] {
        for (QFrame* row : library.findChildren<QFrame*>(QStringLiteral("trashRow"))) {
            if (row->property("workId").toInt() == id)
                trashRow = row;
        }
        return trashRow;
    }());
    QCOMPARE(trashRow->findChild<QLabel*>(QStringLiteral("trashCell2"))->text(), QStringLiteral("00:05"));
    QCOMPARE(trashRow->findChild<QLabel*>(QStringLiteral("trashCell3"))->text(), size);
    // Taken out of the trash again, so that the pages below load it as an ordinary recording.
    QVERIFY(services::library::restoreWork(id));

    ReviewView review;
    QVERIFY(review.loadWork(id, false));
    QVERIFY(review.findChild<QLabel*>(QStringLiteral("reviewFileInfoText"))->text().contains(QStringLiteral("大小：") + size));
    QCOMPARE(review.findChild<QLabel*>(QStringLiteral("reviewTotal"))->text(), QStringLiteral("/ 00:05"));

    RecordingDetailView detail;
    QVERIFY(detail.loadRecording(id, false));
    QVERIFY(detail.findChild<QLabel*>(QStringLiteral("recordingDetailMetaLine"))
                ->text()
                .startsWith(QStringLiteral("0:05 · %1 · ").arg(size)));
    // The form is read through its layout, label and field of each row joined as "key=value", so
    // one contains() checks the caption together with its figure.
    auto* grid = qobject_cast<QFormLayout*>(detail.findChild<QWidget*>(QStringLiteral("recordingDetailInfoGrid"))->layout());
    QStringList rows;
    for (int i = 0; i < grid->rowCount(); ++i) {
        rows << qobject_cast<QLabel*>(grid->itemAt(i, QFormLayout::LabelRole)->widget())->text() + QLatin1Char('=')
                + qobject_cast<QLabel*>(grid->itemAt(i, QFormLayout::FieldRole)->widget())->text();
    }
    QVERIFY2(rows.contains(QStringLiteral("大小=") + size) && rows.contains(QStringLiteral("时长=0:05")),
        qPrintable(rows.join(QLatin1Char('\n'))));

    // Called on the class with the raw milliseconds, so no dialog has to be built.
    QCOMPARE(ExportDialog::fmtDuration(5794), QStringLiteral("00:05"));
}

ORVANTA_DETAIL_TEST_MAIN(TestOneFigure)

#include "tst_one_figure.moc"
