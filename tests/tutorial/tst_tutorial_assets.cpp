/*
 * Checks how files are copied into a tutorial's assets folder, listed in its sources.json,
 * replaced and removed, using real files in a temporary folder. init() gives each test a new store
 * and tutorial; add() writes an input file elsewhere and passes it to the store, and the tests
 * then compare the folder's entries with the list, since the two must agree after success and
 * after refusal. The lower-level source object is opened once, hashed under a size cap, and then
 * copied against that digest. Most refusals are compared word for word, so changing a message
 * means changing the test.
 */
#include "support/FileSizeLimit.h"
#include "tutorial/AssetFiles.h"
#include "tutorial/JsonFile.h"
#include "tutorial/TutorialStore.h"

#include <QtTest>

using namespace orvanta::services::tutorial;

namespace
{

// An existing file is truncated and rewritten in place, not swapped for a new one. Tests that
// change a file behind an open AssetSource depend on that, because the open handle then sees the
// new bytes.
void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// A missing file and an empty one both give empty bytes, so tests that care about absence ask
// QFileInfo::exists or entriesOf instead.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString sha(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// Hidden and system entries are included so that leftover temporary files and broken links show
// up; sorting by name makes the result comparable with a fixed list.
QStringList entriesOf(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestTutorialAssets : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls this before every test and again before every data row, so no row sees the
    // files of another.
    void init();

    void sanitizesNames_data();
    void sanitizesNames();
    void sameFileTwiceIsOneEntry();
    void differentFilesOfOneNameAreNumbered();
    void sameContentFromAnotherSourceSharesTheFile();
    void replaceKeepsHistory();
    void replaceWithSameContentOnlyFillsGaps();
    void refusesBadInput();
    void sizeCapHoldsOnTheOpenFile();
    void refusesLinks();
    void refusesPseudoFiles();
    void provenanceListIsNeverAnAsset();
    void unreadableProvenanceIsNotOverwritten();
    void removeAsset_data();
    void removeAsset();
    void removalWaitsForTheSavedList();

private:
    std::optional<QJsonObject> add(const QString& file, const QByteArray& data, const QString& source,
        bool replace = false, QString* message = nullptr, bool* replaced = nullptr);
    QJsonArray sources() const { return m_store->loadSources(m_id); }

    std::unique_ptr<QTemporaryDir> m_tmp;
    // Declared after the folder, so on destruction the store goes before the folder it works in.
    std::unique_ptr<TutorialStore> m_store;
    QString m_id;
    QString m_assets;
};

void TestTutorialAssets::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    // The library lies in a subfolder, which keeps it apart from the input files that tests put
    // directly under the temporary folder.
    m_store = std::make_unique<TutorialStore>(m_tmp->filePath("library/tutorials"));
    const std::optional<Tutorial> t = m_store->create(CreateParams {});
    // The optional is dereferenced next. A failure in init() also makes QtTest skip the test that
    // would have used the tutorial.
    QVERIFY(t);
    m_id = t->id;
    m_assets = m_store->dirFor(m_id) + "/assets";
}

std::optional<QJsonObject> TestTutorialAssets::add(
    const QString& file, const QByteArray& data, const QString& source, bool replace, QString* message, bool* replaced)
{
    // Every added file lives in a folder of its own, so equal names can carry other content.
    static int n = 0;
    // The file name is appended after arg(), so a percent sign in it cannot be taken for a
    // placeholder.
    const QString path = m_tmp->filePath(QStringLiteral("in%1/").arg(++n) + file);
    writeFile(path, data);
    AssetInput in;
    in.path = path;
    in.source = source;
    in.license = QStringLiteral("CC-BY");
    in.addedBy = QStringLiteral("claude");
    in.replace = replace;
    return m_store->addAsset(m_id, in, message, replaced);
}

void TestTutorialAssets::sanitizesNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("stored");
    // Leading dots are removed, so a stored asset does not become a hidden file.
    QTest::newRow("leading dots") << "..hidden.txt"
                                  << "hidden.txt";
    QTest::newRow("forbidden characters") << "a:b?.png"
                                          << "a_b_.png";
    // Nine forbidden characters give nine underscores: each is replaced singly and runs are not
    // merged.
    QTest::newRow("all of them") << "<>:/\\|?*\""
                                 << "_________";
    // Control characters are treated like forbidden ones; the tab and the byte 0x01 each become
    // one underscore.
    QTest::newRow("control characters") << "a\tb\x01.png"
                                        << "a_b_.png";
    // Nothing is left once the dots are gone, so the fallback name is used, as it is for an empty
    // name.
    QTest::newRow("only dots") << "..."
                               << "asset";
    QTest::newRow("dots in blanks") << "  ...  "
                                    << "asset";
    // Stripping stops at the blank behind the first dot, and blanks are not trimmed again
    // afterwards, so the blank and the second dot stay.
    QTest::newRow("dot blank dot") << ". ."
                                   << " .";
    QTest::newRow("empty") << ""
                           << "asset";
}

void TestTutorialAssets::sanitizesNames()
{
    QFETCH(QString, name);
    QFETCH(QString, stored);
    QCOMPARE(assetfiles::sanitizeAssetName(name), stored);
}

void TestTutorialAssets::sameFileTwiceIsOneEntry()
{
    QString message;
    const std::optional<QJsonObject> first = add("photo.png", "PNG1", "https://example.org/p", false, &message);
    QVERIFY2(first, qPrintable(message));
    QCOMPARE(first->value("file").toString(), QStringLiteral("assets/photo.png"));
    QCOMPARE(first->value("sha256").toString(), sha("PNG1"));
    QCOMPARE(first->value("size_bytes").toInt(), 4);
    QCOMPARE(first->value("original_name").toString(), QStringLiteral("photo.png"));
    QCOMPARE(first->value("added_by").toString(), QStringLiteral("claude"));
    QCOMPARE(readFile(m_assets + "/photo.png"), QByteArray("PNG1"));

    // The raw bytes are kept because a rewrite with a new time or key order would be a change too;
    // adding the same file again must not touch the list.
    const QByteArray provenance = readFile(m_assets + "/sources.json");
    const std::optional<QJsonObject> second = add("photo.png", "PNG1", "https://example.org/p");
    QVERIFY(second);
    QCOMPARE(*second, *first);
    QCOMPARE(readFile(m_assets + "/sources.json"), provenance);
    // No photo_2.png appears: same name, content and source lead back to the existing entry.
    QCOMPARE(entriesOf(m_assets), (QStringList { "photo.png", "sources.json" }));
}

void TestTutorialAssets::differentFilesOfOneNameAreNumbered()
{
    // The first file keeps its plain name and the numbering of later ones starts at 2.
    QCOMPARE(add("photo.png", "A", "s")->value("file").toString(), QStringLiteral("assets/photo.png"));
    QCOMPARE(add("photo.png", "B", "s")->value("file").toString(), QStringLiteral("assets/photo_2.png"));
    QCOMPARE(add("photo.png", "C", "s")->value("file").toString(), QStringLiteral("assets/photo_3.png"));
    // Content already stored under a numbered name is found there.
    QCOMPARE(add("photo.png", "B", "s")->value("file").toString(), QStringLiteral("assets/photo_2.png"));
    // Without an extension the number goes at the end of the name.
    QCOMPARE(add("README", "r1", "s")->value("file").toString(), QStringLiteral("assets/README"));
    QCOMPARE(add("README", "r2", "s")->value("file").toString(), QStringLiteral("assets/README_2"));
    QCOMPARE(readFile(m_assets + "/photo_3.png"), QByteArray("C"));
    // Six calls leave five entries, because the repeated "B" from the same source was found and
    // not listed again.
    QCOMPARE(sources().size(), 5);
}

void TestTutorialAssets::sameContentFromAnotherSourceSharesTheFile()
{
    // The source is part of what makes an entry: the same bytes from "web" and "user" share one
    // file but have an entry each.
    QVERIFY(add("logo.png", "L", "web"));
    const std::optional<QJsonObject> again = add("logo.png", "L", "user");
    QVERIFY(again);
    QCOMPARE(again->value("file").toString(), QStringLiteral("assets/logo.png"));
    QCOMPARE(again->value("source").toString(), QStringLiteral("user"));
    QCOMPARE(entriesOf(m_assets), (QStringList { "logo.png", "sources.json" }));
    const QJsonArray list = sources();
    QCOMPARE(list.size(), 2);
    // The new entry is appended behind the first, and the call returns that one and not the older
    // entry.
    QCOMPARE(list.at(1).toObject(), *again);
}

void TestTutorialAssets::replaceKeepsHistory()
{
    QVERIFY(add("logo.png", "OLD", "web"));
    // Pretend the asset was added long ago; other keys of the provenance file survive.
    QJsonObject provenance = *readJsonObject(m_assets + "/sources.json");
    QJsonArray list = provenance.value("assets").toArray();
    QJsonObject entry = list.at(0).toObject();
    // A fixed old date makes it visible whether the replacement keeps added_at or stamps it anew.
    entry.insert("added_at", "2025-01-01T00:00:00.000Z");
    list.replace(0, entry);
    // A second entry for the same file: the replacement has to fold both into one, which the last
    // check of this test confirms.
    list.append(QJsonObject { { "file", "assets/logo.png" }, { "source", "duplicate" } });
    provenance.insert("assets", list);
    provenance.insert("kept", true);
    QVERIFY(writeJsonAtomic(m_assets + "/sources.json", provenance));
    // An asset of its own whose name an old replacement used as its temporary name.
    writeFile(m_assets + "/logo.png.old", "another asset");

    bool replaced = false;
    QString message;
    const std::optional<QJsonObject> now = add("logo.png", "NEW", "web2", true, &message, &replaced);
    QVERIFY2(now, qPrintable(message));
    QVERIFY(replaced);
    QCOMPARE(now->value("added_at").toString(), QStringLiteral("2025-01-01T00:00:00.000Z"));
    // The digest of the old content stays in the entry, though the old bytes themselves are gone
    // from the folder.
    QCOMPARE(now->value("previous_sha256").toString(), sha("OLD"));
    QCOMPARE(now->value("sha256").toString(), sha("NEW"));
    QVERIFY(!now->value("replaced_at").toString().isEmpty());
    QCOMPARE(readFile(m_assets + "/logo.png"), QByteArray("NEW"));
    // Lists the whole folder, so a temporary file left behind by the replacement would fail here.
    QCOMPARE(entriesOf(m_assets), (QStringList { "logo.png", "logo.png.old", "sources.json" }));
    QCOMPARE(readFile(m_assets + "/logo.png.old"), QByteArray("another asset"));
    const QJsonObject stored = *readJsonObject(m_assets + "/sources.json");
    QVERIFY(stored.value("kept").toBool());
    // One entry is left out of two, and it is the same object that the call returned.
    QCOMPARE(stored.value("assets").toArray(), QJsonArray { *now });
}

void TestTutorialAssets::replaceWithSameContentOnlyFillsGaps()
{
    // Built by hand rather than through add(), which would set a licence, source and author and
    // leave no gaps to fill.
    AssetInput in;
    in.path = m_tmp->filePath("logo.png");
    writeFile(in.path, "SAME");
    in.license = QStringLiteral("MIT");
    const std::optional<QJsonObject> first = m_store->addAsset(m_id, in);
    QVERIFY(first);

    // Same content, empty licence: nothing changes, nothing is written.
    in.replace = true;
    // An empty field in the input means nothing to say, so it must not wipe the stored MIT.
    in.license.clear();
    const QByteArray before = readFile(m_assets + "/sources.json");
    // Preset to the opposite of the expected value, so the check fails if the call does not write
    // the flag.
    bool replaced = true;
    QCOMPARE(m_store->addAsset(m_id, in, nullptr, &replaced), first);
    QVERIFY(!replaced);
    QCOMPARE(readFile(m_assets + "/sources.json"), before);

    // Same content with a note where there was none: the note is filled in, the licence kept.
    in.note = QStringLiteral("cropped");
    // Gaps are filled but values are not overwritten: the note was empty and is taken, while the
    // licence is already MIT and "other" is dropped.
    in.license = QStringLiteral("other");
    const std::optional<QJsonObject> merged = m_store->addAsset(m_id, in, nullptr, &replaced);
    QVERIFY(merged);
    QVERIFY(!replaced);
    QCOMPARE(merged->value("note").toString(), QStringLiteral("cropped"));
    QCOMPARE(merged->value("license").toString(), QStringLiteral("MIT"));
    // The content did not change, so the entry must not claim a replacement.
    QVERIFY(!merged->contains("replaced_at"));
    QCOMPARE(sources(), QJsonArray { *merged });
}

void TestTutorialAssets::refusesBadInput()
{
    QString message;
    AssetInput in;
    in.path = m_tmp->filePath("nothing.png");
    // Both the tutorial and the file are missing here, and the message names the tutorial, so that
    // check comes first.
    QVERIFY(!m_store->addAsset(QStringLiteral("tut_none"), in, &message));
    QCOMPARE(message, QStringLiteral("没有 id=tut_none 的教程"));
    QVERIFY(!m_store->addAsset(m_id, in, &message));
    QCOMPARE(message, QStringLiteral("素材文件不存在：%1").arg(QDir::toNativeSeparators(in.path)));
    in.path = m_tmp->path();
    QVERIFY(!m_store->addAsset(m_id, in, &message));
    QCOMPARE(message, QStringLiteral("读不了素材文件（这是一个文件夹）：%1").arg(QDir::toNativeSeparators(in.path)));

    // 600 MiB (sparse) is refused before a byte is read.
    in.path = m_tmp->filePath("big.mov");
    QFile big(in.path);
    QVERIFY(big.open(QIODevice::WriteOnly));
    // resize() sets the length without writing data, so on file systems with sparse files the test
    // needs hardly any disk space.
    QVERIFY(big.resize(600LL * 1024 * 1024));
    big.close();
    QVERIFY(!m_store->addAsset(m_id, in, &message));
    QCOMPARE(message, QStringLiteral("素材 600 MB，超过上限 512 MB"));
    // After four refusals the folder still holds just the list: no partial copy was left.
    QCOMPARE(entriesOf(m_assets), QStringList { "sources.json" });
}

void TestTutorialAssets::sizeCapHoldsOnTheOpenFile()
{
    using assetfiles::AssetSource;
    const QString path = m_tmp->filePath("grow.bin");
    writeFile(path, QByteArray(1000, 'a'));
    AssetSource source;
    QCOMPARE(source.open(path), AssetSource::Open::Ok);
    QByteArray digest;
    qint64 bytes = 0;
    bool tooLarge = false;
    // Fills digest with the hash of 1000 times 'a'; the copies below are checked against this
    // value.
    QVERIFY(source.hash(1000, &digest, &bytes, &tooLarge)); // exactly at the cap
    QCOMPARE(bytes, qint64(1000));
    QVERIFY(!source.hash(999, &digest, &bytes, &tooLarge));
    QVERIFY(tooLarge);
    // The same open source can be hashed again after a refusal, so each call has to start from the
    // beginning of the file. It also brings digest back to the full content for the copies.
    QVERIFY(source.hash(1000, &digest, &bytes, &tooLarge));

    // The file grows after it was checked: the copy stops at the cap and leaves nothing.
    QFile f(path);
    QVERIFY(f.open(QIODevice::Append));
    f.write("b");
    f.close();
    const QString dest = m_tmp->filePath("copy.bin");
    // The cap is enforced while copying as well, since the size checked earlier may no longer
    // hold: the file now has 1001 bytes.
    QVERIFY(!source.copyTo(dest, 1000, digest));
    QVERIFY(!QFileInfo::exists(dest));
    // Same size, other content: the digest no longer matches.
    QVERIFY(f.resize(1000));
    writeFile(path, QByteArray(1000, 'c'));
    QVERIFY(!source.copyTo(dest, 1000, digest));
    QVERIFY(!QFileInfo::exists(dest));
    writeFile(path, QByteArray(1000, 'a'));
    // The original bytes are back, so the copy succeeds on the same open source; the failed
    // attempts did not spoil it.
    QVERIFY(source.copyTo(dest, 1000, digest));
    QCOMPARE(readFile(dest), QByteArray(1000, 'a'));
    // Never through a link at the destination.
    QVERIFY(QFile::link(m_tmp->filePath("target.bin"), m_tmp->filePath("link.bin")));
    QVERIFY(!source.copyTo(m_tmp->filePath("link.bin"), 1000, digest));
    QVERIFY(!QFileInfo::exists(m_tmp->filePath("target.bin")));
}

void TestTutorialAssets::refusesLinks()
{
    QString message;
    const QString unsafeText = QStringLiteral("unsafe_path — %1：这是一个链接，已拒绝，什么都没动");

    // The added file itself is a link.
    writeFile(m_tmp->filePath("real.png"), "R");
    QVERIFY(QFile::link(m_tmp->filePath("real.png"), m_tmp->filePath("link.png")));
    AssetInput in;
    in.path = m_tmp->filePath("link.png");
    QVERIFY(!m_store->addAsset(m_id, in, &message));
    // The message names the link as it was given, not the file it points to.
    QCOMPARE(message, unsafeText.arg(QDir::toNativeSeparators(in.path)));

    // An asset of that name is a link: replacing it is refused.
    QVERIFY(QFile::link(m_tmp->filePath("real.png"), m_assets + "/logo.png"));
    QVERIFY(!add("logo.png", "NEW", "s", true, &message));
    QCOMPARE(message, unsafeText.arg(QDir::toNativeSeparators(m_assets + "/logo.png")));
    // The target keeps its bytes, so the replacement was not written through the link.
    QCOMPARE(readFile(m_tmp->filePath("real.png")), QByteArray("R"));
    // Without replace the link's name counts as taken; its target is never read as an asset.
    QCOMPARE(add("logo.png", "R", "s")->value("file").toString(), QStringLiteral("assets/logo_2.png"));

    // The assets folder is a link: both operations refuse and touch nothing.
    const QString elsewhere = m_tmp->filePath("elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    writeFile(elsewhere + "/x.png", "X");
    const QString moved = m_store->dirFor(m_id) + "/assets.real";
    // The real folder is moved aside and a link takes its place, so the path looks as usual but
    // leads outside the tutorial.
    QVERIFY(QDir().rename(m_assets, moved));
    QVERIFY(QFile::link(elsewhere, m_assets));
    QVERIFY(!add("y.png", "Y", "s", false, &message));
    QCOMPARE(message, unsafeText.arg(QDir::toNativeSeparators(m_assets)));
    // Preset to true so that the refusal has to reset it.
    bool removed = true;
    QVERIFY(!m_store->removeAsset(m_id, "assets/x.png", &removed, &message));
    QVERIFY(!removed);
    QCOMPARE(message, unsafeText.arg(QDir::toNativeSeparators(m_assets)));
    // x.png survives the removal and y.png was not written, so neither call worked through the
    // link.
    QCOMPARE(entriesOf(elsewhere), QStringList { "x.png" });
}

void TestTutorialAssets::refusesPseudoFiles()
{
    // Files made up when read: the size says 0 and the reads bring the program's secrets.
    const QString unsafeText = QStringLiteral("读不了素材文件（不是普通文件）：%1");
    const QStringList before = entriesOf(m_assets);
    for (const QString& path : { QStringLiteral("/proc/self/environ"), QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled") }) {
        // These paths exist on Linux; elsewhere, or in a restricted environment, the loop skips
        // them and the second half of the test still runs.
        if (!QFileInfo::exists(path))
            continue;
        AssetInput in;
        in.path = path;
        in.source = QStringLiteral("s");
        QString message;
        QVERIFY2(!m_store->addAsset(m_id, in, &message), qPrintable(path));
        QCOMPARE(message, unsafeText.arg(path));
    }
    // Neither a copy nor a list entry may remain, since even a partial copy would put the contents
    // of these files into the tutorial.
    QCOMPARE(entriesOf(m_assets), before);
    QVERIFY(sources().isEmpty());

    // A file whose reads bring more than its size at the open is refused the same way.
    assetfiles::AssetSource growing;
    const QString path = m_tmp->filePath("growing.bin");
    writeFile(path, "abc");
    QCOMPARE(growing.open(path), assetfiles::AssetSource::Open::Ok);
    // The source was opened at 3 bytes and now reads 6. That is far below the cap of 1024, so the
    // refusal must come from the growth and not from the size.
    writeFile(path, "abcdef");
    QByteArray digest;
    qint64 bytes = 0;
    bool tooLarge = false;
    QVERIFY(!growing.hash(1024, &digest, &bytes, &tooLarge));
    // Growth and excess size are reported separately, so a caller can give the right reason.
    QVERIFY(growing.grewWhileRead());
    QVERIFY(!tooLarge);
}

void TestTutorialAssets::provenanceListIsNeverAnAsset()
{
    const QByteArray provenance = readFile(m_assets + "/sources.json");
    // Even with the provenance list's own content, a file named sources.json is stored apart.
    QCOMPARE(add("sources.json", provenance, "s")->value("file").toString(), QStringLiteral("assets/sources_2.json"));
    QString message;
    // Replacing would destroy the list itself, so the name is refused here instead of being
    // numbered.
    QVERIFY(!add("sources.json", "{}", "s", true, &message));
    QCOMPARE(message, QStringLiteral("assets/sources.json 不是普通文件，不能覆盖"));
    QCOMPARE(sources().size(), 1);
}

void TestTutorialAssets::unreadableProvenanceIsNotOverwritten()
{
    // Content that cannot be parsed may still hold entries worth saving, so adding must fail
    // rather than start a new list over it.
    writeFile(m_assets + "/sources.json", "{broken");
    QString message;
    QVERIFY(!add("a.png", "A", "s", false, &message));
    QVERIFY2(message.contains(QStringLiteral("不是合法 JSON")), qPrintable(message));
    QCOMPARE(readFile(m_assets + "/sources.json"), QByteArray("{broken"));
    QCOMPARE(entriesOf(m_assets), QStringList { "sources.json" }); // the copy was taken back
}

void TestTutorialAssets::removeAsset_data()
{
    QTest::addColumn<QString>("asset");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("fileRemoved");
    QTest::addColumn<QString>("message"); // %1 = the asset
    // Two assets are listed before each removal, logo.png and gone.png, so 2 means that the list
    // was left as it was.
    QTest::addColumn<int>("entriesLeft");
    const QString format
        = QStringLiteral("asset 要写成 \"assets/<文件名>\"（tutorial_get 的 assets[].file），「%1」不是");
    // This row and the next four are refused by their form, before the list is searched; the list
    // file itself is refused the same way.
    QTest::newRow("provenance") << "assets/sources.json" << false << false << format << 2;
    QTest::newRow("up") << "assets/../x" << false << false << format << 2;
    QTest::newRow("deeper") << "assets/a/b" << false << false << format << 2;
    QTest::newRow("bare name") << "logo.png" << false << false << format << 2;
    QTest::newRow("dot dot") << "assets/.." << false << false << format << 2;
    QTest::newRow("ghost") << "assets/ghost.png" << false << false
                           << QStringLiteral("asset_not_found — 教程 %2 没有素材 %1（tutorial_get 看 assets）") << 2;
    QTest::newRow("listed and present") << "assets/logo.png" << true << true << QString() << 1;
    // Success without a removed file: the entry goes although there was nothing left to delete, so
    // a caller must not read the flag as failure.
    QTest::newRow("listed but gone") << "assets/gone.png" << true << false << QString() << 1;
    // The other way round, a file without an entry is still deleted and both listed entries stay.
    QTest::newRow("present but not listed") << "assets/stray.png" << true << true << QString() << 2;
}

void TestTutorialAssets::removeAsset()
{
    QFETCH(QString, asset);
    QFETCH(bool, ok);
    QFETCH(bool, fileRemoved);
    QFETCH(QString, message);
    QFETCH(int, entriesLeft);
    QVERIFY(add("logo.png", "L", "s"));
    QVERIFY(add("gone.png", "G", "s"));
    // Deleted behind the store's back to leave an entry without a file; the stray file below is a
    // file without an entry.
    QVERIFY(QFile::remove(m_assets + "/gone.png"));
    writeFile(m_assets + "/stray.png", "S");

    // Starts at the opposite of the expected value, so a call that leaves the flag alone fails the
    // row.
    bool removed = !fileRemoved;
    QString got;
    QCOMPARE(m_store->removeAsset(m_id, asset, &removed, &got), ok);
    QCOMPARE(removed, fileRemoved);
    // The two-argument arg() fills both places in one pass and by number, so it does not matter
    // that %2 comes before %1 in the text.
    if (!ok)
        QCOMPARE(got, message.contains("%2") ? message.arg(asset, m_id) : message.arg(asset));
    QCOMPARE(sources().size(), entriesLeft);
    // The list has to survive each row, above all the one that names it as the asset to remove.
    QVERIFY(QFileInfo::exists(m_assets + "/sources.json"));
    if (fileRemoved)
        QVERIFY(!QFileInfo::exists(m_store->dirFor(m_id) + "/" + asset));
}

// sources.json drops an asset before its file goes: when the list cannot be written (a full
// disk), the file it still names stays.
void TestTutorialAssets::removalWaitsForTheSavedList()
{
    QVERIFY(add("logo.png", "L", "s"));
    bool removed = true;
    QString message;
    {
        // Stands in for the full disk: with the limit at 16 the new list cannot be written. The
        // guard lives in this block alone, so the checks after it run without the limit.
        const orvanta::test::FileSizeLimit full(16);
        QVERIFY(full.isActive());
        QVERIFY(!m_store->removeAsset(m_id, "assets/logo.png", &removed, &message));
    }
    // The message must come from the failed write of the list, which shows that the removal got
    // that far and was not refused earlier.
    QVERIFY2(message.startsWith(QStringLiteral("写入 ")), qPrintable(message));
    QVERIFY(!removed);
    // The old list is still readable and complete, so the failed write did not damage it.
    QCOMPARE(sources().size(), 1);
    QCOMPARE(readFile(m_assets + "/logo.png"), QByteArray("L"));
}

// No window system is needed to run these tests. The .moc include after this line is required
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestTutorialAssets)
#include "tst_tutorial_assets.moc"
