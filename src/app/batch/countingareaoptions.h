#pragma once

#include "analysis/countingarea.h"

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <mutex>
#include <optional>

// What of each picture counts, what is tallied per zone, the threshold and
// the light-change setting, as the command line gives them, and their
// resolution to one video's picture size.

// "--light-changes ignore" without a share: a pair in which at least this
// share of the counted pixels moved at once is taken as a change of light.
// A lamp lighting half of the scene moves 0.50-0.51 of it, a large object
// close to the camera at most 0.42 (docs/architecture.md).
constexpr double defaultLightChangeShare = 0.45;
constexpr int minMotionThreshold = 1;
constexpr int maxMotionThreshold = 255;
// A zone's name becomes part of CSV column names and JSON keys.
constexpr int maxZoneNameLength = 64;
// A file of zones is a line each, some 40 bytes: this is thousands of them.
constexpr qint64 largestZonesFile = 1 << 20;

// One number of a rectangle: whole pixels, or a percentage of the picture's
// width or height.
struct AreaLength
{
    double value = 0;
    bool percent = false;
};

// X,Y,W,H as given to --ignore or --zone.
struct AreaRect
{
    AreaLength x, y, width, height;

    // "0,0,40%,8%": the numbers in one spelling, whatever the given one.
    QString text() const;
    // The rectangle in a picture of cols x rows; percentages always fit, at
    // least a pixel wide and high. A rectangle in pixels that crosses the
    // picture's edge is cut there (*clipped); none, with *why, for one that
    // starts beyond it.
    std::optional<cv::Rect> inPicture(int cols, int rows, QString* why, bool* clipped = nullptr) const;
};

struct NamedZone
{
    QString name;
    AreaRect rect;
};

// What a run says once however many videos it concerns; any thread.
class NoticesOnce
{
public:
    // True the first time that a key is given.
    bool first(const QString& key);

private:
    std::mutex mutex;
    QSet<QString> told; // guarded by mutex
};

// A mask picture, read and turned into the pixels that count (see
// maskfiles.h for the rule). They are kept compressed at the picture's own
// size, which can be far larger than the videos', and held whole only at
// the sizes of the videos that it is scaled to. Any thread.
class MaskPicture
{
public:
    // counted: QImage::Format_Mono, colour 1 white and where a pixel counts.
    MaskPicture(const QString& path, const QByteArray& sha256, const QImage& counted);

    const QString path;      // as reports show it
    const QByteArray sha256; // of the file's bytes, hex: what the record remembers
    int width() const { return size.width; }
    int height() const { return size.height; }

    // The pixels that count at cols x rows, scaled by the nearest pixel: a
    // matrix of the caller's own.
    // The first time that a video's shape differs from the mask's by more
    // than maskShapeTolerance, *note says so.
    cv::Mat at(int rows, int cols, QString* note) const;

private:
    const cv::Size size;
    const QByteArray compressed; // a PNG of a bit a pixel
    mutable std::mutex mutex;
    mutable QVector<cv::Mat> held; // guarded by mutex: at the videos' sizes, the latest first
    mutable bool shapeTold = false; // guarded by mutex
};

// A mask drawn over a picture of another shape is stretched to it: said
// when the widths over heights differ by more than this share.
constexpr double maskShapeTolerance = 0.02;

// The run's options that shape its maps; the defaults change nothing.
struct AreaOptions
{
    std::shared_ptr<const MaskPicture> mask; // --mask: where no mask file applies
    QVector<AreaRect> ignored;
    QVector<NamedZone> zones;
    int threshold = defaultMotionThreshold;
    double lightChangeShare = 0; // 0: light changes count as motion
    // Rectangles cut at a picture's edge are said once a run.
    std::shared_ptr<NoticesOnce> told = std::make_shared<NoticesOnce>();
};

// "X,Y,W,H" of --ignore (option names the option for the message); none and
// *error when malformed, of zero size or beyond 100 %.
std::optional<AreaRect> parseAreaRect(const QString& text, const QString& option, QString* error);
// "NAME=X,Y,W,H".
std::optional<NamedZone> parseZone(const QString& text, const QString& option, QString* error);
// The zones of a file of lines "NAME=X,Y,W,H", blank lines and "#" to the
// end of a line left out; displayName names it in messages.
std::optional<QVector<NamedZone>> parseZonesFile(const QByteArray& bytes, const QString& displayName,
                                                 QString* error);
// The message for a zone name given twice among zones; empty when each is
// given once.
QString zoneGivenTwice(const QVector<NamedZone>& zones);
// A zone name that fits CSV columns, JSON keys and file names: letters,
// digits, "_", "-" and ".", starting with a letter or digit.
bool isZoneName(const QString& name);
// The --threshold's whole number from minMotionThreshold to
// maxMotionThreshold; none and *error otherwise.
std::optional<int> parseThreshold(const QString& text, QString* error);
// "count", "ignore" or "ignore:SHARE" as a lightChangeShare; none and
// *error otherwise.
std::optional<double> parseLightChanges(const QString& text, QString* error);
// "count" or "ignore:0.5", as the record and the reports give it.
QString lightChangesText(double share);

// What applies to one video: the run's options and the mask that governs
// it. Shared by the videos of one folder.
struct VideoArea
{
    std::shared_ptr<const AreaOptions> options;
    std::shared_ptr<const MaskPicture> mask; // none: every pixel counts but the ignored rectangles
    QString maskProblem;                     // a mask file that governs it and cannot be used

    // Whether anything differs from a run without the options.
    bool shapesMap() const;
    // The area at the picture's size: the mask scaled by nearest pixel,
    // the ignored rectangles taken out, the zones in pixels, rectangles
    // that cross the edge cut there. None, with *why, for a rectangle
    // beyond the picture, for a picture in which no pixel is left to
    // count, and with maskProblem. notes gets what is said once a run (a
    // mask stretched to another shape, a rectangle cut).
    std::optional<CountingArea> at(int rows, int cols, QString* why, QStringList* notes = nullptr) const;
    // What the map is made from beyond the video, for its record (the mask
    // by its content's hash, not its path); empty for the defaults, as
    // records without it were made.
    QJsonObject settings() const;
};

// What a video's area gave, for the reports: known once it is analysed (or
// from its record).
struct ZoneFigures
{
    QString name;
    cv::Rect rect;            // in the picture's pixels
    double motionShare = 0;   // of its counted pixels, those that moved
    std::optional<int> firstMotion;
    std::optional<int> lastMotion;
    std::optional<int> busiestSecond;
    qint64 bursts = 0;        // bursts of motion that began in it, summed over its pixels
    // Derived for the reports from the seconds of the map's record, as the
    // video's events are (deriveRecordedFigures()); none when unknown.
    std::optional<int> motionSeconds;       // seconds in which at least timelineMotionShare of it moved
    std::optional<int> events;              // its motion events, by the rules of the video's events
    std::optional<QVector<int>> motionRuns; // its seconds with motion as runs, as TimelineSummary has them
};
struct AreaFigures
{
    QString mask;             // the mask that applied, as reports name it; empty for none
    double ignoredShare = 0;  // of the picture, the pixels that did not count
    int lightChanges = 0;     // pairs taken as changes of light
    QVector<ZoneFigures> zones;
    QByteArray ignoredPicture; // a small PNG, white where pixels were ignored; empty when none were
};

