#pragma once

#include <algorithm>

// Where a video's key pictures fall, as far as its packets have been
// demuxed: what decides whether reading only its key pictures pays (a key
// picture every few seconds) or cannot help (one key picture, key pictures
// minutes apart, or every picture a key picture as in intra-only codecs).
// Times are seconds on the stream's clock, from its start.
struct KeySpacing
{
    int packets = 0;       // the video stream's packets looked at
    int keyPackets = 0;    // of which key pictures
    double firstTime = -1; // the earliest packet's time; negative before one
    double lastTime = -1;  // the latest packet's time
    double firstKeyTime = -1;
    double lastKeyTime = -1;
    double largestKeyGap = 0; // the longest time from one key picture to the next

    // A packet of the video stream; seconds negative when it has no time,
    // which then counts it without placing it.
    void notePacket(double seconds, bool key)
    {
        ++packets;
        keyPackets += key ? 1 : 0;
        if (seconds < 0)
            return;
        if (firstTime < 0 || seconds < firstTime)
            firstTime = seconds;
        lastTime = std::max(lastTime, seconds);
        if (!key)
            return;
        if (lastKeyTime >= 0)
            largestKeyGap = std::max(largestKeyGap, seconds - lastKeyTime);
        if (firstKeyTime < 0)
            firstKeyTime = seconds;
        lastKeyTime = std::max(lastKeyTime, seconds);
    }

    // The stream's time that the packets looked at cover.
    double span() const { return firstTime < 0 ? 0 : lastTime - firstTime; }

    // The mean time from one key picture to the next; 0 with fewer than two.
    double meanKeyGap() const
    {
        return keyPackets < 2 || firstKeyTime < 0 ? 0 : (lastKeyTime - firstKeyTime) / (keyPackets - 1);
    }

    // The longest time without a key picture: between two of them, before
    // the first one or after the last one looked at. The whole span when
    // none was seen.
    double longestWithoutKey() const
    {
        if (firstKeyTime < 0)
            return span();
        return std::max({largestKeyGap, firstKeyTime - firstTime, lastTime - lastKeyTime});
    }

    bool everyPictureKey() const { return packets > 0 && keyPackets == packets; }
};
