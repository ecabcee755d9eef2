/*
 * Describes the figures of videos, zones and motion events as tables of name, kind, decimals and
 * small functions, so that code can walk a table instead of naming fields. A getter turns a field
 * into a FigureValue, and figureJson() turns that into JSON. Setters go the other way and put a
 * fallback in the field where the value is missing or of another type. The helpers at the top keep
 * both directions in step: a field's mark for unknown, such as -1 pairs or an empty text, comes
 * out as an unknown value and is restored from one.
 */
#include "app/batch/figuretable.h"

#include "app/batch/batchitem.h"
#include "app/batch/reporttext.h"
#include "app/batch/starttime.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace {

// Does not name InShapedRecord or InRecordWhereKnown: an entry that needs one of those spells out
// its own flags.
constexpr unsigned everywhere = InReports | OnPage | InRecord;

// The default value holds none of the three types that figureJson() looks for, so it is written as
// null.
FigureValue unknown()
{
    return FigureValue();
}

// Naming the alternative fixes the type: an int passed in is widened to qint64 and cannot end up
// as a double.
FigureValue whole(qint64 value)
{
    return FigureValue(std::in_place_type<qint64>, value);
}

FigureValue number(double value)
{
    return FigureValue(std::in_place_type<double>, value);
}

// An empty text counts as not known, so a video without a start or a mask gives null in JSON
// rather than "".
FigureValue text(const QString& value)
{
    return value.isEmpty() ? unknown() : FigureValue(value);
}

FigureValue second(const std::optional<int>& value)
{
    // Tests whether there is a second, not its value: motion in second 0 is known and gives 0.
    return value ? whole(*value) : unknown();
}

// Takes no double, not even one without a fraction: 3.0 gives the fallback.
qint64 wholeOr(const FigureValue& value, qint64 fallback)
{
    const qint64* known = std::get_if<qint64>(&value);
    return known ? *known : fallback;
}

// A whole number in int's range; fallback for any other value.
int intOr(const FigureValue& value, int fallback)
{
    const qint64* known = std::get_if<qint64>(&value);
    // The range is checked before the cast, so 3000000000 gives the fallback and not a wrapped,
    // negative number.
    return known && *known >= std::numeric_limits<int>::min() && *known <= std::numeric_limits<int>::max()
        ? int(*known)
        : fallback;
}

// The way back from second(): an unknown value, a text or a double gives no second at all, which
// keeps "no motion" apart from motion in second 0.
std::optional<int> secondFrom(const FigureValue& value)
{
    return std::holds_alternative<qint64>(value) ? std::optional<int>(intOr(value, 0)) : std::nullopt;
}

double numberOr(const FigureValue& value, double fallback)
{
    if (const double* known = std::get_if<double>(&value))
        return *known;
    // A whole number is taken too, so a duration that arrives as 60 instead of 60.000 is not lost
    // to the fallback.
    if (const qint64* known = std::get_if<qint64>(&value))
        return double(*known);
    return fallback;
}

// The way back from text(): an unknown value becomes the empty text that text() reports as
// unknown.
QString textOf(const FigureValue& value)
{
    const QString* known = std::get_if<QString>(&value);
    return known ? *known : QString();
}

// Lets the setters of activity figures run in any order: the first creates the summary, the later
// ones fill in the same one. Even a setter given an unknown value creates it, after which getters
// that test just for the summary, such as duration's, report a known value.
TimelineSummary& activityOf(VideoFigures& figures)
{
    if (!figures.activity)
        figures.activity.emplace();
    return *figures.activity;
}

// The wall-clock time of a second of the video; unknown when either is.
FigureValue wallClockOf(const VideoFigures& figures, std::optional<int> TimelineSummary::*second)
{
    // The summary is tested first, since the member pointer is applied to it; the pointer lets one
    // function serve the first, last and busiest second.
    if (!figures.activity || !(*figures.activity.*second) || figures.start.isEmpty())
        return unknown();
    return text(wallClockAt(figures.start, *(*figures.activity.*second)));
}

// The wall-clock time of a second of an item's video; unknown without a start.
FigureValue clock(const BatchItem& item, int second)
{
    return item.figures.start.isEmpty() ? unknown() : text(wallClockAt(item.figures.start, second));
}

} // namespace

FigureValue Figure::of(const BatchItem& item) const
{
    // An entry fills one of the two getters and leaves the other null. ofItem is for what lies
    // outside the figures, such as the path or the result.
    return ofItem ? ofItem(item) : ofVideo(item.figures);
}

const std::vector<Figure>& videoFigureTable()
{
    using Item = const BatchItem&;
    using Video = const VideoFigures&;
    using Set = VideoFigures&;
    using Value = const FigureValue&;
    // An entry has a setter exactly where its flags put it in a record; the others are null, as
    // those figures belong to the run or follow from other fields. Getter and setter must agree on
    // the mark for unknown: pairs and motion_share use -1, so 0 is a real value, while width,
    // height and quick use 0. A quick of -2 is thus stored as 0 and reported as unknown.
    static const std::vector<Figure> table{
        {"path", FigureKind::Text, 0, InReports, nullptr, [](Item item) { return text(item.videoPath.display()); }, nullptr},
        {"result", FigureKind::Text, 0, InReports | OnPage, nullptr,
         [](Item item) { return text(batchResultName(item.result)); }, nullptr},
        {"width", FigureKind::Whole, 0, everywhere,
         [](Video f) { return f.width > 0 ? whole(f.width) : unknown(); }, nullptr,
         [](Set f, Value v) { f.width = intOr(v, 0); }},
        {"height", FigureKind::Whole, 0, everywhere,
         [](Video f) { return f.height > 0 ? whole(f.height) : unknown(); }, nullptr,
         [](Set f, Value v) { f.height = intOr(v, 0); }},
        {"pairs", FigureKind::Whole, 0, InReports | InRecord,
         [](Video f) { return f.pairs >= 0 ? whole(f.pairs) : unknown(); }, nullptr,
         [](Set f, Value v) { f.pairs = intOr(v, -1); }},
        {"seconds", FigureKind::Number, 3, InReports, nullptr,
         [](Item item) { return item.seconds >= 0 ? number(item.seconds) : unknown(); }, nullptr},
        {"motion_share", FigureKind::Number, 6, everywhere,
         [](Video f) { return f.motionShare >= 0 ? number(f.motionShare) : unknown(); }, nullptr,
         [](Set f, Value v) { f.motionShare = numberOr(v, -1); }},
        {"map", FigureKind::Text, 0, InReports, nullptr,
         [](Item item) { return hasMap(item) ? text(item.mapPath.display()) : unknown(); }, nullptr},
        {"reason", FigureKind::Text, 0, InReports | OnPage, nullptr, [](Item item) { return text(item.reason); },
         nullptr},
        {"duration", FigureKind::Number, 3, everywhere,
         [](Video f) { return f.activity ? number(f.activity->duration) : unknown(); }, nullptr,
         [](Set f, Value v) { activityOf(f).duration = numberOr(v, 0); }},
        {"first_motion", FigureKind::Whole, 0, everywhere,
         [](Video f) { return f.activity ? second(f.activity->firstMotion) : unknown(); }, nullptr,
         [](Set f, Value v) { activityOf(f).firstMotion = secondFrom(v); }},
        {"last_motion", FigureKind::Whole, 0, everywhere,
         [](Video f) { return f.activity ? second(f.activity->lastMotion) : unknown(); }, nullptr,
         [](Set f, Value v) { activityOf(f).lastMotion = secondFrom(v); }},
        {"busiest_second", FigureKind::Whole, 0, everywhere,
         [](Video f) { return f.activity ? second(f.activity->busiestSecond) : unknown(); }, nullptr,
         [](Set f, Value v) { activityOf(f).busiestSecond = secondFrom(v); }},
        {"start", FigureKind::Text, 0, everywhere, [](Video f) { return text(f.start); }, nullptr,
         [](Set f, Value v) { f.start = textOf(v); }},
        {"first_motion_at", FigureKind::Text, 0, InReports,
         [](Video f) { return wallClockOf(f, &TimelineSummary::firstMotion); }, nullptr, nullptr},
        {"last_motion_at", FigureKind::Text, 0, InReports,
         [](Video f) { return wallClockOf(f, &TimelineSummary::lastMotion); }, nullptr, nullptr},
        {"busiest_at", FigureKind::Text, 0, InReports,
         [](Video f) { return wallClockOf(f, &TimelineSummary::busiestSecond); }, nullptr, nullptr},
        {"mask", FigureKind::Text, 0, InReports | OnPage | InShapedRecord, [](Video f) { return text(f.area.mask); },
         nullptr, [](Set f, Value v) { f.area.mask = textOf(v); }},
        {"ignored_share", FigureKind::Number, 6, InReports | OnPage | InShapedRecord,
         [](Video f) { return f.activity ? number(f.area.ignoredShare) : unknown(); }, nullptr,
         [](Set f, Value v) { f.area.ignoredShare = numberOr(v, 0); }},
        {"light_changes", FigureKind::Whole, 0, InReports | OnPage | InShapedRecord,
         [](Video f) { return f.activity ? whole(f.area.lightChanges) : unknown(); }, nullptr,
         [](Set f, Value v) { f.area.lightChanges = intOr(v, 0); }},
        {"mean_share", FigureKind::Number, 8, InRecord,
         [](Video f) { return f.activity ? number(f.activity->meanShare) : unknown(); }, nullptr,
         [](Set f, Value v) { activityOf(f).meanShare = numberOr(v, 0); }},
        {"other_maps", FigureKind::Text, 0, InReports | OnPage, nullptr,
         [](Item item) {
             // Two maps give "a.jpg; b.jpg" as one text; without any the joined text is empty,
             // which text() turns into unknown.
             QStringList maps;
             for (const FilePath& map : item.otherMaps)
                 maps << map.display();
             return text(maps.join(QStringLiteral("; ")));
         },
         nullptr},
        {"quick", FigureKind::Number, 3, InReports | OnPage | InRecordWhereKnown,
         [](Video f) { return f.quick > 0 ? number(f.quick) : unknown(); }, nullptr,
         [](Set f, Value v) { f.quick = std::max(0.0, numberOr(v, 0)); }},
        {"motion_seconds", FigureKind::Whole, 0, InReports | OnPage | InRecord,
         [](Video f) { return f.activity ? whole(f.activity->motionSeconds) : unknown(); }, nullptr,
         [](Set f, Value v) { activityOf(f).motionSeconds = intOr(v, 0); }},
        {"events", FigureKind::Whole, 0, InReports | OnPage,
         [](Video f) { return f.events ? whole(f.events->size()) : unknown(); }, nullptr, nullptr},
    };
    return table;
}

const std::vector<ZoneFigure>& zoneFigureTable()
{
    using Zone = const ZoneFigures&;
    using Set = ZoneFigures&;
    using Value = const FigureValue&;
    // Here motion_share and bursts have no unknown state, so a missing value is read as 0, while
    // the three seconds stay unset. The last two entries have no setter, so code that fills a zone
    // through the table must check for null before it calls one.
    static const std::vector<ZoneFigure> table{
        {"motion_share", FigureKind::Number, 6, [](Zone z) { return number(z.motionShare); },
         [](Set z, Value v) { z.motionShare = numberOr(v, 0); }},
        {"first_motion", FigureKind::Whole, 0, [](Zone z) { return second(z.firstMotion); },
         [](Set z, Value v) { z.firstMotion = secondFrom(v); }},
        {"last_motion", FigureKind::Whole, 0, [](Zone z) { return second(z.lastMotion); },
         [](Set z, Value v) { z.lastMotion = secondFrom(v); }},
        {"busiest_second", FigureKind::Whole, 0, [](Zone z) { return second(z.busiestSecond); },
         [](Set z, Value v) { z.busiestSecond = secondFrom(v); }},
        {"bursts", FigureKind::Whole, 0, [](Zone z) { return whole(z.bursts); },
         [](Set z, Value v) { z.bursts = wholeOr(v, 0); }},
        {"motion_seconds", FigureKind::Whole, 0, [](Zone z) { return z.motionSeconds ? whole(*z.motionSeconds) : unknown(); }, nullptr},
        {"events", FigureKind::Whole, 0, [](Zone z) { return z.events ? whole(*z.events) : unknown(); }, nullptr},
    };
    return table;
}

// The getters take the item beside the event because an event holds seconds of the video, and the
// wall-clock figures need the video's start as well. Without a start the three "_at" figures are
// unknown while the seconds stay known. There are no setters: events are not read back through
// this table.
const std::vector<EventFigure>& eventFigureTable()
{
    using Item = const BatchItem&;
    using Event = const MotionEvent&;
    static const std::vector<EventFigure> table{
        {"event", FigureKind::Whole, 0, [](Item, Event e) { return whole(e.number); }},
        {"start", FigureKind::Whole, 0, [](Item, Event e) { return whole(e.start); }},
        {"end", FigureKind::Whole, 0, [](Item, Event e) { return whole(e.end); }},
        {"start_at", FigureKind::Text, 0, [](Item item, Event e) { return clock(item, e.start); }},
        {"end_at", FigureKind::Text, 0, [](Item item, Event e) { return clock(item, e.end); }},
        {"peak_second", FigureKind::Whole, 0, [](Item, Event e) { return whole(e.peakSecond); }},
        {"peak_at", FigureKind::Text, 0, [](Item item, Event e) { return clock(item, e.peakSecond); }},
        {"peak_share", FigureKind::Number, 6, [](Item, Event e) { return number(e.peakShare); }},
    };
    return table;
}

// The decimals count for doubles alone. Whole numbers are printed from the qint64 without a detour
// through double, so large ones keep all their digits.
QString figureJson(const FigureValue& value, int decimals)
{
    if (const QString* known = std::get_if<QString>(&value))
        return jsonString(*known);
    if (const qint64* known = std::get_if<qint64>(&value))
        return QString::number(*known);
    if (const double* known = std::get_if<double>(&value))
        return jsonNumber(*known, decimals);
    return QStringLiteral("null");
}
