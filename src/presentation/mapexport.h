#pragma once

#include <QString>

class QImage;

// The map's file name for a video, as Save Map proposes and Save All Maps and
// the batch program write it: the video's base name (up to its first dot)
// and the suffix, e.g. clip.part1.mp4 with "jpg" gives clip.jpg.
QString mapFileName(const QString& videoPath, const QString& suffix);

// Writes a map image to path, its format chosen by the file name's suffix
// alone (as QImage::save without a format name does), at the writer's
// default quality. The image goes to a temporary file beside the target,
// which replaces the target only once the image is complete: a failed save
// leaves an existing file untouched. False on any failure; *error (when
// given) then says why.
bool saveMapImage(const QImage& image, const QString& path, QString* error = nullptr);
