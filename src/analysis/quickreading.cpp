#include "analysis/quickreading.h"

#include <algorithm>
#include <cmath>

namespace quickreading {

QString fallbackReason(const KeySpacing& spacing)
{
    // Intra-only codecs (Motion JPEG, for one) decode every picture on its
    // own and fast already: a quick reading would read them all.
    if (spacing.everyPictureKey())
        return QStringLiteral("every picture is a key picture");
    if (spacing.keyPackets == 0)
        return QStringLiteral("no key picture is marked");
    const double longest = spacing.longestWithoutKey();
    // Told in tenths of a second, rounded up: never as if it were in range.
    const double shown = std::ceil(longest * 10 - 1e-6) / 10;
    if (longest > largestKeyGap && spacing.keyPackets == 1)
        return QStringLiteral("no second key picture in %1 s").arg(shown);
    if (longest > largestKeyGap)
        return QStringLiteral("key pictures up to %1 s apart").arg(shown);
    if (spacing.keyPackets == 1)
        return QStringLiteral("a single key picture");
    return QString();
}

int motionGap(int fullGap, double meanKeyGap, double frameRate)
{
    const double rate = frameRate > 0 ? frameRate : 25;
    if (meanKeyGap <= 0)
        return std::max(1, fullGap);
    // A hair below a whole number of key gaps counts as that number.
    const double keyGaps = fullGap / rate / meanKeyGap;
    return std::max(1, int(std::ceil(keyGaps - 1e-9)));
}

} // namespace quickreading
