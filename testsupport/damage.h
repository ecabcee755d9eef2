#pragma once

// Ways to damage a valid media file, as a disk, a download or a crashed
// recorder does: a cut, a run of overwritten bytes, a lost index.

#include <QByteArray>
#include <QVector>
#include <QtEndian>

#include <cstdint>

namespace damage {

// The first length bytes (all of them when length is larger).
inline QByteArray truncated(const QByteArray& bytes, qint64 length)
{
    return bytes.left(static_cast<int>(qBound<qint64>(0, length, bytes.size())));
}

// count bytes from offset replaced by a fixed pseudo-random run (the same
// on every run of the test).
inline QByteArray overwritten(const QByteArray& bytes, int offset, int count)
{
    QByteArray result = bytes;
    uint32_t value = 0x9e3779b9u;
    for (int i = offset; i < offset + count && i < result.size(); ++i) {
        value = value * 1664525u + 1013904223u;
        result[i] = static_cast<char>(value >> 24);
    }
    return result;
}

// A RIFF (AVI) file without its legacy index chunk "idx1", which is the last
// chunk the muxer writes: the file ends where the chunk began.
inline QByteArray withoutAviIndex(const QByteArray& bytes)
{
    const int at = bytes.lastIndexOf("idx1");
    return at < 0 ? QByteArray() : bytes.left(at);
}

// The index chunk still there but renamed, so that no reader takes it as one.
inline QByteArray withAviIndexRenamed(const QByteArray& bytes)
{
    const int at = bytes.lastIndexOf("idx1");
    if (at < 0)
        return QByteArray();
    QByteArray result = bytes;
    result.replace(at, 4, "JUNK");
    return result;
}

// Top-level boxes of an ISO media (MP4) file.
struct Box
{
    int offset = 0;
    int size = 0;
    QByteArray type;
};

inline QVector<Box> topLevelBoxes(const QByteArray& bytes)
{
    QVector<Box> boxes;
    int at = 0;
    while (at + 8 <= bytes.size()) {
        const auto size = static_cast<int>(qFromBigEndian<quint32>(bytes.constData() + at));
        if (size < 8 || at + size > bytes.size())
            break; // 64-bit sizes and "to the end" do not occur in these small files
        boxes.append({at, size, bytes.mid(at + 4, 4)});
        at += size;
    }
    return boxes;
}

inline int findBox(const QVector<Box>& boxes, const char* type)
{
    for (int i = 0; i < boxes.size(); ++i) {
        if (boxes[i].type == type)
            return i;
    }
    return -1;
}

// The file without its "moov" box: the sample tables are gone.
inline QByteArray withoutMoov(const QByteArray& bytes)
{
    const QVector<Box> boxes = topLevelBoxes(bytes);
    const int moov = findBox(boxes, "moov");
    if (moov < 0)
        return QByteArray();
    QByteArray result = bytes;
    result.remove(boxes[moov].offset, boxes[moov].size);
    return result;
}

// The file cut in the middle of its "moov" box (the muxer writes it last).
inline QByteArray withMoovCut(const QByteArray& bytes)
{
    const QVector<Box> boxes = topLevelBoxes(bytes);
    const int moov = findBox(boxes, "moov");
    if (moov < 0)
        return QByteArray();
    return bytes.left(boxes[moov].offset + boxes[moov].size / 2);
}

namespace detail {
// Adds delta to every chunk offset of the stco/co64 boxes inside [begin, end).
inline void shiftChunkOffsets(QByteArray& bytes, int begin, int end, qint64 delta)
{
    static const QByteArray containers[] = {"moov", "trak", "mdia", "minf", "stbl", "edts"};
    int at = begin;
    while (at + 8 <= end) {
        const auto size = static_cast<int>(qFromBigEndian<quint32>(bytes.constData() + at));
        if (size < 8 || at + size > end)
            return;
        const QByteArray type = bytes.mid(at + 4, 4);
        bool container = false;
        for (const QByteArray& name : containers)
            container = container || type == name;
        if (container) {
            shiftChunkOffsets(bytes, at + 8, at + size, delta);
        } else if (type == "stco" || type == "co64") {
            const int width = type == "stco" ? 4 : 8;
            const auto count = qFromBigEndian<quint32>(bytes.constData() + at + 12);
            for (quint32 i = 0; i < count && at + 16 + int(i + 1) * width <= at + size; ++i) {
                char* entry = bytes.data() + at + 16 + static_cast<int>(i) * width;
                if (width == 4)
                    qToBigEndian<quint32>(static_cast<quint32>(qFromBigEndian<quint32>(entry) + delta), entry);
                else
                    qToBigEndian<quint64>(static_cast<quint64>(qFromBigEndian<quint64>(entry) + delta), entry);
            }
        }
        at += size;
    }
}
} // namespace detail

// "moov" moved in front of the media data, as streaming tools do. With
// fixOffsets the chunk offsets follow the data (a valid file); without, they
// point where the data used to be.
inline QByteArray withMoovFirst(const QByteArray& bytes, bool fixOffsets)
{
    const QVector<Box> boxes = topLevelBoxes(bytes);
    const int moov = findBox(boxes, "moov");
    const int ftyp = findBox(boxes, "ftyp");
    if (moov < 0 || ftyp != 0)
        return QByteArray();
    QByteArray box = bytes.mid(boxes[moov].offset, boxes[moov].size);
    if (fixOffsets)
        detail::shiftChunkOffsets(box, 0, box.size(), box.size());
    QByteArray rest = bytes;
    rest.remove(boxes[moov].offset, boxes[moov].size);
    return rest.left(boxes[ftyp].size) + box + rest.mid(boxes[ftyp].size);
}

// A Matroska file cut where its index (the Cues element, written last by the
// muxer) begins. The first occurrence of the ID is inside the SeekHead, which
// names the Cues' position; the last one is the element itself.
inline QByteArray withoutMatroskaCues(const QByteArray& bytes)
{
    const QByteArray cuesId("\x1C\x53\xBB\x6B", 4);
    const int at = bytes.lastIndexOf(cuesId);
    if (at < 0 || at == bytes.indexOf(cuesId))
        return QByteArray();
    return bytes.left(at);
}

} // namespace damage
