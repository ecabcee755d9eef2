#pragma once

#include "app/batch/countingareaoptions.h"
#include "platform/filepath.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

struct BatchItem;

// The mask that a folder of an archive carries for its videos and those of
// its subfolders below the scan root; the nearest one wins.
constexpr char maskFileName[] = "stirgram-mask.png";

// A mask picture's pixels count unless they are black or nearly so: after
// the picture is drawn over black (a transparent pixel is black) and made
// grey, values below this are ignored, so that the noise of a JPEG mask
// around black stays black.
constexpr int maskBlackBelow = 32;

// The bytes of a small file that a run reads for its settings (a mask, a
// settings file): a regular file only (a named pipe is not waited for), of
// at most largest bytes; with refuseLinks, a link at path is refused
// rather than followed. None and *why ("cannot be read: ...", "is a link,
// which is not followed", or tooLarge) otherwise.
std::optional<QByteArray> readArchiveFile(const FilePath& path, bool refuseLinks, qint64 largest,
                                          const QString& tooLarge, QString* why);

// The mask file at path, decoded by any format Qt reads; reports name it
// by its display form. None and *error when it cannot be read, is no
// picture or leaves no pixel to count. With refuseLinks, a link at path is
// refused rather than followed.
std::shared_ptr<const MaskPicture> readMaskPicture(const FilePath& path, bool refuseLinks, QString* error);

// The mask files of the folders of a run, each folder looked at once
// (thousands of videos share a few folders). Any thread.
class MaskFiles
{
public:
    struct Found
    {
        std::shared_ptr<const MaskPicture> mask; // none where no mask file applies
        QString problem;                         // the mask file that applies cannot be used
    };
    // For a video at videoPath whose path below the scan root is
    // relativePath: the mask file of its folder, else of the nearest folder
    // above it, up to the scan root. A folder whose settings file names a
    // mask (maskSetIn) ends the search there: that mask wins over its own
    // folder's file and those above.
    Found forVideo(const FilePath& videoPath, const FilePath& relativePath, const QByteArray& maskSetIn = {});

private:
    Found inFolder(const QByteArray& folder);

    std::mutex mutex;
    QHash<QByteArray, Found> folders; // guarded by mutex; also folders without one
};

// The item's area (BatchItem::area), from the options that apply to it
// (the command line's, or those of its settings files) and the mask files
// below maskSetIn; none where nothing differs from a run without them.
void assignVideoArea(BatchItem& item, const std::shared_ptr<const AreaOptions>& options, MaskFiles& maskFiles,
                     const QByteArray& maskSetIn = {});
