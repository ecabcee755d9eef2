#include "platform/paths.h"

#include "testsupport/fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

// Lets PathKind travel through the QVariant-based test data, as a column type and in QFETCH. It
// has to stand at global scope and before the first use.
Q_DECLARE_METATYPE(PathKind)

namespace {

// In a folder that holds real/deep/x/, real/v.mp4 ("video"), a named pipe
// fifo, and the links file-link -> real/v.mp4, linkdir -> real/deep,
// dangling -> gone, self -> self, ping -> pong -> ping.
void makeFixture(const QDir& base)
{
    // Also makes real/, which the file on the next line needs. QVERIFY leaves by a plain return,
    // so this helper has to return void.
    QVERIFY(base.mkpath("real/deep/x"));
    QVERIFY(fixtures::writeFile(base.filePath("real/v.mp4"), "video"));
    QVERIFY(fixtures::makeFifo(base.filePath("fifo")));
    // A relative target is resolved from the folder that holds the link, not from the current
    // folder, so these links work wherever the temporary folder lies.
    QVERIFY(QFile::link(QStringLiteral("real/v.mp4"), base.filePath("file-link")));
    QVERIFY(QFile::link(QStringLiteral("real/deep"), base.filePath("linkdir")));
    QVERIFY(QFile::link(QStringLiteral("gone"), base.filePath("dangling")));
    QVERIFY(QFile::link(QStringLiteral("self"), base.filePath("self")));
    // A link may be made before its target exists, which is what lets a ring of two be built one
    // link at a time.
    QVERIFY(QFile::link(QStringLiteral("pong"), base.filePath("ping")));
    QVERIFY(QFile::link(QStringLiteral("ping"), base.filePath("pong")));
}

} // namespace

class TestPaths : public QObject
{
    Q_OBJECT

private slots:
    void inspect_data();
    void inspect();
    void pathTooLong();
    void sameFile();
    void absolute_data();
    void absolute();
    void makeFolders_data();
    void makeFolders();
};

void TestPaths::inspect_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("follow");
    QTest::addColumn<PathKind>("kind");
    // Whether the answer was reached by following a link in the last place of the path. With
    // follow off it stays false even for a link.
    QTest::addColumn<bool>("throughLink");
    QTest::addColumn<QString>("reason"); // missingReason()

    QTest::newRow("file") << "real/v.mp4" << true << PathKind::Regular << false << QString();
    QTest::newRow("folder") << "real" << true << PathKind::Folder << false << QString();
    QTest::newRow("named pipe") << "fifo" << true << PathKind::Special << false << QString();
    QTest::newRow("nothing") << "gone" << true << PathKind::Missing << false
                             << QStringLiteral("no such file or folder");
    // The expected words are the system's own text for ENOTDIR, so this row depends on an
    // untranslated message.
    QTest::newRow("inside a file") << "real/v.mp4/x" << true << PathKind::Missing << false << QStringLiteral("Not a directory");
    QTest::newRow("link to a file") << "file-link" << true << PathKind::Regular << true << QString();
    QTest::newRow("link to a file, not followed") << "file-link" << false << PathKind::Link << false << QString();
    QTest::newRow("link to a folder") << "linkdir" << true << PathKind::Folder << true << QString();
    // A trailing slash makes the system itself resolve the link, so the path already looks like a
    // folder and no link is noticed.
    QTest::newRow("link to a folder, trailing slash") << "linkdir/" << true << PathKind::Folder << false << QString();
    QTest::newRow("link to nothing") << "dangling" << true << PathKind::LinkToNothing << true
                                     << QStringLiteral("a link to a file that does not exist");
    QTest::newRow("link to itself") << "self" << true << PathKind::LinkLoop << true << QStringLiteral("a loop of links");
    QTest::newRow("two links to each other") << "ping" << true << PathKind::LinkLoop << true
                                             << QStringLiteral("a loop of links");
    // Without following, the target is never looked at, so a loop is a link like any other.
    QTest::newRow("loop, not followed") << "self" << false << PathKind::Link << false << QString();
}

void TestPaths::inspect()
{
    QFETCH(QString, path);
    QFETCH(bool, follow);
    QFETCH(PathKind, kind);
    QFETCH(bool, throughLink);
    QFETCH(QString, reason);
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QDir base(temporary.path());
    makeFixture(base);
    // The row's path is appended as it stands, so that the slash of "linkdir/" reaches
    // inspectPath().
    const PathFacts facts =
        inspectPath(QFile::encodeName(base.path()) + '/' + path.toUtf8(), follow ? FollowLinks::Yes : FollowLinks::No);
    QCOMPARE(facts.kind, kind);
    QCOMPARE(facts.throughLink, throughLink);
    // "video" has 5 bytes. For file-link this also proves that the size is the target's: the link
    // itself would give 10, the length of "real/v.mp4".
    if (kind == PathKind::Regular)
        QCOMPARE(facts.size, qint64(5));
    QCOMPARE(missingReason(facts), reason);
}

void TestPaths::pathTooLong()
{
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QByteArray base = QFile::encodeName(temporary.path());
    const QByteArray deep = fixtures::makeDeepFolder(base, "v.mp4");
    QVERIFY(!deep.isEmpty());
    const PathFacts facts = inspectPath(deep + "/v.mp4");
    // Removed before the first comparison, because a failing QCOMPARE returns at once and would
    // leave the deep tree behind.
    fixtures::removeDeepFolder(base, "v.mp4");
    QCOMPARE(facts.kind, PathKind::Missing);
    // The kind alone is the same as for an absent file; the error number is what tells the two
    // apart.
    QCOMPARE(facts.error, ENAMETOOLONG);
    QCOMPARE(missingReason(facts), QStringLiteral("the path is too long"));
}

void TestPaths::sameFile()
{
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QDir base(temporary.path());
    makeFixture(base);
    // Called without a second argument, inspectPath() follows links, which the first two checks
    // below rely on.
    auto at = [&](const char* name) { return inspectPath(QFile::encodeName(base.filePath(QLatin1String(name)))); };
    QVERIFY(at("file-link").sameFileAs(at("real/v.mp4")));
    QVERIFY(at("linkdir").sameFileAs(at("real/deep")));
    QVERIFY(!at("real").sameFileAs(at("real/deep")));
    // Facts that name no file match nothing, not even the same path asked twice. Otherwise two
    // absent files could pass for one.
    QVERIFY(!at("gone").sameFileAs(at("gone")));
    QVERIFY(!at("dangling").sameFileAs(at("dangling")));
}

void TestPaths::absolute_data()
{
    // Relative paths are taken in the fixture's folder, which BASE stands for.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("absolute");
    QTest::newRow("relative") << "real/v.mp4" << "BASE/real/v.mp4";
    QTest::newRow("dots and doubled separators") << "./real//./v.mp4" << "BASE/real/v.mp4";
    QTest::newRow("trailing separator") << "linkdir/" << "BASE/linkdir";
    QTest::newRow("a link's name is kept") << "linkdir/x" << "BASE/linkdir/x";
    // linkdir leads to real/deep, whose parent is real. Dropping "linkdir/.." as text would give
    // BASE/v.mp4 instead.
    QTest::newRow(".. through a link goes to its target's parent") << "linkdir/../v.mp4" << "BASE/real/v.mp4";
    QTest::newRow(".. through a link, deeper") << "linkdir/x/.." << "BASE/real/deep";
    QTest::newRow(".. without a link") << "real/deep/../v.mp4" << "BASE/real/v.mp4";
    // There is no folder "new" to ask for its parent, so here the two parts do cancel out as text.
    QTest::newRow(".. after a folder still to be made") << "new/../maps" << "BASE/maps";
    QTest::newRow("the root") << "/" << "/";
    QTest::newRow("above the root") << "/../.." << "/";
}

void TestPaths::absolute()
{
    QFETCH(QString, path);
    QFETCH(QString, absolute);
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QDir base(temporary.path());
    makeFixture(base);
    // The folder as the system names it (the temporary folder may be
    // reached through a link itself).
    const QString canonical = QDir(base.path()).canonicalPath();
    // The current folder belongs to the whole process, so it is put back before the comparison,
    // which may return early.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(canonical));
    const QByteArray made = absolutePath(QFile::encodeName(path));
    QDir::setCurrent(previous);
    QCOMPARE(QFile::decodeName(made), QString(absolute).replace(QLatin1String("BASE"), canonical));
}

void TestPaths::makeFolders_data()
{
    // Paths in the fixture's folder, which BASE stands for; no reason where
    // the folder is made.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("why");
    QTest::newRow("new folders") << "maps/cam1" << QString();
    QTest::newRow("there already") << "real/deep" << QString();
    // Links to folders are followed on the way, so the new folder ends up as real/deep/new.
    QTest::newRow("through a link to a folder") << "linkdir/new" << QString();
    QTest::newRow("a file in its place") << "real/v.mp4" << "a file is in its place";
    QTest::newRow("a named pipe in its place") << "fifo" << "something other than a folder is in its place";
    // The message names the first part that blocks the way, here real/v.mp4, and not the whole
    // path that was asked for.
    QTest::newRow("a file on the way") << "real/v.mp4/a/b" << "'BASE/real/v.mp4' is not a folder";
    QTest::newRow("a named pipe on the way") << "fifo/a" << "'BASE/fifo' is not a folder";
    QTest::newRow("a link to nothing on the way") << "dangling/a" << "'BASE/dangling' is not a folder";
}

void TestPaths::makeFolders()
{
    QFETCH(QString, path);
    QFETCH(QString, why);
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QDir base(temporary.path());
    makeFixture(base);
    QString answer;
    // The leading :: picks the free function; without it the test method of the same name would be
    // found first.
    const bool made = ::makeFolders(QFile::encodeName(base.filePath(path)), &answer);
    QCOMPARE(made, why.isEmpty());
    // Here BASE becomes the path as it was passed in, not the canonical one, since the message
    // repeats the caller's spelling.
    QCOMPARE(answer, QString(why).replace(QLatin1String("BASE"), base.path()));
    if (made)
        QVERIFY(QFileInfo(base.filePath(path)).isDir());
}

QTEST_GUILESS_MAIN(TestPaths)
#include "tst_paths.moc"
