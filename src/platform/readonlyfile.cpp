/*
 * Reads files whole or in part within a length the caller sets, on top of ReadOnlyFile. Both
 * reading functions open the file, let readFrom() gather the bytes in blocks, and close it when
 * their shared pointer goes. A file that ends early gives fewer bytes and is not an error.
 */
#include "platform/readonlyfile.h"

#include <algorithm>

// What is the same on every system; the handle (made, read and closed) is
// in readonlyfile_posix.cpp and readonlyfile_portable.cpp.

bool ReadOnlyFile::isSameFile(const ReadOnlyFile& other) const
{
    return facts.sameFileAs(other.facts);
}

namespace {

// Up to length bytes of file from offset on.
std::optional<QByteArray> readFrom(ReadOnlyFile& file, qint64 offset, qint64 length, int* error)
{
    QByteArray bytes;
    uint8_t buffer[65536];
    // A read may return less than was asked for, so the next offset follows from the bytes already
    // held.
    while (bytes.size() < length) {
        const int64_t wanted = std::min<int64_t>(sizeof buffer, length - bytes.size());
        const int64_t got = file.read(offset + bytes.size(), buffer, wanted);
        if (got < 0) {
            *error = int(-got);
            return std::nullopt;
        }
        if (got == 0)
            break;
        // The cast to int cannot cut anything off, as one read is at most 65536 bytes.
        bytes.append(reinterpret_cast<const char*>(buffer), int(got));
    }
    return bytes;
}

} // namespace

std::optional<QByteArray> readFileBytes(const QByteArray& path, qint64 offset, qint64 length)
{
    PathFacts facts;
    const std::shared_ptr<ReadOnlyFile> file = ReadOnlyFile::open(path, &facts);
    int error = 0;
    // A negative length counts as 0 and gives an empty array, not a failure.
    return file ? readFrom(*file, offset, std::max<qint64>(0, length), &error) : std::nullopt;
}

QString byteSizeText(qint64 bytes)
{
    // Only exact multiples get a larger unit: 2048 is "2 KiB", but 1536 stays "1536 bytes".
    if (bytes >= (qint64(1) << 30) && bytes % (qint64(1) << 30) == 0)
        return QStringLiteral("%1 GiB").arg(bytes >> 30);
    if (bytes >= (1 << 20) && bytes % (1 << 20) == 0)
        return QStringLiteral("%1 MiB").arg(bytes >> 20);
    if (bytes >= (1 << 10) && bytes % (1 << 10) == 0)
        return QStringLiteral("%1 KiB").arg(bytes >> 10);
    return QStringLiteral("%1 bytes").arg(bytes);
}

std::optional<QByteArray> readWholeFile(const QByteArray& path, qint64 largest, QString* error)
{
    PathFacts facts;
    const std::shared_ptr<ReadOnlyFile> file = ReadOnlyFile::open(path, &facts);
    if (!file) {
        // No reason is given for kinds that are there, such as a folder, hence the fallback text.
        const QString missing = missingReason(facts);
        *error = missing.isEmpty() ? QStringLiteral("it is not a file") : missing;
        return std::nullopt;
    }
    const int64_t size = file->size();
    if (size < 0) {
        *error = fileErrorText(int(-size));
        return std::nullopt;
    }
    // One byte more than the limit tells a file that grew past it since.
    int errorNumber = 0;
    // With a limit of 10, up to 11 bytes are read, and an 11th means too large. Both ways of being
    // too large leave errorNumber at 0, which picks the message below.
    std::optional<QByteArray> bytes = size > largest ? std::nullopt : readFrom(*file, 0, largest + 1, &errorNumber);
    if (bytes && bytes->size() <= largest)
        return bytes;
    *error = errorNumber != 0 ? fileErrorText(errorNumber)
                              : QStringLiteral("it is larger than %1").arg(byteSizeText(largest));
    return std::nullopt;
}
