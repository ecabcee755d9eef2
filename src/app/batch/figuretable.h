#pragma once

#include "app/batch/videofigures.h"

#include <QString>

#include <variant>
#include <vector>

struct BatchItem;

// The one list of what the reports and the record say of a video: each
// writer (CSV and JSON in batchreport.cpp, the page in htmlreport.cpp, the
// record in maprecord.cpp) goes through it in its order, so that a new
// figure is one row here and every format has it. What a format holds
// beyond these (the record's facts of the files, the page's links, the
// zones' rectangles, the timeline's peaks) is its writer's own.

// A figure's value: unknown, a whole number, a number or text, as its
// kind says.
using FigureValue = std::variant<std::monostate, qint64, double, QString>;

enum class FigureKind {
    Text,   // quoted in JSON; guarded in CSV (csvField())
    Whole,  // a whole number
    Number, // to its decimals in the reports and on the page, in full in the record
};

// Where a figure is written: any of these.
enum FigurePlace : unsigned {
    InReports = 1,    // a CSV column and a key of the JSON report, in the table's order
    OnPage = 2,       // a key of the page's data
    InRecord = 4,     // a key of the record's facts, read back by later runs
    // In the records of maps that settings shaped (MapRecord::settings),
    // so that those of runs with the defaults stay as they were.
    InShapedRecord = 8,
    // In the record's facts where known: a quick map's mark, which the
    // records of full maps leave out, so that they stay as they were.
    InRecordWhereKnown = 16,
};

// One row of the table. Its name is its CSV column and its key in the JSON
// report, on the page and in the record; names are unique in each place.
// A figure of the video has ofVideo, and set where a record keeps it; one
// of the run alone (its path, result, time) has ofItem.
struct Figure
{
    const char* name;
    FigureKind kind;
    int decimals;
    unsigned places;
    FigureValue (*ofVideo)(const VideoFigures& figures);
    FigureValue (*ofItem)(const BatchItem& item);
    void (*set)(VideoFigures& figures, const FigureValue& value);

    FigureValue of(const BatchItem& item) const;
};

// The table, in the order of the CSV's columns: columns are only ever
// added at the end, so that an earlier header is the start of a later one.
const std::vector<Figure>& videoFigureTable();

// The same for each zone of a video, whose name the writers give. A figure
// without set is derived for the reports and stays out of the record.
struct ZoneFigure
{
    const char* name;
    FigureKind kind;
    int decimals;
    FigureValue (*of)(const ZoneFigures& zone);
    void (*set)(ZoneFigures& zone, const FigureValue& value);
};
const std::vector<ZoneFigure>& zoneFigureTable();

// The same for each motion event of a video: the events' CSV columns and
// keys of an event in the JSON report and on the page, in this order; its
// zones and its clip follow, each writer giving them its own way.
struct EventFigure
{
    const char* name;
    FigureKind kind;
    int decimals;
    FigureValue (*of)(const BatchItem& item, const MotionEvent& event);
};
const std::vector<EventFigure>& eventFigureTable();

// The value as the JSON report and the page write it, a number to its
// decimals; null when unknown.
QString figureJson(const FigureValue& value, int decimals);
