/*
 * Translates in two directions: errno values from failed calls become VideoFailure values, and
 * those become report text, some of it through fileErrorText() with one representative errno.
 */
#include "video/videofailure.h"

#include "platform/paths.h"

#include <cerrno>

QString videoFailureText(VideoFailure failure, qint64 offset)
{
    switch (failure) {
    case VideoFailure::None: return QString();
    // In the words of the file errors, so that a file gone before the plan
    // and one gone before its reading read the same.
    case VideoFailure::NotFound: return fileErrorText(ENOENT);
    case VideoFailure::PermissionDenied: return fileErrorText(EACCES);
    case VideoFailure::NotRegularFile: return QStringLiteral("not a regular file");
    case VideoFailure::EmptyFile: return QStringLiteral("the file is empty");
    case VideoFailure::NotDecodable: return QStringLiteral("not a video that can be decoded");
    case VideoFailure::StillPicture: return QStringLiteral("a still picture, not a video");
    case VideoFailure::NoVideoStream: return QStringLiteral("no video stream");
    case VideoFailure::NoDecoder: return QStringLiteral("no decoder for the video's codec");
    case VideoFailure::PictureTooLarge: return QStringLiteral("the picture is too large");
    case VideoFailure::OutOfMemory: return fileErrorText(ENOMEM);
    case VideoFailure::TooManyOpenFiles: return fileErrorText(EMFILE);
    case VideoFailure::ReadError:
        // Offset 0 is a real position, so only a negative offset drops the number: 4096 gives
        // "read error at byte 4096", -1 just "read error".
        return offset >= 0 ? QStringLiteral("read error at byte %1").arg(offset) : QStringLiteral("read error");
    }
    // Reached only by a value outside the enumerators; without a default label, compilers can warn
    // when a new one lacks its text.
    return QString();
}

// Expects a positive errno. Library codes that stand for no errno, such as AVERROR_INVALIDDATA,
// match no case and yield otherwise.
VideoFailure videoFailureOfErrno(int errorNumber, VideoFailure otherwise)
{
    switch (errorNumber) {
    case ENOENT:
    // ENOTDIR means a parent in the path is no directory, so it is later worded as ENOENT.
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
