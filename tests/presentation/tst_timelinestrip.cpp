#include "presentation/timelinestrip.h"

#include <QDateTime>
#include <QImage>
#include <QSet>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// A strip of duration seconds whose i-th second moved shares[i]; a second
// with any share is one with motion.
TimelineStrip stripOf(double duration, const QVector<double>& shares)
{
    TimelineStrip strip;
    strip.duration = duration;
    for (const double share : shares)
        strip.seconds << StripSecond{share, share > 0, false};
    return strip;
}

// The strip of nothing at all: its background.
QImage blankStrip(int width)
{
    return renderTimelineStrip(TimelineStrip(), width);
}

} // namespace

class TestTimelineStrip : public QObject
{
    Q_OBJECT

private slots:
    void strip_data();
    void strip();
    void onTheClock();
    void figuresThatDoNotFit_data();
    void figuresThatDoNotFit();
};

void TestTimelineStrip::strip_data()
{
    QTest::addColumn<int>("mapWidth");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QVector<int>>("moving");
    QTest::addColumn<int>("width");

    QTest::newRow("10 s on a 320 px map") << 320 << 10 << QVector<int>{2, 7} << 320;
    QTest::newRow("an hour on a full HD map") << 1920 << 3600 << QVector<int>{0, 1800, 3599} << 1920;
    QTest::newRow("a day on a 4K map: one second keeps a column") << 3840 << 86400 << QVector<int>{43200} << 1920;
    QTest::newRow("a map narrower than a label") << 16 << 600 << QVector<int>{300} << 16;
    QTest::newRow("more columns than seconds") << 1000 << 3 << QVector<int>{1} << 1000;
}

void TestTimelineStrip::strip()
{
    QFETCH(int, mapWidth);
    QFETCH(int, seconds);
    QFETCH(QVector<int>, moving);
    QFETCH(int, width);

    QVector<double> shares(seconds, 0.0);
    for (const int second : moving)
        shares[second] = 0.01;
    const QImage drawn = renderTimelineStrip(stripOf(seconds, shares), mapWidth);
    // The same strip without motion: what differs are the marks of motion.
    const QImage still = renderTimelineStrip(stripOf(seconds, QVector<double>(seconds, 0.0)), mapWidth);
    QCOMPARE(drawn.size(), QSize(width, timelineHeight));
    QCOMPARE(still.size(), drawn.size());

    auto columnDiffers = [&](int x) {
        for (int y = 0; y < drawn.height(); ++y)
            if (drawn.pixel(x, y) != still.pixel(x, y))
                return true;
        return false;
    };
    QVector<bool> expected(width, false);
    for (const int second : moving) {
        const int x = std::min(width - 1, int((second + 0.5) * width / seconds));
        QVERIFY2(columnDiffers(x), qPrintable(QStringLiteral("second %1, column %2 not drawn").arg(second).arg(x)));
        // Every column of the second, not one beyond it.
        const int from = int(std::floor(double(second) * width / seconds));
        const int to = std::max(from, int(std::ceil(double(second + 1) * width / seconds)) - 1);
        for (int column = from; column <= std::min(to, width - 1); ++column)
            expected[column] = true;
    }
    for (int x = 0; x < width; ++x)
        QVERIFY2(columnDiffers(x) == expected[x], qPrintable(QStringLiteral("column %1").arg(x)));

    // Ticks and labels: the still strip is more than its background.
    QSet<QRgb> colors;
    for (int y = 0; y < still.height(); ++y)
        for (int x = 0; x < width; ++x)
            colors.insert(still.pixel(x, y));
    QVERIFY(colors.size() > 1);
}

void TestTimelineStrip::onTheClock()
{
    // 60 s from 23:59:50 on 320 pixels: ticks every 15 s of the clock, the
    // first at midnight, 10 s in; without a start at 15 s, 30 s and 45 s.
    TimelineStrip strip = stripOf(60, QVector<double>(60, 0.0));
    const QImage plain = renderTimelineStrip(strip, 320);
    strip.clockStart = QDateTime(QDate(2024, 5, 1), QTime(23, 59, 50), Qt::UTC).toSecsSinceEpoch();
    const QImage dated = renderTimelineStrip(strip, 320);
    auto tickAt = [](const QImage& picture, int second) {
        return picture.pixel(int(std::lround(second * 320.0 / 60)), 10) != picture.pixel(2, 10);
    };
    for (const int second : {10, 25, 40, 55}) {
        QVERIFY2(tickAt(dated, second), qPrintable(QString::number(second)));
        QVERIFY2(!tickAt(plain, second), qPrintable(QString::number(second)));
    }
    for (const int second : {15, 30, 45})
        QVERIFY2(tickAt(plain, second) && !tickAt(dated, second), qPrintable(QString::number(second)));
    // The labels differ: the date under midnight, times of day elsewhere.
    QVERIFY(plain.copy(0, 84, 320, 12) != dated.copy(0, 84, 320, 12));
}

void TestTimelineStrip::figuresThatDoNotFit_data()
{
    QTest::addColumn<double>("duration");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<double>("share"); // of every second
    QTest::addColumn<int>("markedFrom"); // the first column marked with motion; -1: the strip is its background

    const double infinity = std::numeric_limits<double>::infinity();
    // A container that states 1 µs for an hour of pictures: the column of
    // a second lay billions of pixels to the right.
    QTest::newRow("1 us stated, an hour of seconds") << 1e-6 << 3600 << 0.5 << 0;
    QTest::newRow("the smallest duration there is") << std::numeric_limits<double>::denorm_min() << 10 << 0.5 << 0;
    QTest::newRow("far beyond the seconds") << 1e300 << 10 << 0.5 << 0;
    QTest::newRow("no duration") << 0.0 << 10 << 0.5 << -1;
    QTest::newRow("a negative duration") << -1e308 << 10 << 0.5 << -1;
    QTest::newRow("an infinite duration") << infinity << 10 << 0.5 << -1;
    QTest::newRow("no number for a duration") << std::nan("") << 10 << 0.5 << -1;
    QTest::newRow("a share far above 1") << 10.0 << 10 << 1e300 << 0;
    QTest::newRow("an infinite share") << 10.0 << 10 << infinity << 0;
    QTest::newRow("no number for a share") << 10.0 << 10 << std::nan("") << 0;
    QTest::newRow("a negative share") << 10.0 << 10 << -1.0 << 0;
}

void TestTimelineStrip::figuresThatDoNotFit()
{
    QFETCH(double, duration);
    QFETCH(int, seconds);
    QFETCH(double, share);
    QFETCH(int, markedFrom);

    const int width = 640;
    TimelineStrip strip;
    strip.duration = duration;
    strip.seconds.fill(StripSecond{share, true, false}, seconds);
    const QImage drawn = renderTimelineStrip(strip, width);
    QCOMPARE(drawn.size(), QSize(width, timelineHeight));
    if (markedFrom < 0) {
        QCOMPARE(drawn, blankStrip(width));
        return;
    }
    // The band of motion under the bars, where every second is one with
    // motion whatever its share.
    const QRgb background = blankStrip(width).pixel(0, 81);
    int firstMarked = -1;
    for (int x = 0; x < width && firstMarked < 0; ++x) {
        if (drawn.pixel(x, 81) != background)
            firstMarked = x;
    }
    QCOMPARE(firstMarked, markedFrom);
}

QTEST_GUILESS_MAIN(TestTimelineStrip)
#include "tst_timelinestrip.moc"
