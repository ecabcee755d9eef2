/*
 * Copies a time range of a video into a new file without decoding it: packets are read, shifted in
 * time and handed to a muxer. open() examines the input, then settles on the first container and
 * set of streams whose muxer accepts a trial header. cut() needs that choice and can then run
 * repeatedly, seeking afresh each time. The muxer's bytes reach a ClipOutput through writeClip()
 * and seekClip(), which share the position held in a ClipWriting. A failure stays in State for
 * failure() and failureText() to report.
 */
#include "video/clipcutter.h"

#include "video/ffmpegptr.h"
#include "video/fileinput.h"
#include "video/videoreader.h"

#include "platform/readonlyfile.h"

#include <QList>
#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

bool ClipBuffer::writeAt(int64_t offset, const uint8_t* bytes, int size)
{
    // An offset past the end is refused, so the buffer never has a gap of unwritten bytes. That
    // test also bounds the offset before the sum is formed, so the sum cannot overflow.
    if (offset < 0 || offset > data.size() || size < 0
        || offset + size > int64_t(std::numeric_limits<int>::max()))
        return false;
    // A write may overlap the end: with 10 bytes held, 4 bytes at offset 8 replace two and append
    // two, and the size becomes 12.
    const int end = int(offset) + size;
    if (end > data.size())
        data.resize(end);
    std::memcpy(data.data() + offset, bytes, size_t(size));
    return true;
}

namespace {

constexpr int writeBufferBytes = 65536;

// Where the muxer's bytes go: the output and the offset reached.
struct ClipWriting
{
    ClipOutput* output = nullptr;
    int64_t offset = 0;
    // The furthest offset written, which stays put when the muxer goes back to patch earlier
    // bytes. After 100 bytes, a seek to 40 and a write of 8, offset is 48 and size still 100.
    int64_t size = 0;
};

int writeClip(void* opaque, uint8_t* buffer, int size)
{
    auto* writing = static_cast<ClipWriting*>(opaque);
    if (!writing->output->writeAt(writing->offset, buffer, size))
        return AVERROR(EIO);
    writing->offset += size;
    writing->size = std::max(writing->size, writing->offset);
    return size;
}

int64_t seekClip(void* opaque, int64_t offset, int whence)
{
    auto* writing = static_cast<ClipWriting*>(opaque);
    // The flag may be combined with any whence, so it has to go before the comparisons below.
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE)
        return writing->size;
    if (whence == SEEK_CUR)
        offset += writing->offset;
    else if (whence == SEEK_END)
        offset += writing->size;
    else if (whence != SEEK_SET)
        return AVERROR(EINVAL);
    // Seeking past the end is refused, in keeping with ClipBuffer::writeAt(), which takes no write
    // beyond its end.
    if (offset < 0 || offset > writing->size)
        return AVERROR(EINVAL);
    writing->offset = offset;
    return offset;
}

bool validTimeBase(AVRational base)
{
    return base.num > 0 && base.den > 0;
}

bool isVideo(const AVStream* stream)
{
    // Cover art is stored as a video stream too; without the disposition test it could be taken
    // for the video.
    return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

// Whether name is one of the comma-separated names of a demuxer.
bool namesInclude(const char* names, const char* name)
{
    const QByteArray wanted(name);
    for (const QByteArray& one : QByteArray(names).split(','))
        if (one == wanted)
            return true;
    return false;
}

QString libraryErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// A packet's time for comparisons: its presentation time, else its
// decoding time; AV_NOPTS_VALUE when it has neither.
int64_t packetTime(const AVPacket* packet)
{
    return packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
}

int64_t decodingTime(const AVPacket* packet)
{
    return packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
}

// A clip's muxer, its I/O context and where that writes.
struct ClipMuxer
{
    ffmpeg::OutputContextPtr context;
    ffmpeg::WriteIoPtr io;
    ClipWriting writing;
};

} // namespace

struct ClipCutter::State
{
    // Members are destroyed from last to first, so the input closes before the I/O it reads
    // through, and that before the file. Keep these three in this order.
    std::shared_ptr<ReadOnlyFile> file;
    FileIoPtr io;
    ffmpeg::FormatContextPtr input;
    QByteArray path;
    int videoIndex = -1;
    // The time, in the video stream's ticks, that counts as second 0. While it is unset, cut()
    // looks for it and keeps it for later cuts.
    int64_t originPts = AV_NOPTS_VALUE;
    // Set together with kept, and only when open() succeeds. Null therefore means that there is
    // nothing to cut from.
    const AVOutputFormat* format = nullptr;
    // Per input stream: whether a clip holds it.
    std::vector<bool> kept;
    VideoFailure failure = VideoFailure::None;
    QString failureText;
};

ClipCutter::ClipCutter() : state(std::make_unique<State>()) {}

ClipCutter::~ClipCutter()
{
    // Opening and closing the library's inputs share the decoders' lock.
    const QMutexLocker lock(&codecLock);
    state.reset();
}

VideoFailure ClipCutter::failure() const
{
    return state->failure;
}

QString ClipCutter::failureText() const
{
    return state->failureText;
}

QString ClipCutter::container() const
{
    return state->format ? QString::fromUtf8(state->format->name) : QString();
}

QByteArray ClipCutter::suffix() const
{
    if (!state->format)
        return QByteArray();
    const QByteArray extensions(state->format->extensions ? state->format->extensions : "");
    const QByteArray first = extensions.split(',').value(0);
    // A muxer may list several suffixes or none; the first one is used, with mkv as the fallback.
    return first.isEmpty() ? QByteArray("mkv") : first;
}

int ClipCutter::clipStreams() const
{
    return int(std::count(state->kept.begin(), state->kept.end(), true));
}

namespace {

// Makes a muxer of format on writing's output with the kept streams, and
// writes its header; null with *why on failure.
std::unique_ptr<ClipMuxer> makeMuxer(const AVOutputFormat* format, AVFormatContext* input,
                                     const std::vector<bool>& kept, ClipOutput* output, QString* why)
{
    // On the heap because the I/O context holds a pointer to writing: the address must not change
    // when the muxer is handed to the caller.
    auto muxer = std::make_unique<ClipMuxer>();
    muxer->writing.output = output;
    AVFormatContext* context = nullptr;
    if (avformat_alloc_output_context2(&context, format, nullptr, nullptr) < 0 || !context) {
        *why = QStringLiteral("cannot make a %1 file").arg(QString::fromUtf8(format->name));
        return nullptr;
    }
    muxer->context.reset(context);
    // Allocated with av_malloc() because the library may free or replace the buffer of an I/O
    // context itself.
    auto* buffer = static_cast<unsigned char*>(av_malloc(writeBufferBytes));
    AVIOContext* io = buffer ? avio_alloc_context(buffer, writeBufferBytes, 1, &muxer->writing, nullptr, &writeClip,
                                                  &seekClip)
                             : nullptr;
    if (!io) {
        // Without an I/O context nobody else owns the buffer; av_free() accepts null when the
        // allocation itself failed.
        av_free(buffer);
        *why = videoFailureText(VideoFailure::OutOfMemory);
        return nullptr;
    }
    muxer->io.reset(io);
    context->pb = io;
    // Tells the library that pb was supplied from outside and is not its own to close.
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (!kept[i])
            continue;
        const AVStream* in = input->streams[i];
        AVStream* out = avformat_new_stream(context, nullptr);
        if (!out || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) {
            *why = videoFailureText(VideoFailure::OutOfMemory);
            return nullptr;
        }
        // The input's tag only where the container names the codec by it.
        const unsigned tag = in->codecpar->codec_tag;
        // A tag of 0 lets the muxer choose its own; a foreign tag can make it refuse the header.
        if (!format->codec_tag || av_codec_get_id(format->codec_tag, tag) != in->codecpar->codec_id)
            out->codecpar->codec_tag = 0;
        // Only a wish: writing the header may change the time base, which is why cut() rescales
        // each packet to the output stream's final one.
        out->time_base = in->time_base;
        out->disposition = in->disposition;
        out->avg_frame_rate = in->avg_frame_rate;
        out->r_frame_rate = in->r_frame_rate;
        out->sample_aspect_ratio = in->sample_aspect_ratio;
    }
    if (const int written = avformat_write_header(context, nullptr); written < 0) {
        *why = QStringLiteral("cannot write a %1 file: %2").arg(QString::fromUtf8(format->name),
                                                                 libraryErrorText(written));
        return nullptr;
    }
    return muxer;
}

} // namespace

bool ClipCutter::open(const QByteArray& path)
{
    const QMutexLocker lock(&codecLock);
    auto fail = [this](VideoFailure failure, const QString& text = QString()) {
        state->failure = failure;
        state->failureText = text.isEmpty() ? videoFailureText(failure) : text;
        return false;
    };
    // The copy stays valid when the old state is replaced on the next line, even if path refers to
    // bytes held there.
    const QByteArray keptPath = path;
    // A fresh state closes any earlier input, under the lock, and drops its origin, format and
    // failure, so nothing of the previous video leaks into this one.
    state = std::make_unique<State>();
    state->path = keptPath;
    VideoFailure failure = VideoFailure::None;
    state->file = openVideoFile(keptPath, &failure);
    if (!state->file)
        return fail(failure);
    AVFormatContext* input = avformat_alloc_context();
    if (!input)
        return fail(VideoFailure::OutOfMemory);
    if (const int opened = openInput(state->file, keptPath, &input, &state->io); opened < 0)
        return fail(videoFailureOfErrno(AVUNERROR(opened), VideoFailure::NotDecodable));
    state->input.reset(input);
    if (const int probed = avformat_find_stream_info(input, nullptr); probed < 0)
        return fail(videoFailureOfErrno(AVUNERROR(probed), VideoFailure::NotDecodable));
    for (unsigned i = 0; i < input->nb_streams && state->videoIndex < 0; ++i) {
        if (isVideo(input->streams[i]))
            state->videoIndex = int(i);
    }
    if (state->videoIndex < 0)
        return fail(VideoFailure::NoVideoStream);
    const AVStream* video = input->streams[state->videoIndex];
    if (!validTimeBase(video->time_base))
        return fail(VideoFailure::NotDecodable, QStringLiteral("the video stream has no time base"));
    state->originPts = video->start_time;

    // The video's own container where a muxer of its suffix reads as the
    // same format, then Matroska; each with every stream it takes as it
    // is, else with the video alone.
    std::vector<const AVOutputFormat*> formats;
    // The demuxer's name is a list, such as "mov,mp4,m4a,3gp,3g2,mj2". An .mp4 file passes because
    // its muxer is called mp4; a file whose suffix belies its content does not, and goes on to
    // Matroska.
    if (const AVOutputFormat* own = av_guess_format(nullptr, keptPath.constData(), nullptr);
        own && input->iformat && namesInclude(input->iformat->name, own->name))
        formats.push_back(own);
    if (const AVOutputFormat* matroska = av_guess_format("matroska", nullptr, nullptr))
        formats.push_back(matroska);
    QString why = QStringLiteral("no container can hold the video stream");
    for (const AVOutputFormat* format : formats) {
        std::vector<bool> all(input->nb_streams, false), videoOnly(input->nb_streams, false);
        videoOnly[size_t(state->videoIndex)] = true;
        // Zero is a definite no. A negative answer means the muxer cannot tell, and then the trial
        // header below decides. The other streams need a definite yes of 1.
        if (avformat_query_codec(format, video->codecpar->codec_id, FF_COMPLIANCE_NORMAL) == 0)
            continue;
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            const AVStream* stream = input->streams[i];
            const AVMediaType type = stream->codecpar->codec_type;
            all[i] = int(i) == state->videoIndex
                || ((type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE) && validTimeBase(stream->time_base)
                    && stream->codecpar->codec_id != AV_CODEC_ID_NONE
                    && avformat_query_codec(format, stream->codecpar->codec_id, FF_COMPLIANCE_NORMAL) == 1);
        }
        for (const std::vector<bool>* streams : {&all, &videoOnly}) {
            // Takes the trial header in memory, so that no output is touched before a container is
            // settled. Declared before the muxer, it also outlives it.
            ClipBuffer trial;
            std::unique_ptr<ClipMuxer> muxer = makeMuxer(format, input, *streams, &trial, &why);
            if (muxer) {
                state->format = format;
                state->kept = *streams;
                return true;
            }
            // With nothing but the video to keep, the second attempt would repeat the first.
            if (streams == &all && all == videoOnly)
                break;
        }
    }
    return fail(VideoFailure::NotDecodable, why);
}

bool ClipCutter::cut(const ClipRange& range, ClipOutput& output, ClipFacts* facts)
{
    auto fail = [this](const QString& text, VideoFailure failure = VideoFailure::NotDecodable) {
        state->failure = failure;
        state->failureText = text;
        return false;
    };
    // After a failed open() the input may exist but the format does not, so both are needed.
    if (!state->input || !state->format)
        return fail(QStringLiteral("no video is open"));
    if (!std::isfinite(range.start) || !std::isfinite(range.end) || !std::isfinite(range.margin) || range.margin < 0
        || range.end < range.start)
        return fail(QStringLiteral("not a range of the video"));
    AVFormatContext* input = state->input.get();
    const int videoIndex = state->videoIndex;
    const AVRational videoBase = input->streams[videoIndex]->time_base;
    auto packet = ffmpeg::makePacket();
    if (!packet)
        return fail(videoFailureText(VideoFailure::OutOfMemory), VideoFailure::OutOfMemory);

    // The origin of the video's seconds: its first picture, where the
    // stream does not say.
    if (state->originPts == AV_NOPTS_VALUE) {
        avformat_seek_file(input, -1, std::numeric_limits<int64_t>::min(), 0, 0, 0);
        while (av_read_frame(input, packet.get()) >= 0) {
            const bool found = packet->stream_index == videoIndex && packetTime(packet.get()) != AV_NOPTS_VALUE;
            if (found)
                state->originPts = packetTime(packet.get());
            av_packet_unref(packet.get());
            if (found)
                break;
        }
        if (state->originPts == AV_NOPTS_VALUE)
            return fail(QStringLiteral("the video's pictures have no times"));
    }
    // Seconds to the video's own ticks, kept far from overflowing.
    constexpr double longestSeconds = 1e9;
    auto ticks = [&](double seconds) {
        const double clamped = std::clamp(seconds, -longestSeconds, longestSeconds);
        // With a time base of 1/90000 and an origin of 9000, 2.5 seconds become 9000 + 225000 =
        // 234000 ticks.
        return state->originPts + int64_t(std::llround(clamped * videoBase.den / videoBase.num));
    };
    auto seconds = [&](int64_t pts, AVRational base) {
        // The inverse of ticks(), for packets of any stream: each time is converted with its own
        // base, and the origin with the video's.
        return double(pts) * av_q2d(base) - double(state->originPts) * av_q2d(videoBase);
    };
    // The input's next packet in one of its own, so that it can be held;
    // null at the input's end (atEnd set) or on a failure (given by fail).
    auto nextPacket = [&](bool& atEnd) -> ffmpeg::PacketPtr {
        const int read = av_read_frame(input, packet.get());
        if (read == AVERROR_EOF) {
            atEnd = true;
            return nullptr;
        }
        if (read < 0) {
            fail(videoFailureText(VideoFailure::ReadError) + ": " + libraryErrorText(read), VideoFailure::ReadError);
            return nullptr;
        }
        ffmpeg::PacketPtr kept = ffmpeg::makePacket();
        if (!kept) {
            fail(videoFailureText(VideoFailure::OutOfMemory), VideoFailure::OutOfMemory);
            return nullptr;
        }
        // Moves the data without copying and leaves the shared packet blank for the next read.
        av_packet_move_ref(kept.get(), packet.get());
        return kept;
    };
    const int64_t firstWanted = ticks(std::max(0.0, range.start - range.margin));
    const int64_t lastWanted = ticks(range.end + range.margin);

    // The key picture at or before the first wanted time: seek before it,
    // further back while the first key picture found comes after it. The
    // packets from the last such key picture on are held until it is known.
    std::deque<ffmpeg::PacketPtr> held;
    bool keyFound = false;
    bool atStart = false;
    double back = 1;
    bool ended = false;
    for (;;) {
        held.clear();
        keyFound = false;
        ended = false;
        // The search goes back in growing steps. For a first wanted time of 95 s the targets are
        // 94, 91, 79 and 31 s, and then one before the origin, which means the start of the file.
        const int64_t target = ticks(std::max(0.0, range.start - range.margin) - back);
        atStart = target <= state->originPts;
        const int seeked = atStart
            ? avformat_seek_file(input, -1, std::numeric_limits<int64_t>::min(), 0, 0, 0)
            : av_seek_frame(input, videoIndex, target, AVSEEK_FLAG_BACKWARD);
        if (seeked < 0 && !atStart) {
            // Far enough back that ticks() clamps it and the next round reads from the start. A
            // failed seek there is not retried, so the loop cannot go on for ever.
            back = 1e12;
            continue;
        }
        bool decided = false;
        bool tooLate = false;
        while (!decided) {
            ffmpeg::PacketPtr kept = nextPacket(ended);
            if (!kept) {
                // At the end of the input what is held may still do; in the other case
                // nextPacket() has already recorded the failure.
                if (ended)
                    break;
                return false;
            }
            const AVPacket* p = kept.get();
            if (p->stream_index < 0 || unsigned(p->stream_index) >= input->nb_streams
                || !state->kept[size_t(p->stream_index)])
                continue;
            if (p->stream_index == videoIndex) {
                const int64_t time = packetTime(p);
                const bool key = (p->flags & AV_PKT_FLAG_KEY) && time != AV_NOPTS_VALUE;
                if (key && time <= firstWanted) {
                    // Every later key picture that is still early enough restarts the queue, so
                    // held ends up beginning with the nearest one. The key packet itself is pushed
                    // further down.
                    held.clear();
                    keyFound = true;
                } else if (key && !keyFound) {
                    // The first key picture comes after the wanted time:
                    // from further back, unless this is the start.
                    if (!atStart) {
                        tooLate = true;
                        break;
                    }
                    // At the start of the file nothing earlier exists, so the clip begins with
                    // this later key picture.
                    held.clear();
                    keyFound = true;
                }
                // The packet that settles the search is still pushed below. The copying loop reads
                // on from the one after it, and nothing falls between.
                const int64_t decoding = decodingTime(p);
                // Later packets decode later and show no sooner.
                if (keyFound && decoding != AV_NOPTS_VALUE && decoding > firstWanted)
                    decided = true;
            }
            if (keyFound)
                held.push_back(std::move(kept));
        }
        if (!tooLate)
            break;
        back *= 4;
    }
    if (!keyFound || held.empty() || held.front()->stream_index != videoIndex)
        return fail(QStringLiteral("no key picture before the end of the range"));

    // The clip starts at its first packet's decoding time.
    const AVPacket* key = held.front().get();
    // Taking the decoding time puts the first packet at 0 and keeps its display delay. At 1/90000,
    // a key packet decoded at 90000 and shown at 93600 gets the times 0 and 3600.
    const int64_t shift = decodingTime(key);
    const double firstPicture = seconds(packetTime(key), videoBase);

    QString why;
    // Nothing has been written to output up to here. Failures from now on can leave part of a clip
    // in it.
    std::unique_ptr<ClipMuxer> muxer = makeMuxer(state->format, input, state->kept, &output, &why);
    if (!muxer)
        return fail(why);
    AVFormatContext* out = muxer->context.get();
    // Numbers the kept streams in the order in which makeMuxer() created them: kept streams 0 and
    // 2 of three give 0, -1, 1.
    std::vector<int> outputIndex(input->nb_streams, -1);
    for (unsigned i = 0, next = 0; i < input->nb_streams; ++i)
        outputIndex[i] = state->kept[i] ? int(next++) : -1;
    // A stream is done when no more of its packets are wanted; dropped streams count as done from
    // the outset. Reading stops once all are.
    std::vector<bool> done(input->nb_streams, false);
    for (unsigned i = 0; i < input->nb_streams; ++i)
        done[i] = !state->kept[i];

    ClipFacts written;
    written.firstPicture = firstPicture;
    written.streams = clipStreams();
    std::deque<ffmpeg::PacketPtr> waiting; // video packets shown after the range, kept while later ones may be shown in it
    int64_t shownLast = AV_NOPTS_VALUE;
    auto writePacket = [&](AVPacket* p) -> bool {
        const AVStream* in = input->streams[p->stream_index];
        const AVStream* to = out->streams[outputIndex[size_t(p->stream_index)]];
        // One moment in each stream's own ticks, so that sound and picture move together. A shift
        // of 90000 at 1/90000 is 48000 at 1/48000, and a sound packet at 48480 lands on 480, or 10
        // ms.
        const int64_t streamShift = av_rescale_q(shift, videoBase, in->time_base);
        if (p->pts != AV_NOPTS_VALUE)
            p->pts = av_rescale_q(p->pts - streamShift, in->time_base, to->time_base);
        if (p->dts != AV_NOPTS_VALUE)
            p->dts = av_rescale_q(p->dts - streamShift, in->time_base, to->time_base);
        p->duration = p->duration > 0 ? av_rescale_q(p->duration, in->time_base, to->time_base) : 0;
        // The byte position belonged to the input file and means nothing in the clip.
        p->pos = -1;
        p->stream_index = outputIndex[size_t(p->stream_index)];
        if (const int result = av_interleaved_write_frame(out, p); result < 0) {
            why = QStringLiteral("cannot write the clip: %1").arg(libraryErrorText(result));
            return false;
        }
        return true;
    };
    // The other streams run from the key picture's time to the range's end.
    const double lastSeconds = seconds(lastWanted, videoBase);
    // How far past the end the file is read for the other streams' last
    // packets, which a muxer may have put after the video's.
    constexpr double interleaveSeconds = 2;
    // Sends one packet to the clip, drops it or puts it in waiting. False means a failed write,
    // with the reason in why.
    auto handle = [&](ffmpeg::PacketPtr kept) -> bool {
        AVPacket* p = kept.get();
        const size_t index = size_t(p->stream_index);
        if (done[index])
            return true;
        if (p->stream_index == videoIndex) {
            const int64_t decoding = decodingTime(p);
            const int64_t time = packetTime(p);
            if (decoding == AV_NOPTS_VALUE || decoding < shift)
                return true; // no place in the clip
            // A picture shown after the range is kept only where a later
            // one in it, or one shown before a picture already written,
            // may refer to it: the clip's pictures have no gap.
            if (time > lastWanted && (shownLast == AV_NOPTS_VALUE || time > shownLast)) {
                // Pictures are not shown before they are decoded, so from here on none can fall in
                // the range, and those still waiting are left out.
                if (decoding > lastWanted)
                    done[index] = true;
                else
                    waiting.push_back(std::move(kept));
                return true;
            }
            // Take pictures decoded in the order 0, 3, 1, 2 with the range ending at 1. Picture 3
            // waits, then 1 arrives and may refer to it, so 3 is written first. Picture 2 follows
            // because it is shown before 3.
            while (!waiting.empty()) {
                // Read before the write, which takes over the packet's contents and leaves it
                // blank.
                shownLast = std::max(shownLast, packetTime(waiting.front().get()));
                ++written.videoPackets;
                if (!writePacket(waiting.front().get()))
                    return false;
                waiting.pop_front();
            }
            shownLast = shownLast == AV_NOPTS_VALUE ? time : std::max(shownLast, time);
            written.lastPicture = seconds(shownLast, videoBase);
            ++written.videoPackets;
            return writePacket(p);
        }
        const AVRational base = input->streams[p->stream_index]->time_base;
        const int64_t time = packetTime(p);
        if (time == AV_NOPTS_VALUE)
            return true;
        const double at = seconds(time, base);
        if (at > lastSeconds) {
            done[index] = true;
            return true;
        }
        // Sound or subtitles from before the first picture would start ahead of it in the clip.
        if (at < firstPicture)
            return true;
        return writePacket(p);
    };
    // The held packets pass through the same rules as those read later, since a short range may
    // end among them.
    while (!held.empty()) {
        if (!handle(std::move(held.front())))
            return fail(why);
        held.pop_front();
    }
    while (!ended && std::find(done.begin(), done.end(), false) != done.end()) {
        bool atEnd = false;
        ffmpeg::PacketPtr kept = nextPacket(atEnd);
        if (!kept) {
            if (atEnd)
                break;
            return false;
        }
        if (kept->stream_index < 0 || unsigned(kept->stream_index) >= input->nb_streams)
            continue;
        // Subtitles can be so sparse that their stream is never done. Once the video is, a packet
        // more than 2 s past the end stops the reading: for a range and margin ending at 22 s, one
        // after 24 s.
        if (done[size_t(videoIndex)] && packetTime(kept.get()) != AV_NOPTS_VALUE
            && seconds(packetTime(kept.get()), input->streams[kept->stream_index]->time_base)
                > lastSeconds + interleaveSeconds)
            break;
        if (!handle(std::move(kept)))
            return fail(why);
    }
    // A range beyond the video's end still finds a key picture and copies up to the last one. The
    // comparison catches that the copy stopped short of the wanted start.
    if (written.videoPackets == 0 || written.lastPicture < std::max(0.0, range.start - range.margin))
        return fail(QStringLiteral("no picture in the range"));
    // The muxer may still hold packets back for interleaving; the trailer flushes them, so the
    // clip is complete only after this.
    if (const int result = av_write_trailer(out); result < 0)
        return fail(QStringLiteral("cannot write the clip: %1").arg(libraryErrorText(result)));
    // The I/O context remembers a write that failed along the way, such as one refused by
    // writeAt(), even where the calls themselves returned success.
    if (muxer->io->error < 0)
        return fail(QStringLiteral("cannot write the clip: %1").arg(libraryErrorText(muxer->io->error)));
    // Clears what an earlier failed cut left behind. The facts too are handed over only now, so a
    // failed cut leaves the caller's untouched.
    state->failure = VideoFailure::None;
    state->failureText.clear();
    if (facts)
        *facts = written;
    return true;
}
