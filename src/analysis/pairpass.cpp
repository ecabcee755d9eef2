/*
 * Counts motion by comparing each picture's blurred brightness with that of the picture before it,
 * and keeps per pixel how long it has been still. setUp() sizes everything and drops the counting
 * area, so the area is set after it; smoothFirst() then supplies the picture the first pair is
 * compared with. For each pair, begin() fixes its gap, the steps smooth and count its rows,
 * describe() turns the summed tallies into a PairActivity, and advance() moves on in the ring of
 * smoothed pictures. Steps address that ring relative to the current picture, so advance() must
 * wait until no step is running.
 */
#include "analysis/pairpass.h"

#include "analysis/pairactivity.h"
#include "kernels/passrows.h"
#include "video/videoframe.h"

#include <QString>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

// No difference of two bytes exceeds it: a pair counted with it moves
// nowhere, and every pixel's still pairs grow.
constexpr uint8_t noMotion = 255;

// A grey view, without copying, over the first plane of a picture.
// Read only: the picture may be the decoder's own, still in use.
const cv::Mat brightnessView(const VideoFrame& frame)
{
    // cv::Mat takes only a non-const pointer, hence the cast. The line size is the step from row
    // to row, so padding after the width is skipped. The view does not own the pixels: frame must
    // outlive it.
    return cv::Mat(frame.height(), frame.width(), CV_8UC1, const_cast<uint8_t*>(frame.data()),
                   static_cast<size_t>(frame.lineSize()));
}

} // namespace

PairPass::PairPass(cv::Mat& motionCounts)
    : motionCounts(motionCounts)
{
}

void PairPass::setUp(int rows, int cols)
{
    pictureRows = rows;
    pictureCols = cols;
    motionCounts.create(rows, cols, CV_8UC1);
    // create() keeps a matrix that already has this size and type, with its old values, so the
    // counts are zeroed separately.
    motionCounts.setTo(cv::Scalar::all(0));
    // Every pixel's first motion counts: it last moved "long ago".
    stillPairs.create(rows, cols, CV_8UC1);
    stillPairs.setTo(cv::Scalar::all(255));
    smoothed.resize(2);
    for (cv::Mat& picture : smoothed)
        picture.create(rows, cols, CV_8UC1);
    current = 0;
    // With -1 here, a first pair of index 0 gets a gap of 1 in begin().
    previousPairIndex = -1;
    countedPixels = CountedPixels();
    zoneLayout = ZoneLayout();
    // Comes last, because it reads the picture size and the counted pixels set above; the share
    // itself stays from before.
    updateLightChangePixels();
}

void PairPass::setMotionThreshold(int threshold)
{
    // Within these limits the value fits the uint8_t the steps cast it to.
    if (threshold < 1 || threshold > 255)
        throw std::invalid_argument(QStringLiteral("the motion threshold %1 is outside 1 to 255")
                                        .arg(threshold).toStdString());
    motionThreshold = threshold;
}

void PairPass::setMotionGap(int pairs)
{
    // Still ages stop at 255: a gap of 255 could never pass.
    if (pairs < 1 || pairs > 254)
        throw std::invalid_argument(QStringLiteral("the motion gap %1 is outside 1 to 254").arg(pairs).toStdString());
    gapPairs = pairs;
}

void PairPass::ignoreLightChanges(double share)
{
    // Written as a negated range so that NaN, for which every comparison is false, is rejected
    // too.
    if (!(share >= 0 && share <= 1))
        throw std::invalid_argument(QStringLiteral("the share of a change of light %1 is outside 0 to 1")
                                        .arg(share).toStdString());
    lightChangeShare = share;
    updateLightChangePixels();
}

void PairPass::setCountingArea(const CountingArea& area)
{
    const int rows = pictureRows;
    const int cols = pictureCols;
    const auto sizeText = [](int width, int height) { return QStringLiteral("%1x%2").arg(width).arg(height); };
    // The checks all run before anything is assigned, so an area they reject leaves the present
    // one in force.
    if (!area.counted.empty() && area.counted.type() != CV_8UC1)
        throw std::invalid_argument("the counted pixels are not one 8-bit value each");
    if (!area.counted.empty() && (area.counted.rows != rows || area.counted.cols != cols)) {
        throw std::invalid_argument(QStringLiteral("the counted pixels are %1, the pictures %2")
                                        .arg(sizeText(area.counted.cols, area.counted.rows), sizeText(cols, rows))
                                        .toStdString());
    }
    const cv::Rect picture(0, 0, cols, rows);
    for (size_t z = 0; z < area.zones.size(); ++z) {
        const cv::Rect& zone = area.zones[z];
        // The intersection equals the zone only when the zone lies wholly inside: in a picture 100
        // wide, a zone at x 90 and 20 wide is cut to 10 and rejected. An empty zone at the origin
        // would pass that comparison, so emptiness is tested as well.
        if (zone.empty() || (zone & picture) != zone) {
            throw std::invalid_argument(QStringLiteral("zone %1 (%2,%3 %4) lies outside the %5 picture")
                                            .arg(z + 1)
                                            .arg(zone.x)
                                            .arg(zone.y)
                                            .arg(sizeText(zone.width, zone.height), sizeText(cols, rows))
                                            .toStdString());
        }
    }
    countedPixels = area.counted.empty() ? CountedPixels() : CountedPixels(area.counted);
    zoneLayout = ZoneLayout(area.zones, rows, cols);
    updateLightChangePixels();
}

void PairPass::updateLightChangePixels()
{
    const int64_t counted = countedPixels.count(pictureRows, pictureCols);
    // Rounded up, so that reaching the limit means reaching the share: 0.25 of 10 counted pixels
    // is 2.5, which gives 3. The limit is at least 1 when in use, since 0 stands for no light
    // change detection.
    lightChangePixels = lightChangeShare > 0 && counted > 0
        ? std::max<int64_t>(1, static_cast<int64_t>(std::ceil(lightChangeShare * static_cast<double>(counted))))
        : 0;
}

void PairPass::begin(Pair& pair, const VideoFrame& later, int pairIndex)
{
    pair.later = &later;
    // Ages beyond 255 pairs all count alike, so the gap is capped there.
    const int64_t sincePrevious = static_cast<int64_t>(pairIndex) - previousPairIndex;
    // Pairs left out widen the gap: after index 4, index 7 gives 7 - 4 = 3, so the still pixels
    // age by the skipped pairs too. An index that goes backwards gives 0.
    previousPairIndex = pairIndex;
    pair.gap = static_cast<uint8_t>(std::clamp<int64_t>(sincePrevious, 0, 255));
    // A row's tallies are written for every zone it crosses, and only those
    // are summed: what the pair before left needs no clearing.
    pair.zoneRows.resize(zoneLayout.empty() ? 0 : size_t(pictureRows) * size_t(zoneLayout.zones()));
}

void PairPass::smoothFirst(const VideoFrame& first)
{
    cv::Mat& picture = smoothedAt(0);
    boxBlur(brightnessView(first), picture);
    // Cleared after the blur, as smoothRow() does for later pictures, so that ignored pixels match
    // in the first pair as well.
    if (!countedPixels.empty()) {
        for (int y = 0; y < pictureRows; ++y)
            countedPixels.clearIgnored(y, picture.ptr<uint8_t>(y));
    }
}

// Rotating brings the current picture to index 0, where shrinking cannot drop it: with three
// pictures and current 2, the order 0, 1, 2 becomes 2, 0, 1. The index restarts at 0 because ring
// positions are taken modulo the new size. Pictures smoothed ahead but not yet counted would be
// lost, so none may be pending.
void PairPass::keepSmoothed(int pictures)
{
    pictures = std::max(2, pictures);
    if (size_t(pictures) == smoothed.size())
        return;
    // The current picture goes first; the others are written before they
    // are read.
    std::rotate(smoothed.begin(), smoothed.begin() + current, smoothed.end());
    current = 0;
    smoothed.resize(size_t(pictures));
    for (cv::Mat& picture : smoothed)
        picture.create(pictureRows, pictureCols, CV_8UC1);
}

void PairPass::advance(int64_t pairs)
{
    current = (current + pairs) % int64_t(smoothed.size());
}

void PairPass::startSmoothing(int top, const Pair* const* pairs, int count, Scratch& scratch) const
{
    // Reserved first: a BoxRows points into its own sums, so the vector
    // must not copy them as it grows.
    scratch.boxes.clear();
    scratch.boxes.reserve(size_t(count));
    for (int k = 0; k < count; ++k) {
        const cv::Mat later = brightnessView(*pairs[k]->later);
        if (blursInBands(later)) {
            scratch.boxes.emplace_back(later, top);
        } else {
            // Each step blurs the whole picture here, whatever its band, and boxes stays empty,
            // which is how smoothRow() knows to copy from wholes.
            scratch.wholes.resize(size_t(count));
            cv::blur(later, scratch.wholes[size_t(k)], cv::Size(boxBlurSize, boxBlurSize), cv::Point(-1, -1),
                     cv::BORDER_DEFAULT);
        }
    }
}

// BoxRows is given its start row once and no row number here, so rows must be asked for one after
// another from the top passed to startSmoothing(). In the other case y picks the row directly.
inline void PairPass::smoothRow(int y, int k, uint8_t* out, Scratch& scratch) const
{
    if (!scratch.boxes.empty())
        scratch.boxes[size_t(k)].write(out);
    else
        std::memcpy(out, scratch.wholes[size_t(k)].ptr<uint8_t>(y), size_t(pictureCols));
    if (!countedPixels.empty())
        countedPixels.clearIgnored(y, out);
}

// Touches only row y of the ages and the counts, which lets bands run side by side. The ages carry
// over from pair to pair, so a row's pairs must be counted in their order.
void PairPass::countRow(int y, const uint8_t* before, const uint8_t* after, uint8_t gap, uint8_t threshold,
                        MotionTally& tally, ZoneRowTally* zoneRows)
{
    uint8_t* const still = stillPairs.ptr<uint8_t>(y);
    uint8_t* const counts = motionCounts.ptr<uint8_t>(y);
    if (zoneRows && !zoneLayout.empty()) {
        zoneLayout.countRow(y, before, after, still, counts, gap, threshold, uint8_t(gapPairs), &tally.moving,
                            &tally.started, zoneRows);
    } else {
        passRows().count(before, after, still, counts, pictureCols, gap, threshold, uint8_t(gapPairs),
                         &tally.moving, &tally.started);
    }
}

void PairPass::smoothAndCount(int top, int bottom, int64_t place, Pair* const* pairs, int count,
                              MotionTally* tallies, Scratch& scratch)
{
    const uint8_t threshold = static_cast<uint8_t>(motionThreshold);
    startSmoothing(top, pairs, count, scratch);
    if (count > 1) {
        for (std::vector<uint8_t>& row : scratch.between)
            row.resize(size_t(pictureCols));
    }
    const cv::Mat& before = smoothedAt(place);
    // With two pictures kept and an even count this is the same picture as before: from current 0,
    // two pairs lead to (0 + 2) % 2 = 0.
    cv::Mat& after = smoothedAt(place + count);
    // A step of several pairs works them row by row: each row of the ages,
    // the counts and the smoothed pictures then passes through memory once
    // for them all.
    for (int y = top; y < bottom; ++y) {
        // The last pair may write over the row the first one read.
        const uint8_t* previous = before.ptr<uint8_t>(y);
        for (int k = 0; k < count; ++k) {
            // Two rows suffice, as a pair reads only the row its predecessor wrote. With three
            // pairs, the first writes between[0], the second reads that and writes between[1], and
            // the third reads that and writes after.
            uint8_t* const row = k + 1 == count ? after.ptr<uint8_t>(y) : scratch.between[k % 2].data();
            smoothRow(y, k, row, scratch);
            Pair& pair = *pairs[k];
            countRow(y, previous, row, pair.gap, threshold, tallies[k],
                     pair.zoneRows.empty() ? nullptr : pair.zoneRows.data());
            previous = row;
        }
    }
}

// Pair k reads the row that pair k - 1 wrote just before it, so the inner loop must run in pair
// order. Ages and counts stay untouched. The ring needs at least place + count + 1 pictures: with
// two pictures, a second pair would overwrite the one count() still has to read for the first.
void PairPass::smooth(int top, int bottom, int64_t place, Pair* const* pairs, int count, int64_t* moving,
                      Scratch& scratch)
{
    const uint8_t threshold = static_cast<uint8_t>(motionThreshold);
    startSmoothing(top, pairs, count, scratch);
    for (int y = top; y < bottom; ++y) {
        for (int k = 0; k < count; ++k) {
            uint8_t* const row = smoothedAt(place + k + 1).ptr<uint8_t>(y);
            smoothRow(y, k, row, scratch);
            moving[k] += passRows().moving(smoothedAt(place + k).ptr<uint8_t>(y), row, pictureCols, threshold);
        }
    }
}

void PairPass::count(int top, int bottom, int64_t place, Pair* const* pairs, int count,
                     const int64_t* smoothedMoving, MotionTally* tallies)
{
    const uint8_t threshold = static_cast<uint8_t>(motionThreshold);
    for (int y = top; y < bottom; ++y) {
        for (int k = 0; k < count; ++k) {
            Pair& pair = *pairs[k];
            // The total must cover all bands, so that every band decides alike: with a limit of
            // 600, bands of 400 and 300 moving pixels would each miss it, while their sum of 700
            // reaches it.
            const bool lightChange = isLightChange(smoothedMoving[k]);
            // A light change is still counted, with a threshold nothing exceeds, because the ages
            // have to grow by its gap. Its zone tallies are not written, and describe() does not
            // sum them.
            countRow(y, smoothedAt(place + k).ptr<uint8_t>(y), smoothedAt(place + k + 1).ptr<uint8_t>(y), pair.gap,
                     lightChange ? noMotion : threshold, tallies[k],
                     lightChange || pair.zoneRows.empty() ? nullptr : pair.zoneRows.data());
        }
    }
}

void PairPass::describe(const Pair& pair, const MotionTally& tally, int64_t smoothedMoving,
                        PairActivity& activity) const
{
    setActivity(pair.later->time(), tally, isLightChange(smoothedMoving),
                pair.zoneRows.empty() ? nullptr : pair.zoneRows.data(), activity);
}

void PairPass::describeUncounted(double time, PairActivity& activity) const
{
    // An empty tally and no zone rows give zeros, but still one entry for each zone.
    setActivity(time, MotionTally{}, false, nullptr, activity);
}

void PairPass::setActivity(double time, const MotionTally& tally, bool lightChange, const ZoneRowTally* zoneRows,
                           PairActivity& activity) const
{
    // The zones' figures are written in place: no allocation per pair.
    activity.time = time;
    activity.lightChange = lightChange;
    activity.movingPixels = lightChange ? 0 : tally.moving;
    activity.newEvents = lightChange ? 0 : static_cast<int>(tally.started);
    if (zoneRows && !lightChange) {
        zoneLayout.sum(zoneRows, activity.zones);
    } else {
        // resize() leaves existing entries as they are, so the fill is needed to remove the
        // figures of the pair described before.
        activity.zones.resize(static_cast<size_t>(zoneLayout.zones()));
        std::fill(activity.zones.begin(), activity.zones.end(), ZoneActivity{});
    }
}
