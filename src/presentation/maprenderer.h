#pragma once

#include <QImage>

#include <opencv2/core.hpp>

// The full-size colour motion map of counts over the dimmed background, as a
// new RGB888 image; null when either matrix is empty.
QImage renderMotionMap(const cv::Mat& motionCounts, const cv::Mat& backgroundFrame);

// Draws the whole source into the target, scaled uniformly to fit and
// centred; target pixels outside the drawn rectangle are left as they are.
void drawFitted(const QImage& source, QImage& target);
