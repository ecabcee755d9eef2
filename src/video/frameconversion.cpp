#include "video/frameconversion.h"

#include "video/videoframe.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace frameconversion {

namespace {

bool isDirectLumaFormat(AVPixelFormat format)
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
    if (isDirectLumaFormat(format))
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

// Conversion contexts to packed RGB, a few per thread, the last used last:
// making one costs about as much as converting a small picture, and the
// pictures of a video, or the conversion slices of a picture, come with few
// sizes.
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

bool hasDirectLuma(int format)
{
    return isDirectLumaFormat(static_cast<AVPixelFormat>(format));
}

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

void toRgb24(const AVFrame* picture, uint8_t* dst, int dstStride, int dstWidth, int dstHeight)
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
    if (scaler && dstStride >= 0 && static_cast<size_t>(dstStride) >= rowBytes + VideoFrame::rgbScratchBytes) {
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

void rowsToRgb24(const AVFrame* picture, uint8_t* dst, int dstStride, int top, int bottom)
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
    // toRgb24); rows without room for that are converted elsewhere.
    const bool direct = sliced && dstStride >= 0
        && static_cast<size_t>(dstStride) >= rowBytes + VideoFrame::rgbScratchBytes;
    RgbRows rows;
    bool converted = true;
    if (!sliced) {
        // Rows that the library cannot give alone: from the whole picture,
        // black if that cannot be converted.
        const RgbRows whole = rgbScratch(width, height);
        toRgb24(picture, whole.rows, whole.stride, width, height);
        rows = RgbRows{whole.rows + static_cast<ptrdiff_t>(top) * whole.stride, whole.stride};
    } else {
        rows = direct ? RgbRows{dst, dstStride} : rgbScratch(width, bottom - top);
        converted = receiveRgbSlice(scaler, picture, rows, top, bottom);
    }
    for (int y = top; y < bottom; ++y) {
        uint8_t* const row = dst + static_cast<ptrdiff_t>(y - top) * dstStride;
        if (!converted)
            std::memset(row, 0, rowBytes); // black, as a whole picture that cannot be converted
        else if (!direct)
            std::memcpy(row, rows.rows + static_cast<ptrdiff_t>(y - top) * rows.stride, rowBytes);
    }
}

} // namespace frameconversion
