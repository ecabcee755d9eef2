#pragma once

// Owning pointers for the FFmpeg objects used by the video input (and by
// the test media writer). With these, every early return on an error path
// releases what was allocated so far.
// Only forward declarations here: FFmpeg headers stay inside the .cpp files.

#include <memory>

struct AVFormatContext;
struct AVIOContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace ffmpeg {

struct FormatContextDeleter { void operator()(AVFormatContext* context) const; };
struct CodecContextDeleter { void operator()(AVCodecContext* context) const; };
struct FrameDeleter { void operator()(AVFrame* frame) const; };
struct PacketDeleter { void operator()(AVPacket* packet) const; };
struct SwsContextDeleter { void operator()(SwsContext* context) const; };
struct OutputContextDeleter { void operator()(AVFormatContext* context) const; };
struct WriteIoDeleter { void operator()(AVIOContext* io) const; };

// An input opened with avformat_open_input: the deleter closes it.
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;
// An output made with avformat_alloc_output_context2 on an I/O context of
// the caller's own (AVFMT_FLAG_CUSTOM_IO), which it does not close.
using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextDeleter>;
// A writing I/O context made with avio_alloc_context: frees its buffer too.
using WriteIoPtr = std::unique_ptr<AVIOContext, WriteIoDeleter>;

// Factories: null on failure.
FramePtr makeFrame();
PacketPtr makePacket();

} // namespace ffmpeg
