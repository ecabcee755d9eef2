#pragma once

#include "app/batch/timeline.h"
#include "app/batch/videofigures.h"
#include "platform/filepath.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// What a map was made from and what was found, kept in a hidden file
// beside the map (".00.jpg.record" beside "00.jpg"), so that a later run
// knows whether the map is still that of its video and can report its
// figures without decoding it again.
//
// The file is JSON Lines: the first line is an object with the facts and
// the figures (all that a report needs, so that reports read only it), the
// second an object with the activity of every second.

// Raised with every change that makes maps of the same video differ (the
// analysis, the map's rendering or encoding, the batch program's settings
// of the analysis): maps recorded under another one are out of date.
constexpr int mapAnalysisVersion = 1;

// The record's layout. A reader takes records of this version only; keys
// that it does not know are ignored, so keys can be added without raising
// it.
constexpr int mapRecordVersion = 1;

// A record is read whole only to draw a timeline from its seconds: a week
// of video with eight zones takes about 120 MiB, and larger files are
// taken as unreadable, never read into memory.
constexpr qint64 largestMapRecord = qint64(256) << 20;

struct MapRecord
{
    int version = mapRecordVersion;
    int analysis = mapAnalysisVersion;
    QString program;         // "stirgram-batch 1.0.8"
    QString format;          // of the map: jpg, png or bmp
    // The video: its path below the scan root and its absolute path, both
    // kept in their display form (and the absolute path's bytes where that
    // form does not give them back), and what tells whether it changed.
    FilePath video;
    FilePath videoPath;
    qint64 videoSize = 0;
    qint64 videoModifiedNs = 0;
    QByteArray videoFingerprint; // videoFingerprint(), hex; empty when unknown (never matches)
    // The map as written: its size, its SHA-256 (hex) and, once it is in
    // place, its modification time.
    qint64 mapSize = 0;
    QByteArray mapSha256;
    std::optional<qint64> mapModifiedNs;
    // "done" or "partial", or "failed" for a video that could not be
    // mapped for what it holds: then there is no map (its size 0, its hash
    // empty), only what tells whether the video changed.
    QString result;
    QString reason;          // why partial or failed
    // What the analysis found, as the reports give it; its activity is
    // always there.
    VideoFigures figures;
    // What shaped the map beyond the video (VideoArea::settings()): empty
    // for the defaults, also in records written before there were others.
    QJsonObject settings;
    // The camera's name that a settings file gave it (see settingsfiles.h);
    // empty: named by the map's place. Shapes no map.
    QString camera;
    // The event settings that settings files gave the video, over those of
    // the command line; empty: none. Shape no map.
    EventKeys eventKeys;
    // The map's file name; written only where the record's own name is cut
    // (mapRecordPath()) and cannot give it.
    FilePath mapName;
    std::optional<Timeline> timeline; // the seconds, when read in full
};

// ".NAME.record" beside the map NAME. Where that is longer than a file
// name may be (a map's name of 248 to 255 bytes), as much of NAME as fits,
// '~' and 16 hex digits of the hash of the whole name: ".NAME~HASH.record"
// (FilePath::besideNamed()).
FilePath mapRecordPath(const FilePath& mapPath);
// The map of a record: that of its name, or where the name is cut, the
// one whose name the record keeps. None for what is no record's name.
std::optional<FilePath> mapPathOfRecord(const FilePath& recordPath, const MapRecord& record);

// SHA-256 (hex) of the first and the last MiB of the file (all of it when
// smaller) and its size: cheap for huge videos, and what a copy keeps when
// it loses its times. Empty when the file cannot be read.
QByteArray videoFingerprint(const FilePath& videoPath, qint64 size);

// SHA-256 (hex) of the whole file, read a part at a time so that a map of
// any size is never held whole; empty when it cannot be read.
QByteArray fileSha256(const FilePath& path);

// The record as bytes, with the timeline's seconds.
QByteArray encodeMapRecord(const MapRecord& record, const Timeline& timeline);

struct MapRecordRead
{
    enum class Status { Read, Missing, Unreadable, OtherVersion };
    Status status = Status::Missing;
    QString why;             // for Unreadable and OtherVersion
    MapRecord record;
};

// The record's facts and figures; with withSeconds also its timeline.
MapRecordRead decodeMapRecord(const QByteArray& bytes, bool withSeconds);
MapRecordRead readMapRecord(const FilePath& recordPath, bool withSeconds);
