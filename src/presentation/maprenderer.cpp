#include "presentation/maprenderer.h"

QImage renderMotionMap(const cv::Mat& motionCounts, const cv::Mat& backgroundFrame)
{
    // Filled in by the map rendering.
    (void)motionCounts;
    (void)backgroundFrame;
    return QImage();
}

void drawFitted(const QImage& source, QImage& target)
{
    // Filled in by the map rendering.
    (void)source;
    (void)target;
}
