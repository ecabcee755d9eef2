#pragma once

#include "app/batch/batchitem.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <optional>

// The report as an SQLite database, a catalogue to query: a row per video
// in "videos" (its id, its camera, and every column of the CSV report),
// its motion events in "events", its zones' figures in "zones" (both by
// video_id), the hours of the page's grids in "hours" (camera, hour on the
// camera's clock, seconds, seconds with motion, videos) and those of its
// zones in "zone_hours" (camera, zone, hour, seconds, seconds with motion
// in the zone). Indexed by camera, start and motion.

// Marks the database as this program's (SQLite's application_id, kept in
// the file's header at sqliteApplicationIdOffset, big-endian).
constexpr quint32 sqliteApplicationId = 0x53544752; // "STGR"
constexpr int sqliteApplicationIdOffset = 68;

// The database file's bytes; none and *error when SQLite fails.
std::optional<QByteArray> reportSqlite(const QVector<BatchItem>& items, QString* error);

// Whether bytes, the start of a file, are those of such a database.
bool isSqliteReport(const QByteArray& head);

// Whether a report path asks for the database: it ends in ".sqlite" or
// ".sqlite3" (any case).
bool namesSqliteReport(const QByteArray& path);
