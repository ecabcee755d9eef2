#pragma once

// Small helpers shared by the tests: fixture videos on the fly and the
// special files that a user can point the program at.

#include "testsupport/jobstatetext.h"
#include "testsupport/testvideowriter.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QString>
#include <QTest>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <vector>

namespace fixtures {

// Writes the stream to path, making its folder if needed; container as for
// testvideo::writeVideo. The path, or an empty string after a warning.
inline QString written(const QString& path, const testvideo::VideoStream& streamSettings,
                       const QString& container = QString())
{
    QString error;
    if (!QDir().mkpath(QFileInfo(path).path())
        || !testvideo::writeVideo(path, streamSettings, container, &error)) {
        qWarning("cannot write %s: %s", qPrintable(path), qPrintable(error));
        return QString();
    }
    return path;
}

// A video, lossless (ffv1) unless another codec is named, whose frame i has
// the brightness luma(i, x, y) and neutral colour, in a pixel format with
// luma such as "gray" or "yuv420p"; the container follows the name's suffix.
// The path, or an empty string after a warning.
inline QString lumaVideo(const QDir& dir, const QString& name, int frames, int width, int height,
                         const std::function<uint8_t(int frame, int x, int y)>& luma, const QString& pixelFormat,
                         const QString& codec = QStringLiteral("ffv1"))
{
    testvideo::VideoStream streamSettings;
    streamSettings.codec = codec;
    streamSettings.pixelFormat = pixelFormat;
    streamSettings.width = width;
    streamSettings.height = height;
    streamSettings.frames = frames;
    streamSettings.draw = [luma](int frame, testvideo::Picture& picture) {
        picture.fillLuma([&](int x, int y) { return luma(frame, x, y); });
    };
    return written(dir.filePath(name), streamSettings);
}

// Pictures of colour noise, other noise in each, stored exactly (rawvideo
// in nut) in pixelFormat, which can be any that swscale writes: where a
// conversion mixes in a neighbouring row or column, the noise shows it.
// The path, or an empty string after a warning.
inline QString noiseVideo(const QDir& dir, const QString& name, const QString& pixelFormat, int width, int height,
                          int frames = 1)
{
    testvideo::VideoStream streamSettings;
    streamSettings.codec = QStringLiteral("rawvideo");
    streamSettings.pixelFormat = pixelFormat;
    streamSettings.width = width;
    streamSettings.height = height;
    streamSettings.frames = frames;
    streamSettings.draw = [](int frame, testvideo::Picture& picture) {
        QImage noise(picture.width, picture.height, QImage::Format_RGB888);
        uint32_t state = 12345u + uint32_t(frame) * 7919u;
        for (int y = 0; y < noise.height(); ++y) {
            uint8_t* row = noise.scanLine(y);
            for (int x = 0; x < noise.width() * 3; ++x) {
                state = state * 1664525u + 1013904223u;
                row[x] = uint8_t(state >> 24);
            }
        }
        picture.fillRgb(noise);
    };
    return written(dir.filePath(name), streamSettings, QStringLiteral("nut"));
}

// A clip that takes seconds to analyse, for tests that act on jobs while they
// run (every such test cancels them long before their end).
inline QString longVideo(const QDir& dir, const QString& name = QStringLiteral("long.avi"))
{
    testvideo::VideoStream streamSettings;
    streamSettings.codec = QStringLiteral("mpeg4");
    streamSettings.width = 320;
    streamSettings.height = 240;
    streamSettings.frames = 6000;
    streamSettings.options = {{"g", "600"}, {"b", "200000"}};
    streamSettings.draw = [](int frame, testvideo::Picture& picture) {
        if (frame % 50 == 0)
            picture.fillLuma([frame](int x, int y) { return uint8_t((x * 3 + y + frame) % 256); });
    };
    return written(dir.filePath(name), streamSettings);
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A named pipe without writer: opening it for reading would block forever.
inline bool makeFifo(const QString& path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// The part that makeDeepFolder() repeats.
inline QByteArray deepFolderPart()
{
    return QByteArray(200, 'd');
}

// Folders inside folders under base until their path is longer than the
// system takes (PATH_MAX), made through descriptors, with a file fileName
// in the deepest. The path of the deepest; empty on failure.
inline QByteArray makeDeepFolder(const QByteArray& base, const QByteArray& fileName)
{
    int fd = ::open(base.constData(), O_RDONLY | O_DIRECTORY);
    QByteArray path = base;
    while (fd >= 0 && path.size() <= PATH_MAX + 200) {
        ::mkdirat(fd, deepFolderPart().constData(), 0700);
        const int next = ::openat(fd, deepFolderPart().constData(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        path += '/' + deepFolderPart();
    }
    if (fd < 0)
        return QByteArray();
    const int file = ::openat(fd, fileName.constData(), O_WRONLY | O_CREAT, 0600);
    const bool written = file >= 0 && ::write(file, "x", 1) == 1;
    if (file >= 0)
        ::close(file);
    ::close(fd);
    return written ? path : QByteArray();
}

// Removes what makeDeepFolder() made, which paths cannot reach.
inline void removeDeepFolder(const QByteArray& base, const QByteArray& fileName)
{
    std::vector<int> folders{::open(base.constData(), O_RDONLY | O_DIRECTORY)};
    while (folders.back() >= 0)
        folders.push_back(::openat(folders.back(), deepFolderPart().constData(), O_RDONLY | O_DIRECTORY));
    folders.pop_back();
    if (folders.size() > 1)
        ::unlinkat(folders.back(), fileName.constData(), 0);
    for (size_t i = folders.size(); i-- > 0;) {
        if (i + 1 < folders.size())
            ::unlinkat(folders[i], deepFolderPart().constData(), AT_REMOVEDIR);
        ::close(folders[i]);
    }
}

} // namespace fixtures
