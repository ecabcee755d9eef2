#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

class QImage;

// The map's file name for a video, as Save Map proposes it, and Save All Maps
// while the name is free (allMapsFileName()):
// the video's base name (up to its first dot) and the suffix, e.g.
// clip.part1.mp4 with "jpg" gives clip.jpg.
QString mapFileName(const QString& videoPath, const QString& suffix);

// The map's path as the batch program writes it, relative to its output
// folder, from the video's path relative to the folder it was found under
// (its file name alone for a video named alone), as bytes: the same folders,
// then the name without the last suffix and the format, so that maps of
// videos with the same name in different folders do not collide:
// cam1/2024-01-01/00.avi gives cam1/2024-01-01/00.jpg.
QByteArray mirroredMapPath(const QByteArray& relativeVideoPath, const QString& format);

// Writes a map image to path, its format chosen by the file name's suffix
// alone (as QImage::save without a format name does), at the writer's
// default quality. The image goes to a temporary file beside the target,
// which replaces the target only once the image is complete: a failed save
// leaves an existing file untouched. False on any failure; *error (when
// given) then says why.
bool saveMapImage(const QImage& image, const QString& path, QString* error = nullptr);

// The map image as the bytes of a file of the format ("jpg", "png", "bmp"),
// at the writer's default quality, for a caller that writes the file itself.
// Empty on failure; *error (when given) then says why.
QByteArray encodeMapImage(const QImage& image, const QByteArray& format, QString* error = nullptr);

// The name under which Save All Maps writes the map of the video at
// videoPath: mapFileName(). When the same command took that name already
// (taken: written, or not to be overwritten), the video's file name without
// its last suffix is used instead, and when that is taken too, " (2)",
// " (3)", ... go before the suffix. taken holds the names in lower case:
// names that differ only in case are one file on some file systems.
QString allMapsFileName(const QString& videoPath, const QString& suffix, const QSet<QString>& taken);
