#pragma once

#include "platform/safefile.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

// For the forms of the safe writer only (safefile_posix.cpp,
// safefile_portable.cpp): what each system does once safefile.cpp has
// checked the path.

// SafeFileWriter::start() of the file parts.last() in the folders
// parts[0..n-2] under nativeDir; no part is empty, "." or "..".
std::unique_ptr<SafeFileWriter> startWriterInFolder(const QByteArray& nativeDir, const QList<QByteArray>& parts,
                                                    bool replace, SafeWrite* outcome, QString* error);

// removeFileSafely() of parts.last() in the folders parts[0..n-2] under
// nativeDir; no part is empty, "." or "..".
bool removeFromFolder(const QByteArray& nativeDir, const QList<QByteArray>& parts, QString* error);

// Failed, with why in *error (where error is given).
SafeWrite failedWrite(QString* error, const QString& why);
