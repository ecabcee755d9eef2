#pragma once

#include "app/batch/batchitem.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

// How busy each wall-clock hour of an archive was, per camera: the first
// folder of the map's place below the folder the report covers (the output
// folder, for a run and for --report-only alike; all maps outside a folder
// make one more, named ""). A video that spans several hours counts in
// each, by the seconds it has in it.

// A zone's part of an hour: counted from the videos that have the zone
// and whose zone's seconds are known (deriveRecordedFigures()), a second
// with motion as for the whole picture.
struct ZoneHour
{
    int seconds = 0;       // seconds of video in the hour with the zone
    int motionSeconds = 0; // of those, the ones with motion in the zone
};

struct CalendarHour
{
    int seconds = 0;       // seconds of video in the hour whose motion is known
    int motionSeconds = 0; // of those, the ones with motion
    int videos = 0;        // videos with any second in the hour
    QMap<QString, ZoneHour> zones; // by name, those of the camera's videos in the hour
};

struct CameraCalendar
{
    QString name;
    QMap<qint64, CalendarHour> hours; // by hours since 1970-01-01T00:00 of the cameras' clock
    QStringList zones;                // of its videos with known zone seconds, in the order first met
};

// "2024-05-01T08:00:00": the hour's start on the camera's clock.
QString calendarHourText(qint64 hour);

// The camera of a video: the name its settings file gives, else from its
// relativePath: in a run the path below the scan root that its map's place
// mirrors, in --report-only the map's place.
QString cameraOf(const BatchItem& item);

// The hours of a video: the first and the last it has seconds in; none
// without a start.
struct HourSpan
{
    qint64 first = 0;
    qint64 last = -1;
};
HourSpan hoursOf(const BatchItem& item);

// Every video with a start and figures counts; cameras in order of name.
QVector<CameraCalendar> archiveCalendar(const QVector<BatchItem>& items);
