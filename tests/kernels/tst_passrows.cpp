/*
 * Holds the row kernels that find moving pixels against a plain loop over single pixels. Random
 * rows are built so that the values fall on both sides of each limit, and the loop works out the
 * figures per segment and the state the row must end in. The segmented, the whole-row and the
 * read-only kernel must then all agree with that loop in each CPU form. A smaller test checks the
 * masking of ignored pixels.
 */
#include "kernels/passrows.h"
#include "testsupport/eachcpuform.h"

#include <QtTest>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <vector>

// Lets Qt Test carry the vector through the table's columns and QFETCH.
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// One row's pixels in two pictures, with the state kept per pixel: the age since it last moved and
// the number of events started there. All four vectors have the same length.
struct Row
{
    std::vector<uint8_t> before, after, still, counts;
};

// Differences around the threshold, ages around the long gap, counts at
// their limit: every branch of the rule is taken.
Row randomRow(int columns, unsigned seed)
{
    cv::RNG random(seed);
    Row row;
    for (std::vector<uint8_t>* values : {&row.before, &row.after, &row.still, &row.counts})
        values->resize(size_t(columns));
    for (size_t x = 0; x < size_t(columns); ++x) {
        row.before[x] = uint8_t(random.uniform(0, 256));
        // Differences run from -30 to 30 before clamping, as the upper bound is excluded, so the
        // threshold of 20 is passed in some pixels only.
        row.after[x] = uint8_t(std::clamp(int(row.before[x]) + random.uniform(-30, 31), 0, 255));
        // About a quarter sit at the limit of 255. The others are 40 to 59 and become 42 to 61
        // once the gap of 2 is added, on both sides of the long gap of 50.
        row.still[x] = uint8_t(random.uniform(0, 4) == 0 ? 255 : random.uniform(40, 60));
        row.counts[x] = uint8_t(random.uniform(0, 3) == 0 ? 255 : random.uniform(0, 10));
    }
    return row;
}

constexpr uint8_t gap = 2;
constexpr uint8_t threshold = 20;
constexpr uint8_t longGap = 50;

} // namespace

class TestPassRows : public QObject
{
    Q_OBJECT

private slots:
    void segmentsAreTheirPixels_data();
    void segmentsAreTheirPixels();
    void keepClearsTheIgnored_data();
    void keepClearsTheIgnored();
};

void TestPassRows::segmentsAreTheirPixels_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<std::vector<int>>("ends");

    QTest::newRow("one pixel") << 1 << std::vector<int>{1};
    QTest::newRow("one segment, a tail after the blocks") << 47 << std::vector<int>{47};
    QTest::newRow("ends on block edges") << 128 << std::vector<int>{16, 32, 64, 96, 128};
    // An end is the first column after its segment. Ends must ascend and the last must equal the
    // number of columns, or the search for a pixel's segment would run past the vector.
    QTest::newRow("ends inside blocks, several in one") << 100 << std::vector<int>{3, 5, 31, 33, 34, 70, 99, 100};
    QTest::newRow("a segment per pixel") << 40 << [] {
        std::vector<int> ends;
        for (int x = 1; x <= 40; ++x)
            ends.push_back(x);
        return ends;
    }();
    QTest::newRow("ends in the tail after the wide blocks") << 70 << std::vector<int>{64, 65, 69, 70};
    // Lanes sum 255 blocks apart before they can overflow.
    QTest::newRow("a segment of more than 255 blocks") << 8300 << std::vector<int>{17, 8250, 8300};
}

// Each segment's figures are those of its pixels counted one by one, and the
// row ends as count() leaves it.
void TestPassRows::segmentsAreTheirPixels()
{
    QFETCH(int, columns);
    QFETCH(std::vector<int>, ends);
    const Row start = randomRow(columns, unsigned(columns) * 31u + unsigned(ends.size()));

    Row expected = start;
    std::vector<int64_t> expectedMoving(ends.size()), expectedStarted(ends.size());
    int64_t movedPixels = 0;
    for (int x = 0, segment = 0; x < columns; ++x) {
        while (ends[size_t(segment)] <= x)
            ++segment;
        // Computed as int and capped before it is stored: 255 + 2 stays 255 instead of wrapping to
        // 1, which would make a long still pixel look new.
        const int age = std::min(start.still[size_t(x)] + gap, 255);
        // A difference of exactly 20 is no movement.
        if (std::abs(start.before[size_t(x)] - start.after[size_t(x)]) > threshold) {
            ++movedPixels;
            ++expectedMoving[size_t(segment)];
            // An event starts only where the pixel had rested longer than the long gap: a stored
            // age of 48 gives 50 and does not count, 49 gives 51 and does. The age must be read
            // before it is set to 0 below.
            if (age > longGap) {
                ++expectedStarted[size_t(segment)];
                expected.counts[size_t(x)] = uint8_t(std::min(start.counts[size_t(x)] + 1, 255));
            }
            expected.still[size_t(x)] = 0;
        } else {
            expected.still[size_t(x)] = uint8_t(age);
        }
    }
    // Rows of more than a few pixels do start events.
    QVERIFY(columns < 8 || std::accumulate(expectedStarted.begin(), expectedStarted.end(), int64_t(0)) > 0);

    inEachCpuForm([&] {
        // The kernels change ages and counts in place, so each call gets a fresh copy of the
        // start.
        Row segmented = start;
        std::vector<int64_t> moving(ends.size()), started(ends.size());
        passRows().countSegments(start.before.data(), start.after.data(), segmented.still.data(),
                                 segmented.counts.data(), columns, gap, threshold, longGap, ends.data(),
                                 moving.data(), started.data());
        QCOMPARE(moving, expectedMoving);
        QCOMPARE(started, expectedStarted);
        QVERIFY(segmented.still == expected.still);
        QVERIFY(segmented.counts == expected.counts);

        Row whole = start;
        int64_t allMoving = 0, allStarted = 0;
        // Without segments the row must end in the same state, and its totals must equal the
        // figures of the loop over all columns.
        passRows().count(start.before.data(), start.after.data(), whole.still.data(), whole.counts.data(), columns,
                         gap, threshold, longGap, &allMoving, &allStarted);
        QVERIFY(whole.still == expected.still && whole.counts == expected.counts);
        QCOMPARE(allMoving, movedPixels);
        QCOMPARE(passRows().moving(start.before.data(), start.after.data(), columns, threshold), movedPixels);
    });
}

void TestPassRows::keepClearsTheIgnored_data()
{
    QTest::addColumn<int>("columns");
    QTest::newRow("a tail only") << 13;
    QTest::newRow("blocks and a tail") << 1925;
}

void TestPassRows::keepClearsTheIgnored()
{
    QFETCH(int, columns);
    const Row values = randomRow(columns, 7);
    std::vector<uint8_t> keep(static_cast<size_t>(columns));
    // The mask is 0 or 255. The ages at their limit, about a quarter, serve as the random choice
    // of ignored pixels.
    for (size_t x = 0; x < keep.size(); ++x)
        keep[x] = values.still[x] == 255 ? 0 : 255;
    inEachCpuForm([&] {
        std::vector<uint8_t> row = values.before;
        passRows().keep(row.data(), keep.data(), columns);
        for (size_t x = 0; x < row.size(); ++x)
            QCOMPARE(int(row[x]), keep[x] ? int(values.before[x]) : 0);
    });
}

QTEST_APPLESS_MAIN(TestPassRows)
#include "tst_passrows.moc"
