/*
 * Tells still pictures from videos by what the demuxer reports, without decoding a picture.
 * VideoReader::isStillPicture() opens the path and asks isStillPictureInput(), which goes by the
 * container format first and then by the first real video stream. A file that cannot be opened
 * counts as no still picture.
 */
#include "video/stillpicture.h"

#include "platform/readonlyfile.h"
#include "video/fileinput.h"
#include "video/videoreader.h"

#include <QMutexLocker>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

bool isVideoStream(const AVStream* stream)
{
    // The cover art of a music file is a picture stream too, but no video.
    return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

bool isStillPictureInput(const AVFormatContext* input)
{
    const char* format = input->iformat ? input->iformat->name : "";
    // FFmpeg's demuxers for single images have names such as png_pipe.
    if (std::strcmp(format, "image2") == 0 || std::strstr(format, "_pipe"))
        return true;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        if (!isVideoStream(stream))
            continue;
        const AVCodecDescriptor* codec = avcodec_descriptor_get(stream->codecpar->codec_id);
        const bool imageCodec = codec && codec->mime_types && codec->mime_types[0]
            && std::strncmp(codec->mime_types[0], "image/", 6) == 0;
        // The first video stream decides. An image codec alone is not enough: a Motion JPEG video
        // of 250 frames uses one too.
        return imageCodec && stream->nb_frames == 1;
    }
    return false;
}

bool VideoReader::isStillPicture(const char* path)
{
    VideoFailure failure = VideoFailure::None;
    std::shared_ptr<ReadOnlyFile> file = path ? openVideoFile(path, &failure) : nullptr;
    if (!file)
        return false;
    AVFormatContext* input = avformat_alloc_context();
    if (!input)
        return false;
    // Declared before io and opened, so on return the input is closed first, then its io, and the
    // lock is released last.
    QMutexLocker locker(&codecLock);
    FileIoPtr io;
    if (openInput(std::move(file), path, &input, &io) < 0)
        return false;
    ffmpeg::FormatContextPtr opened(input);
    return isStillPictureInput(input);
}
