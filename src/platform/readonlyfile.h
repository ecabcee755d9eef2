#pragma once

#include "platform/paths.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// A regular file open for reading. Opening never waits: what is not a
// regular file (a named pipe that would wait for a writer, a device, a
// folder) is refused, also when it is put at the path between the look
// and the open. Reads name their offset, so that several readers can share
// one open file.
class ReadOnlyFile
{
public:
    // The regular file at path (links followed), or null. *facts say what
    // was opened, or what is at the path instead: inspectPath()'s facts, or
    // Missing with the error of an open that failed.
    static std::shared_ptr<ReadOnlyFile> open(const QByteArray& path, PathFacts* facts);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Up to size bytes from offset on into buffer: their count, 0 at the
    // end of the file, or a negated errno value.
    int64_t read(int64_t offset, uint8_t* buffer, int64_t size);
    // The file's size now, or a negated errno value.
    int64_t size() const;
    // True when both are the same file (not only the same name).
    bool isSameFile(const ReadOnlyFile& other) const;

private:
    struct Handle;
    ReadOnlyFile(std::unique_ptr<Handle> handle, const PathFacts& facts);

    std::unique_ptr<Handle> handle;
    const PathFacts facts;
};

// Up to length bytes of the regular file at path from offset on; none when
// it cannot be opened or read.
std::optional<QByteArray> readFileBytes(const QByteArray& path, qint64 offset, qint64 length);

// The whole regular file at path, when it holds at most largest bytes: a
// file is never read whole without a limit. None and *error ("it is larger
// than 16 MiB", or why it cannot be read) otherwise.
std::optional<QByteArray> readWholeFile(const QByteArray& path, qint64 largest, QString* error);

// "16 MiB": a limit of sizes, for messages.
QString byteSizeText(qint64 bytes);
