#pragma once

#include "app/batch/batchitem.h"
#include "app/batch/maprecord.h"
#include "app/batch/motionevents.h"

#include <QVector>

struct BatchOptions;

// The map folder as a catalogue: what a run makes of maps that exist, from
// their records (the report of a whole map folder from its records alone is
// reportonly.h's).

// A video of the plan whose map exists, without --overwrite. With a record
// that says the map is the video's as it is now (the same size and
// modification time, or the same size and fingerprint; the map as
// recorded), the video is skipped with the record's figures, and with
// --timeline missing timeline files are drawn from the record. Where the
// record says otherwise (the video changed, the map or the analysis is not
// the recorded one, the record is of another version or unreadable, or a
// run without --quick finds a quick map) it stays to be analysed, its map
// replaced, the reason saying why. A map without a record is skipped, its
// figures unknown.
void judgeExistingMap(BatchItem& item, const BatchOptions& options);

// A video of the plan without a map, without --overwrite: one whose record
// says it failed, as it is now and with these settings, fails again with
// the recorded reason, not decoded, unless --retry-failed asks.
void judgeFailureRecord(BatchItem& item, const BatchOptions& options);

// Whether the map at the path is the one the record was written with: the
// same size, and the same modification time or content. A run killed
// between a new record and its map leaves the old map beside the record.
bool mapAsRecorded(const FilePath& mapPath, const MapRecord& record);

// Whether the video at the path is the one the record was made from: the
// same size, and the same modification time or fingerprint.
bool videoAsRecorded(const FilePath& videoPath, const MapRecord& record);

// The item's figures from a record.
void takeRecordFigures(BatchItem& item, const MapRecord& record);

// What the reports derive from the seconds of each item's map's record:
// the motion events by the rules, and per zone its seconds with motion, its
// runs of them and its events by the same rules, as the whole picture's
// are counted. So a fresh map, a skipped one and --report-only give the
// same. Unknown where the record cannot be read.
void deriveRecordedFigures(QVector<BatchItem>& items, const EventRules& rules);

// Writes an item's timeline files (timelineFromRecord) from its map's
// record; the item as it ended. None, with *why, where the record cannot
// give its seconds after all: then the item is to be analysed again
// (analyseAgainInstead()).
std::optional<BatchItem> drawTimelineFromRecord(const BatchItem& item, const FilePath& outputDir, QString* why);

// The item that was to be drawn from its record, to be analysed instead,
// its map replaced, why saying why.
BatchItem analyseAgainInstead(const BatchItem& item, const QString& why);
