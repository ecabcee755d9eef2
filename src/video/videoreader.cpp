#include "video/videoreader.h"

#include "platform/readonlyfile.h"
#include "video/fileinput.h"
#include "video/frameconversion.h"
#include "video/keypicturedecoders.h"
#include "video/stillpicture.h"

#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/parseutils.h>
}

QMutex codecLock;

namespace {

std::atomic<qint64> maximumPixels{0};

} // namespace

struct VideoReader::State
{
    std::shared_ptr<ReadOnlyFile> file; // once the input is open on it
    FileIoPtr io; // closed after the input that reads through it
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
    // The key-picture mode's decoders, instead of codecContext; the key
    // pictures' packets demuxed ahead of them (by surveyKeySpacing()); the
    // pictures decoded but not yet handed out.
    std::unique_ptr<KeyPictureDecoders> keyDecoders;
    std::deque<ffmpeg::PacketPtr> heldKeyPackets;
    std::deque<KeyPictureDecoders::Picture> keyPictures;
    bool demuxEnded = false;
    KeySpacing spacing;
    // The timestamp that the key spacing counts from.
    int64_t spacingStartTs = AV_NOPTS_VALUE;
    // The time of the last key picture held for decoding; negative before one.
    double lastHeldKeyTime = -1;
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
    if (!startOpen(path))
        return false;
    VideoFailure failure = VideoFailure::None;
    std::shared_ptr<ReadOnlyFile> file = openVideoFile(path, &failure);
    if (!file)
        return failWith(failure);
    return openInputOn(std::move(file), path);
}

bool VideoReader::openFile(std::shared_ptr<ReadOnlyFile> file, const char* path)
{
    if (!startOpen(path))
        return false;
    if (!file)
        return failWith(VideoFailure::NotFound);
    return openInputOn(std::move(file), path);
}

std::shared_ptr<ReadOnlyFile> VideoReader::openedFile() const
{
    return state ? state->file : nullptr;
}

bool VideoReader::startOpen(const char* path)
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
    return true;
}

bool VideoReader::openInputOn(std::shared_ptr<ReadOnlyFile> file, const char* path)
{
    AVFormatContext* input = avformat_alloc_context();
    if (!input)
        return failWith(VideoFailure::OutOfMemory);
    input->interrupt_callback.callback = &VideoReader::interruptCallback;
    input->interrupt_callback.opaque = this;
    if (const int opened = openInput(file, path, &input, &state->io); opened < 0)
        return failWith(videoFailureOfErrno(AVUNERROR(opened), VideoFailure::NotDecodable)); // the library has freed the context
    state->formatContext.reset(input);
    state->file = std::move(file);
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
        return failWith(videoFailureOfErrno(AVUNERROR(probed), VideoFailure::NotDecodable));
    av_dump_format(input, 0, path, 0);

    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (isVideoStream(input->streams[i])) {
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
    if (state && (state->codecContext || state->keyDecoders))
        return false;
    if (!state || !state->formatContext || state->videoStreamIndex < 0)
        return failWith(lastFailure != VideoFailure::None ? lastFailure : VideoFailure::NotDecodable);
    AVFormatContext* input = state->formatContext.get();
    const AVCodecParameters* parameters = input->streams[state->videoStreamIndex]->codecpar;
    const qint64 pixelLimit = state->pixelLimit;
    state->startPts = input->streams[state->videoStreamIndex]->start_time;
    if (keyPicturesOnly) {
        VideoFailure failure = VideoFailure::NotDecodable;
        // As the library would choose threads: one per core.
        const int decoders = decoderThreads == 0 ? av_cpu_count() : decoderThreads;
        state->keyDecoders = KeyPictureDecoders::open(parameters, input->streams[state->videoStreamIndex]->time_base,
                                                      pixelLimit, decoders, &failure);
        return state->keyDecoders ? true : failWith(failure);
    }
    state->codecContext.reset(avcodec_alloc_context3(nullptr));
    if (!state->codecContext)
        return failWith(VideoFailure::OutOfMemory);
    if (const int copied = avcodec_parameters_to_context(state->codecContext.get(), parameters); copied < 0)
        return failWith(videoFailureOfErrno(AVUNERROR(copied), VideoFailure::NotDecodable));
    state->codecContext->pkt_timebase = input->streams[state->videoStreamIndex]->time_base;
    if (pixelLimit > 0)
        state->codecContext->max_pixels = pixelLimit;

    state->decoder = avcodec_find_decoder(parameters->codec_id);
    if (!state->decoder)
        return failWith(VideoFailure::NoDecoder);
    state->codecContext->thread_count = decoderThreads;

    AVDictionary* options = nullptr;
    const int result = avcodec_open2(state->codecContext.get(), state->decoder, &options);
    av_dict_free(&options);
    // EAGAIN: a decoder thread that could not be started.
    if (result < 0)
        return failWith(result == AVERROR(EAGAIN) ? VideoFailure::OutOfMemory
                                                  : videoFailureOfErrno(AVUNERROR(result), VideoFailure::NotDecodable));
    return true;
}

std::unique_ptr<VideoFrame> VideoReader::readFrame()
{
    if (state && state->keyDecoders && !state->exhausted)
        return readKeyPicture();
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
            if (frameconversion::hasDirectLuma(decoded->format)) {
                picture = ffmpeg::makeFrame();
                if (picture)
                    av_frame_move_ref(picture.get(), decoded);
                else
                    noMemory = true;
            } else {
                picture = frameconversion::ownedPicture(decoded, decoded->width, decoded->height, &noMemory);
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

        // End of file and read errors alike end the input, once the
        // pictures that the decoder still holds back are handed out.
        const int read = av_read_frame(state->formatContext.get(), packet);
        if (read < 0) {
            noteReadError(read);
            if (avcodec_send_packet(codec, nullptr) >= 0) {
                state->draining = true;
                continue;
            }
            state->exhausted = true;
            return nullptr;
        }
        if (packet->stream_index == state->videoStreamIndex) {
            noteVideoPacket(packet);
            if (avcodec_send_packet(codec, packet) == AVERROR(ENOMEM)) { // a rejected packet yields no picture
                av_packet_unref(packet);
                return outOfMemory();
            }
        }
        av_packet_unref(packet);
    }
}

double VideoReader::noteVideoPacket(const AVPacket* packet)
{
    const int64_t timestamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    const AVRational timeBase = state->formatContext->streams[state->videoStreamIndex]->time_base;
    double seconds = -1;
    if (timestamp != AV_NOPTS_VALUE && timeBase.num > 0 && timeBase.den > 0) {
        if (state->spacingStartTs == AV_NOPTS_VALUE) {
            const int64_t start = state->formatContext->streams[state->videoStreamIndex]->start_time;
            state->spacingStartTs = start != AV_NOPTS_VALUE ? start : timestamp;
        }
        seconds = std::max(0.0, double(timestamp - state->spacingStartTs) * av_q2d(timeBase));
    }
    state->spacing.notePacket(seconds, (packet->flags & AV_PKT_FLAG_KEY) != 0);
    return seconds;
}

bool VideoReader::demuxForKeyPictures()
{
    if (state->demuxEnded)
        return false;
    AVPacket* packet = state->packet.get();
    const int read = av_read_frame(state->formatContext.get(), packet);
    if (read < 0) {
        // End of file and read errors alike end the input.
        noteReadError(read);
        state->demuxEnded = true;
        return false;
    }
    if (packet->stream_index == state->videoStreamIndex) {
        const double seconds = noteVideoPacket(packet);
        // A hair less than the spacing still counts: timestamps converted
        // to seconds are not exact.
        const bool spaced = keyPictureSpacing <= 0 || seconds < 0 || state->lastHeldKeyTime < 0
            || seconds >= state->lastHeldKeyTime + keyPictureSpacing - 1e-6;
        if ((packet->flags & AV_PKT_FLAG_KEY) && spaced) {
            if (seconds >= 0)
                state->lastHeldKeyTime = seconds;
            ffmpeg::PacketPtr key = ffmpeg::makePacket();
            if (!key) {
                av_packet_unref(packet);
                lastFailure = VideoFailure::OutOfMemory;
                state->demuxEnded = true;
                return false;
            }
            av_packet_move_ref(key.get(), packet);
            state->heldKeyPackets.push_back(std::move(key));
            return true;
        }
    }
    av_packet_unref(packet);
    return true;
}

std::unique_ptr<VideoFrame> VideoReader::readKeyPicture()
{
    KeyPictureDecoders& decoders = *state->keyDecoders;
    std::vector<KeyPictureDecoders::Picture> decoded;
    for (;;) {
        if (!state->keyPictures.empty()) {
            KeyPictureDecoders::Picture picture = std::move(state->keyPictures.front());
            state->keyPictures.pop_front();
            const double seconds = pictureTime(picture.timestamp);
            return std::unique_ptr<VideoFrame>(new VideoFrame(std::move(picture.frame), seconds));
        }
        // Every decoder kept busy, with a few packets queued each.
        while (lastFailure != VideoFailure::OutOfMemory && decoders.wantsPacket()) {
            while (state->heldKeyPackets.empty() && demuxForKeyPictures()) {
            }
            if (state->heldKeyPackets.empty())
                break;
            decoders.push(std::move(state->heldKeyPackets.front()));
            state->heldKeyPackets.pop_front();
        }
        bool outOfMemory = false;
        if (lastFailure == VideoFailure::OutOfMemory || !decoders.takeOldest(&decoded, &outOfMemory)) {
            state->exhausted = true;
            return nullptr;
        }
        if (outOfMemory) {
            // Going on would leave pictures out unseen: the input ends here.
            lastFailure = VideoFailure::OutOfMemory;
            state->exhausted = true;
            state->keyPictures.clear();
            return nullptr;
        }
        for (KeyPictureDecoders::Picture& picture : decoded)
            state->keyPictures.push_back(std::move(picture));
    }
}

KeySpacing VideoReader::keySpacing() const
{
    return state ? state->spacing : KeySpacing();
}

KeySpacing VideoReader::surveyKeySpacing(double seconds, int keyPictures)
{
    if (!state || !state->keyDecoders)
        return keySpacing();
    // Packet by packet, so that a video with no key picture for an hour is
    // looked at only as far as asked.
    while (state->spacing.span() < seconds && static_cast<int>(state->heldKeyPackets.size()) < keyPictures
           && demuxForKeyPictures()) {
    }
    return state->spacing;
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

QString VideoReader::creationTime() const
{
    if (!state || !state->formatContext)
        return QString();
    const AVFormatContext* input = state->formatContext.get();
    const AVDictionaryEntry* tag = av_dict_get(input->metadata, "creation_time", nullptr, 0);
    if (!tag && state->videoStreamIndex >= 0)
        tag = av_dict_get(input->streams[state->videoStreamIndex]->metadata, "creation_time", nullptr, 0);
    return tag && tag->value ? QString::fromUtf8(tag->value) : QString();
}

double VideoReader::duration() const
{
    if (!state || state->videoStreamIndex < 0)
        return -1;
    const AVFormatContext* input = state->formatContext.get();
    const AVStream* stream = input->streams[state->videoStreamIndex];
    const bool timeBaseValid = stream->time_base.num > 0 && stream->time_base.den > 0;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && timeBaseValid)
        return double(stream->duration) * av_q2d(stream->time_base);
    if (input->duration == AV_NOPTS_VALUE || input->duration <= 0)
        return -1;
    double whole = double(input->duration) / AV_TIME_BASE;
    // Matroska and NUT name the end of their last picture on the file's
    // timeline, which need not start at 0: a recorder's second segment, a
    // clock's offset. The video's own length runs from its first picture.
    const char* format = input->iformat ? input->iformat->name : "";
    const bool matroska = std::strcmp(format, "matroska,webm") == 0;
    const bool namesEnd = matroska || std::strcmp(format, "nut") == 0;
    // The file's end is that of its longest stream, a sound track that goes
    // on after the pictures say; a Matroska muxer notes each track's own end.
    int64_t trackEnd = 0;
    if (const AVDictionaryEntry* tag = matroska ? av_dict_get(stream->metadata, "DURATION", nullptr, 0) : nullptr;
        tag && av_parse_time(&trackEnd, tag->value, 1) == 0 && trackEnd > 0)
        whole = std::min(whole, double(trackEnd) / AV_TIME_BASE);
    if (namesEnd && stream->start_time != AV_NOPTS_VALUE && timeBaseValid) {
        const double start = double(stream->start_time) * av_q2d(stream->time_base);
        if (start > 0 && whole > start)
            return whole - start;
    }
    return whole;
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
    if (state && state->videoStreamIndex >= 0 && state->keyDecoders)
        return state->keyDecoders->width();
    if (!state || state->videoStreamIndex < 0 || !state->codecContext)
        return -1;
    return state->codecContext->width;
}

int VideoReader::height() const
{
    if (state && state->videoStreamIndex >= 0 && state->keyDecoders)
        return state->keyDecoders->height();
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
    state->keyPictures.clear();
    state->keyDecoders.reset();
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
    // A negative count keeps the library's default.
    decoderThreads = threads < 0 ? 1 : threads;
}

void VideoReader::setKeyPicturesOnly(bool only)
{
    keyPicturesOnly = only;
}

void VideoReader::setKeyPictureSpacing(double seconds)
{
    keyPictureSpacing = seconds > 0 ? seconds : 0;
}

bool VideoReader::isIntraOnly() const
{
    if (!state || !state->formatContext || state->videoStreamIndex < 0)
        return false;
    const AVCodecDescriptor* codec =
        avcodec_descriptor_get(state->formatContext->streams[state->videoStreamIndex]->codecpar->codec_id);
    return codec && (codec->props & AV_CODEC_PROP_INTRA_ONLY);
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
    }
}
