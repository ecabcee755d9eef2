#pragma once

// The library's input on an open file.

#include "video/videofailure.h"

#include <QByteArray>

#include <memory>

struct AVFormatContext;
struct AVIOContext;
class ReadOnlyFile;

// The regular file at path, opened as ReadOnlyFile::open() does, or null
// with *failure set to why not.
std::shared_ptr<ReadOnlyFile> openVideoFile(const QByteArray& path, VideoFailure* failure);

// The I/O context that a library input reads its file through; freed once
// the input that reads through it is closed.
struct FileIoDeleter { void operator()(AVIOContext* io) const; };
using FileIoPtr = std::unique_ptr<AVIOContext, FileIoDeleter>;

// Opens *input (made by avformat_alloc_context, its interrupt callback set)
// on file, with its own offset in it: the library reads that file,
// whatever path names by now. path is the name that the library is told,
// for the format's guess from the suffix and for its log. Returns the error
// of avformat_open_input (which has then freed *input), or 0 with *io set.
int openInput(std::shared_ptr<ReadOnlyFile> file, const QByteArray& path, AVFormatContext** input, FileIoPtr* io);
