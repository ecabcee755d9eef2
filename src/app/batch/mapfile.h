#pragma once

#include "video/folderscan.h" // fileErrorText()

#include <QByteArray>
#include <QString>

// Writes bytes to the file at nativePath (the file system's bytes), making
// its folders as needed. The bytes go to a temporary file beside it first,
// which replaces the target only once complete. False and *error
// (fileErrorText of the cause) on failure.
bool writeMapFile(const QByteArray& nativePath, const QByteArray& bytes, QString* error);

// Whether anything (also a link that leads nowhere) is at nativePath.
bool fileExists(const QByteArray& nativePath);
