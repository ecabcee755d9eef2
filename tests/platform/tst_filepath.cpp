/*
 * Checks a path class that keeps file names as raw bytes. One table covers the text shown for a
 * name, where bytes that are not valid UTF-8 appear as escapes; the other covers splitting a path
 * into name, folder and the part below a root. Splitting is compared as bytes, so names that are
 * no text must come through unchanged.
 */
#include "platform/filepath.h"

#include <QtTest>

class TestFilePath : public QObject
{
    Q_OBJECT

private slots:
    void display_data();
    void display();
    void parts_data();
    void parts();
};

void TestFilePath::display_data()
{
    QTest::addColumn<QByteArray>("native");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ASCII") << QByteArray("/v/clip.mp4") << QStringLiteral("/v/clip.mp4");
    QTest::newRow("UTF-8 stays") << QByteArray("/v/caf\xc3\xa9 \xe2\x82\xac.mp4") << QString::fromUtf8("/v/caf\xc3\xa9 \xe2\x82\xac.mp4");
    // In UTF-8, E9 opens a sequence of three bytes, but a full stop follows, so the byte is shown
    // as the four characters \xE9.
    QTest::newRow("Latin-1 bytes") << QByteArray("/v/caf\xe9.mp4") << QStringLiteral("/v/caf\\xE9.mp4");
    QTest::newRow("stray bytes") << QByteArray("bad\xff\xfe.avi") << QStringLiteral("bad\\xFF\\xFE.avi");
    // E2 needs two more bytes and has one, so both bytes are escaped, not just the first.
    QTest::newRow("cut-off sequence") << QByteArray("a\xe2\x82") << QStringLiteral("a\\xE2\\x82");
    // A lax decoder would read these two bytes as a slash and show a separator that the name does
    // not have.
    QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf") << QStringLiteral("a\\xC0\\xAF");
    // ED A0 80 would be U+D800, half of a surrogate pair, which UTF-8 does not allow.
    QTest::newRow("surrogate") << QByteArray("a\xed\xa0\x80") << QStringLiteral("a\\xED\\xA0\\x80");
    QTest::newRow("four bytes") << QByteArray("\xf0\x9f\x8e\xa5.mp4") << QString::fromUtf8("\xf0\x9f\x8e\xa5.mp4");
}

void TestFilePath::display()
{
    QFETCH(QByteArray, native);
    QFETCH(QString, shown);
    QCOMPARE(FilePath(native).display(), shown);
    // What is valid text comes back as the same bytes.
    if (!shown.contains(QLatin1String("\\x")))
        QCOMPARE(FilePath::fromText(shown), FilePath(native));
}

void TestFilePath::parts_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("root");
    QTest::addColumn<QByteArray>("fileName");
    QTest::addColumn<QByteArray>("folder");
    // Empty when the path is not below the root, which includes the root itself.
    QTest::addColumn<QByteArray>("below"); // path below root

    QTest::newRow("inside") << QByteArray("/a/b/c.mp4") << QByteArray("/a") << QByteArray("c.mp4")
                            << QByteArray("/a/b") << QByteArray("b/c.mp4");
    QTest::newRow("root given with its slash") << QByteArray("/a/c.mp4") << QByteArray("/a/") << QByteArray("c.mp4")
                                               << QByteArray("/a") << QByteArray("c.mp4");
    QTest::newRow("below the system's root") << QByteArray("/c.mp4") << QByteArray("/") << QByteArray("c.mp4")
                                             << QByteArray("/") << QByteArray("c.mp4");
    // The bytes of /ab begin with /a, so a match of the beginning is not enough: it must end at a
    // slash.
    QTest::newRow("a name that only starts alike") << QByteArray("/ab/c.mp4") << QByteArray("/a") << QByteArray("c.mp4")
                                                   << QByteArray("/ab") << QByteArray();
    QTest::newRow("the root itself") << QByteArray("/a") << QByteArray("/a") << QByteArray("a") << QByteArray("/")
                                     << QByteArray();
    // Without a slash the folder is empty, whereas the folder of /a is the slash.
    QTest::newRow("a name alone") << QByteArray("c.mp4") << QByteArray("/a") << QByteArray("c.mp4") << QByteArray()
                                  << QByteArray();
    QTest::newRow("bytes that are no text") << QByteArray("/a/\xff/\xfe.avi") << QByteArray("/a") << QByteArray("\xfe.avi")
                                            << QByteArray("/a/\xff") << QByteArray("\xff/\xfe.avi");
}

void TestFilePath::parts()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, root);
    QFETCH(QByteArray, fileName);
    QFETCH(QByteArray, folder);
    QFETCH(QByteArray, below);

    const FilePath file(path);
    QCOMPARE(file.fileName().bytes(), fileName);
    QCOMPARE(file.folder().bytes(), folder);
    QCOMPARE(file.below(FilePath(root)), below);
}

QTEST_APPLESS_MAIN(TestFilePath)
#include "tst_filepath.moc"
