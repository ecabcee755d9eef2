#pragma once

#include "video/videofailure.h"

struct AVFormatContext;

// Only regular files with content are handed to the library: a FIFO
// without writer, a device or a folder would block the open forever or read
// without end. The path's bytes are used as they are, so that names that
// are not valid text in any encoding still open.
VideoFailure checkFile(const char* path);

// The local file at path, opened with the file protocol alone; the error of
// avformat_open_input, or 0 and *input set.
int openInput(const char* path, AVFormatContext** input);
