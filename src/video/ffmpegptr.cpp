/*
 * Releases FFmpeg objects through the library's own matching calls; those that take the pointer's
 * address null only the local parameter, which unique_ptr has already let go.
 */
#include "video/ffmpegptr.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace ffmpeg {

void FormatContextDeleter::operator()(AVFormatContext* context) const
{
    avformat_close_input(&context);
}

void CodecContextDeleter::operator()(AVCodecContext* context) const
{
    avcodec_free_context(&context);
}

void FrameDeleter::operator()(AVFrame* frame) const
{
    av_frame_free(&frame);
}

void PacketDeleter::operator()(AVPacket* packet) const
{
    av_packet_free(&packet);
}

void SwsContextDeleter::operator()(SwsContext* context) const
{
    sws_freeContext(context);
}

void OutputContextDeleter::operator()(AVFormatContext* context) const
{
    avformat_free_context(context);
}

void WriteIoDeleter::operator()(AVIOContext* io) const
{
    // avio_context_free() leaves the buffer alone, so it goes first, through the context: the
    // library may have replaced the one it was given. Nothing is flushed here.
    av_freep(&io->buffer);
    avio_context_free(&io);
}

FramePtr makeFrame()
{
    return FramePtr(av_frame_alloc());
}

PacketPtr makePacket()
{
    return PacketPtr(av_packet_alloc());
}

} // namespace ffmpeg
