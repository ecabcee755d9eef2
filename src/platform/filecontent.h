#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

// Up to length bytes of the file at nativePath (the file system's own
// bytes) from offset, length < 0 reading to the end; none when the file
// cannot be opened or read.
std::optional<QByteArray> readFileBytes(const QByteArray& nativePath, qint64 offset = 0, qint64 length = -1);
