#pragma once

#include "app/batch/timeline.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

struct BatchOptions;

enum class BatchResult { Pending, Done, Failed, Canceled, Skipped };

// "done", "failed", "canceled", "skipped" ("pending" for one not yet ended).
QString batchResultName(BatchResult result);

// One video of a run and, once it has ended, what became of it.
struct BatchItem
{
    QString videoPath;          // absolute
    QByteArray videoPathBytes;  // the path as the system names it, where that is no valid text; else empty
    QString mapPath;            // absolute; empty when no name could be given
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

// The files that the window's Add Directory takes from the folder, sorted,
// so that runs over the same folder agree.
QStringList scanFolder(const QString& folder);

// The videos of a run in order, each with its map path. Decided here, and
// not analysed: missing paths, folders without files, and videos whose map
// name an earlier video has taken (failed), and videos whose map exists
// without --overwrite (skipped). A path named twice is taken once. Folder
// scans leave out what the run itself writes: files with the map suffix
// directly in the output folder, and the report.
QVector<BatchItem> planBatch(const BatchOptions& options);
