/*
 * Saves a small test image under various names and checks the resulting file, checks that a
 * refused save leaves the folder as it was, and checks how the name for a video's map avoids names
 * already taken. Each test is a table of rows and a slot that fetches one row. The two saving
 * tests share the scratch folder and the image made in initTestCase, and a passing row removes the
 * image file it worked on, because the next row lists the same folder. The naming test works on
 * strings alone.
 */
#include "presentation/mapexport.h"
#include "testsupport/fixtures.h"

#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtTest>

class TestMapExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void formatFromSuffix_data();
    void formatFromSuffix();
    void failureKeepsExistingFile_data();
    void failureKeepsExistingFile();
    void allMapsNames_data();
    void allMapsNames();

private:
    QTemporaryDir dir;
    QImage map;
};

void TestMapExport::initTestCase()
{
    QVERIFY(dir.isValid());
    map = QImage(64, 48, QImage::Format_RGB888);
    // The largest values are 63 * 4 = 252, 47 * 5 = 235 and 63 + 47 = 110, so each channel stays
    // within 0 to 255. Neighbouring pixels differ, which lets a shifted picture show in the
    // comparison.
    for (int y = 0; y < map.height(); ++y)
        for (int x = 0; x < map.width(); ++x)
            map.setPixelColor(x, y, QColor(x * 4, y * 5, (x + y) % 256));
}

void TestMapExport::formatFromSuffix_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<bool>("lossless");

    QTest::newRow("jpg") << "map.jpg" << QByteArray("jpeg") << false;
    QTest::newRow("upper-case JPG") << "MAP.JPG" << QByteArray("jpeg") << false;
    QTest::newRow("jpeg") << "map.jpeg" << QByteArray("jpeg") << false;
    QTest::newRow("png") << "map.png" << QByteArray("png") << true;
    QTest::newRow("bmp") << "map.bmp" << QByteArray("bmp") << true;
    QTest::newRow("only the last dot counts") << "clip.part1.png" << QByteArray("png") << true;
}

void TestMapExport::formatFromSuffix()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, format);
    QFETCH(bool, lossless);

    const QString path = QDir(dir.path()).filePath(name);
    QString error;
    QVERIFY2(saveMapImage(map, path, &error), qPrintable(error));
    // The content decides the format, not the name.
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    QCOMPARE(reader.format(), format);
    const QImage back = reader.read();
    QCOMPARE(back.size(), map.size());
    // JPEG changes pixel values, so only its size is compared. The image read back may have
    // another pixel layout, and QImage compares layouts too, hence the conversion to the format of
    // the original.
    if (lossless)
        QCOMPARE(back.convertToFormat(QImage::Format_RGB888), map);
    // No temporary file is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(QFileInfo(name).completeBaseName()).size(), 1);
    // The rows map.jpg, map.jpeg, map.png and map.bmp share the base name map, so a file left here
    // would be counted by the check above in the next row.
    QFile::remove(path);
}

void TestMapExport::failureKeepsExistingFile_data()
{
    QTest::addColumn<QString>("name"); // below the scratch folder
    QTest::addColumn<bool>("nullImage");
    QTest::addColumn<bool>("existing"); // whether a file is there already

    QTest::newRow("no suffix, over an existing file") << "precious" << false << true;
    QTest::newRow("unknown suffix, over an existing file") << "precious.xyz" << false << true;
    QTest::newRow("no map yet, over an existing file") << "precious.png" << true << true;
    QTest::newRow("folder below a regular file") << "plain-file/map.png" << false << false;
    QTest::newRow("the target is a folder") << "a-folder.png" << false << false;
}

void TestMapExport::failureKeepsExistingFile()
{
    QFETCH(QString, name);
    QFETCH(bool, nullImage);
    QFETCH(bool, existing);

    const QDir scratch(dir.path());
    // Both obstacles are made for each row before the folder is listed, so they stand in both
    // listings and do not disturb the comparison.
    QVERIFY(fixtures::writeFile(scratch.filePath("plain-file"), "a regular file"));
    QVERIFY(scratch.mkpath("a-folder.png"));
    const QString path = scratch.filePath(name);
    const QByteArray before("the user's own file, not to be lost");
    if (existing)
        QVERIFY(fixtures::writeFile(path, before));
    const QStringList filesBefore = scratch.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    QString error;
    // For precious.png the suffix is a known one, so in that row only the null image can be the
    // reason for the refusal.
    QVERIFY(!saveMapImage(nullImage ? QImage() : map, path, &error));
    QVERIFY(!error.isEmpty());
    if (existing)
        QCOMPARE(fixtures::readFile(path), before);
    else
        QVERIFY(!QFileInfo(path).isFile());
    // Nothing half-written is left behind.
    QCOMPARE(scratch.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), filesBefore);
    if (existing)
        QFile::remove(path);
}

void TestMapExport::allMapsNames_data()
{
    QTest::addColumn<QString>("video");
    QTest::addColumn<QStringList>("written"); // lower case, as the command keeps them
    QTest::addColumn<QString>("name");

    QTest::newRow("free base name") << "clip.part1.mp4" << QStringList{"other.jpg"} << "clip.jpg";
    QTest::newRow("base name taken") << "clip.part2.mp4" << QStringList{"clip.jpg"} << "clip.part2.jpg";
    QTest::newRow("both taken") << "clip.part2.avi" << QStringList{"clip.jpg", "clip.part2.jpg"}
                                << "clip.part2 (2).jpg";
    QTest::newRow("numbers go on") << "clip.part2.avi"
                                   << QStringList{"clip.jpg", "clip.part2.jpg", "clip.part2 (2).jpg"}
                                   << "clip.part2 (3).jpg";
    // In this row and the next, the name up to the first dot and the name up to the last dot are
    // both clip. There is no longer name to fall back on, so the numbers start at once with 2.
    QTest::newRow("no suffix on the video") << "clip" << QStringList{"clip.jpg"} << "clip (2).jpg";
    QTest::newRow("one dot") << "clip.mp4" << QStringList{"clip.jpg"} << "clip (2).jpg";
    // Clip.jpg counts as taken because of clip.jpg, yet the name that comes back keeps the capital
    // of the video.
    QTest::newRow("case alone does not make a new name") << "Clip.part1.mp4" << QStringList{"clip.jpg"}
                                                         << "Clip.part1.jpg";
}

void TestMapExport::allMapsNames()
{
    QFETCH(QString, video);
    QFETCH(QStringList, written);
    QFETCH(QString, name);

    const QSet<QString> taken(written.begin(), written.end());
    QCOMPARE(allMapsFileName(video, QStringLiteral("jpg"), taken), name);
}

QTEST_GUILESS_MAIN(TestMapExport)
#include "tst_mapexport.moc"
