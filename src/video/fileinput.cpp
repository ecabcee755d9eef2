#include "video/fileinput.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>

#include <cerrno>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

extern "C" {
#include <libavformat/avformat.h>
}

VideoFailure checkFile(const char* path)
{
#if defined(Q_OS_UNIX)
    struct stat info;
    if (::stat(path, &info) != 0)
        return videoFailureOfErrno(errno, VideoFailure::NotFound);
    if (!S_ISREG(info.st_mode))
        return VideoFailure::NotRegularFile;
    return info.st_size == 0 ? VideoFailure::EmptyFile : VideoFailure::None;
#else
    const QFileInfo info(QString::fromUtf8(path));
    if (!info.exists())
        return VideoFailure::NotFound;
    if (!info.isFile())
        return VideoFailure::NotRegularFile;
    if (!info.isReadable())
        return VideoFailure::PermissionDenied;
    return info.size() == 0 ? VideoFailure::EmptyFile : VideoFailure::None;
#endif
}

int openInput(const char* path, AVFormatContext** input)
{
    // The "file:" prefix keeps a name such as "concat:a|b" or "http://..."
    // from choosing another protocol, and the whitelist keeps playlists
    // inside the file from reaching out.
    (*input)->protocol_whitelist = av_strdup("file");
    const QByteArray url = QByteArrayLiteral("file:") + path;
    return avformat_open_input(input, url.constData(), nullptr, nullptr);
}
