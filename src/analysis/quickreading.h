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
// Key pictures are decoded at least this far apart: a video of key
// pictures only (an intra-only codec such as Motion JPEG, whose pictures
// decode at about the cost of a long-GOP codec's every picture), or one with
// key pictures closer than this, is read about a picture a second.
constexpr double keyPictureSpacing = 1;
// The key pictures that teach the background. Learning one costs about two
// fifths of its decoding at 1080p: learning all 59 of a two-minute clip's
// took a fifth of its quick map's processor time. 20 key pictures, a second
// or more apart, span more time than the full reading's 100 pictures.
constexpr int learningPictures = 20;
// How much of a video is looked at before choosing: enough to see a gap
// larger than the largest twice over, or that many key pictures.
constexpr double surveySeconds = 2 * largestKeyGap + 1;
constexpr int surveyKeyPictures = 8;

// Why a video with this key spacing (as surveyed) is read in full, for
// the messages and reports, e.g. "a single key picture"; empty when its key
// pictures suit the quick reading. intraOnly: the codec makes every picture
// on its own (VideoReader::isIntraOnly()), so that a stream whose every
// picture is a key picture can be read a picture a second; a stream of
// another codec that marks every picture a key picture is read in full.
QString fallbackReason(const KeySpacing& spacing, bool intraOnly);

// The mean time between the pictures that the quick reading decodes, for
// key pictures meanKeyGap apart: every key picture, or every so many of them
// to keep keyPictureSpacing.
double pictureSpacing(double meanKeyGap);

// The still pairs of the quick reading after which a pixel counts a new
// event, for pictures read pictureSpacing seconds apart: the fewest that
// last at least as long as fullGap still pairs of every picture at
// frameRate (25 where it is unknown), one at least.
int motionGap(int fullGap, double pictureSpacing, double frameRate);

} // namespace quickreading
