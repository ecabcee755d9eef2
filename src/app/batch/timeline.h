#pragma once

#include "analysis/pairactivity.h"
#include "platform/filepath.h"
#include "presentation/timelinestrip.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>

// When motion happened in a video: its activity per second of video time.

// One zone's part of a second.
struct ZoneSecond
{
    double movingShare = 0;  // of the zone's counted pixels
    int newEvents = 0;
};

struct TimelineSecond
{
    TimelineSecond() = default;
    TimelineSecond(int second, double movingShare, int newEvents, int lightChanges = 0)
        : second(second), movingShare(movingShare), newEvents(newEvents), lightChanges(lightChanges)
    {
    }

    int second = 0;          // [second, second + 1) of video time
    double movingShare = 0;  // 0..1: the share of the counted pixels that moved, averaged over the pairs of the second
    int newEvents = 0;
    int lightChanges = 0;    // pairs taken as changes of light
    QVector<ZoneSecond> zones; // one per zone of Timeline::zoneNames
};

struct Timeline
{
    Timeline() = default;
    Timeline(double duration, const QVector<TimelineSecond>& seconds) : duration(duration), seconds(seconds) {}

    double duration = 0;             // seconds of video time
    QVector<TimelineSecond> seconds; // one per second from 0, none left out
    // Whether light changes were told from motion: then the CSV has their
    // column. The zones' names, in the order of each second's zones.
    bool lightChangesTold = false;
    QStringList zoneNames;
};

// The longest video that a timeline covers, in seconds: a month, some
// 130 MB of totals while it is made. A picture's time beyond it is taken as
// unknown, and a record that says more is not believed.
constexpr double longestTimeline = 31 * 86400.0;

// A second counts as one with motion once at least this share of the
// pixels moved in it; smaller shares are noise of the camera.
constexpr double timelineMotionShare = 0.001;

// The timeline of a video, made from its pairs in decoding order as they
// come: only totals per second are kept, not the pairs. A pair without a
// time is placed by the frame rate (25 when that is unknown too): pair i,
// counted from 0, ends with picture i + 1.
class TimelineBuilder
{
public:
    // pixelsPerPicture: those that count.
    TimelineBuilder(qint64 pixelsPerPicture, double frameRate);

    // Tallies the zones too, each by its counted pixels; and light changes.
    void setZones(const QStringList& names, const QVector<qint64>& countedPixels);
    void setLightChangesTold(bool told) { lightChangesTold = told; }
    // For a quick map, whose pairs are key pictures seconds apart: each
    // pair's moving share counts for every second since the pair before,
    // and its events and light changes in the first of them. Before the
    // first pair.
    void spreadOverPairs(bool on) { spread = on; }

    void add(const PairActivity& pair);

    // The duration is videoDuration where the video names one (negative:
    // unknown) that fits its pictures, else the last picture's time plus
    // one frame interval; the seconds reach at least to the last pair's. A
    // duration fits unless a picture lies beyond it, or it is more than
    // twice the pictures' time and an hour longer, or more than
    // longestTimeline: a container's word against its pictures.
    Timeline build(double videoDuration = -1) const;

private:
    struct Totals
    {
        qint64 movingPixels = 0;
        qint64 pairs = 0;
        int newEvents = 0;
        int lightChanges = 0;
        QVector<qint64> zoneMoving;
        QVector<int> zoneEvents;
    };

    const qint64 pixelsPerPicture;
    QStringList zoneNames;
    QVector<qint64> zonePixels;
    bool lightChangesTold = false;
    bool spread = false;
    const double rate;
    qint64 pairs = 0;
    double lastTime = 0;
    QVector<Totals> seconds;
};

// The first and last second with motion, and the one with the largest
// moving share (the earliest of equals); none without motion.
std::optional<int> firstMotion(const Timeline& timeline);
std::optional<int> lastMotion(const Timeline& timeline);
std::optional<int> busiestSecond(const Timeline& timeline);

// The seconds of one zone as a timeline of their own.
Timeline zoneTimeline(const Timeline& timeline, int zone);

// What the reports show of a timeline: its figures and its shares folded
// into timelineSummaryPoints, kept for every video of a run (and in the
// map's record) instead of the seconds themselves.
constexpr int timelineSummaryPoints = 240;
struct TimelineSummary
{
    double duration = 0;
    std::optional<int> firstMotion;
    std::optional<int> lastMotion;
    std::optional<int> busiestSecond;
    int motionSeconds = 0;   // seconds with motion
    double meanShare = 0;    // the moving share averaged over the seconds
    QVector<double> peaks;   // timelinePeaks(timeline, timelineSummaryPoints)
    int seconds = 0;         // seconds of the timeline
    // The seconds with motion as runs, begin and end (exclusive) one after
    // the other: what the hours of a calendar are counted from. None in a
    // record that was written without them.
    std::optional<QVector<int>> motionRuns;
};
TimelineSummary summariseTimeline(const Timeline& timeline);

// The moving shares folded into at most maxPoints values, each the
// largest share of the seconds it covers, so that a short burst in a long
// video still shows.
QVector<double> timelinePeaks(const Timeline& timeline, int maxPoints);

// "second,moving_share,new_events" and a row per second; then, where they
// were tallied, "light_changes" and per zone "zone:NAME:moving_share",
// "zone:NAME:new_events".
QByteArray timelineCsv(const Timeline& timeline);

// What the strip beside a map (renderTimelineStrip()) draws of a timeline:
// with the recording's start (starttime.h), its ticks say the time of day.
TimelineStrip timelineStrip(const Timeline& timeline, const QString& start = QString());

// "<map>.timeline.csv" and "<map>.timeline.png" beside the map (with its
// name cut where those would not fit: FilePath::besideNamed()).
constexpr char timelineCsvSuffix[] = ".timeline.csv";
constexpr char timelinePngSuffix[] = ".timeline.png";
FilePath timelineCsvPath(const FilePath& mapPath);
FilePath timelinePngPath(const FilePath& mapPath);

// Writes bytes to the file at a path, as maps are written; false and
// *error on failure.
using OutputWriter = std::function<bool(const FilePath& path, const QByteArray& bytes, QString* error)>;

// Writes both files beside the map through write. False and *error,
// naming the file, on failure.
bool writeTimelineFiles(const FilePath& mapPath, const Timeline& timeline, int mapWidth, const QString& start,
                        const OutputWriter& write, QString* error);
