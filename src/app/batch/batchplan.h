#pragma once

#include "platform/folderscan.h"
#include "app/batch/batchitem.h"
#include "platform/paths.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>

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
// special files, the cameras' mask and settings files (maskfiles.h,
// settingsfiles.h), and what the run itself writes: files with the map
// suffix and timeline files inside the output folder, and the report.
struct BatchPlan
{
    FilePath outputDir; // absolute; every map path lies under it
    QVector<BatchItem> items;
    int stillPictures = 0;
    int specialFiles = 0;
};
BatchPlan planBatch(const BatchOptions& options, const FolderLister& lister = listFolder);

// The same plan made item by item: each item is handed to take, in the
// plan's order, as soon as it is final, while folders are still being
// walked and their files looked at, so that work on the first videos can
// begin. goOn is asked before each input and each file found; take or goOn
// returns false to end the plan there. The returned plan holds no items,
// and its counts are those of what was walked.
BatchPlan planBatchItems(const BatchOptions& options, const std::function<bool(BatchItem&&)>& take,
                         const std::function<bool()>& goOn, const FolderLister& lister = listFolder);
// BatchPlan::outputDir of a run.
FilePath planOutputDir(const BatchOptions& options);

// Why a report may not be written to options.reportPath (or the events'
// file to options.eventsPath), for a usage error: it names a folder, an
// input, a video, map or timeline file of the plan, or a file that is
// neither empty nor a report (holdsReport()). Each text is empty when the
// paths are fine or no report is asked for.
class ReportPathCheck
{
public:
    explicit ReportPathCheck(const BatchOptions& options);
    // All but the plan's videos and outputs: known before any work.
    QString beforePlan() const;
    // One item of the plan; the reports' paths are looked at once, when the
    // check is made.
    QString forItem(const BatchItem& item) const;

private:
    struct File
    {
        QString option;    // "--report"
        FilePath given;    // as the command line has it
        FilePath path;     // absolute
        PathFacts facts;
        bool exists;       // a file there to compare with
    };
    bool names(const File& file, const FilePath& path) const;

    const BatchOptions& options;
    QVector<File> files;
    const bool timeline;
};
// The whole check, before and for every item of plan.
QString reportPathConflict(const BatchOptions& options, const QVector<BatchItem>& plan);
