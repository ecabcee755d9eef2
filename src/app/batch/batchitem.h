#pragma once

#include "app/batch/countingareaoptions.h"
#include "app/batch/motionevents.h"
#include "app/batch/starttime.h"
#include "app/batch/videofigures.h"
#include "platform/filepath.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <optional>

enum class BatchResult { Pending, Done, Partial, Failed, Canceled, Skipped };

// "done", "partial", "failed", "canceled", "skipped" ("pending" for one not
// yet ended).
QString batchResultName(BatchResult result);

// One video of a run and, once it has ended, what became of it.
struct BatchItem
{
    FilePath videoPath;         // absolute
    FilePath mapPath;           // absolute; empty when no name could be given
    qint64 fileSize = 0;        // bytes, for the progress
    BatchResult result = BatchResult::Pending;
    QString reason;             // why it failed, was skipped or canceled, or was analysed again
    double seconds = -1;        // analysis and saving; -1 when not run
    // Once analysed, or from its record. Its start comes from the path in
    // the plan, else from the container in the job, else from the record.
    VideoFigures figures;
    // What the map and its record know of it (see maprecord.h).
    FilePath relativePath;      // below the scan root: what the map's path mirrors
    bool replaceMap = false;    // the map there is this program's own and no longer that of the video
    bool timelineFromRecord = false; // skipped, with its timeline files to be drawn from the record
    // With --start-time-from, what its path gave: then the path alone
    // decides the start.
    std::optional<StartTimePattern::Outcome> startFromPath;
    QString startPattern; // the pattern it was matched against (its camera's may differ from the run's)
    // What of its pictures counts and the zones (maskfiles.h); none when
    // nothing differs from a run without them. Its mask is shared by the
    // videos it governs.
    std::shared_ptr<const VideoArea> area;
    // The video's other maps in the folder a report covers (another
    // format, another run's folder), made before mapPath, which the report
    // shows.
    QVector<FilePath> otherMaps;
    // Of --report-only: its recorded file is gone, while its folder is
    // there.
    bool videoGone = false;
    // The camera's name that a settings file gives; empty: named by its
    // folder (cameraOf()).
    QString camera;
    // The event settings that its settings files give, over the command
    // line's (or, in --report-only, its record's): what its events and its
    // zones' events are found by, and its record keeps.
    EventKeys eventKeys;
    // What its run says once, by the video that first meets it: a mask
    // stretched to another shape, a rectangle cut at the picture's edge.
    QStringList notes;
};

// Whether a map of the video lies at its map path after the run: made now
// (in full, or of what was read for a partial video) or there before.
bool hasMap(const BatchItem& item);

// The reason of a video whose map cannot be written.
QString mapSaveFailure(const QString& why);
