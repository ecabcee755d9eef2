/*
 * Checks that only regular files can be opened for reading, and that an open file stays bound to
 * what was opened, whatever later happens at its path. One temporary folder, filled once in
 * initTestCase(), serves all the tests; a test that changes files adds its own under new names, so
 * the order of the tests does not matter.
 */
#include "platform/readonlyfile.h"
#include "testsupport/fixtures.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

Q_DECLARE_METATYPE(PathKind)

class TestReadOnlyFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusesWhatIsNoRegularFile_data();
    void refusesWhatIsNoRegularFile();
    void readsAtOffsets();
    void sharedAcrossASwap();

private:
    // Lives as long as the test object, and its contents are removed with it.
    QTemporaryDir dir;
    QByteArray path(const char* name) const { return QFile::encodeName(dir.filePath(QString::fromLatin1(name))); }
};

void TestReadOnlyFile::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(fixtures::writeFile(dir.filePath("file"), "0123456789"));
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    QVERIFY(fixtures::makeFifo(dir.filePath("fifo")));
}

void TestReadOnlyFile::refusesWhatIsNoRegularFile_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<PathKind>("kind");
    QTest::newRow("missing") << path("missing") << PathKind::Missing;
    QTest::newRow("folder") << path("folder") << PathKind::Folder;
    // A plain blocking open of a pipe for reading waits until a writer comes, so a wrong way of
    // opening would hang this row rather than fail it.
    QTest::newRow("named pipe without writer") << path("fifo") << PathKind::Special;
    QTest::newRow("device") << QByteArray("/dev/null") << PathKind::Special;
}

void TestReadOnlyFile::refusesWhatIsNoRegularFile()
{
    QFETCH(QByteArray, target);
    QFETCH(PathKind, kind);
    PathFacts facts;
    // The facts are filled in on refusal too, and the caller learns the cause from them.
    QVERIFY(!ReadOnlyFile::open(target, &facts));
    QCOMPARE(facts.kind, kind);
}

void TestReadOnlyFile::readsAtOffsets()
{
    PathFacts facts;
    const auto file = ReadOnlyFile::open(path("file"), &facts);
    QVERIFY(file);
    QCOMPARE(facts.kind, PathKind::Regular);
    QCOMPARE(file->size(), int64_t(10));
    uint8_t bytes[8] = {};
    // Eight bytes are asked for at offset 6 of 10, so only the last 4 come back: a short count,
    // not an error.
    QCOMPARE(file->read(6, bytes, 8), int64_t(4));
    QCOMPARE(QByteArray(reinterpret_cast<char*>(bytes), 4), QByteArray("6789"));
    // Reading further back works because the offset is given with each call.
    QCOMPARE(file->read(2, bytes, 3), int64_t(3));
    QCOMPARE(QByteArray(reinterpret_cast<char*>(bytes), 3), QByteArray("234"));
    // At the very end the answer is 0, no error.
    QCOMPARE(file->read(10, bytes, 8), int64_t(0));
}

// A file swapped for a named pipe at its path: what was opened reads on,
// and an open of the path now is refused without waiting for a writer.
void TestReadOnlyFile::sharedAcrossASwap()
{
    QVERIFY(fixtures::writeFile(dir.filePath("swapped"), "abc"));
    PathFacts facts;
    const auto before = ReadOnlyFile::open(path("swapped"), &facts);
    const auto again = ReadOnlyFile::open(path("swapped"), &facts);
    QVERIFY(before && again);
    QVERIFY(before->isSameFile(*again));
    QVERIFY(fixtures::makeFifo(dir.filePath("staged")));
    // The rename replaces the name in one step, while the two open files keep hold of the old
    // contents.
    QCOMPARE(::rename(path("staged").constData(), path("swapped").constData()), 0);
    QVERIFY(!ReadOnlyFile::open(path("swapped"), &facts));
    QCOMPARE(facts.kind, PathKind::Special);
    uint8_t bytes[3] = {};
    QCOMPARE(before->read(0, bytes, 3), int64_t(3));
    QCOMPARE(QByteArray(reinterpret_cast<char*>(bytes), 3), QByteArray("abc"));
    QVERIFY(fixtures::writeFile(dir.filePath("other"), "xyz"));
    const auto other = ReadOnlyFile::open(path("other"), &facts);
    QVERIFY(other && !other->isSameFile(*before));
}

QTEST_APPLESS_MAIN(TestReadOnlyFile)
#include "tst_readonlyfile.moc"
