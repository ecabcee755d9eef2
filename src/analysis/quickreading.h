#pragma once

#include "video/keyspacing.h"

#include <QString>

// The quick reading: a map made from a video's key pictures alone (the
// reader's key-picture mode), with the same steps as from every picture.
// What it cannot show is motion that begins and ends between two key
// pictures. Where a video's key pictures do not suit it, the video is read
// in full instead.
namespace quickreading {

// Key pictures further apart than this would leave too much unseen.
constexpr double largestKeyGap = 10;
// How much of a video is looked at before choosing: enough to see a gap
// larger than the largest twice over, or that many key pictures.
constexpr double surveySeconds = 2 * largestKeyGap + 1;
constexpr int surveyKeyPictures = 8;

// Why a video with this key spacing (as surveyed) is read in full, for
// the messages and reports, e.g. "every picture is a key picture"; empty
// when its key pictures suit the quick reading.
QString fallbackReason(const KeySpacing& spacing);

// The still pairs of key pictures after which a pixel counts a new event:
// the fewest that last at least as long as fullGap still pairs of every
// picture at frameRate (25 where it is unknown), one at least.
int motionGap(int fullGap, double meanKeyGap, double frameRate);

} // namespace quickreading
