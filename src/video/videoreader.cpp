#include "video/videoreader.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

QMutex codecLock;

namespace {

std::atomic<qint64> maximumPixels{0};

// True when the first plane of the format already holds one byte of
// brightness per pixel, so the picture can be handed out as it is.
bool hasDirectLuma(AVPixelFormat format)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (!desc || desc->nb_components < 1)
        return false;
    if (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL))
        return false;
    const AVComponentDescriptor& luma = desc->comp[0];
    return luma.plane == 0 && luma.depth == 8 && luma.step == 1 && luma.offset == 0 && luma.shift == 0;
}

// The 8-bit format with a luma first plane that a picture of this format is
// converted to: same chroma layout where there is one, otherwise 4:4:4 or grey.
AVPixelFormat lumaFormatFor(AVPixelFormat format)
{
    if (hasDirectLuma(format))
        return format;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (!desc)
        return AV_PIX_FMT_YUV444P;
    const bool isYuv = !(desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL));
    if (isYuv && desc->nb_components <= 2)
        return AV_PIX_FMT_GRAY8;
    if (isYuv && desc->log2_chroma_w == 1 && desc->log2_chroma_h == 1)
        return AV_PIX_FMT_YUV420P;
    if (isYuv && desc->log2_chroma_w == 1 && desc->log2_chroma_h == 0)
        return AV_PIX_FMT_YUV422P;
    return AV_PIX_FMT_YUV444P;
}

// *noMemory is set when the failure was for want of memory.
ffmpeg::FramePtr allocatePicture(AVPixelFormat format, int width, int height, bool* noMemory)
{
    ffmpeg::FramePtr picture = ffmpeg::makeFrame();
    if (!picture || width <= 0 || height <= 0) {
        *noMemory = !picture;
        return nullptr;
    }
    picture->format = format;
    picture->width = width;
    picture->height = height;
    if (const int result = av_frame_get_buffer(picture.get(), 0); result < 0) {
        *noMemory = result == AVERROR(ENOMEM);
        return nullptr;
    }
    return picture;
}

// A picture with buffers of its own, shared with nothing, of the given size
// and with a luma first plane; the pixels are copied (or converted).
ffmpeg::FramePtr ownedPicture(const AVFrame* source, int width, int height, bool* noMemory)
{
    const auto sourceFormat = static_cast<AVPixelFormat>(source->format);
    const AVPixelFormat format = lumaFormatFor(sourceFormat);
    ffmpeg::FramePtr picture = allocatePicture(format, width, height, noMemory);
    if (!picture)
        return nullptr;
    if (format == sourceFormat && width == source->width && height == source->height) {
        if (av_frame_copy(picture.get(), source) < 0)
            return nullptr;
    } else {
        ffmpeg::SwsContextPtr scaler(sws_getContext(source->width, source->height, sourceFormat, width, height,
                                                    format, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!scaler) {
            *noMemory = true; // the formats and sizes are valid: its tables could not be had
            return nullptr;
        }
        if (sws_scale(scaler.get(), source->data, source->linesize, 0, source->height, picture->data,
                      picture->linesize) <= 0)
            return nullptr;
    }
    av_frame_copy_props(picture.get(), source);
    return picture;
}

// What a failed library call means for the user; otherwise when it says
// nothing more precise than that the input was not usable.
VideoFailure failureOf(int error, VideoFailure otherwise)
{
    switch (error) {
    case AVERROR(ENOENT):
    case AVERROR(ENOTDIR): return VideoFailure::NotFound;
    case AVERROR(EACCES):
    case AVERROR(EPERM): return VideoFailure::PermissionDenied;
    case AVERROR(EISDIR): return VideoFailure::NotRegularFile;
    case AVERROR(ENOMEM): return VideoFailure::OutOfMemory;
    case AVERROR(EMFILE):
    case AVERROR(ENFILE): return VideoFailure::TooManyOpenFiles;
    case AVERROR(EIO): return VideoFailure::ReadError;
    default: return otherwise;
    }
}

// Only regular files with content are handed to the library: a FIFO
// without writer, a device or a folder would block the open forever or read
// without end. The path's bytes are used as they are, so that names that
// are not valid text in any encoding still open.
VideoFailure checkFile(const char* path)
{
#if defined(Q_OS_UNIX)
    struct stat info;
    if (::stat(path, &info) != 0)
        return failureOf(AVERROR(errno), VideoFailure::NotFound);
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

// The local file at path, opened with the file protocol alone; the error of
// avformat_open_input, or 0 and *input set.
int openInput(const char* path, AVFormatContext** input)
{
    // The "file:" prefix keeps a name such as "concat:a|b" or "http://..."
    // from choosing another protocol, and the whitelist keeps playlists
    // inside the file from reaching out.
    (*input)->protocol_whitelist = av_strdup("file");
    const QByteArray url = QByteArrayLiteral("file:") + path;
    return avformat_open_input(input, url.constData(), nullptr, nullptr);
}

// An image format (image2, png_pipe, ...) or a single picture of an image
// codec in a container: a photo, not a video. Animated formats of their own
// (GIF) are videos.
bool isStillPictureInput(const AVFormatContext* input)
{
    const char* format = input->iformat ? input->iformat->name : "";
    if (std::strcmp(format, "image2") == 0 || std::strstr(format, "_pipe"))
        return true;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        const AVCodecDescriptor* codec = avcodec_descriptor_get(stream->codecpar->codec_id);
        const bool imageCodec = codec && codec->mime_types && codec->mime_types[0]
            && std::strncmp(codec->mime_types[0], "image/", 6) == 0;
        return imageCodec && stream->nb_frames == 1;
    }
    return false;
}

} // namespace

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

// ---------------------------------------------------------------------------

VideoFrame::VideoFrame(ffmpeg::FramePtr picture, double seconds)
    : picture(std::move(picture))
    , seconds(seconds)
{
}

VideoFrame::~VideoFrame() = default;

const uint8_t* VideoFrame::data() const
{
    return picture->data[0];
}

int VideoFrame::lineSize() const
{
    return picture->linesize[0];
}

int VideoFrame::width() const
{
    return picture->width;
}

int VideoFrame::height() const
{
    return picture->height;
}

int64_t VideoFrame::bufferBytes() const
{
    int64_t bytes = 0;
    for (const AVBufferRef* buffer : picture->buf)
        bytes += buffer ? int64_t(buffer->size) : 0;
    for (int i = 0; i < picture->nb_extended_buf; ++i)
        bytes += int64_t(picture->extended_buf[i]->size);
    return bytes;
}

namespace {

// Conversion contexts to packed RGB, a few per thread, the last used last:
// making one costs about as much as converting a small picture, and the
// pictures of a video, or the bands of a picture, come with few sizes.
SwsContext* rgbContextFor(int width, int height, AVPixelFormat format, int dstWidth, int dstHeight)
{
    struct Entry
    {
        int width, height, dstWidth, dstHeight;
        AVPixelFormat format;
        ffmpeg::SwsContextPtr context;
    };
    constexpr size_t kept = 4;
    thread_local std::vector<Entry> contexts;
    for (size_t i = contexts.size(); i-- > 0;) {
        const Entry& entry = contexts[i];
        if (entry.width == width && entry.height == height && entry.format == format && entry.dstWidth == dstWidth
            && entry.dstHeight == dstHeight) {
            std::rotate(contexts.begin() + static_cast<ptrdiff_t>(i), contexts.begin() + static_cast<ptrdiff_t>(i) + 1,
                        contexts.end());
            return contexts.back().context.get();
        }
    }
    ffmpeg::SwsContextPtr context(sws_getContext(width, height, format, dstWidth, dstHeight, AV_PIX_FMT_RGB24,
                                                 SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!context)
        return nullptr;
    if (contexts.size() == kept)
        contexts.erase(contexts.begin());
    contexts.push_back(Entry{width, height, dstWidth, dstHeight, format, std::move(context)});
    return contexts.back().context.get();
}

// Packed RGB rows with the scratch space that the library's vector code
// writes into after each row's pixels, kept by the thread.
struct RgbRows
{
    uint8_t* rows = nullptr;
    int stride = 0;
};

RgbRows rgbScratch(int width, int height)
{
    thread_local std::vector<uint8_t> storage;
    const int stride = width * 3 + VideoFrame::rgbScratchBytes;
    const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(height);
    if (storage.size() < bytes)
        storage.resize(bytes);
    return RgbRows{storage.data(), stride};
}

} // namespace

void VideoFrame::convertToRgb24(uint8_t* dst, int dstStride, int dstWidth, int dstHeight) const
{
    if (!dst || dstWidth <= 0 || dstHeight <= 0)
        return;
    // The library's vector code writes whole blocks, up to 24 bytes past the
    // end of a row even-width YUV converts to: past the end of a buffer sized
    // to the pixel. Unless the rows leave room for that, it converts into a
    // picture padded the way the library allocates its own, and the rows are
    // copied from there.
    SwsContext* const scaler = rgbContextFor(picture->width, picture->height,
                                             static_cast<AVPixelFormat>(picture->format), dstWidth, dstHeight);
    const size_t rowBytes = static_cast<size_t>(dstWidth) * 3;
    if (scaler && dstStride >= 0 && static_cast<size_t>(dstStride) >= rowBytes + rgbScratchBytes) {
        uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
        int strides[4] = {dstStride, 0, 0, 0};
        if (sws_scale(scaler, picture->data, picture->linesize, 0, picture->height, planes, strides) > 0)
            return;
    }
    bool noMemory = false;
    ffmpeg::FramePtr rgb = allocatePicture(AV_PIX_FMT_RGB24, dstWidth, dstHeight, &noMemory);
    if (rgb && scaler
        && sws_scale(scaler, picture->data, picture->linesize, 0, picture->height, rgb->data, rgb->linesize) > 0) {
        for (int y = 0; y < dstHeight; ++y)
            std::memcpy(dst + static_cast<ptrdiff_t>(y) * dstStride,
                        rgb->data[0] + static_cast<ptrdiff_t>(y) * rgb->linesize[0], rowBytes);
        return;
    }
    // The caller expects the buffer filled: a picture that cannot be
    // converted is delivered black.
    for (int y = 0; y < dstHeight; ++y)
        std::memset(dst + static_cast<ptrdiff_t>(y) * dstStride, 0, rowBytes);
}

namespace {

// Rows top .. bottom - 1 of the conversion of picture that scaler makes,
// written from rows.rows on; false when the library could not make them.
bool receiveRgbSlice(SwsContext* scaler, const AVFrame* picture, const RgbRows& rows, int top, int bottom)
{
    ffmpeg::FramePtr output = ffmpeg::makeFrame();
    if (!scaler || !output)
        return false;
    output->format = AV_PIX_FMT_RGB24;
    output->width = picture->width;
    output->height = picture->height;
    output->linesize[0] = rows.stride;
    // Where row 0 would be: only rows top .. bottom - 1 are written.
    output->data[0] = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(rows.rows)
                                                 - static_cast<uintptr_t>(top) * static_cast<uintptr_t>(rows.stride));
    // A reference that frees nothing: the rows are the caller's.
    output->buf[0] = av_buffer_create(rows.rows, static_cast<size_t>(rows.stride) * static_cast<size_t>(bottom - top),
                                      [](void*, uint8_t*) {}, nullptr, 0);
    if (!output->buf[0] || sws_frame_start(scaler, output.get(), picture) < 0)
        return false;
    const bool received = sws_send_slice(scaler, 0, static_cast<unsigned>(picture->height)) >= 0
        && sws_receive_slice(scaler, static_cast<unsigned>(top), static_cast<unsigned>(bottom - top)) >= 0;
    sws_frame_end(scaler);
    return received;
}

} // namespace

void VideoFrame::convertRowsToRgb24(uint8_t* dst, int dstStride, int top, int bottom) const
{
    const int width = picture->width;
    const int height = picture->height;
    top = std::max(0, top);
    bottom = std::min(height, bottom);
    if (!dst || top >= bottom || width <= 0)
        return;
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    // The whole picture's conversion, asked for some of its rows only: the
    // library works out what of the picture those rows need.
    SwsContext* const scaler = rgbContextFor(width, height, static_cast<AVPixelFormat>(picture->format), width, height);
    const int alignment = scaler ? std::max(1, int(sws_receive_slice_alignment(scaler))) : 1;
    const bool sliced = top % alignment == 0 && (bottom == height || bottom % alignment == 0);
    // The library's vector code writes past the end of each row (see
    // convertToRgb24); rows without room for that are converted elsewhere.
    const bool direct = sliced && dstStride >= 0 && static_cast<size_t>(dstStride) >= rowBytes + rgbScratchBytes;
    RgbRows rows;
    bool converted = true;
    if (!sliced) {
        // Rows that the library cannot give alone: from the whole picture,
        // black if that cannot be converted.
        const RgbRows whole = rgbScratch(width, height);
        convertToRgb24(whole.rows, whole.stride, width, height);
        rows = RgbRows{whole.rows + static_cast<ptrdiff_t>(top) * whole.stride, whole.stride};
    } else {
        rows = direct ? RgbRows{dst, dstStride} : rgbScratch(width, bottom - top);
        converted = receiveRgbSlice(scaler, picture.get(), rows, top, bottom);
    }
    for (int y = top; y < bottom; ++y) {
        uint8_t* const row = dst + static_cast<ptrdiff_t>(y - top) * dstStride;
        if (!converted)
            std::memset(row, 0, rowBytes); // black, as a whole picture that cannot be converted
        else if (!direct)
            std::memcpy(row, rows.rows + static_cast<ptrdiff_t>(y - top) * rows.stride, rowBytes);
    }
}

std::unique_ptr<VideoFrame> VideoFrame::resized(int width, int height) const
{
    bool noMemory = false;
    ffmpeg::FramePtr copy = ownedPicture(picture.get(), width, height, &noMemory);
    if (!copy)
        return nullptr;
    return std::unique_ptr<VideoFrame>(new VideoFrame(std::move(copy), seconds));
}

// ---------------------------------------------------------------------------

struct VideoReader::State
{
    ffmpeg::FormatContextPtr formatContext;
    int videoStreamIndex = -1;
    ffmpeg::CodecContextPtr codecContext;
    const AVCodec* decoder = nullptr;
    ffmpeg::PacketPtr packet;
    ffmpeg::FramePtr decoded;
    bool draining = false;
    bool exhausted = false;
    // The timestamp that counts as 0 seconds: the stream's start, or the
    // first picture's where the stream names none.
    int64_t startPts = AV_NOPTS_VALUE;
    qint64 pixelLimit = 0; // taken when the file is opened
};

VideoReader::VideoReader() = default;

VideoReader::~VideoReader()
{
    close();
}

int VideoReader::interruptCallback(void* opaque)
{
    auto* reader = static_cast<VideoReader*>(opaque);
    if (reader->interruptCheck && reader->interruptCheck()) {
        reader->interrupted = true;
        return 1;
    }
    return 0;
}

bool VideoReader::failWith(VideoFailure failure)
{
    lastFailure = failure;
    return false;
}

bool VideoReader::open(const char* path)
{
    return openFile(path) && openDecoder();
}

bool VideoReader::openFile(const char* path)
{
    close();
    interrupted = false;
    lastFailure = VideoFailure::None;
    lastFailureOffset = -1;
    state = std::make_unique<State>();
    state->packet = ffmpeg::makePacket();
    state->decoded = ffmpeg::makeFrame();
    if (!path)
        return failWith(VideoFailure::NotFound);
    if (!state->packet || !state->decoded)
        return failWith(VideoFailure::OutOfMemory);
    if (const VideoFailure failure = checkFile(path); failure != VideoFailure::None)
        return failWith(failure);

    AVFormatContext* input = avformat_alloc_context();
    if (!input)
        return failWith(VideoFailure::OutOfMemory);
    input->interrupt_callback.callback = &VideoReader::interruptCallback;
    input->interrupt_callback.opaque = this;
    if (const int opened = openInput(path, &input); opened < 0)
        return failWith(failureOf(opened, VideoFailure::NotDecodable)); // the library has freed the context
    state->formatContext.reset(input);
    if (refuseStillPictures && isStillPictureInput(input))
        return failWith(VideoFailure::StillPicture);

    const qint64 pixelLimit = maximumPixels.load();
    std::vector<AVDictionary*> streamOptions(input->nb_streams, nullptr);
    if (pixelLimit > 0) {
        // The probing decoders obey the limit too.
        for (AVDictionary*& options : streamOptions)
            av_dict_set_int(&options, "max_pixels", pixelLimit, 0);
    }
    const int probed = avformat_find_stream_info(input, streamOptions.empty() ? nullptr : streamOptions.data());
    for (AVDictionary*& options : streamOptions)
        av_dict_free(&options);
    if (probed < 0)
        return failWith(failureOf(probed, VideoFailure::NotDecodable));
    av_dump_format(input, 0, path, 0);

    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            state->videoStreamIndex = static_cast<int>(i);
            break;
        }
    }
    if (state->videoStreamIndex < 0)
        return failWith(VideoFailure::NoVideoStream);

    const AVCodecParameters* parameters = input->streams[state->videoStreamIndex]->codecpar;
    if (pixelLimit > 0 && static_cast<qint64>(parameters->width) * parameters->height > pixelLimit)
        return failWith(VideoFailure::PictureTooLarge);
    state->pixelLimit = pixelLimit;
    return true;
}

bool VideoReader::openDecoder()
{
    // Once, after openFile() found the stream: a second call leaves the
    // decoder and the failure as they are.
    if (state && state->codecContext)
        return false;
    if (!state || !state->formatContext || state->videoStreamIndex < 0)
        return failWith(lastFailure != VideoFailure::None ? lastFailure : VideoFailure::NotDecodable);
    AVFormatContext* input = state->formatContext.get();
    const AVCodecParameters* parameters = input->streams[state->videoStreamIndex]->codecpar;
    const qint64 pixelLimit = state->pixelLimit;
    state->codecContext.reset(avcodec_alloc_context3(nullptr));
    if (!state->codecContext)
        return failWith(VideoFailure::OutOfMemory);
    if (const int copied = avcodec_parameters_to_context(state->codecContext.get(), parameters); copied < 0)
        return failWith(failureOf(copied, VideoFailure::NotDecodable));
    state->codecContext->pkt_timebase = input->streams[state->videoStreamIndex]->time_base;
    state->startPts = input->streams[state->videoStreamIndex]->start_time;
    if (pixelLimit > 0)
        state->codecContext->max_pixels = pixelLimit;

    state->decoder = avcodec_find_decoder(parameters->codec_id);
    if (!state->decoder)
        return failWith(VideoFailure::NoDecoder);
    if (decoderThreads >= 0)
        state->codecContext->thread_count = decoderThreads;

    AVDictionary* options = nullptr;
    const int result = avcodec_open2(state->codecContext.get(), state->decoder, &options);
    av_dict_free(&options);
    // EAGAIN: a decoder thread that could not be started.
    if (result < 0)
        return failWith(result == AVERROR(EAGAIN) ? VideoFailure::OutOfMemory
                                                  : failureOf(result, VideoFailure::NotDecodable));
    return true;
}

bool VideoReader::isStillPicture(const char* path)
{
    if (!path || checkFile(path) != VideoFailure::None)
        return false;
    AVFormatContext* input = avformat_alloc_context();
    if (!input)
        return false;
    QMutexLocker locker(&codecLock);
    if (openInput(path, &input) < 0)
        return false;
    ffmpeg::FormatContextPtr opened(input);
    return isStillPictureInput(input);
}

std::unique_ptr<VideoFrame> VideoReader::readFrame()
{
    if (!state || !state->formatContext || !state->codecContext || state->exhausted)
        return nullptr;
    AVCodecContext* codec = state->codecContext.get();
    AVPacket* packet = state->packet.get();
    AVFrame* decoded = state->decoded.get();
    // Going on would leave pictures out unseen: the input ends here.
    auto outOfMemory = [this] {
        lastFailure = VideoFailure::OutOfMemory;
        state->exhausted = true;
        return nullptr;
    };

    for (;;) {
        // A packet may yield more than one picture: hand those out first.
        const int received = avcodec_receive_frame(codec, decoded);
        if (received == 0) {
            // Handed out as it is where it can be read as it is: a new
            // reference to the decoder's buffers, no copy.
            bool noMemory = false;
            const double seconds = pictureTime(decoded->best_effort_timestamp);
            ffmpeg::FramePtr picture;
            if (hasDirectLuma(static_cast<AVPixelFormat>(decoded->format))) {
                picture = ffmpeg::makeFrame();
                if (picture)
                    av_frame_move_ref(picture.get(), decoded);
                else
                    noMemory = true;
            } else {
                picture = ownedPicture(decoded, decoded->width, decoded->height, &noMemory);
            }
            av_frame_unref(decoded);
            if (picture)
                return std::unique_ptr<VideoFrame>(new VideoFrame(std::move(picture), seconds));
            if (noMemory)
                return outOfMemory();
            continue; // a picture that cannot be copied counts as none
        }
        if (received == AVERROR(ENOMEM))
            return outOfMemory();
        if (received == AVERROR_EOF || state->draining) {
            state->exhausted = true;
            return nullptr;
        }
        // AVERROR(EAGAIN) or a decoding error: the decoder needs more input.

        // End of file and read errors alike end the input. Unless asked to
        // drain, pictures that the decoder still holds back are not returned.
        const int read = av_read_frame(state->formatContext.get(), packet);
        if (read < 0) {
            noteReadError(read);
            if (drainAtEnd && avcodec_send_packet(codec, nullptr) >= 0) {
                state->draining = true;
                continue;
            }
            state->exhausted = true;
            return nullptr;
        }
        if (packet->stream_index == state->videoStreamIndex
            && avcodec_send_packet(codec, packet) == AVERROR(ENOMEM)) { // a rejected packet yields no picture
            av_packet_unref(packet);
            return outOfMemory();
        }
        av_packet_unref(packet);
    }
}

double VideoReader::pictureTime(int64_t pts)
{
    if (pts == AV_NOPTS_VALUE)
        return -1;
    if (state->startPts == AV_NOPTS_VALUE)
        state->startPts = pts;
    const AVRational timeBase = state->formatContext->streams[state->videoStreamIndex]->time_base;
    if (timeBase.num <= 0 || timeBase.den <= 0)
        return -1;
    // A picture before the start (held back for decoding) is placed at it.
    return std::max(0.0, double(pts - state->startPts) * av_q2d(timeBase));
}

double VideoReader::frameRate() const
{
    if (!state || state->videoStreamIndex < 0)
        return 0;
    const AVStream* stream = state->formatContext->streams[state->videoStreamIndex];
    for (const AVRational rate : {stream->avg_frame_rate, stream->r_frame_rate}) {
        if (rate.num > 0 && rate.den > 0)
            return av_q2d(rate);
    }
    return 0;
}

double VideoReader::duration() const
{
    if (!state || state->videoStreamIndex < 0)
        return -1;
    const AVStream* stream = state->formatContext->streams[state->videoStreamIndex];
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && stream->time_base.num > 0
        && stream->time_base.den > 0)
        return double(stream->duration) * av_q2d(stream->time_base);
    const int64_t whole = state->formatContext->duration;
    return whole != AV_NOPTS_VALUE && whole > 0 ? double(whole) / AV_TIME_BASE : -1;
}

void VideoReader::noteReadError(int result)
{
    // Demuxers often report an input/output error as the end of the file;
    // the I/O layer keeps the real cause.
    const AVIOContext* io = state->formatContext->pb;
    const int ioError = io ? io->error : 0;
    const bool isIoError = ioError < 0 && ioError != AVERROR_EOF && ioError != AVERROR_EXIT;
    if (interrupted || lastFailure != VideoFailure::None || (result != AVERROR(EIO) && !isIoError))
        return;
    lastFailure = VideoFailure::ReadError;
    // The I/O layer's position is the end of what it has read: where the
    // read that failed began.
    lastFailureOffset = io ? io->pos : -1;
}

VideoFailure VideoReader::failure() const
{
    return lastFailure;
}

qint64 VideoReader::failureOffset() const
{
    return lastFailureOffset;
}

qint64 VideoReader::position() const
{
    if (!state || !state->formatContext || !state->formatContext->pb)
        return -1;
    return state->formatContext->pb->pos;
}

int VideoReader::width() const
{
    if (!state || state->videoStreamIndex < 0 || !state->codecContext)
        return -1;
    return state->codecContext->width;
}

int VideoReader::height() const
{
    if (!state || state->videoStreamIndex < 0 || !state->codecContext)
        return -1;
    return state->codecContext->height;
}

int VideoReader::videoStreamIndex() const
{
    return state ? state->videoStreamIndex : -1;
}

void VideoReader::close()
{
    if (!state)
        return;
    if (state->packet)
        av_packet_unref(state->packet.get());
    state->codecContext.reset();
    state->formatContext.reset();
    state.reset();
}

void VideoReader::setInterruptCallback(std::function<bool()> check)
{
    interruptCheck = std::move(check);
}

bool VideoReader::wasInterrupted() const
{
    return interrupted;
}

void VideoReader::setDecoderThreads(int threads)
{
    decoderThreads = threads;
}

void VideoReader::setDrainAtEnd(bool drain)
{
    drainAtEnd = drain;
}

void VideoReader::setRefuseStillPictures(bool refuse)
{
    refuseStillPictures = refuse;
}

void VideoReader::setMaximumPixels(qint64 pixels)
{
    maximumPixels = pixels > 0 ? pixels : 0;
}

void VideoReader::setLibraryLog(LibraryLog level)
{
    switch (level) {
    case LibraryLog::Quiet: av_log_set_level(AV_LOG_QUIET); break;
    case LibraryLog::Errors: av_log_set_level(AV_LOG_ERROR); break;
    case LibraryLog::Info: av_log_set_level(AV_LOG_INFO); break;
    }
}
