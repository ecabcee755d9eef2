#include "video/fileinput.h"

#include "platform/readonlyfile.h"

#include <cerrno>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace {

// What the library's reads go through: the file and the offset reached,
// and the input's interrupt callback, asked before each read as the
// library's own file reads do.
struct FileReading
{
    std::shared_ptr<ReadOnlyFile> file;
    int64_t offset = 0;
    AVIOInterruptCB interrupt{};
};

// As large as the library's own read buffer for files: the reads, and the
// positions that the progress shows, are those of its file protocol.
constexpr int readBufferBytes = 32768;

int readFile(void* opaque, uint8_t* buffer, int size)
{
    auto* reading = static_cast<FileReading*>(opaque);
    if (reading->interrupt.callback && reading->interrupt.callback(reading->interrupt.opaque))
        return AVERROR_EXIT;
    const int64_t got = reading->file->read(reading->offset, buffer, size);
    if (got < 0)
        return AVERROR(int(-got));
    if (got == 0)
        return AVERROR_EOF;
    reading->offset += got;
    return int(got);
}

int64_t seekFile(void* opaque, int64_t offset, int whence)
{
    auto* reading = static_cast<FileReading*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE || whence == SEEK_END) {
        const int64_t size = reading->file->size();
        if (size < 0)
            return AVERROR(int(-size));
        if (whence == AVSEEK_SIZE)
            return size;
        offset += size;
    } else if (whence == SEEK_CUR) {
        offset += reading->offset;
    } else if (whence != SEEK_SET) {
        return AVERROR(EINVAL);
    }
    if (offset < 0)
        return AVERROR(EINVAL);
    reading->offset = offset;
    return offset;
}

} // namespace

std::shared_ptr<ReadOnlyFile> openVideoFile(const QByteArray& path, VideoFailure* failure)
{
    PathFacts facts;
    std::shared_ptr<ReadOnlyFile> file = ReadOnlyFile::open(path, &facts);
    switch (facts.kind) {
    case PathKind::Regular: *failure = facts.size == 0 ? VideoFailure::EmptyFile : VideoFailure::None; break;
    case PathKind::Folder:
    case PathKind::Special: *failure = VideoFailure::NotRegularFile; break;
    case PathKind::Missing: *failure = videoFailureOfErrno(facts.error, VideoFailure::NotFound); break;
    case PathKind::Link:
    case PathKind::LinkToNothing:
    case PathKind::LinkLoop: *failure = VideoFailure::NotFound; break;
    }
    return *failure == VideoFailure::None ? file : nullptr;
}

void FileIoDeleter::operator()(AVIOContext* io) const
{
    delete static_cast<FileReading*>(io->opaque);
    av_freep(&io->buffer);
    avio_context_free(&io);
}

int openInput(std::shared_ptr<ReadOnlyFile> file, const QByteArray& path, AVFormatContext** input, FileIoPtr* io)
{
    auto* buffer = static_cast<unsigned char*>(av_malloc(readBufferBytes));
    auto* reading = new FileReading{std::move(file), 0, (*input)->interrupt_callback};
    AVIOContext* context = buffer ? avio_alloc_context(buffer, readBufferBytes, 0, reading, &readFile, nullptr, &seekFile)
                                  : nullptr;
    if (!context) {
        delete reading;
        av_free(buffer);
        avformat_free_context(*input);
        *input = nullptr;
        return AVERROR(ENOMEM);
    }
    io->reset(context);
    (*input)->pb = context;
    // What the file refers to (a playlist's parts) is opened with the file
    // protocol alone, and the "file:" prefix keeps a name such as
    // "concat:a|b" from being taken for another protocol.
    (*input)->protocol_whitelist = av_strdup("file");
    const QByteArray url = QByteArrayLiteral("file:") + path;
    return avformat_open_input(input, url.constData(), nullptr, nullptr);
}
