/*
 * Checks how text such as a file name is made fit to show on a terminal: ordinary characters of
 * any script pass unchanged, while control characters and invisible or direction-changing ones are
 * spelled out. Each row gives a text and its exact expected form, and one method compares them.
 */
#include "platform/terminal.h"

#include <QtTest>

class TestTerminal : public QObject
{
    Q_OBJECT

private slots:
    void escapes_data();
    void escapes();
};

void TestTerminal::escapes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // The backslash is not doubled, although the escapes begin with one.
    QTest::newRow("plain, backslash kept") << QStringLiteral("a\\b.mp4") << QStringLiteral("a\\b.mp4");
    QTest::newRow("letters and symbols of other scripts")
        << QString::fromUtf8("caf\xc3\xa9 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xf0\x9f\x8e\xa5")
        << QString::fromUtf8("caf\xc3\xa9 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xf0\x9f\x8e\xa5");
    // Newline and tab get their short forms; the other escaped characters appear as octal bytes.
    QTest::newRow("newline and tab") << QStringLiteral("a\nb\tc") << QStringLiteral("a\\nb\\tc");
    QTest::newRow("escape sequence") << QStringLiteral("e\033[31mred") << QStringLiteral("e\\033[31mred");
    // Escapes spell the UTF-8 bytes, not the code point: U+009B is C2 9B, in octal 302 and 233.
    QTest::newRow("C1 control") << QString(QChar(0x9b)) << QStringLiteral("\\302\\233");
    // A name "clip\u202Egpj.mp4" would show as "clip4pm.jpg".
    QTest::newRow("right-to-left override") << QStringLiteral("clip") + QChar(0x202e) + QStringLiteral("gpj.mp4")
                                            << QStringLiteral("clip\\342\\200\\256gpj.mp4");
    QTest::newRow("right-to-left isolate") << QString(QChar(0x2067)) << QStringLiteral("\\342\\201\\247");
    QTest::newRow("Arabic letter mark") << QString(QChar(0x061c)) << QStringLiteral("\\330\\234");
    QTest::newRow("zero-width space") << QStringLiteral("a") + QChar(0x200b) + QStringLiteral("b")
                                      << QStringLiteral("a\\342\\200\\213b");
    QTest::newRow("byte order mark") << QString(QChar(0xfeff)) << QStringLiteral("\\357\\273\\277");
    QTest::newRow("line separator") << QString(QChar(0x2028)) << QStringLiteral("\\342\\200\\250");
    // QString holds this character as two surrogates, which must be taken together to give its
    // four UTF-8 bytes, F3 A0 81 81.
    QTest::newRow("tag character beyond the first plane")
        << QString::fromUcs4(U"\U000E0041", 1) << QStringLiteral("\\363\\240\\201\\201");
}

void TestTerminal::escapes()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(escapeControlCharacters(text), shown);
}

QTEST_GUILESS_MAIN(TestTerminal)
#include "tst_terminal.moc"
