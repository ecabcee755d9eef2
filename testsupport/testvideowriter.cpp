/*
 * Writes test clips through FFmpeg: pictures filled by callbacks and a sine tone go through
 * encoders into a container. writeVideo passes its streams to writeStreams, which creates the
 * output context, opens one StreamEncoder per stream, writes the header, steps the streams until
 * each is drained and then writes the trailer. The encoders borrow the output context, and streams
 * have to be added and described before the header. A draw callback gets a Picture pointing
 * straight into the encoder's frame, which fillLuma and fillRgb fill. Failures travel up as text,
 * and writeVideo then removes the file it had opened.
 */
#include "testsupport/testvideowriter.h"

#include "video/ffmpegptr.h"

#include <QFile>
#include <QStringList>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace testvideo {

namespace {

using ffmpeg::CodecContextPtr;
using ffmpeg::FramePtr;
using ffmpeg::PacketPtr;
using ffmpeg::SwsContextPtr;

// An output made with avformat_alloc_output_context2: the deleter closes its
// file, if one was opened, and frees it.
struct OutputContextDeleter
{
    // Runs on each early return of writeStreams. After a successful close there, pb is already
    // null and the file is not closed twice.
    void operator()(AVFormatContext* context) const
    {
        // Formats with AVFMT_NOFILE do their own input and output, so pb is not this code's to
        // close.
        if (context->pb && !(context->oformat->flags & AVFMT_NOFILE))
            avio_closep(&context->pb);
        // Frees the streams too, so a StreamEncoder's stream pointer is valid only as long as this
        // context.
        avformat_free_context(context);
    }
};
using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextDeleter>;

// av_dict_free wants the address of a pointer; it clears the parameter's copy, which is gone right
// afterwards anyway.
struct DictionaryDeleter
{
    void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};
using DictionaryPtr = std::unique_ptr<AVDictionary, DictionaryDeleter>;

// av_strerror puts a generic message in the buffer for codes it does not know, so the text is
// usable for any code.
QString averror(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// For the public functions, whose callers may pass no error string. The inner functions write
// through their error pointer unchecked and must be given a real one.
void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

constexpr double pi = 3.14159265358979323846;
// 16-bit samples and 32-bit pixels are written as whole words, so the matching FFmpeg format
// depends on the host's byte order.
constexpr bool hostIsBigEndian = Q_BYTE_ORDER == Q_BIG_ENDIAN;

// Layout of a format fillLuma can write: one sample per plane and component,
// luma in plane 0, chroma (if any) in 1 and 2, alpha (if any) last.
struct PlanarLayout
{
    // Bits per sample, 8 to 16 after planarLayout; above 8 a sample takes two bytes.
    int depth = 8;
    int components = 1;
    bool hasAlpha = false;
    // Powers of two by which chroma is smaller than luma: 1 and 1 for yuv420p, 1 and 0 for
    // yuv422p.
    int chromaShiftX = 0, chromaShiftY = 0;
};

// Fills *layout and returns true only for formats fillLuma can write; on false *layout is left as
// it was. yuv420p passes, while nv12 fails because its second and third components share plane 1.
bool planarLayout(AVPixelFormat format, PlanarLayout* layout)
{
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (!descriptor)
        return false;
    // RGB formats have no luma plane even when planar, and the others do not hold plain integer
    // samples in memory.
    const uint64_t unwanted = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM
        | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BAYER;
    if (descriptor->flags & unwanted)
        return false;
    // Deeper samples are stored as native uint16_t, so the format must have the host's byte order.
    // For 8-bit samples the order makes no difference.
    if (bool(descriptor->flags & AV_PIX_FMT_FLAG_BE) != hostIsBigEndian && descriptor->comp[0].depth > 8)
        return false;
    const int depth = descriptor->comp[0].depth;
    if (depth < 8 || depth > 16)
        return false;
    for (int i = 0; i < descriptor->nb_components; ++i) {
        const AVComponentDescriptor& component = descriptor->comp[i];
        // Component i must fill plane i alone, tightly packed and with its value in the low bits,
        // because the fill loops index samples by x without any offset or shift.
        if (component.plane != i || component.offset != 0 || component.shift != 0
            || component.depth != depth || component.step != (depth > 8 ? 2 : 1))
            return false;
    }
    layout->depth = depth;
    layout->components = descriptor->nb_components;
    layout->hasAlpha = descriptor->flags & AV_PIX_FMT_FLAG_ALPHA;
    layout->chromaShiftX = descriptor->log2_chroma_w;
    layout->chromaShiftY = descriptor->log2_chroma_h;
    return true;
}

// Returns AV_PIX_FMT_NONE for an unknown name. A name without a byte order, such as yuv420p10,
// finds the variant of the host.
AVPixelFormat pixelFormatOf(const QString& name)
{
    return av_get_pix_fmt(name.toLatin1().constData());
}

// The width counts samples but lineSize counts bytes, which is why the row is found in bytes
// before the pointer is cast. The value must already be scaled to the depth.
void fillPlane(uint8_t* data, int lineSize, int width, int height, int depth, int value)
{
    for (int y = 0; y < height; ++y) {
        // Widened before multiplying, so that a large plane does not overflow int.
        uint8_t* row = data + std::ptrdiff_t(y) * lineSize;
        if (depth == 8) {
            std::memset(row, value, size_t(width));
        } else {
            auto* samples = reinterpret_cast<uint16_t*>(row);
            std::fill(samples, samples + width, uint16_t(value));
        }
    }
}

// Makes index i show as grey i, so that luma values can be stored as palette indexes: entry 128
// becomes 0xff808080. Entries are native 32-bit words with alpha on top.
void setGreyPalette(uint8_t* palette)
{
    auto* entries = reinterpret_cast<uint32_t*>(palette);
    for (uint32_t i = 0; i < 256; ++i)
        entries[i] = 0xff000000u | (i << 16) | (i << 8) | i;
}

// swscale input format matching the image's bytes, converting the image
// (into *converted) only when no such format exists.
AVPixelFormat sourceFormat(const QImage& image, QImage* converted)
{
    // Qt keeps its RGB32 and ARGB32 pixels as native words 0xAARRGGBB, which lie in memory as B,
    // G, R, A on a little-endian host. That is why those two cases depend on the byte order and
    // the byte-wise formats do not.
    switch (image.format()) {
    case QImage::Format_RGB32:
        *converted = image;
        return hostIsBigEndian ? AV_PIX_FMT_0RGB : AV_PIX_FMT_BGR0;
    case QImage::Format_ARGB32:
        *converted = image;
        return hostIsBigEndian ? AV_PIX_FMT_ARGB : AV_PIX_FMT_BGRA;
    case QImage::Format_RGB888:
        *converted = image;
        return AV_PIX_FMT_RGB24;
    case QImage::Format_RGBX8888:
        *converted = image;
        return AV_PIX_FMT_RGB0;
    case QImage::Format_RGBA8888:
        *converted = image;
        return AV_PIX_FMT_RGBA;
    case QImage::Format_Grayscale8:
        *converted = image;
        return AV_PIX_FMT_GRAY8;
    default:
        // Premultiplied formats arrive here as well; ARGB32 is not premultiplied, so the
        // conversion gives back plain colours.
        if (image.hasAlphaChannel()) {
            *converted = image.convertToFormat(QImage::Format_ARGB32);
            return hostIsBigEndian ? AV_PIX_FMT_ARGB : AV_PIX_FMT_BGRA;
        }
        *converted = image.convertToFormat(QImage::Format_RGB32);
        return hostIsBigEndian ? AV_PIX_FMT_0RGB : AV_PIX_FMT_BGR0;
    }
}

// pal8 cannot be written by swscale: use a fixed RGB 3-3-2 palette instead.
void fillPal8(Picture& picture, const QImage& image)
{
    // Brought to RGB32 and to the picture's size first, because the loop below reads one QRgb for
    // each output pixel.
    QImage source = image.convertToFormat(QImage::Format_RGB32);
    if (source.size() != QSize(picture.width, picture.height))
        source = source.scaled(picture.width, picture.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    auto* palette = reinterpret_cast<uint32_t*>(picture.data[1]);
    for (uint32_t i = 0; i < 256; ++i) {
        // The index is laid out as rrrgggbb and each field is stretched to 0..255. Index 146 is
        // binary 10010010, so the levels 4, 4 and 2 give the colour 145, 145, 170.
        const uint32_t r = ((i >> 5) & 7) * 255 / 7, g = ((i >> 2) & 7) * 255 / 7, b = (i & 3) * 255 / 3;
        palette[i] = 0xff000000u | (r << 16) | (g << 8) | b;
    }
    for (int y = 0; y < picture.height; ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        uint8_t* out = picture.data[0] + std::ptrdiff_t(y) * picture.lineSize[0];
        for (int x = 0; x < picture.width; ++x) {
            // Rounding to the nearest level of each channel.
            const int r = (qRed(in[x]) * 7 + 127) / 255, g = (qGreen(in[x]) * 7 + 127) / 255,
                      b = (qBlue(in[x]) * 3 + 127) / 255;
            // Grey 128 gives 1023 / 255 = 4 for red and green and 511 / 255 = 2 for blue, so the
            // index is 128 + 16 + 2 = 146, matching the palette built above.
            out[x] = uint8_t((r << 5) | (g << 2) | b);
        }
    }
}

// av_dict_set copies key and value with these flags, so the temporary byte arrays may go. An empty
// map gives a null dictionary, which FFmpeg takes as no options.
DictionaryPtr makeDictionary(const QMap<QString, QString>& options)
{
    AVDictionary* dictionary = nullptr;
    for (auto it = options.constBegin(); it != options.constEnd(); ++it)
        av_dict_set(&dictionary, it.key().toUtf8().constData(), it.value().toUtf8().constData(), 0);
    return DictionaryPtr(dictionary);
}

// Opens the encoder with the given options; any option left over was not
// recognised, which is treated as an error so that typos do not go unnoticed.
bool openCodec(AVCodecContext* context, const AVCodec* codec, const QMap<QString, QString>& options,
               QString* error)
{
    DictionaryPtr dictionary = makeDictionary(options);
    AVDictionary* raw = dictionary.release();
    // avcodec_open2 replaces the dictionary with one holding the options it did not use. The smart
    // pointer therefore gives it up before the call and takes the result back after it, also on
    // failure.
    const int result = avcodec_open2(context, codec, &raw);
    dictionary.reset(raw);
    if (result < 0) {
        *error = QStringLiteral("cannot open encoder %1: %2").arg(codec->name, averror(result));
        return false;
    }
    if (av_dict_count(dictionary.get()) > 0) {
        QStringList unknown;
        const AVDictionaryEntry* entry = nullptr;
        // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous
        // entry continues from there.
        while ((entry = av_dict_get(dictionary.get(), "", entry, AV_DICT_IGNORE_SUFFIX)))
            unknown << QString::fromUtf8(entry->key);
        *error = QStringLiteral("encoder %1 does not know option(s) %2").arg(codec->name, unknown.join(", "));
        return false;
    }
    return true;
}

// One output stream: its encoder and the way it produces frames. Streams are
// stepped one frame at a time, always the one furthest behind in time, so
// the muxer gets the packets roughly in order.
class StreamEncoder
{
public:
    explicit StreamEncoder(AVFormatContext* format)
        : output(format) {}
    virtual ~StreamEncoder() = default;

    // Creates the stream and its encoder; before the header is written.
    virtual bool open(QString* error) = 0;
    // Encodes the next frame, or drains the encoder after the last one.
    virtual bool step(QString* error) = 0;
    // Time of the next step, in timeBase() units.
    virtual int64_t nextPts() const = 0;

    // Becomes true in the step that drains the encoder, which is one step after the last frame.
    bool finished() const { return done; }
    // Valid only after open. A change of size replaces the encoder, but the new one gets the same
    // time base, so times stay comparable.
    AVRational timeBase() const { return encoderContext->time_base; }

protected:
    // The new stream belongs to the output context, and its index follows the order of these
    // calls. Checks that can fail on the settings alone come before it.
    bool createStream(QString* error)
    {
        packet = ffmpeg::makePacket();
        stream = avformat_new_stream(output, nullptr);
        if (!packet || !stream) {
            *error = QStringLiteral("out of memory");
            return false;
        }
        return true;
    }

    // Called once the first encoder is open.
    bool describeStream(QString* error)
    {
        // Includes the extradata, which exists only once the encoder is open.
        const int result = avcodec_parameters_from_context(stream->codecpar, encoderContext.get());
        if (result < 0) {
            *error = QStringLiteral("cannot set stream parameters: %1").arg(averror(result));
            return false;
        }
        // Only a wish: the muxer may choose another time base when it writes the header, so encode
        // rescales each packet to whatever the stream has by then.
        stream->time_base = encoderContext->time_base;
        return true;
    }

    bool wantsGlobalHeader() const { return output->oformat->flags & AVFMT_GLOBALHEADER; }

    // Sends a frame (null: end of stream) and writes every packet the encoder
    // has ready; after a null frame that is all that was left in it.
    bool encode(const AVFrame* frame, QString* error)
    {
        int result = avcodec_send_frame(encoderContext.get(), frame);
        if (result < 0) {
            *error = QStringLiteral("encoder %1 refused a frame: %2").arg(encoderContext->codec->name, averror(result));
            return false;
        }
        // Emptying the encoder after every frame keeps the next avcodec_send_frame from being
        // turned away with EAGAIN. EAGAIN here means that it wants another frame, AVERROR_EOF that
        // it is drained.
        for (;;) {
            result = avcodec_receive_packet(encoderContext.get(), packet.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return true;
            if (result < 0) {
                *error = QStringLiteral("encoder %1 failed: %2").arg(encoderContext->codec->name, averror(result));
                return false;
            }
            packet->stream_index = stream->index;
            // One tick of the 1/fps time base, the length of a frame at the nominal rate. It is
            // set before the rescaling so that it is converted too.
            if (packet->duration == 0 && encoderContext->codec_type == AVMEDIA_TYPE_VIDEO)
                packet->duration = 1;
            // For example, pts 3 at 25 fps becomes 120 in a stream that counts milliseconds.
            av_packet_rescale_ts(packet.get(), encoderContext->time_base, stream->time_base);
            // Takes over the packet's data and leaves the packet blank, so the same one serves the
            // next round. It also queues packets until they can be written in order of dts, which
            // is why a rough order of steps is enough.
            result = av_interleaved_write_frame(output, packet.get());
            if (result < 0) {
                *error = QStringLiteral("cannot write a packet: %1").arg(averror(result));
                return false;
            }
        }
    }

    AVFormatContext* output;
    AVStream* stream = nullptr;
    CodecContextPtr encoderContext;
    // Reused for every packet of the stream.
    PacketPtr packet;
    bool done = false;
};

class VideoEncoder : public StreamEncoder
{
public:
    VideoEncoder(AVFormatContext* format, const VideoStream& streamSettings)
        : StreamEncoder(format), settings(streamSettings) {}

    // Zero frames are accepted: the first step then drains the encoder at once.
    bool open(QString* error) override
    {
        if (settings.fps <= 0 || settings.frames < 0) {
            *error = QStringLiteral("fps must be positive and frames not negative");
            return false;
        }
        encoder = avcodec_find_encoder_by_name(settings.codec.toUtf8().constData());
        if (!encoder || encoder->type != AVMEDIA_TYPE_VIDEO) {
            *error = QStringLiteral("no video encoder named '%1'").arg(settings.codec);
            return false;
        }
        pixelFormat = pixelFormatOf(settings.pixelFormat);
        if (pixelFormat == AV_PIX_FMT_NONE) {
            *error = QStringLiteral("unknown pixel format '%1'").arg(settings.pixelFormat);
            return false;
        }
        // Without a list the encoder does not say what it takes, and a wrong format shows up when
        // it is opened.
        if (encoder->pix_fmts) {
            QStringList supported;
            bool found = false;
            for (const AVPixelFormat* format = encoder->pix_fmts; *format != AV_PIX_FMT_NONE; ++format) {
                found = found || *format == pixelFormat;
                supported << QString::fromLatin1(av_get_pix_fmt_name(*format));
            }
            if (!found) {
                *error = QStringLiteral("encoder %1 does not take %2 (it takes %3)")
                             .arg(settings.codec, settings.pixelFormat, supported.join(", "));
                return false;
            }
        }
        if (!createStream(error))
            return false;
        // With a frameSize callback, width and height are not used. Frame 0 is asked for here even
        // when there are no frames to write.
        const QSize size = settings.frameSize ? settings.frameSize(0) : QSize(settings.width, settings.height);
        if (!openEncoder(size, error) || !describeStream(error))
            return false;
        if (settings.attachedPicture)
            stream->disposition |= AV_DISPOSITION_ATTACHED_PIC;
        // Succeeds at once unless the sizes vary and the container wants global headers; only then
        // does the result depend on copyGlobalHeader. It has to follow describeStream, whose
        // parameters it changes.
        return !(settings.frameSize && wantsGlobalHeader()) || copyGlobalHeader(size, error);
    }

    // Asked several times per frame, and once more for the index after the last frame when the
    // drain step is due. A framePts callback must therefore accept that index and give the same
    // answer each time.
    int64_t nextPts() const override { return settings.framePts ? settings.framePts(nextFrame) : nextFrame; }

    bool step(QString* error) override
    {
        // The drain takes a step of its own, so a stream of n frames needs n + 1 steps.
        if (nextFrame >= settings.frames) {
            done = true;
            return encode(nullptr, error);
        }
        if (settings.frameSize) {
            const QSize size = settings.frameSize(nextFrame);
            // Asked before each frame, but the encoder is replaced only when the size really
            // differs.
            if (size != currentSize && !changeSize(size, error))
                return false;
        }
        // The encoder may still hold a reference to the last picture's buffer. This gives the
        // frame a buffer of its own with the same content, so drawing cannot change a picture that
        // is waiting to be encoded.
        int result = av_frame_make_writable(frame.get());
        if (result < 0) {
            *error = QStringLiteral("cannot get a writable frame: %1").arg(averror(result));
            return false;
        }
        // Without a draw callback every picture keeps what fillMidGrey put there. With one, it
        // starts from the previous picture unless the size has just changed.
        if (settings.draw) {
            // Taken after the frame was made writable, because that may move its planes.
            Picture picture = pictureOf(frame.get());
            settings.draw(nextFrame, picture);
        }
        // Must come before the increment, as nextPts reads nextFrame.
        frame->pts = nextPts();
        ++nextFrame;
        return encode(frame.get(), error);
    }

private:
    // An open encoder for frames of the given size. A variable-size stream
    // gets in-band headers, so that every new encoder announces its size.
    CodecContextPtr createEncoder(const QSize& size, bool globalHeader, QString* error) const
    {
        // Reached both for the settings' own size and for whatever the callback returns
        // mid-stream.
        if (size.width() <= 0 || size.height() <= 0) {
            *error = QStringLiteral("invalid frame size %1x%2").arg(size.width()).arg(size.height());
            return nullptr;
        }
        CodecContextPtr codec(avcodec_alloc_context3(encoder));
        if (!codec) {
            *error = QStringLiteral("out of memory");
            return nullptr;
        }
        codec->width = size.width();
        codec->height = size.height();
        codec->pix_fmt = pixelFormat;
        // One tick per frame: at 25 fps, pts 50 is at 2 seconds.
        codec->time_base = AVRational{1, settings.fps};
        codec->framerate = AVRational{settings.fps, 1};
        if (settings.frameSize) {
            // Without B-frames a new encoder's timestamps cannot overlap the
            // previous one's (a delayed first dts would go backwards).
            codec->max_b_frames = 0;
        }
        // Moves the codec's headers out of the packets and into its extradata.
        if (globalHeader)
            codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (!openCodec(codec.get(), encoder, settings.options, error))
            return nullptr;
        return codec;
    }

    // Containers with global headers (matroska needs them for H.264/HEVC)
    // want the codec setup up front even though a variable-size stream
    // carries it in-band: take it from a twin encoder opened at the first
    // size with the same settings, whose headers match the first in-band ones.
    bool copyGlobalHeader(const QSize& size, QString* error)
    {
        // Lives only for this function and never gets a frame; just its extradata is wanted.
        CodecContextPtr twin = createEncoder(size, true, error);
        if (!twin)
            return false;
        // The codec has no setup data, so there is nothing to hand over.
        if (twin->extradata_size <= 0)
            return true;
        AVCodecParameters* parameters = stream->codecpar;
        av_freep(&parameters->extradata);
        parameters->extradata_size = 0;
        // FFmpeg requires zeroed padding behind extradata, since its readers may run past the end.
        // The memory must come from its own allocator because the output context frees it with the
        // stream.
        parameters->extradata = static_cast<uint8_t*>(av_mallocz(size_t(twin->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!parameters->extradata) {
            *error = QStringLiteral("out of memory");
            return false;
        }
        std::memcpy(parameters->extradata, twin->extradata, size_t(twin->extradata_size));
        parameters->extradata_size = twin->extradata_size;
        return true;
    }

    // Used for the first size and for every later one. It replaces both encoder and frame, so
    // nothing from the old size is carried over.
    bool openEncoder(const QSize& size, QString* error)
    {
        encoderContext.reset();   // before the next one opens: some libraries keep global state
        encoderContext = createEncoder(size, wantsGlobalHeader() && !settings.frameSize, error);
        if (!encoderContext)
            return false;
        // A new frame each time, because a frame's buffers are allocated for one size.
        frame = ffmpeg::makeFrame();
        if (!frame) {
            *error = QStringLiteral("out of memory");
            return false;
        }

        frame->format = pixelFormat;
        frame->width = size.width();
        frame->height = size.height();
        // Alignment 0 lets FFmpeg choose one for the processor, so a line may be longer than its
        // pixels; writers have to step by lineSize.
        const int result = av_frame_get_buffer(frame.get(), 0);
        if (result < 0) {
            *error = QStringLiteral("cannot allocate a %1x%2 frame: %3").arg(size.width()).arg(size.height()).arg(averror(result));
            return false;
        }
        fillMidGrey();
        // Set only when all has worked; step compares the next frame's size with it.
        currentSize = size;
        return true;
    }

    // A drained encoder takes no more frames, so the rest of the stream needs a new one. The frame
    // counter is left alone, and the timestamps simply run on.
    bool changeSize(const QSize& size, QString* error)
    {
        // These would write a file whose decoder keeps the first size.
        const AVCodecID id = encoderContext->codec_id;
        if (id == AV_CODEC_ID_FFV1 || id == AV_CODEC_ID_RAWVIDEO || id == AV_CODEC_ID_CINEPAK) {
            *error = QStringLiteral("%1 cannot change the frame size mid-stream").arg(settings.codec);
            return false;
        }
        // The old encoder goes out with everything it still holds.
        return encode(nullptr, error) && openEncoder(size, error);
    }

    // The result owns nothing: its pointers hold until the frame is next made writable or
    // replaced. Four planes are enough for any FFmpeg picture format.
    Picture pictureOf(AVFrame* frame) const
    {
        Picture picture;
        picture.width = frame->width;
        picture.height = frame->height;
        picture.pixelFormat = settings.pixelFormat;
        for (int i = 0; i < 4; ++i) {
            picture.data[i] = frame->data[i];
            picture.lineSize[i] = frame->linesize[i];
        }
        return picture;
    }

    // Tries luma first, which gives exact values with neutral chroma, then a conversion from RGB
    // for formats such as rgb24. The buffer comes uninitialised, so without a fill, undrawn
    // pictures would differ from run to run.
    void fillMidGrey()
    {
        Picture picture = pictureOf(frame.get());
        if (picture.fillLuma([](int, int) { return uint8_t(128); }))
            return;
        QImage grey(picture.width, picture.height, QImage::Format_RGB32);
        grey.fill(qRgb(128, 128, 128));
        if (picture.fillRgb(grey))
            return;
        // Neither way works for this format: at least make it deterministic.
        size_t sizes[4] = {};
        // The size function wants ptrdiff_t, while the frame keeps its line sizes as int.
        ptrdiff_t lineSizes[4] = {};
        for (int i = 0; i < 4; ++i)
            lineSizes[i] = frame->linesize[i];
        if (av_image_fill_plane_sizes(sizes, pixelFormat, frame->height, lineSizes) >= 0) {
            for (int i = 0; i < 4; ++i) {
                if (frame->data[i])
                    std::memset(frame->data[i], 0, sizes[i]);
            }
        }
    }

    // A copy, so the callbacks in it live as long as the encoder.
    VideoStream settings;
    // Belongs to FFmpeg and is never freed here.
    const AVCodec* encoder = nullptr;
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    FramePtr frame;
    QSize currentSize;
    // Index of the picture to draw next, and its timestamp too when there is no framePts callback.
    int nextFrame = 0;
};

class AudioEncoder : public StreamEncoder
{
public:
    AudioEncoder(AVFormatContext* format, const AudioStream& streamSettings)
        : StreamEncoder(format), settings(streamSettings) {}

    bool open(QString* error) override
    {
        // Written as a negated comparison so that NaN is refused as well.
        if (settings.sampleRate <= 0 || settings.channels <= 0 || !(settings.seconds >= 0)) {
            *error = "sample rate and channels must be positive and seconds not negative";
            return false;
        }
        const AVCodec* encoder = avcodec_find_encoder_by_name(settings.codec.toUtf8().constData());
        if (!encoder || encoder->type != AVMEDIA_TYPE_AUDIO) {
            *error = QStringLiteral("no audio encoder named '%1'").arg(settings.codec);
            return false;
        }
        const AVSampleFormat format = chooseSampleFormat(encoder);
        if (format == AV_SAMPLE_FMT_NONE) {
            *error = QStringLiteral("encoder %1 takes no sample format this writer produces").arg(settings.codec);
            return false;
        }
        // The list ends with a 0. As with pixel formats, an encoder without a list is left to
        // decide when it is opened.
        if (encoder->supported_samplerates) {
            QStringList supported;
            bool found = false;
            for (const int* rate = encoder->supported_samplerates; *rate; ++rate) {
                found = found || *rate == settings.sampleRate;
                supported << QString::number(*rate);
            }
            if (!found) {
                *error = QStringLiteral("encoder %1 does not take %2 Hz (it takes %3)")
                             .arg(settings.codec).arg(settings.sampleRate).arg(supported.join(", "));
                return false;
            }
        }
        if (!createStream(error))
            return false;
        encoderContext.reset(avcodec_alloc_context3(encoder));
        frame = ffmpeg::makeFrame();
        if (!encoderContext || !frame) {
            *error = QStringLiteral("out of memory");
            return false;
        }
        // The usual layout for the count: mono for 1, stereo for 2.
        av_channel_layout_default(&encoderContext->ch_layout, settings.channels);
        if (encoder->ch_layouts) {
            bool found = false;
            // The list ends with a layout of no channels.
            for (const AVChannelLayout* layout = encoder->ch_layouts; layout->nb_channels; ++layout)
                found = found || av_channel_layout_compare(layout, &encoderContext->ch_layout) == 0;
            if (!found) {
                *error = QStringLiteral("encoder %1 does not take %2 channel(s)").arg(settings.codec).arg(settings.channels);
                return false;
            }
        }
        encoderContext->sample_fmt = format;
        encoderContext->sample_rate = settings.sampleRate;
        encoderContext->time_base = AVRational{1, settings.sampleRate};
        if (wantsGlobalHeader())
            encoderContext->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (!openCodec(encoderContext.get(), encoder, settings.options, error))
            return false;

        // Codecs that take any frame length report 0 (or a mere default).
        const bool anyLength = encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE;
        // A fixed-length encoder such as AAC reports its frame length once open, 1024 samples for
        // instance, and must get frames of that length. For the others 1024 is simply a handy
        // size.
        frameSamples = (anyLength || encoderContext->frame_size <= 0) ? 1024 : encoderContext->frame_size;
        shortLastFrame = anyLength || (encoder->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
        // Rounded, so that an inexact product does not lose a sample: 0.1 s at 44100 Hz gives
        // 4410.
        totalSamples = std::llround(settings.seconds * settings.sampleRate);

        frame->format = format;
        frame->sample_rate = settings.sampleRate;
        // The buffer is allocated for a full frame; step only ever shortens nb_samples from there.
        frame->nb_samples = frameSamples;
        int result = av_channel_layout_copy(&frame->ch_layout, &encoderContext->ch_layout);
        if (result >= 0)
            result = av_frame_get_buffer(frame.get(), 0);
        if (result < 0) {
            *error = QStringLiteral("cannot allocate an audio frame: %1").arg(averror(result));
            return false;
        }
        return describeStream(error);
    }

    // Samples sent so far, in a time base of one tick per sample.
    int64_t nextPts() const override { return sentSamples; }

    bool step(QString* error) override
    {
        if (sentSamples >= totalSamples) {
            done = true;
            return encode(nullptr, error);
        }
        // If the buffer is still in use, the new one is sized by nb_samples, so the frame has its
        // full length here and is cut only afterwards.
        frame->nb_samples = frameSamples;
        const int result = av_frame_make_writable(frame.get());
        if (result < 0) {
            *error = QStringLiteral("cannot get a writable frame: %1").arg(averror(result));
            return false;
        }
        // Samples of tone left for this frame. With 2500 in all and frames of 1024 the steps carry
        // 1024, 1024 and 452; an encoder that takes no short last frame gets 572 samples of
        // silence after the 452.
        const int tone = int(std::min<int64_t>(frameSamples, totalSamples - sentSamples));
        const int samples = shortLastFrame ? tone : frameSamples;   // else padded with silence
        frame->nb_samples = samples;
        for (int i = 0; i < samples; ++i) {
            // Counted from the start of the stream, not of the frame, so the wave runs on without
            // a jump between frames.
            const double t = double(sentSamples + i) / settings.sampleRate;
            // A 440 Hz tone at a tenth of full scale, the same in every channel.
            const double value = i < tone ? 0.1 * std::sin(2.0 * pi * 440.0 * t) : 0.0;
            for (int channel = 0; channel < settings.channels; ++channel)
                writeSample(i, channel, value);
        }
        frame->pts = sentSamples;
        // Adds the tone only, not the padding, so the count ends exactly at totalSamples and the
        // next step drains.
        sentSamples += tone;
        return encode(frame.get(), error);
    }

private:
    // Compares the packed variant, so planar formats such as fltp pass as well. The cases must
    // match those of writeSample, which writes nothing for any other format.
    static bool producible(AVSampleFormat format)
    {
        switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_DBL:
            return true;
        default:
            return false;
        }
    }

    // Takes the first format in the encoder's own order that writeSample can fill. Without a list
    // it tries 16-bit samples and leaves the verdict to the opening of the encoder.
    static AVSampleFormat chooseSampleFormat(const AVCodec* encoder)
    {
        if (!encoder->sample_fmts)
            return AV_SAMPLE_FMT_S16;
        for (const AVSampleFormat* format = encoder->sample_fmts; *format != AV_SAMPLE_FMT_NONE; ++format) {
            if (producible(*format))
                return *format;
        }
        return AV_SAMPLE_FMT_NONE;
    }

    void writeSample(int index, int channel, double value)
    {
        const auto format = AVSampleFormat(frame->format);
        const bool planar = av_sample_fmt_is_planar(format);
        // Planar formats keep each channel in its own plane, interleaved ones keep all in plane 0.
        // Sample 5 of channel 1 in stereo is slot 5 of plane 1 in the first case and slot 11 of
        // plane 0 in the second.
        const int slot = planar ? index : index * settings.channels + channel;
        // extended_data also reaches planar channels beyond the eight that data has room for.
        uint8_t* base = frame->extended_data[planar ? channel : 0];
        switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
            // Unsigned samples have their silence at 128; the tone's peaks of 0.1 become 115 and
            // 141.
            base[slot] = uint8_t(std::lround(128.0 + 127.0 * value));
            break;
        case AV_SAMPLE_FMT_S16:
            reinterpret_cast<int16_t*>(base)[slot] = int16_t(std::lround(32767.0 * value));
            break;
        case AV_SAMPLE_FMT_S32:
            reinterpret_cast<int32_t*>(base)[slot] = int32_t(std::lround(2147483647.0 * value));
            break;
        case AV_SAMPLE_FMT_FLT:
            reinterpret_cast<float*>(base)[slot] = float(value);
            break;
        case AV_SAMPLE_FMT_DBL:
            reinterpret_cast<double*>(base)[slot] = value;
            break;
        default:
            break;
        }
    }

    AudioStream settings;
    FramePtr frame;
    int frameSamples = 1024;
    bool shortLastFrame = false;
    int64_t totalSamples = 0;
    // Doubles as the next timestamp and as the measure of what is left.
    int64_t sentSamples = 0;
};

// Needs real fileOpened and error pointers. *fileOpened tells the caller whether the path was
// touched: a failure before that leaves a file already there as it was.
bool writeStreams(const QString& path, const QVector<Stream>& streams, const QString& container,
                  const QMap<QString, QString>& tags, bool* fileOpened, QString* error)
{
    if (streams.isEmpty()) {
        *error = "no streams to write";
        return false;
    }
    const QByteArray fileName = QFile::encodeName(path);
    const QByteArray formatName = container.toUtf8();
    AVFormatContext* raw = nullptr;
    // Without a container name FFmpeg goes by the extension of the file name.
    int result = avformat_alloc_output_context2(&raw, nullptr, container.isEmpty() ? nullptr : formatName.constData(),
                                                fileName.constData());
    // Owned before the result is looked at, so that every return from here on frees it.
    OutputContextPtr format(raw);
    if (format) {
        // Metadata has to be in place before the header is written.
        for (auto tag = tags.cbegin(); tag != tags.cend(); ++tag)
            av_dict_set(&format->metadata, tag.key().toUtf8().constData(), tag.value().toUtf8().constData(), 0);
    }
    if (result < 0 || !format) {
        *error = container.isEmpty() ? QStringLiteral("cannot tell the container from '%1'").arg(path)
                                     : QStringLiteral("unknown container '%1'").arg(container);
        return false;
    }

    // Declared after the output context and so destroyed before it, since the encoders point into
    // it.
    std::vector<std::unique_ptr<StreamEncoder>> encoders;
    for (int i = 0; i < streams.size(); ++i) {
        const Stream& stream = streams[i];
        if (stream.kind == Stream::Kind::Video)
            encoders.push_back(std::make_unique<VideoEncoder>(format.get(), stream.videoSettings));
        else
            encoders.push_back(std::make_unique<AudioEncoder>(format.get(), stream.audioSettings));
        QString reason;
        // Each open adds one stream, so the order of the list is the order of the streams in the
        // file.
        if (!encoders.back()->open(&reason)) {
            *error = QStringLiteral("stream %1: %2").arg(i).arg(reason);
            return false;
        }
    }

    // Left until every encoder has opened, because opening for writing empties an existing file
    // and wrong settings should not cost one.
    if (!(format->oformat->flags & AVFMT_NOFILE)) {
        result = avio_open(&format->pb, fileName.constData(), AVIO_FLAG_WRITE);
        if (result < 0) {
            *error = QStringLiteral("cannot create '%1': %2").arg(path, averror(result));
            return false;
        }
    }
    *fileOpened = true;
    // Fixes the list of streams and may change their time bases.
    result = avformat_write_header(format.get(), nullptr);
    if (result < 0) {
        // Mostly a codec the container cannot hold, so name them.
        QStringList codecs;
        for (unsigned i = 0; i < format->nb_streams; ++i)
            codecs << QString::fromLatin1(avcodec_get_name(format->streams[i]->codecpar->codec_id));
        *error = QStringLiteral("cannot write the %1 header for %2: %3")
                     .arg(format->oformat->name, codecs.join(", "), averror(result));
        return false;
    }

    for (;;) {
        StreamEncoder* behind = nullptr;
        int behindIndex = 0;
        for (size_t i = 0; i < encoders.size(); ++i) {
            StreamEncoder* encoder = encoders[i].get();
            if (encoder->finished())
                continue;
            // Compares times across different time bases. After one step each, video at 25 fps
            // stands at 40 ms and audio with 1024 samples at 48000 Hz at about 21 ms, so audio
            // goes next. On a tie the earlier stream wins, because the comparison is strict.
            if (!behind
                || av_compare_ts(encoder->nextPts(), encoder->timeBase(), behind->nextPts(), behind->timeBase()) < 0) {
                behind = encoder;
                behindIndex = int(i);
            }
        }
        // Every stream has been drained.
        if (!behind)
            break;
        QString reason;
        if (!behind->step(&reason)) {
            *error = QStringLiteral("stream %1: %2").arg(behindIndex).arg(reason);
            return false;
        }
    }

    // Also writes out the packets still queued for interleaving, so it must come after the last
    // step.
    result = av_write_trailer(format.get());
    if (result < 0) {
        *error = QStringLiteral("cannot finish the file: %1").arg(averror(result));
        return false;
    }
    // Closed here and not left to the deleter, because buffered data may fail to reach the disk
    // only now and a deleter could not report it.
    if (format->pb && !(format->oformat->flags & AVFMT_NOFILE)) {
        result = avio_closep(&format->pb);
        if (result < 0) {
            *error = QStringLiteral("cannot close '%1': %2").arg(path, averror(result));
            return false;
        }
    }
    return true;
}

} // namespace

// Calls fn once per pixel, row by row, and returns false with the picture unchanged when the
// format has no plain luma plane.
bool Picture::fillLuma(const std::function<uint8_t(int x, int y)>& fn)
{
    const AVPixelFormat format = pixelFormatOf(pixelFormat);
    if (format == AV_PIX_FMT_PAL8) {
        // In pal8, plane 1 is the palette and plane 0 holds the indexes.
        setGreyPalette(data[1]);
        for (int y = 0; y < height; ++y) {
            uint8_t* row = data[0] + std::ptrdiff_t(y) * lineSize[0];
            for (int x = 0; x < width; ++x)
                row[x] = fn(x, y);
        }
        return true;
    }
    PlanarLayout layout;
    if (!planarLayout(format, &layout))
        return false;
    // Scales 8-bit values up to the format's depth: with 10 bits, 128 becomes 512 and 255 becomes
    // 1020.
    const int shift = layout.depth - 8;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = data[0] + std::ptrdiff_t(y) * lineSize[0];
        if (shift == 0) {
            for (int x = 0; x < width; ++x)
                row[x] = fn(x, y);
        } else {
            auto* samples = reinterpret_cast<uint16_t*>(row);
            for (int x = 0; x < width; ++x)
                samples[x] = uint16_t(fn(x, y) << shift);
        }
    }
    // Rounded up, so that an odd last column or row has chroma too: width 5 with shift 1 gives 3.
    const int chromaWidth = AV_CEIL_RSHIFT(width, layout.chromaShiftX);
    const int chromaHeight = AV_CEIL_RSHIFT(height, layout.chromaShiftY);
    // Everything but luma and alpha: 2 for yuva420p with its four components, 0 for gray.
    const int chromaPlanes = layout.components - (layout.hasAlpha ? 2 : 1);
    // The middle of the range is neutral chroma, 128 with 8 bits and 512 with 10, so the picture
    // is pure grey.
    for (int plane = 1; plane <= chromaPlanes; ++plane)
        fillPlane(data[plane], lineSize[plane], chromaWidth, chromaHeight, layout.depth, 1 << (layout.depth - 1));
    if (layout.hasAlpha) {
        const int plane = layout.components - 1;
        // Fully opaque, 255 or 1023 for instance. The alpha plane has the full size of the luma
        // plane.
        fillPlane(data[plane], lineSize[plane], width, height, layout.depth, (1 << layout.depth) - 1);
    }
    return true;
}

// Stretches the image to the picture's size without keeping its proportions. Returns false for an
// empty image or picture, or for a format swscale cannot write.
bool Picture::fillRgb(const QImage& image)
{
    if (image.isNull() || width <= 0 || height <= 0)
        return false;
    const AVPixelFormat format = pixelFormatOf(pixelFormat);
    if (format == AV_PIX_FMT_PAL8) {
        fillPal8(*this, image);
        return true;
    }
    if (format == AV_PIX_FMT_NONE || !sws_isSupportedOutput(format))
        return false;
    // Keeps the pixels alive until sws_scale has read them, since only a bare pointer is passed
    // on.
    QImage source;
    const AVPixelFormat inputFormat = sourceFormat(image, &source);
    // One cached scaler per thread: writers may run in parallel in tests, and
    // re-creating the scaler for every frame of a long clip would be wasted work.
    thread_local SwsContextPtr scaler;
    // The call returns the old scaler if all parameters match and otherwise frees it and makes
    // another. The smart pointer must let go first, or it would free the scaler a second time.
    scaler.reset(sws_getCachedContext(scaler.release(), source.width(), source.height(), inputFormat, width, height,
                                      format, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler)
        return false;
    const uint8_t* const sourceData[4] = {source.constBits(), nullptr, nullptr, nullptr};
    const int sourceLineSize[4] = {int(source.bytesPerLine()), 0, 0, 0};
    // sws_scale returns the number of rows written, so zero or less means failure.
    return sws_scale(scaler.get(), sourceData, sourceLineSize, 0, source.height(), data, lineSize) > 0;
}

// Sets only the settings that belong to the kind; writeStreams looks at the kind first and reads
// no others.
Stream Stream::video(const VideoStream& streamSettings)
{
    Stream stream;
    stream.kind = Kind::Video;
    stream.videoSettings = streamSettings;
    return stream;
}

Stream Stream::audio(const AudioStream& streamSettings)
{
    Stream stream;
    stream.kind = Kind::Audio;
    stream.audioSettings = streamSettings;
    return stream;
}

// Returns true on success and then leaves *error alone; error may be null.
bool writeVideo(const QString& path, const QVector<Stream>& streams, const QString& container, QString* error,
                const QMap<QString, QString>& tags)
{
    QString reason;
    bool fileOpened = false;
    if (writeStreams(path, streams, container, tags, &fileOpened, &reason))
        return true;
    // Everything is closed by now; a half-written file would only mislead.
    if (fileOpened)
        QFile::remove(path);
    setError(error, reason);
    return false;
}

bool writeVideo(const QString& path, const VideoStream& video, const QString& container, QString* error)
{
    return writeVideo(path, QVector<Stream>{Stream::video(video)}, container, error);
}

// True for an encoder of any media type, so a video stream with an audio encoder's name still
// fails when it is opened.
bool hasEncoder(const QString& codec)
{
    return avcodec_find_encoder_by_name(codec.toUtf8().constData()) != nullptr;
}

// Looks up the format's short name, as writeVideo's container argument does, and not a file
// extension.
bool hasMuxer(const QString& container)
{
    return av_guess_format(container.toUtf8().constData(), nullptr, nullptr) != nullptr;
}

} // namespace testvideo
