#pragma once

#include "platform/folderscan.h"
#include "app/batch/timeline.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

struct BatchOptions;

enum class BatchResult { Pending, Done, Partial, Failed, Canceled, Skipped };

// "done", "partial", "failed", "canceled", "skipped" ("pending" for one not
// yet ended).
QString batchResultName(BatchResult result);

// One video of a run and, once it has ended, what became of it. Paths are
// kept twice: the file system's bytes, which are what is opened and written,
// and a text for people and reports (see displayPath()).
struct BatchItem
{
    QString videoPath;          // absolute, for display
    QByteArray videoNativePath; // absolute
    QString mapPath;            // absolute, for display; empty when no name could be given
    QByteArray mapNativePath;
    qint64 fileSize = 0;        // bytes, for the progress
    BatchResult result = BatchResult::Pending;
    QString reason;             // why it failed, was skipped or canceled
    int width = 0;              // frame size; 0 when unknown
    int height = 0;
    int pairs = -1;             // pairs analysed; -1 when never analysed
    double seconds = -1;        // analysis and saving; -1 when not run
    double motionShare = -1;    // share of pixels with motion; -1 when unknown
    std::optional<Timeline> timeline; // activity per second; none when never analysed
};

// A path's bytes as text: UTF-8 as it stands, and every byte that is not
// part of valid UTF-8 as \xHH (two upper-case hex digits), so that a name in
// a legacy encoding stays visible, distinct and valid in a UTF-8 report.
QString displayPath(const QByteArray& nativePath);

// The reason of a video whose map cannot be written.
QString mapSaveFailure(const QString& why);

// The videos of a run in order, each with its map path, and what folder
// scans left out. Decided here, and not analysed: missing paths, folders
// without files, unreadable folders and links that lead nowhere, videos
// outside --relative-to, videos whose map path an earlier video's map (or,
// with --timeline, its timeline files) has taken, whose timeline files'
// paths are taken so, or whose map path holds a link, a folder or another
// non-regular file (failed), and
// videos whose map exists without --overwrite (skipped). A path named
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
// before any work: it names a folder, an input, or a video or map of the
// plan. Empty when the path is fine or no report is asked for.
QString reportPathConflict(const BatchOptions& options, const QVector<BatchItem>& plan);
