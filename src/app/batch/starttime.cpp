/*
 * Finds when a recording began, from its path by a user's pattern or from a creation-time tag, and
 * does arithmetic on such times. A pattern is compiled once into a regular expression, and match()
 * then reads the fields from its capture groups. Both sources pass through dateTimeOf, which
 * refuses impossible dates, and come out as the same 19-character text. The wallClock functions
 * turn that text into seconds and back, treating it as UTC throughout so that no conversion shifts
 * it.
 */
#include "app/batch/starttime.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <cmath>

namespace {

// A letter's position here is its field number, which indexes groups and the values given to
// dateTimeOf; the order must stay year to second.
constexpr char fieldLetters[] = "YmdHMS";

// Times are counted as if on a clock without zone or daylight saving, so
// that every day has 24 hours.
QDateTime naive(const QDate& date, const QTime& time)
{
    return QDateTime(date, time, Qt::UTC);
}

// None for a date or time that doesn't exist, such as 2023-02-29 or 24:00:00, and for years
// outside the accepted range.
std::optional<QDateTime> dateTimeOf(int year, int month, int day, int hour, int minute, int second)
{
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid() || year < earliestStartYear || year > latestStartYear)
        return std::nullopt;
    return naive(date, time);
}

QString isoText(const QDateTime& moment)
{
    return moment.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
}

} // namespace

// Translates the pattern piece by piece: "%d%m%Y*" becomes ^(\d{2})(\d{2})(\d{4}).*?$ with groups
// 3, 2, 1, 0, 0, 0. error must not be null, as it is written without a test.
std::optional<StartTimePattern> StartTimePattern::parse(const QString& pattern, QString* error)
{
    StartTimePattern made;
    made.source = pattern;
    QString regex = QStringLiteral("^");
    QString literal;
    int group = 0;
    // Moves the plain text gathered so far into the expression, escaped. It has to run before each
    // wildcard or field and once at the end, or text would land out of place or be lost.
    auto flush = [&] {
        regex += QRegularExpression::escape(literal);
        literal.clear();
    };
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('*')) {
            flush();
            // Lazy, so the earliest fit wins: "*%Y%m%d*" on "20240501/20240502" takes the first
            // date.
            regex += QStringLiteral(".*?");
            continue;
        }
        if (c != QLatin1Char('%')) {
            literal += c;
            continue;
        }
        if (i + 1 >= pattern.size()) {
            *error = QStringLiteral("--start-time-from: '%1' ends in a lone %.").arg(pattern);
            return std::nullopt;
        }
        const QChar letter = pattern[++i];
        if (letter == QLatin1Char('%')) {
            literal += letter;
            continue;
        }
        const int field = int(QByteArray(fieldLetters).indexOf(char(letter.toLatin1())));
        if (letter.unicode() > 127 || field < 0) {
            *error = QStringLiteral("--start-time-from: unknown field %%1 in '%2'; the fields are %Y %m %d %H %M %S.")
                         .arg(letter, pattern);
            return std::nullopt;
        }
        if (made.groups[field] != 0) {
            *error = QStringLiteral("--start-time-from: %%1 is given twice in '%2'.").arg(letter, pattern);
            return std::nullopt;
        }
        flush();
        // Groups count from 1, which leaves 0 to mean absent. Escaping keeps a literal parenthesis
        // from opening a group and shifting the numbers.
        made.groups[field] = ++group;
        regex += field == 0 ? QStringLiteral("(\\d{4})") : QStringLiteral("(\\d{2})");
    }
    flush();
    if (made.groups[0] == 0 || made.groups[1] == 0 || made.groups[2] == 0) {
        *error = QStringLiteral("--start-time-from: '%1' needs a date, with %Y, %m and %d.").arg(pattern);
        return std::nullopt;
    }
    made.expression.setPattern(regex + QLatin1Char('$'));
    made.expression.setPatternOptions(QRegularExpression::DotMatchesEverythingOption);
    return made;
}

StartTimePattern::Match StartTimePattern::match(const QString& relativePath) const
{
    Match result;
    const QRegularExpressionMatch found = expression.match(relativePath);
    if (!found.hasMatch())
        return result;
    int values[6] = {};
    // Absent time fields become 0, so a pattern with only a date gives midnight.
    for (int field = 0; field < 6; ++field)
        values[field] = groups[field] ? found.captured(groups[field]).toInt() : 0;
    const std::optional<QDateTime> moment =
        dateTimeOf(values[0], values[1], values[2], values[3], values[4], values[5]);
    // The path fitted but its digits make no accepted date, for example month 13; no other way of
    // fitting the pattern is tried.
    if (!moment) {
        result.outcome = Outcome::ImpossibleDate;
        return result;
    }
    result.outcome = Outcome::Found;
    result.start = isoText(*moment);
    return result;
}

QString startFromCreationTime(const QString& tag)
{
    // Not anchored at the end, so whatever follows the seconds is ignored.
    static const QRegularExpression form(
        QStringLiteral("^\\s*(\\d{4})-(\\d{2})-(\\d{2})[T ](\\d{2}):(\\d{2}):(\\d{2})"));
    const QRegularExpressionMatch found = form.match(tag);
    if (!found.hasMatch())
        return QString();
    int values[6];
    for (int i = 0; i < 6; ++i)
        values[i] = found.captured(i + 1).toInt();
    const std::optional<QDateTime> moment =
        dateTimeOf(values[0], values[1], values[2], values[3], values[4], values[5]);
    return moment ? isoText(*moment) : QString();
}

// Accepts just the form isoText writes; a space in place of the T is refused.
// "1970-01-02T00:00:30" gives 86430.
std::optional<qint64> wallClockSeconds(const QString& start)
{
    // Date and time apart: as one local time, a moment that daylight saving
    // skips would not exist.
    if (start.size() != 19 || start[10] != QLatin1Char('T'))
        return std::nullopt;
    const QDate date = QDate::fromString(start.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(start.mid(11), QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid() || date.year() < earliestStartYear || date.year() > latestStartYear)
        return std::nullopt;
    return naive(date, time).toSecsSinceEpoch();
}

// Allows more years than a start may have, so a recording that begins late in 2200 can still end
// in 2201.
QString wallClockText(qint64 seconds)
{
    const QDateTime moment = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    if (!moment.isValid() || moment.date().year() < 1 || moment.date().year() > 9999)
        return QString();
    return isoText(moment);
}

QString wallClockAt(const QString& start, double seconds)
{
    const std::optional<qint64> from = wallClockSeconds(start);
    if (!from)
        return QString();
    // Rounds down to the second already begun: 90.9 counts as 90, and -0.5 as -1, where the cast
    // alone would give 0.
    return wallClockText(*from + qint64(std::floor(seconds)));
}
