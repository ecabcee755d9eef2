/*
 * Checks that files are written and removed inside a folder without leaving it through a link or
 * "..", and without half-written results. A write goes to a temporary file and takes its final
 * name only at the end, either in one call or through a writer that is started, fed at offsets and
 * committed. Tests therefore look at three things: the outcome with its message, the contents
 * afterwards, and whether temporary files remain. The last test covers temporaries of earlier
 * runs, which a write clears from its folder when their process has ended.
 */
#include "platform/safefile.h"

#include "testsupport/fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

class TestSafeFile : public QObject
{
    Q_OBJECT

private slots:
    void safeWrite_data();
    void safeWrite();
    void writerInParts();
    void leftoverTemporaries_data();
    void leftoverTemporaries();
    void safeRemove_data();
    void safeRemove();

private:
    // Kept to the end: a folder's leftovers are looked for once per folder,
    // which a new folder at a freed inode number would seem to be.
    std::vector<std::unique_ptr<QTemporaryDir>> folders;
};

Q_DECLARE_METATYPE(SafeWrite)

void TestSafeFile::safeWrite_data()
{
    // In a folder that holds out/old.txt ("old"), out/linked -> ../elsewhere
    // and elsewhere/.
    QTest::addColumn<QByteArray>("relativePath");
    // Whether an existing file may be overwritten. It does not loosen the other rules: the rows
    // with a link, a file or ".." in the way fail although it is true.
    QTest::addColumn<bool>("replace");
    QTest::addColumn<SafeWrite>("outcome");
    QTest::addColumn<QString>("error");
    // Of out/relativePath afterwards, or of out/old.txt where that is no file.
    QTest::addColumn<QByteArray>("contents");

    // Missing folders on the way, here a and a/b, are made by the write itself.
    QTest::newRow("new file in new folders") << QByteArray("a/b/new.txt") << false << SafeWrite::Written << QString()
                                             << QByteArray("new");
    QTest::newRow("existing file kept") << QByteArray("old.txt") << false << SafeWrite::Exists
                                        << QStringLiteral("the file exists") << QByteArray("old");
    QTest::newRow("existing file replaced") << QByteArray("old.txt") << true << SafeWrite::Written << QString()
                                            << QByteArray("new");
    // The link leads to a real folder, so a plain open would succeed and put the file in
    // elsewhere/. The write has to refuse instead.
    QTest::newRow("folder on the way is a link")
        << QByteArray("linked/new.txt") << true << SafeWrite::Failed
        << QStringLiteral("a symbolic link is in the place of the folder 'linked'") << QByteArray();
    QTest::newRow("folder on the way is a file") << QByteArray("old.txt/new.txt") << true << SafeWrite::Failed
                                                 << QStringLiteral("a file is in the place of the folder 'old.txt'")
                                                 << QByteArray("old");
    QTest::newRow("out of the folder") << QByteArray("../elsewhere/new.txt") << true << SafeWrite::Failed
                                       << QStringLiteral("is not a path inside the folder") << QByteArray();
}

void TestSafeFile::safeWrite()
{
    QFETCH(QByteArray, relativePath);
    QFETCH(bool, replace);
    QFETCH(SafeWrite, outcome);
    QFETCH(QString, error);
    QFETCH(QByteArray, contents);
    // Whole, and in parts written out of order.
    for (const bool inParts : {false, true}) {
        // Each pass gets a new folder. In the same one, the file from the first pass would turn
        // "new file in new folders" into Exists in the second.
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        const QDir base(temporary.path());
        QVERIFY(base.mkpath("out") && base.mkpath("elsewhere"));
        QVERIFY(fixtures::writeFile(base.filePath("out/old.txt"), "old"));
        QVERIFY(QFile::link(QStringLiteral("../elsewhere"), base.filePath("out/linked")));

        QString why;
        const QByteArray folder = QFile::encodeName(base.filePath("out"));
        if (inParts) {
            // Set to a value that no refusal gives, so a start() that refused without setting it
            // would not match Exists or Failed.
            SafeWrite started = SafeWrite::Written;
            std::unique_ptr<SafeFileWriter> writer = SafeFileWriter::start(folder, relativePath, replace, &started, &why);
            // A refusal may come from start(), which then returns no writer, or only from
            // commit(). Either is accepted as long as the outcome is the row's.
            if (writer) {
                // "ew" at offset 1 and then "n" at offset 0 give "new", the same contents as the
                // whole write below.
                QVERIFY(writer->writeAt(1, "ew", 2, &why));
                QVERIFY(writer->writeAt(0, "n", 1, &why));
                QCOMPARE(writer->commit(&why), outcome);
            } else {
                QCOMPARE(started, outcome);
            }
        } else {
            QCOMPARE(writeFileSafely(folder, relativePath, "new", replace, &why), outcome);
        }
        // The expected text is only a part of the message, which may name the path as well.
        QVERIFY2(why.contains(error), qPrintable(why));
        if (!contents.isEmpty()) {
            const QString written = base.filePath("out/" + QString::fromUtf8(relativePath));
            // For "old.txt/new.txt" there is no such file, so out/old.txt is read instead and must
            // still hold "old".
            QCOMPARE(fixtures::readFile(QFileInfo(written).isFile() ? written : base.filePath("out/old.txt")), contents);
        }
        // A write that followed the link or the ".." would have landed here. Rows without contents
        // rest on this check.
        QVERIFY(QDir(base.filePath("elsewhere")).isEmpty());
        // No temporary file left beside the target.
        QCOMPARE(
            QDir(base.filePath("out")).entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot).filter(".stirgram"),
            QStringList());
    }
}

void TestSafeFile::writerInParts()
{
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QByteArray folder = QFile::encodeName(temporary.path());
    const QDir base(temporary.path());
    // The names begin with a dot, so without QDir::Hidden they would not be listed and the checks
    // for leftovers would pass whatever was there.
    auto leftovers = [&] {
        return base.entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot).filter(".stirgram");
    };
    SafeWrite outcome = SafeWrite::Failed;
    QString why;

    // Dropped before its commit: nothing at all.
    {
        // The inner block matters: the writer's destructor does the clearing up, so the checks for
        // it have to come after the closing brace.
        auto writer = SafeFileWriter::start(folder, "dropped.bin", false, &outcome, &why);
        QVERIFY2(writer, qPrintable(why));
        QVERIFY(writer->writeAt(0, "data", 4, &why));
        // Even with data written, nothing shows under the final name before commit().
        QVERIFY(!base.exists("dropped.bin"));
    }
    QVERIFY(!base.exists("dropped.bin"));
    QCOMPARE(leftovers(), QStringList());

    // A gap reads as zeros; a write back fills in a header.
    {
        auto writer = SafeFileWriter::start(folder, "gap.bin", false, &outcome, &why);
        QVERIFY2(writer, qPrintable(why));
        // Three bytes at offset 6 make the file 9 bytes long. The next write fills bytes 0 and 1,
        // and bytes 2 to 5 stay zero.
        QVERIFY(writer->writeAt(6, "end", 3, &why));
        QVERIFY(writer->writeAt(0, "he", 2, &why));
        // A negative offset is refused without spoiling the writer: the commit after it still
        // succeeds.
        QVERIFY(!writer->writeAt(-1, "x", 1, &why));
        QCOMPARE(writer->commit(&why), SafeWrite::Written);
    }
    // The length is given because the zeros would otherwise end the text after "he".
    QCOMPARE(fixtures::readFile(base.filePath("gap.bin")), QByteArray("he\0\0\0\0end", 9));

    // A file that came meanwhile is kept when not replacing.
    {
        auto writer = SafeFileWriter::start(folder, "raced.bin", false, &outcome, &why);
        QVERIFY2(writer, qPrintable(why));
        QVERIFY(writer->writeAt(0, "mine", 4, &why));
        // Made after start() found the name free, so only a check at the moment of commit() can
        // notice it.
        QVERIFY(fixtures::writeFile(base.filePath("raced.bin"), "theirs"));
        QCOMPARE(writer->commit(&why), SafeWrite::Exists);
        QCOMPARE(why, QStringLiteral("the file exists"));
    }
    QCOMPARE(fixtures::readFile(base.filePath("raced.bin")), QByteArray("theirs"));
    // The refused commit must have cleared its temporary file away too.
    QCOMPARE(leftovers(), QStringList());
}

void TestSafeFile::safeRemove_data()
{
    // In a folder that holds out/old.txt, out/sub/old.txt, out/linked ->
    // ../elsewhere, out/file-link -> ../elsewhere/old.txt and
    // elsewhere/old.txt.
    QTest::addColumn<QByteArray>("relativePath");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QString>("error");

    QTest::newRow("a file") << QByteArray("old.txt") << true << QString();
    QTest::newRow("a file in a folder") << QByteArray("sub/old.txt") << true << QString();
    // What is already gone counts as removed, since the caller's aim is met; the same holds when
    // its folder is missing.
    QTest::newRow("a file already gone") << QByteArray("sub/none.txt") << true << QString();
    QTest::newRow("a folder already gone") << QByteArray("none/old.txt") << true << QString();
    QTest::newRow("through a link to a folder")
        << QByteArray("linked/old.txt") << false
        << QStringLiteral("a symbolic link is in the place of the folder 'linked'");
    // Neither the link nor its target is removed, although the link itself lies inside the folder.
    QTest::newRow("a link to a file") << QByteArray("file-link") << false
                                      << QStringLiteral("a symbolic link is in its place");
    QTest::newRow("a folder") << QByteArray("sub") << false << QStringLiteral("a folder is in its place");
    QTest::newRow("out of the folder") << QByteArray("../elsewhere/old.txt") << false
                                       << QStringLiteral("is not a path inside the folder");
}

void TestSafeFile::safeRemove()
{
    QFETCH(QByteArray, relativePath);
    QFETCH(bool, removed);
    QFETCH(QString, error);
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QDir base(temporary.path());
    QVERIFY(base.mkpath("out/sub") && base.mkpath("elsewhere"));
    // The same name exists inside and outside, so a removal that strayed through a link would find
    // a file to delete.
    for (const char* file : {"out/old.txt", "out/sub/old.txt", "elsewhere/old.txt"})
        QVERIFY(fixtures::writeFile(base.filePath(file), "old"));
    QVERIFY(QFile::link(QStringLiteral("../elsewhere"), base.filePath("out/linked")));
    QVERIFY(QFile::link(QStringLiteral("../elsewhere/old.txt"), base.filePath("out/file-link")));

    QString why;
    QCOMPARE(removeFileSafely(QFile::encodeName(base.filePath("out")), relativePath, &why), removed);
    QVERIFY2(why.contains(error), qPrintable(why));
    // What lies beyond a link is never touched, nor is the link itself.
    QCOMPARE(fixtures::readFile(base.filePath("elsewhere/old.txt")), QByteArray("old"));
    QVERIFY(QFileInfo(base.filePath("out/linked")).isSymLink());
    QVERIFY(QFileInfo(base.filePath("out/file-link")).isSymLink());
    QVERIFY(QFileInfo(base.filePath("out/sub")).isDir());
    if (removed)
        QVERIFY(!QFileInfo::exists(base.filePath("out/" + QString::fromUtf8(relativePath))));
}

// Whose temporary file lies in the folder before the write. Only what surely belongs to an ended
// process of this host may go; in each doubtful case it stays.
enum class Leftover { DeadRun, LiveRun, ThisRun, OtherHost, WithoutHost, FolderOfDeadRun };
Q_DECLARE_METATYPE(Leftover)

void TestSafeFile::leftoverTemporaries_data()
{
    QTest::addColumn<Leftover>("leftover");
    QTest::addColumn<bool>("removed");
    QTest::newRow("of an ended run on this host") << Leftover::DeadRun << true;
    QTest::newRow("of a run still going on this host") << Leftover::LiveRun << false;
    QTest::newRow("of this run") << Leftover::ThisRun << false;
    // Its process cannot be asked from here.
    QTest::newRow("of another host") << Leftover::OtherHost << false;
    QTest::newRow("of an older version, without host") << Leftover::WithoutHost << false;
    // The name alone would condemn it, but only files are cleared away.
    QTest::newRow("a folder named like one") << Leftover::FolderOfDeadRun << false;
}

void TestSafeFile::leftoverTemporaries()
{
    QFETCH(Leftover, leftover);
    QFETCH(bool, removed);
    // Handed to the member, not kept as a local, so that the folder outlives this row and its
    // inode number is not given to a later one.
    folders.push_back(std::make_unique<QTemporaryDir>());
    QVERIFY(folders.back()->isValid());
    const QDir base(folders.back()->path());

    // A process that has ended, and one still going (this test's parent).
    const pid_t ended = ::fork();
    // _exit() ends the child at once, without running the exit handlers or flushing the buffers it
    // copied from the test process.
    if (ended == 0)
        ::_exit(0);
    QVERIFY(ended > 0);
    // Until it is waited for, an ended child still holds its process number and would seem to be
    // running.
    QCOMPARE(::waitpid(ended, nullptr, 0), ended);
    QByteArray name;
    switch (leftover) {
    case Leftover::DeadRun:
    case Leftover::FolderOfDeadRun: name = temporaryNameFor(ended); break;
    case Leftover::LiveRun: name = temporaryNameFor(::getppid()); break;
    case Leftover::ThisRun: name = temporaryNameFor(::getpid()); break;
    // The process is the ended one of the DeadRun case; only the longer ending makes the name
    // another host's.
    case Leftover::OtherHost: name = temporaryNameFor(ended) + "-elsewhere.example"; break;
    // The number is written in base 36, so process 1000 becomes "rs" (27 * 36 + 28).
    case Leftover::WithoutHost: name = ".stirgram-" + QByteArray::number(ended, 36); break;
    }
    // This judges the name alone, so the folder counts as a dead run's here and is spared only
    // later.
    QVERIFY(isDeadRunTemporary(name) == (leftover == Leftover::DeadRun || leftover == Leftover::FolderOfDeadRun));
    const QString path = base.filePath(QFile::decodeName(name));
    if (leftover == Leftover::FolderOfDeadRun)
        QVERIFY(base.mkpath(QFile::decodeName(name)));
    else
        QVERIFY(fixtures::writeFile(path, "half a map"));

    QString why;
    // An ordinary write is what sets off the clearing; the test never asks for it directly.
    QCOMPARE(writeFileSafely(QFile::encodeName(base.path()), "map.jpg", "map", false, &why), SafeWrite::Written);
    QCOMPARE(QFileInfo::exists(path), !removed);
    QCOMPARE(fixtures::readFile(base.filePath("map.jpg")), QByteArray("map"));
}

QTEST_GUILESS_MAIN(TestSafeFile)
#include "tst_safefile.moc"
