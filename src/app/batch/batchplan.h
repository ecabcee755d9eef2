#pragma once

#include "platform/folderscan.h"
#include "app/batch/batchitem.h"

#include <QByteArray>
#include <QString>
#include <QVector>

struct BatchOptions;

// The videos of a run in order, each with its map path, and what folder
// scans left out. Decided here, and not analysed: missing paths, folders
// without files, unreadable folders and links that lead nowhere, videos
// outside --relative-to, videos whose map path an earlier video's map (or,
// with --timeline, its timeline files) has taken, whose timeline files'
// paths are taken so, or whose map path holds a link, a folder or another
// non-regular file (failed), and
// videos whose map exists without --overwrite (skipped, with the figures of
// its record; or analysed again where the record says the map is no longer
// the video's, see judgeExistingMap()). A path named
// twice is taken once. Folder scans leave out still pictures,
// special files, and what the run itself writes: files with the map suffix
// and timeline files inside the output folder, and the report.
struct BatchPlan
{
    QByteArray outputDir; // absolute; every map path lies under it
    QVector<BatchItem> items;
    int stillPictures = 0;
    int specialFiles = 0;
};
BatchPlan planBatch(const BatchOptions& options, const FolderLister& lister = listFolder);

// Why the report may not be written to options.reportPath, for a usage error
// before any work: it names a folder, an input, a video or map of the
// plan, or a file that is neither empty nor a report (holdsReport()).
// Empty when the path is fine or no report is asked for.
QString reportPathConflict(const BatchOptions& options, const QVector<BatchItem>& plan);
