#pragma once

#include <QString>

class QImage;

// Writes a map image to path, its format chosen by the file name's suffix
// alone (as QImage::save without a format name does), at the writer's
// default quality. The image goes to a temporary file beside the target,
// which replaces the target only once the image is complete: a failed save
// leaves an existing file untouched. False on any failure; *error (when
// given) then says why.
bool saveMapImage(const QImage& image, const QString& path, QString* error = nullptr);
