#include "video/videofailure.h"

#include <cerrno>

QString videoFailureText(VideoFailure failure, qint64 offset)
{
    switch (failure) {
    case VideoFailure::None: return QString();
    case VideoFailure::NotFound: return QStringLiteral("no such file");
    case VideoFailure::PermissionDenied: return QStringLiteral("permission denied");
    case VideoFailure::NotRegularFile: return QStringLiteral("not a regular file");
    case VideoFailure::EmptyFile: return QStringLiteral("the file is empty");
    case VideoFailure::NotDecodable: return QStringLiteral("not a video that can be decoded");
    case VideoFailure::StillPicture: return QStringLiteral("a still picture, not a video");
    case VideoFailure::NoVideoStream: return QStringLiteral("no video stream");
    case VideoFailure::NoDecoder: return QStringLiteral("no decoder for the video's codec");
    case VideoFailure::PictureTooLarge: return QStringLiteral("the picture is too large");
    case VideoFailure::OutOfMemory: return QStringLiteral("out of memory");
    case VideoFailure::TooManyOpenFiles: return QStringLiteral("too many open files");
    case VideoFailure::ReadError:
        return offset >= 0 ? QStringLiteral("read error at byte %1").arg(offset) : QStringLiteral("read error");
    }
    return QString();
}

VideoFailure videoFailureOfErrno(int errorNumber, VideoFailure otherwise)
{
    switch (errorNumber) {
    case ENOENT:
    case ENOTDIR: return VideoFailure::NotFound;
    case EACCES:
    case EPERM: return VideoFailure::PermissionDenied;
    case EISDIR: return VideoFailure::NotRegularFile;
    case ENOMEM: return VideoFailure::OutOfMemory;
    case EMFILE:
    case ENFILE: return VideoFailure::TooManyOpenFiles;
    case EIO: return VideoFailure::ReadError;
    default: return otherwise;
    }
}
