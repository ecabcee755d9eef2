#include "analysis/quickreading.h"

#include <algorithm>
#include <cmath>

namespace quickreading {

QString fallbackReason(const KeySpacing& spacing, bool intraOnly)
{
    if (spacing.everyPictureKey())
        return intraOnly ? QString() : QStringLiteral("every picture is marked a key picture");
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

double pictureSpacing(double meanKeyGap)
{
    if (meanKeyGap <= 0 || meanKeyGap >= keyPictureSpacing)
        return meanKeyGap;
    // A hair below a whole number of gaps counts as that number.
    return std::ceil(keyPictureSpacing / meanKeyGap - 1e-9) * meanKeyGap;
}

int motionGap(int fullGap, double pictureSpacing, double frameRate)
{
    const double rate = frameRate > 0 ? frameRate : 25;
    if (pictureSpacing <= 0)
        return std::max(1, fullGap);
    return std::max(1, int(std::ceil(fullGap / rate / pictureSpacing - 1e-9)));
}

} // namespace quickreading
