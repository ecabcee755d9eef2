#pragma once

// Where two pictures first differ, for failure messages.

#include <QImage>
#include <QString>

#include <opencv2/core.hpp>

// The first pixel where two 8-bit matrices differ, as "(x, y, channel): a vs
// expected b", or an empty string when they are equal (also when both are
// empty).
inline QString firstDifference(const cv::Mat& actual, const cv::Mat& expected)
{
    if (actual.size() != expected.size() || actual.type() != expected.type())
        return QStringLiteral("size or type differ: %1x%2 type %3 vs %4x%5 type %6")
            .arg(actual.cols).arg(actual.rows).arg(actual.type())
            .arg(expected.cols).arg(expected.rows).arg(expected.type());
    const int channels = actual.channels();
    for (int y = 0; y < actual.rows; ++y) {
        const uint8_t* a = actual.ptr<uint8_t>(y);
        const uint8_t* e = expected.ptr<uint8_t>(y);
        for (int x = 0; x < actual.cols * channels; ++x) {
            if (a[x] != e[x])
                return QStringLiteral("(x %1, y %2, channel %3): %4 vs expected %5")
                    .arg(x / channels).arg(y).arg(x % channels).arg(a[x]).arg(e[x]);
        }
    }
    return QString();
}

// The same for two images, compared as 24-bit RGB.
inline QString firstDifference(const QImage& actual, const QImage& expected)
{
    const QImage a = actual.convertToFormat(QImage::Format_RGB888);
    const QImage e = expected.convertToFormat(QImage::Format_RGB888);
    auto view = [](const QImage& image) {
        return image.isNull() ? cv::Mat()
                              : cv::Mat(image.height(), image.width(), CV_8UC3, const_cast<uchar*>(image.constBits()),
                                        static_cast<size_t>(image.bytesPerLine()));
    };
    return firstDifference(view(a), view(e));
}
