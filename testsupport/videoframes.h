#pragma once

// Reading a test video's pictures back, and comparing their brightness,
// for the checks of what the video input and the clips give.

#include "video/videoframe.h"
#include "video/videoreader.h"

#include <QFile>
#include <QString>

#include <memory>
#include <vector>

// Every picture of the file (only its key pictures when asked); none when it
// cannot be opened.
inline std::vector<std::unique_ptr<VideoFrame>> readAllFrames(const QString& path, bool keyPicturesOnly = false)
{
    std::vector<std::unique_ptr<VideoFrame>> frames;
    VideoReader reader;
    reader.setKeyPicturesOnly(keyPicturesOnly);
    if (!reader.open(QFile::encodeName(path).constData()))
        return frames;
    while (auto frame = reader.readFrame())
        frames.push_back(std::move(frame));
    return frames;
}

// The first differing pixel of two pictures' brightness, as text; empty
// when they are the same.
inline QString firstLumaDifference(const VideoFrame& a, const VideoFrame& b)
{
    if (a.width() != b.width() || a.height() != b.height())
        return QStringLiteral("size %1x%2 against %3x%4").arg(a.width()).arg(a.height()).arg(b.width()).arg(b.height());
    for (int y = 0; y < a.height(); ++y) {
        const uint8_t* rowA = a.data() + y * a.lineSize();
        const uint8_t* rowB = b.data() + y * b.lineSize();
        for (int x = 0; x < a.width(); ++x) {
            if (rowA[x] != rowB[x])
                return QStringLiteral("(%1, %2): %3 against %4").arg(x).arg(y).arg(rowA[x]).arg(rowB[x]);
        }
    }
    return QString();
}
