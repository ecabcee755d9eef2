#pragma once

#include <QRegularExpression>
#include <QString>

#include <optional>

// When a recording began, as the camera's clock said: wall-clock time as
// the path or the file writes it, with no time zone and no conversion, so
// that "08.mp4" of a recorder set to local time stays 08:00. Kept as text,
// ISO 8601 to the second: "2024-05-01T08:00:00".

// Starts outside these years are taken as unknown: a camera's clock that
// was never set (1904 of an MP4, 1900) or a garbled one, whose grid would
// span the years between, and which would give times of five digits.
constexpr int earliestStartYear = 1970;
constexpr int latestStartYear = 2200;

// A pattern for the path below the scan root: %Y (four digits), %m, %d,
// %H, %M, %S (two digits each), %% for a percent sign and * for any run of
// characters (slashes too); anything else stands for itself. A date needs
// %Y, %m and %d; the time's fields default to 0.
class StartTimePattern
{
public:
    // The pattern, or none and *error for one without %Y, %m and %d, with
    // a field twice or with an unknown field.
    static std::optional<StartTimePattern> parse(const QString& pattern, QString* error);

    enum class Outcome { Found, NoMatch, ImpossibleDate };
    struct Match
    {
        Outcome outcome = Outcome::NoMatch;
        QString start; // when Found
    };
    // The whole path must match.
    Match match(const QString& relativePath) const;
    // As given.
    const QString& text() const { return source; }

private:
    QString source;
    QRegularExpression expression;
    // The capture group of each field, in the order Y m d H M S; 0: absent.
    int groups[6] = {};
};

// The start as written in a container's creation time ("2024-05-01T08:00:00.000000Z",
// "2024-05-01 08:00:00"): its date and time as they stand, a zone or
// fraction after them dropped. Empty when it holds no possible start.
QString startFromCreationTime(const QString& tag);

// start plus seconds, in the same form; empty when start is.
QString wallClockAt(const QString& start, double seconds);

// Seconds from 1970-01-01T00:00:00 of the same clock; none when start is
// no such text, or outside the years of a start.
std::optional<qint64> wallClockSeconds(const QString& start);
// Empty outside the years 1 to 9999.
QString wallClockText(qint64 seconds);
