#pragma once

#include "app/batch/countingareaoptions.h"
#include "app/batch/starttime.h"
#include "app/batch/timeline.h"
#include "platform/filepath.h"

#include <QByteArray>
#include <QString>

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
    int width = 0;              // frame size; 0 when unknown
    int height = 0;
    int pairs = -1;             // pairs analysed; -1 when never analysed
    double seconds = -1;        // analysis and saving; -1 when not run
    double motionShare = -1;    // share of pixels with motion; -1 when unknown
    std::optional<TimelineSummary> activity; // from its timeline; none when never analysed
    // What the map and its record know of it (see maprecord.h).
    FilePath relativePath;      // below the scan root: what the map's path mirrors
    bool replaceMap = false;    // the map there is this program's own and no longer that of the video
    bool timelineFromRecord = false; // skipped, with its timeline files to be drawn from the record
    QString start;              // when the recording began, wall-clock (starttime.h); empty when unknown
    // With --start-time-from, what its path gave: then the path alone
    // decides the start.
    std::optional<StartTimePattern::Outcome> startFromPath;
    // What of its pictures counts and the zones (maskfiles.h); none when
    // nothing differs from a run without them. Its mask is shared by the
    // videos it governs.
    std::shared_ptr<const VideoArea> area;
    AreaFigures areaFigures;    // once analysed, or from its record
};

// Whether a map of the video lies at its map path after the run: made now
// (in full, or of what was read for a partial video) or there before.
bool hasMap(const BatchItem& item);

// The reason of a video whose map cannot be written.
QString mapSaveFailure(const QString& why);
