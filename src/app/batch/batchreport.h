#pragma once

#include "app/batch/batchitem.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// The report: one row per video with its path, result, frame size, pairs
// analysed, seconds, share of pixels with motion, map file, the reason for a
// result other than done, and from its timeline the video's duration and
// its first, last and busiest second with motion; then the recording's
// start and the wall-clock times of those three seconds (starttime.h);
// then the mask that applied, the share of the picture ignored, the pairs
// taken as light changes, and each zone's figures.
// Unknown values are empty (CSV) or null (JSON). The JSON report has after
// the videos the hours of each camera (calendar.h), and per hour those of
// its zones.

QByteArray reportCsv(const QVector<BatchItem>& items);
QByteArray reportJson(const QVector<BatchItem>& items);

// The motion events of the videos (VideoFigures::events), a row each:
// the video's path and map, the event's number, start and end (seconds, and
// on the camera's clock where the start is known), peak second, its clock
// time and share, and the zones that moved in it, separated by blanks. The
// JSON report has the same under each video's "motion_events".
QByteArray eventsCsv(const QVector<BatchItem>& items);

// Whether the file at path holds a report of this program in any of its
// forms, judged by its first bytes: a folder scan leaves out an earlier
// report at the report's path, but nothing else that the report would
// replace.
bool holdsReport(const QByteArray& path);

// JSON when the path ends in ".json" (any case), a page when it ends in
// ".html" or ".htm", an SQLite database when it ends in ".sqlite" or
// ".sqlite3" (sqlitereport.h), CSV otherwise. The file is replaced only once it is
// complete and synced (see safefile.h), so an older report stays whole when
// this one cannot be written. False and *error on failure.
bool writeReport(const QByteArray& path, const QVector<BatchItem>& items, QString* error);

// The CSV report on standard output, flushed; false and *error on failure.
bool writeReportToStandardOutput(const QVector<BatchItem>& items, QString* error);

// The events' CSV to path, written as the report is, or to standard output.
bool writeEvents(const QByteArray& path, const QVector<BatchItem>& items, QString* error);
bool writeEventsToStandardOutput(const QVector<BatchItem>& items, QString* error);

// Why a report cannot be written to path, found before any work: its
// folder is made, nothing but a regular file may be at its place, and a
// file is made and removed beside it. Empty when it can be written.
QString reportPlaceProblem(const QByteArray& path);
