#pragma once

#include <QByteArray>
#include <QString>

// The longest name of a file, in bytes, that the file systems in use take
// (ext4, XFS, Btrfs, ZFS, APFS; NTFS 255 UTF-16 units).
constexpr int longestFileName = 255;

// A path as the file system names it. Its bytes are what is opened and
// written, kept as the system gave them from the command line or a folder's
// listing, so that a name that is not valid text in any encoding is never
// lost; its display form is for people and reports. Either is had without
// converting.
class FilePath
{
public:
    FilePath() = default;
    explicit FilePath(const QByteArray& bytes) : pathBytes(bytes) {}

    // The bytes that the system gives a path known only as text (from a
    // dialog, a record written before names kept their bytes, a test).
    static FilePath fromText(const QString& text);

    const QByteArray& bytes() const { return pathBytes; }
    bool isEmpty() const { return pathBytes.isEmpty(); }

    // UTF-8 as it stands, and every byte that is not part of valid UTF-8 as
    // \xHH (two upper-case hex digits), so that a name in a legacy encoding
    // stays visible, distinct and valid in a UTF-8 report. Other characters,
    // control characters included, stay as they are: messages for a
    // terminal escape them (escapeControlCharacters()).
    QString display() const;

    // What follows the last '/' (all of a path without one).
    FilePath fileName() const;
    // What comes before the last '/': "/" for "/a", empty for "a".
    FilePath folder() const;
    // The path of name inside this folder.
    FilePath child(const QByteArray& name) const;
    // The bytes with suffix after them: "00.jpg" and ".timeline.csv" give
    // "00.jpg.timeline.csv".
    FilePath withSuffix(const QByteArray& suffix) const { return FilePath(pathBytes + suffix); }
    // The file beside this one named prefix, its name and suffix (".", "00.jpg"
    // and ".record" give ".00.jpg.record"), where that fits longestFileName;
    // else as much of its name as fits (whole characters), '~' and 16 hex
    // digits of the hash of the whole name, so that a file whose own name
    // fits always has the files beside it, and each its own.
    FilePath besideNamed(const QByteArray& prefix, const QByteArray& suffix) const;
    // The part of this path below folder (without the '/' between them), or
    // empty when it does not lie below it.
    QByteArray below(const FilePath& folder) const;

    friend bool operator==(const FilePath& a, const FilePath& b) { return a.pathBytes == b.pathBytes; }
    friend bool operator!=(const FilePath& a, const FilePath& b) { return a.pathBytes != b.pathBytes; }

private:
    QByteArray pathBytes;
};
