#pragma once

#include "analysis/pairactivity.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVector>

#include <functional>
#include <optional>

// When motion happened in a video: its activity per second of video time.

struct TimelineSecond
{
    int second = 0;          // [second, second + 1) of video time
    double movingShare = 0;  // 0..1: the share of the pixels that moved, averaged over the pairs of the second
    int newEvents = 0;
};

struct Timeline
{
    double duration = 0;             // seconds of video time
    QVector<TimelineSecond> seconds; // one per second from 0, none left out
};

// A second counts as one with motion once at least this share of the
// pixels moved in it; smaller shares are noise of the camera.
constexpr double timelineMotionShare = 0.001;

// A plot of moving shares is scaled to its largest share, but never to
// less than this, so that a still video's noise does not fill the plot.
constexpr double timelineMinFullScale = 0.02;

// The timeline of a video, made from its pairs in decoding order as they
// come: only totals per second are kept, not the pairs. A pair without a
// time is placed by the frame rate (25 when that is unknown too): pair i,
// counted from 0, ends with picture i + 1.
class TimelineBuilder
{
public:
    TimelineBuilder(qint64 pixelsPerPicture, double frameRate);

    void add(const PairActivity& pair);

    // The duration is videoDuration where the video names one (negative:
    // unknown), else the last picture's time plus one frame interval; the
    // seconds reach at least to the last pair's.
    Timeline build(double videoDuration = -1) const;

private:
    struct Totals
    {
        qint64 movingPixels = 0;
        qint64 pairs = 0;
        int newEvents = 0;
    };

    const qint64 pixelsPerPicture;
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

// "second,moving_share,new_events" and a row per second.
QByteArray timelineCsv(const Timeline& timeline);

// The strip drawn beside a map: as wide as the map (at most
// timelineMaxWidth) and timelineHeight high, the moving share over time
// with ticks at whole seconds, minutes or hours: of the video's time, or
// with the recording's start (starttime.h) of the time of day, the date
// where it crosses midnight.
constexpr int timelineMaxWidth = 1920;
constexpr int timelineHeight = 96;
QImage renderTimeline(const Timeline& timeline, int mapWidth, const QString& start = QString());

// "<map>.timeline.csv" and "<map>.timeline.png" beside the map.
constexpr char timelineCsvSuffix[] = ".timeline.csv";
constexpr char timelinePngSuffix[] = ".timeline.png";
QString timelineCsvPath(const QString& mapPath);
QString timelinePngPath(const QString& mapPath);
QByteArray timelineCsvPath(const QByteArray& mapNativePath);
QByteArray timelinePngPath(const QByteArray& mapNativePath);

// Writes bytes to the file at a native path, as maps are written; false and
// *error on failure.
using OutputWriter = std::function<bool(const QByteArray& nativePath, const QByteArray& bytes, QString* error)>;

// Writes both files beside the map (the file system's bytes of its path)
// through write. False and *error, naming the file, on failure.
bool writeTimelineFiles(const QByteArray& mapNativePath, const Timeline& timeline, int mapWidth,
                        const QString& start, const OutputWriter& write, QString* error);
