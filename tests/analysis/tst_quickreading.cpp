/*
 * Checks the arithmetic on key picture spacing: which spacings give a reason text and which give
 * none, how far apart the pictures taken are, and how many such gaps cover a number of still
 * pairs. spacingOf() feeds a KeySpacing one packet at a time, at times counted from 0, and the
 * other two functions take plain numbers. No video is opened.
 */
#include "analysis/quickreading.h"

#include <QtTest>

namespace {

// The spacing of pictures at 25 a second for seconds, a key picture every
// keyEvery pictures from firstKey on (none with keyEvery 0).
KeySpacing spacingOf(double seconds, int keyEvery, int firstKey = 0)
{
    KeySpacing spacing;
    // int() cuts the count: 21 s give 525 pictures, the last at 20.96 s. With firstKey 275 the
    // first key picture lies at 275 / 25 = 11 s. keyEvery is tested before the remainder is taken,
    // so that 0 is never a divisor.
    for (int i = 0; i < int(seconds * 25); ++i)
        spacing.notePacket(i / 25.0, keyEvery > 0 && i >= firstKey && (i - firstKey) % keyEvery == 0);
    return spacing;
}

} // namespace

class TestQuickReading : public QObject
{
    Q_OBJECT

private slots:
    void fallbackReason_data();
    void fallbackReason();
    void pictureSpacing_data();
    void pictureSpacing();
    void motionGap_data();
    void motionGap();
};

void TestQuickReading::fallbackReason_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("keyEvery");
    QTest::addColumn<int>("firstKey");
    QTest::addColumn<bool>("intraOnly");
    QTest::addColumn<QString>("reason");

    QTest::newRow("a key picture every 2 s") << 21.0 << 50 << 0 << false << QString();
    QTest::newRow("every 10 s, the largest gap") << 21.0 << 250 << 0 << false << QString();
    // 251 / 25 is 10.04 s. The expected text rounds up to a tenth: the nearest tenth would read
    // 10, the largest gap that still passes.
    QTest::newRow("every 10.04 s") << 21.0 << 251 << 0 << false << "key pictures up to 10.1 s apart";
    QTest::newRow("every 12 s") << 30.0 << 300 << 0 << false << "key pictures up to 12 s apart";
    QTest::newRow("first key picture after 11 s") << 21.0 << 50 << 275 << false << "key pictures up to 11 s apart";
    QTest::newRow("a single key picture, short video") << 4.0 << 1000 << 0 << false << "a single key picture";
    QTest::newRow("a single key picture, long video") << 21.0 << 1000 << 0 << false << "no second key picture in 21 s";
    QTest::newRow("an intra-only codec") << 2.0 << 1 << 0 << true << QString();
    QTest::newRow("every picture marked a key picture") << 2.0 << 1 << 0 << false
                                                        << "every picture is marked a key picture";
    QTest::newRow("none marked") << 21.0 << 0 << 0 << false << "no key picture is marked";
}

void TestQuickReading::fallbackReason()
{
    QFETCH(double, seconds);
    QFETCH(int, keyEvery);
    QFETCH(int, firstKey);
    QFETCH(bool, intraOnly);
    QFETCH(QString, reason);
    QCOMPARE(quickreading::fallbackReason(spacingOf(seconds, keyEvery, firstKey), intraOnly), reason);
}

void TestQuickReading::pictureSpacing_data()
{
    QTest::addColumn<double>("meanKeyGap");
    QTest::addColumn<double>("spacing");

    QTest::newRow("a key picture every 2 s: each") << 2.0 << 2.0;
    QTest::newRow("every second: each") << 1.0 << 1.0;
    // 1 / 0.4 is 2.5 and goes up to 3 gaps, so 3 * 0.4 = 1.2 s lie between the pictures. At 29.97
    // a second, 30 gaps last just over 1 s.
    QTest::newRow("every 0.4 s: every third") << 0.4 << 1.2;
    QTest::newRow("every picture at 25 a second: a second") << 0.04 << 1.0;
    QTest::newRow("every picture at 29.97 a second") << 1 / 29.97 << 30 / 29.97;
    QTest::newRow("unknown") << 0.0 << 0.0;
}

void TestQuickReading::pictureSpacing()
{
    QFETCH(double, meanKeyGap);
    QFETCH(double, spacing);
    QVERIFY2(qAbs(quickreading::pictureSpacing(meanKeyGap) - spacing) < 1e-9,
             qPrintable(QString::number(quickreading::pictureSpacing(meanKeyGap), 'g', 12)));
}

void TestQuickReading::motionGap_data()
{
    QTest::addColumn<double>("pictureSpacing");
    QTest::addColumn<double>("frameRate");
    QTest::addColumn<int>("gap");

    // 50 still pairs at 25 pictures a second: 2 s.
    QTest::newRow("a picture every 2 s") << 2.0 << 25.0 << 1;
    QTest::newRow("every 4 s") << 4.0 << 25.0 << 1;
    QTest::newRow("every second") << 1.0 << 25.0 << 2;
    // 2 / 1.5 is 1.33 and goes up to 2 gaps. An unknown frame rate gives what 25 a second would,
    // and with an unknown spacing the 50 pairs come back unchanged.
    QTest::newRow("every 1.5 s: two gaps last 3 s") << 1.5 << 25.0 << 2;
    QTest::newRow("every 0.4 s") << 0.4 << 25.0 << 5;
    QTest::newRow("every second at 50 a second") << 1.0 << 50.0 << 1;
    QTest::newRow("frame rate unknown") << 1.0 << 0.0 << 2;
    QTest::newRow("spacing unknown") << 0.0 << 25.0 << 50;
}

void TestQuickReading::motionGap()
{
    QFETCH(double, pictureSpacing);
    QFETCH(double, frameRate);
    QFETCH(int, gap);
    QCOMPARE(quickreading::motionGap(50, pictureSpacing, frameRate), gap);
}

QTEST_APPLESS_MAIN(TestQuickReading)
#include "tst_quickreading.moc"
