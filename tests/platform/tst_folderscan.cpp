#include "platform/folderscan.h"

#include "testsupport/fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <unistd.h>

class TestFolderScan : public QObject
{
    Q_OBJECT

private slots:
    void followsAddDirectory();
    void problems_data();
    void problems();
    void walkInPathOrder();
};

void TestFolderScan::followsAddDirectory()
{
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QDir base(temporary.path());
    QVERIFY(base.mkpath("root/sub/deep") && base.mkpath("root/.hidden") && base.mkpath("elsewhere"));
    for (const char* name : {"root/b.mp4", "root/a.avi", "root/.secret.mp4", "root/sub/c.mkv", "root/sub/deep/d.mov",
                             "root/.hidden/e.mp4", "elsewhere/f.mp4"})
        QVERIFY(fixtures::writeFile(base.filePath(name), "x"));
    QVERIFY(QFile::link(base.filePath("elsewhere"), base.filePath("root/linked-folder")));
    QVERIFY(QFile::link(base.filePath("elsewhere/f.mp4"), base.filePath("root/linked-file.mp4")));
    QVERIFY(QFile::link(base.filePath("gone.mp4"), base.filePath("root/broken-link.mp4")));
    QVERIFY(fixtures::makeFifo(base.filePath("root/sub/pipe.mp4")));
    // A name that is not valid UTF-8 is found under its own bytes.
    const QByteArray root = QFile::encodeName(base.filePath("root"));
    QVERIFY(fixtures::writeFile(QFile::decodeName(root + "/sub/bad"), "x"));
    QVERIFY(::rename((root + "/sub/bad").constData(), (root + "/sub/bad\xff\xfe.avi").constData()) == 0);

    const FolderScan scan = scanFolder(root);
    QVector<QByteArray> found;
    for (const QByteArray& path : scan.files)
        found << path.mid(root.size() + 1);
    // Hidden files and folders and the link to a folder are left out; the
    // link to a file is a file. Sorted by path.
    QCOMPARE(found, (QVector<QByteArray>{"a.avi", "b.mp4", "linked-file.mp4", "sub/bad\xff\xfe.avi", "sub/c.mkv",
                                         "sub/deep/d.mov"}));
    QCOMPARE(scan.files.at(3), root + "/sub/bad\xff\xfe.avi");
    // The broken link is reported, the pipe counted.
    QCOMPARE(scan.problems.size(), 1);
    QCOMPARE(scan.problems[0].nativePath, root + "/broken-link.mp4");
    QCOMPARE(scan.problems[0].reason, QStringLiteral("a link to a file that does not exist"));
    QCOMPARE(scan.specialFiles, 1);
    // QTemporaryDir cannot remove a name that QString cannot hold.
    QCOMPARE(::unlink((root + "/sub/bad\xff\xfe.avi").constData()), 0);
}

enum class Planted { DanglingLink, LinkToItself, TwoLinksToEachOther, TooDeep };
Q_DECLARE_METATYPE(Planted)

void TestFolderScan::problems_data()
{
    // Beside root/ok.mp4, which the scan finds whatever else is there.
    QTest::addColumn<Planted>("planted");
    QTest::addColumn<QByteArray>("path"); // of the problem, under root; DEEP: the deep folders' path
    QTest::addColumn<QString>("reason");
    QTest::newRow("link to nothing") << Planted::DanglingLink << QByteArray("gone.mp4")
                                     << QStringLiteral("a link to a file that does not exist");
    QTest::newRow("link to itself") << Planted::LinkToItself << QByteArray("self.mp4")
                                    << QStringLiteral("a loop of links");
    QTest::newRow("two links to each other") << Planted::TwoLinksToEachOther << QByteArray("ping.mp4")
                                             << QStringLiteral("a loop of links");
    // Not dropped in silence: the first entry whose path is too long.
    QTest::newRow("folders deeper than a path can name") << Planted::TooDeep << QByteArray("DEEP")
                                                         << QStringLiteral("the path is too long");
}

void TestFolderScan::problems()
{
    QFETCH(Planted, planted);
    QFETCH(QByteArray, path);
    QFETCH(QString, reason);
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QDir base(temporary.path());
    QVERIFY(base.mkpath("root"));
    QVERIFY(fixtures::writeFile(base.filePath("root/ok.mp4"), "x"));
    const QByteArray root = QFile::encodeName(base.filePath("root"));
    QByteArray deep;
    switch (planted) {
    case Planted::DanglingLink: QVERIFY(QFile::link(QStringLiteral("nothing"), base.filePath("root/gone.mp4"))); break;
    case Planted::LinkToItself: QVERIFY(QFile::link(QStringLiteral("self.mp4"), base.filePath("root/self.mp4"))); break;
    case Planted::TwoLinksToEachOther:
        // Hidden, so that only one of the two is scanned.
        QVERIFY(QFile::link(QStringLiteral(".pong.mp4"), base.filePath("root/ping.mp4")));
        QVERIFY(QFile::link(QStringLiteral("ping.mp4"), base.filePath("root/.pong.mp4")));
        break;
    case Planted::TooDeep: deep = fixtures::makeDeepFolder(root, "v.mp4"); QVERIFY(!deep.isEmpty()); break;
    }
    const FolderScan scan = scanFolder(root);
    if (planted == Planted::TooDeep)
        fixtures::removeDeepFolder(root, "v.mp4");
    QCOMPARE(scan.files, QVector<QByteArray>{root + "/ok.mp4"});
    QCOMPARE(scan.problems.size(), 1);
    if (planted == Planted::TooDeep) {
        const QByteArray found = scan.problems[0].nativePath;
        QVERIFY(found.size() > PATH_MAX);
        QVERIFY(deep.startsWith(found) || found.startsWith(deep));
    } else {
        QCOMPARE(scan.problems[0].nativePath, root + '/' + path);
    }
    QCOMPARE(scan.problems[0].reason, reason);
}

void TestFolderScan::walkInPathOrder()
{
    // Names that sort before and after '/' beside folders of the same
    // beginning, an unreadable folder among them, and a problem between
    // files: the walk hands each over as it goes, in the order of the paths.
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QDir base(temporary.path());
    for (const char* name : {"a.mp4", "a-b.mp4", "a/x.mp4", "a/y/z.mp4", "a/y-.mp4", "a0.mp4", "ab/c.mp4",
                             "b.mp4", "b-c.mp4", "b/shut.mp4", "c.mp4"})
        QVERIFY(base.mkpath(QFileInfo(base.filePath(QLatin1String(name))).path())
                && fixtures::writeFile(base.filePath(QLatin1String(name)), "x"));
    QVERIFY(base.mkpath("a/empty"));
    QVERIFY(QFile::link(base.filePath("nothing"), base.filePath("a/broken.mp4")));
    const QByteArray root = QFile::encodeName(temporary.path());
    const FolderLister shutB = [&root](const QByteArray& folder, QVector<QByteArray>* names) {
        return folder == root + "/b" ? EACCES : listFolder(folder, names);
    };

    QVector<QByteArray> walked;
    int specialFiles = 0;
    QVERIFY(walkFolder(
        root, shutB,
        [&](const FolderScan::Entry& entry) {
            walked << entry.nativePath.mid(root.size() + 1) + (entry.reason.isEmpty() ? "" : " !");
            return true;
        },
        &specialFiles));
    const QVector<QByteArray> expected{"a-b.mp4", "a.mp4",  "a/broken.mp4 !", "a/x.mp4", "a/y-.mp4", "a/y/z.mp4",
                                       "a0.mp4",  "ab/c.mp4", "b !",          "b-c.mp4", "b.mp4", "c.mp4"};
    QCOMPARE(walked, expected);
    // scanFolder() takes its lists from the same walk.
    const FolderScan scan = scanFolder(root, shutB);
    QVector<QByteArray> paths;
    for (const QByteArray& path : scan.files)
        paths << path.mid(root.size() + 1);
    for (const FolderScan::Entry& entry : scan.problems)
        paths << entry.nativePath.mid(root.size() + 1) + " !";
    std::sort(paths.begin(), paths.end());
    QVector<QByteArray> sortedExpected = expected;
    std::sort(sortedExpected.begin(), sortedExpected.end());
    QCOMPARE(paths, sortedExpected);

    // Ended by its visitor, the walk goes no further.
    walked.clear();
    QVERIFY(!walkFolder(
        root, shutB,
        [&](const FolderScan::Entry& entry) {
            walked << entry.nativePath;
            return walked.size() < 3;
        },
        &specialFiles));
    QCOMPARE(walked.size(), 3);
}

QTEST_GUILESS_MAIN(TestFolderScan)
#include "tst_folderscan.moc"
