#pragma once

#include <QString>
#include <QtGlobal>

// Why an open or a read of a video failed, as the reader saw it happen.
enum class VideoFailure {
    None,
    NotFound,
    PermissionDenied,
    NotRegularFile,
    EmptyFile,
    NotDecodable,     // no format, or data that the library rejects
    StillPicture,     // only when refused, see VideoReader::setRefuseStillPictures
    NoVideoStream,
    NoDecoder,
    PictureTooLarge,
    OutOfMemory,
    TooManyOpenFiles,
    ReadError,        // an input/output error in the middle of the file
};

// The reason as a report gives it, e.g. "no video stream"; offset is the
// byte at which a read error happened.
QString videoFailureText(VideoFailure failure, qint64 offset = -1);

// What a failed call's errno value means for the user; otherwise when it
// says nothing more precise than that the input was not usable. The
// library's error codes are negated errno values where they have one:
// videoFailureOfErrno(-result, ...).
VideoFailure videoFailureOfErrno(int errorNumber, VideoFailure otherwise);
