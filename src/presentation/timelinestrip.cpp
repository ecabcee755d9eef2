#include "presentation/timelinestrip.h"

#include <QColor>
#include <QDateTime>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cmath>

namespace {

// Digits and the unit letters of the tick labels, 3 x 5 dots per glyph
// (one row of three bits per entry, the top row first). A font of our own,
// because the batch program has no font database to draw text with.
struct Glyph
{
    char character;
    unsigned char rows[5];
};

constexpr Glyph glyphs[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 3, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 2, 2, 2}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {'h', {4, 4, 7, 5, 5}}, {'m', {0, 0, 7, 7, 5}},
    {'s', {0, 3, 6, 1, 6}}, {':', {0, 2, 0, 2, 0}}, {'-', {0, 0, 7, 0, 0}},
};

constexpr int dotSize = 2;
constexpr int glyphAdvance = 4 * dotSize;

int textWidth(const QString& text)
{
    return text.isEmpty() ? 0 : text.size() * glyphAdvance - dotSize;
}

void drawText(QPainter& painter, int x, int y, const QString& text, const QColor& color)
{
    for (const QChar c : text) {
        for (const Glyph& glyph : glyphs) {
            if (glyph.character != c.toLatin1())
                continue;
            for (int row = 0; row < 5; ++row)
                for (int column = 0; column < 3; ++column)
                    if (glyph.rows[row] & (4 >> column))
                        painter.fillRect(x + column * dotSize, y + row * dotSize, dotSize, dotSize, color);
        }
        x += glyphAdvance;
    }
}

// "30s", "5m", "1h", "1h30", "2m15".
QString tickLabel(qint64 time)
{
    const qint64 hours = time / 3600;
    const qint64 minutes = time / 60 % 60;
    const qint64 seconds = time % 60;
    if (time < 60)
        return QStringLiteral("%1s").arg(time);
    if (hours == 0)
        return seconds == 0 ? QStringLiteral("%1m").arg(minutes)
                            : QStringLiteral("%1m%2").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0'));
    return minutes == 0 ? QStringLiteral("%1h").arg(hours)
                        : QStringLiteral("%1h%2").arg(hours).arg(minutes, 2, 10, QLatin1Char('0'));
}

// The camera's clock at clockSeconds, in format: counted as a clock without
// zone or daylight saving, so that every day has 24 hours.
QString clockText(qint64 clockSeconds, const char* format)
{
    return QDateTime::fromSecsSinceEpoch(clockSeconds, Qt::UTC).toString(QLatin1String(format));
}

// The time of day at a tick, "08:30" ("08:30:15" between minutes), and
// the date, "05-02", at midnight.
QString clockTickLabel(qint64 clockSeconds, qint64 step)
{
    if (clockSeconds % 86400 == 0)
        return clockText(clockSeconds, "MM-dd");
    return clockText(clockSeconds, step % 60 == 0 ? "HH:mm" : "HH:mm:ss");
}

// The shortest step between ticks that leaves room for labels of up to
// labelGlyphs characters.
qint64 tickStep(double duration, int width, int labelGlyphs)
{
    static const qint64 steps[] = {1,    2,    5,    10,   15,    30,    60,    120,   300,  600,
                                   900,  1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800};
    const double minimumGap = std::max(56, labelGlyphs * glyphAdvance + 2 * glyphAdvance);
    for (const qint64 step : steps) {
        if (double(step) * width / duration >= minimumGap)
            return step;
    }
    return 0;
}

const QColor background(0x1d, 0x1f, 0x27);
const QColor gridColor(0x3b, 0x3e, 0x4c);
const QColor barColor(0xf2, 0xa5, 0x3a);
const QColor motionColor(0xff, 0x55, 0x44);
const QColor labelColor(0xc9, 0xcc, 0xd6);
const QColor lightChangeColor(0x6c, 0xb6, 0xff);

constexpr int plotHeight = 78;  // bars from the top down to this row
constexpr int bandTop = 80;     // a mark under every column with motion
constexpr int bandHeight = 3;
constexpr int labelTop = 85;
constexpr int lightMarkHeight = 3; // along the top, over the bars

} // namespace

QImage renderTimelineStrip(const TimelineStrip& strip, int mapWidth)
{
    const int width = mapWidth > 0 ? std::min(mapWidth, timelineMaxWidth) : timelineMaxWidth;
    QImage picture(width, timelineHeight, QImage::Format_RGB32);
    picture.fill(background);
    const double duration = strip.duration;
    if (!(duration > 0) || !std::isfinite(duration) || strip.seconds.isEmpty())
        return picture;

    // The largest share of the seconds under each column, so that a
    // second of motion in a day-long video keeps a column of its own.
    // Seconds beyond the stated duration (a container that states too
    // little) fall into the last column; the column is found in floating
    // point and clamped before it becomes an index, however far beyond.
    QVector<double> columnShare(width, 0.0);
    QVector<bool> columnMotion(width, false);
    QVector<bool> columnLightChange(width, false);
    for (int second = 0; second < strip.seconds.size(); ++second) {
        const StripSecond& figures = strip.seconds[second];
        const double start = std::floor(double(second) * width / duration);
        const int first = int(std::min(start, double(width - 1)));
        const double end = std::min(double(second) + 1, duration) * width / duration;
        const int last = std::clamp(int(std::ceil(end)) - 1, first, width - 1);
        // Shares outside 0..1 (or none at all) are no figures to draw.
        const double share = figures.movingShare > 0 ? std::min(figures.movingShare, 1.0) : 0.0;
        for (int x = first; x <= last; ++x) {
            columnShare[x] = std::max(columnShare[x], share);
            columnMotion[x] = columnMotion[x] || figures.motion;
            columnLightChange[x] = columnLightChange[x] || figures.lightChange;
        }
    }
    // Against the video's own peak, but no less than 2 %, so that a still
    // video's noise stays flat rather than filling the strip.
    const double fullScale = std::max(timelineMinFullScale, *std::max_element(columnShare.begin(), columnShare.end()));

    QPainter painter(&picture);
    // With a start, the ticks fall on whole steps of the camera's clock and
    // say the time of day; otherwise the time into the video.
    const std::optional<qint64>& clock = strip.clockStart;
    const qint64 step = tickStep(duration, width, clock ? 8 : 5);
    const qint64 firstTick = !clock || step <= 0 ? step : step - ((*clock % step) + step) % step;
    // The first label sits at the left edge: ticks too near it go without.
    const QString firstLabel = clock ? clockText(*clock, "HH:mm:ss") : QStringLiteral("0s");
    for (qint64 tick = std::max<qint64>(firstTick, 1); step > 0 && tick < duration; tick += step) {
        const int x = int(std::lround(double(tick) * width / duration));
        painter.fillRect(x, 0, 1, bandTop + bandHeight + 2, gridColor);
        const QString label = clock ? clockTickLabel(*clock + tick, step) : tickLabel(tick);
        const int labelX = std::clamp(x - textWidth(label) / 2, 0, width - textWidth(label));
        if (labelX >= textWidth(firstLabel) + glyphAdvance)
            drawText(painter, labelX, labelTop, label, labelColor);
    }
    drawText(painter, 0, labelTop, firstLabel, labelColor);

    for (int x = 0; x < width; ++x) {
        // Noise below the share that counts as motion may round away; motion
        // keeps at least a line.
        const bool motion = columnMotion[x];
        const int height = std::max(motion ? 1 : 0, int(std::lround(columnShare[x] / fullScale * plotHeight)));
        if (height > 0)
            painter.fillRect(x, plotHeight - height, 1, height, barColor);
        if (motion)
            painter.fillRect(x, bandTop, 1, bandHeight, motionColor);
        if (columnLightChange[x])
            painter.fillRect(x, 0, 1, lightMarkHeight, lightChangeColor);
    }
    return picture;
}
