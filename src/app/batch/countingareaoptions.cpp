/*
 * Turns the text of rectangles, zones, thresholds and light-change settings into values, and those
 * values into pixels of one picture size. areaRect() does the parsing for --ignore, --zone and the
 * zones file alike; percentages stay percentages until a size is known. VideoArea::at() then
 * starts from the scaled mask or an all-counting matrix, takes out the ignored rectangles and adds
 * the zones. MaskPicture and NoticesOnce are shared between videos, so their changing state sits
 * behind a mutex. VideoArea::settings() writes the same options back as text for the map's record.
 */
#include "app/batch/countingareaoptions.h"

#include "app/batch/reporttext.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QRegularExpression>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

namespace {

// Whole pixels up to this, so that sums of edges stay far from overflow.
constexpr double largestPixelNumber = 1 << 20;

// Ten significant digits drop the spelling of the input: 040 gives 40 and 8.0% gives 8%. The
// largest pixel number, 1048576, has seven digits and so gets no exponent.
QString numberText(const AreaLength& length)
{
    return QString::number(length.value, 'g', 10) + (length.percent ? QStringLiteral("%") : QString());
}

std::optional<AreaLength> parseLength(QString text)
{
    AreaLength length;
    // Blanks go from the ends alone: " 40%" is taken, while "40 %" leaves a blank before the sign
    // and fails the pattern.
    text = text.trimmed();
    if (text.endsWith(QLatin1Char('%'))) {
        length.percent = true;
        text.chop(1);
    }
    // Digits and at most one decimal point for percentages; whole numbers
    // for pixels. No signs, exponents or blanks inside.
    static const QRegularExpression pixels(QStringLiteral("^[0-9]+$"));
    static const QRegularExpression percent(QStringLiteral("^([0-9]+(\\.[0-9]*)?|\\.[0-9]+)$"));
    if (!(length.percent ? percent : pixels).match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    length.value = text.toDouble(&ok);
    if (!ok || length.value > (length.percent ? 100.0 : largestPixelNumber))
        return std::nullopt;
    return length;
}

// The start and the size along one side of the picture, cut at its far
// edge (*clipped then); none where it starts beyond it.
std::optional<std::pair<int, int>> span(const AreaLength& start, const AreaLength& size, int extent, bool* clipped)
{
    const auto pixel = [extent](double percent) { return int(std::lround(percent * extent / 100.0)); };
    // A start of 99.9 % in 100 pixels rounds to 100, one past the last pixel, and is brought back
    // to 99.
    const int begin = start.percent ? std::min(pixel(start.value), extent - 1) : int(start.value);
    // With two percentages the far edge is rounded from their sum, so that rectangles that adjoin
    // in percent adjoin in pixels: in 10 pixels, 25 % + 25 % runs from 3 to 5, where rounding the
    // size by itself would end at 6 and overlap one that starts at 50 %.
    int end = start.percent && size.percent ? pixel(start.value + size.value)
                                            : begin + (size.percent ? pixel(size.value) : int(size.value));
    // A percentage that rounds to nothing still takes a pixel.
    if (size.percent)
        end = std::max(end, begin + 1);
    // An extent of 0 ends here too: a start in percent was brought to -1, and one in pixels is not
    // below the extent.
    if (begin < 0 || begin >= extent || end <= begin)
        return std::nullopt;
    if (end > extent) {
        *clipped = true;
        end = extent;
    }
    return std::make_pair(begin, end - begin);
}

QString pixelRectProblem(const AreaRect& rect, int cols, int rows)
{
    return QStringLiteral("%1 lies outside the picture of %2x%3").arg(rect.text()).arg(cols).arg(rows);
}

} // namespace

QString AreaRect::text() const
{
    return QStringList{numberText(x), numberText(y), numberText(width), numberText(height)}.join(QLatin1Char(','));
}

// Both sides share one cut flag. *clipped is set just when a rectangle is returned, so a caller
// gives it a value beforehand.
std::optional<cv::Rect> AreaRect::inPicture(int cols, int rows, QString* why, bool* clipped) const
{
    bool cut = false;
    const auto across = span(x, width, cols, &cut);
    const auto down = span(y, height, rows, &cut);
    if (!across || !down) {
        if (why)
            *why = pixelRectProblem(*this, cols, rows);
        return std::nullopt;
    }
    if (clipped)
        *clipped = cut;
    return cv::Rect(across->first, down->first, across->second, down->second);
}

namespace {

// At most this many sizes of one mask are held, the latest first: a folder's
// videos are of a size or two.
constexpr int heldMaskSizes = 4;

QByteArray pngOf(const QImage& bits)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    bits.save(&buffer, "PNG");
    return png;
}

// The source pixels of each pixel of a side scaled from `from` to `to`, as
// cv::resize's INTER_NEAREST_EXACT takes them (16-bit fixed point, pixel
// centres), so that the mask is scaled as if it were held whole.
std::vector<int> nearestSources(int from, int to)
{
    // to is a divisor and must be above 0. From 4 to 2 pixels, step is 131072 (two pixels in
    // 16-bit fixed point) and first is 65535, which gives the sources 0 and 2; from 2 to 4 pixels
    // they are 0, 0, 1, 1.
    const qint64 step = ((qint64(from) << 16) + to / 2) / to;
    const qint64 first = step / 2 - 1;
    std::vector<int> sources(size_t(std::max(0, to)));
    for (int i = 0; i < to; ++i)
        sources[size_t(i)] = int(std::clamp<qint64>((first + i * step) >> 16, 0, from - 1));
    return sources;
}

} // namespace

MaskPicture::MaskPicture(const QString& path, const QByteArray& sha256, const QImage& counted)
    : path(path)
    , sha256(sha256)
    , size(counted.width(), counted.height())
    , compressed(pngOf(counted))
{
}

cv::Mat MaskPicture::at(int rows, int cols, QString* note) const
{
    // Held through the scaling as well, so two threads that want the same size do the work once.
    std::lock_guard<std::mutex> lock(mutex);
    for (int i = 0; i < held.size(); ++i) {
        if (held[i].rows == rows && held[i].cols == cols) {
            // The latest used moves to the front, so the size dropped from the end is the one
            // longest unused.
            held.move(i, 0);
            return held.first().clone();
        }
    }
    const double shape = double(size.width) / size.height;
    const double videoShape = double(cols) / rows;
    // The shapes are compared as a ratio: a mask of 1920x1080 for 640x480 is 1.778 / 1.333, a
    // third off, and is told; for 1920x1088 it is 0.7 % off and is not.
    if (!shapeTold && std::abs(shape / videoShape - 1.0) > maskShapeTolerance) {
        shapeTold = true;
        *note = QStringLiteral("the mask %1 (%2x%3) is stretched to pictures of another shape, %4x%5")
                    .arg(path)
                    .arg(size.width)
                    .arg(size.height)
                    .arg(cols)
                    .arg(rows);
    }
    // Its bits, a byte for eight pixels, only while it is scaled.
    QImage bits = QImage::fromData(compressed, "PNG");
    if (bits.format() != QImage::Format_Mono)
        bits = bits.convertToFormat(QImage::Format_Mono);
    // If the PNG does not decode to the mask's size, the matrix stays 0 and no pixel counts;
    // VideoArea::at() then refuses the picture rather than counting it whole.
    cv::Mat counted(rows, cols, CV_8UC1, cv::Scalar(0));
    if (bits.size() == QSize(size.width, size.height)) {
        // Decoding may number the two colours either way, so the colour table tells which bit is
        // white.
        const int countingBit = qGray(bits.color(1)) > 127 ? 1 : 0;
        const std::vector<int> across = nearestSources(size.width, cols);
        const std::vector<int> down = nearestSources(size.height, rows);
        for (int y = 0; y < rows; ++y) {
            const uchar* line = bits.constScanLine(down[size_t(y)]);
            uchar* row = counted.ptr<uchar>(y);
            for (int x = 0; x < cols; ++x) {
                const int from = across[size_t(x)];
                // Format_Mono keeps the leftmost pixel in the highest bit: pixel 10 is bit 5 of
                // byte 1.
                row[x] = ((line[from >> 3] >> (7 - (from & 7))) & 1) == countingBit ? 255 : 0;
            }
        }
    }
    held.prepend(counted);
    if (held.size() > heldMaskSizes)
        held.removeLast();
    // A copy: the caller cuts its rectangles out of it.
    return counted.clone();
}

bool NoticesOnce::first(const QString& key)
{
    // Looking up and inserting share one lock, so of two threads with the same key just one gets
    // true.
    std::lock_guard<std::mutex> lock(mutex);
    if (told.contains(key))
        return false;
    told.insert(key);
    return true;
}

namespace {

// The rectangle of X,Y,W,H, or none and *why.
std::optional<AreaRect> areaRect(const QString& text, QString* why)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4) {
        *why = QStringLiteral("takes X,Y,W,H, four numbers of pixels or percentages such as 0,0,40%,8%");
        return std::nullopt;
    }
    std::optional<AreaLength> numbers[4];
    for (int i = 0; i < 4; ++i) {
        numbers[i] = parseLength(parts[i]);
        if (!numbers[i]) {
            *why = QStringLiteral("'%1' is no whole number of pixels, nor a percentage from 0 to 100")
                       .arg(parts[i].trimmed());
            return std::nullopt;
        }
    }
    const AreaRect rect{*numbers[0], *numbers[1], *numbers[2], *numbers[3]};
    if (rect.width.value <= 0 || rect.height.value <= 0) {
        *why = QStringLiteral("the rectangle has no area");
        return std::nullopt;
    }
    for (const auto& [start, size] : {std::pair(rect.x, rect.width), std::pair(rect.y, rect.height)}) {
        // "70%,0,40%,8%" reaches 110 % and is refused without knowing the picture; a size in
        // pixels has to wait for span(). The 1e-9 takes up rounding in sums of fractions.
        if (start.percent && (start.value >= 100.0 || (size.percent && start.value + size.value > 100.0 + 1e-9))) {
            *why = QStringLiteral("the rectangle reaches beyond 100 % of the picture");
            return std::nullopt;
        }
    }
    return rect;
}

// The zone of NAME=X,Y,W,H, or none and *why.
std::optional<NamedZone> zoneOf(const QString& text, QString* why)
{
    const int equals = text.indexOf(QLatin1Char('='));
    if (equals < 0) {
        *why = QStringLiteral("takes NAME=X,Y,W,H");
        return std::nullopt;
    }
    const QString name = text.left(equals).trimmed();
    if (!isZoneName(name)) {
        *why = QStringLiteral("a zone's name is up to %1 letters, digits, '_', '-' and '.', starting with a letter "
                              "or digit")
                   .arg(maxZoneNameLength);
        return std::nullopt;
    }
    const std::optional<AreaRect> rect = areaRect(text.mid(equals + 1), why);
    if (!rect)
        return std::nullopt;
    return NamedZone{name, *rect};
}

} // namespace

std::optional<AreaRect> parseAreaRect(const QString& text, const QString& option, QString* error)
{
    QString why;
    const std::optional<AreaRect> rect = areaRect(text, &why);
    // One arg() call fills the three places in a single pass, so a percent sign followed by a
    // digit in the text is not taken for a place.
    if (!rect)
        *error = QStringLiteral("--%1 '%2': %3.").arg(option, text, why);
    return rect;
}

// Names are compared with case, so Door and door are two zones. parseZone() and parseZonesFile()
// do not look for duplicates; the caller has to ask here with the whole list.
QString zoneGivenTwice(const QVector<NamedZone>& zones)
{
    for (int i = 0; i < zones.size(); ++i) {
        for (int j = 0; j < i; ++j) {
            if (zones[i].name == zones[j].name)
                return QStringLiteral("the zone name '%1' is given twice.").arg(zones[i].name);
        }
    }
    return QString();
}

bool isZoneName(const QString& name)
{
    // The pattern leaves out the comma, the quote, '=' and '%', which would upset a CSV header,
    // zoneOf() or the places of a message.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_.-]*$"));
    return name.size() <= maxZoneNameLength && pattern.match(name).hasMatch();
}

std::optional<NamedZone> parseZone(const QString& text, const QString& option, QString* error)
{
    QString why;
    const std::optional<NamedZone> zone = zoneOf(text, &why);
    if (!zone)
        *error = QStringLiteral("--%1 '%2': %3.").arg(option, text, why);
    return zone;
}

std::optional<QVector<NamedZone>> parseZonesFile(const QByteArray& bytes, const QString& displayName,
                                                 QString* error)
{
    QVector<NamedZone> zones;
    for (const SettingsLine& line : settingsLines(bytes)) {
        const QString& text = line.text;
        QString why;
        const std::optional<NamedZone> zone = zoneOf(text, &why);
        // The first bad line ends the reading and no zone is returned; a file without zones gives
        // an empty list, which is no error.
        if (!zone) {
            *error = QStringLiteral("--zones %1:%2: '%3': %4.").arg(displayName).arg(line.number).arg(text, why);
            return std::nullopt;
        }
        zones << *zone;
    }
    return zones;
}

std::optional<int> parseThreshold(const QString& text, QString* error)
{
    bool ok = false;
    const int number = text.toInt(&ok);
    if (!ok || number < minMotionThreshold || number > maxMotionThreshold) {
        *error = QStringLiteral("--threshold takes a whole number from %1 to %2, not '%3'.")
                     .arg(minMotionThreshold)
                     .arg(maxMotionThreshold)
                     .arg(text);
        return std::nullopt;
    }
    return number;
}

std::optional<double> parseLightChanges(const QString& text, QString* error)
{
    if (text == QLatin1String("count"))
        return 0.0;
    if (text == QLatin1String("ignore"))
        return defaultLightChangeShare;
    if (text.startsWith(QLatin1String("ignore:"))) {
        bool ok = false;
        const double share = text.mid(7).toDouble(&ok);
        // A share of 0 is refused because 0 stands for count; a nan fails the comparisons too.
        if (ok && share > 0 && share <= 1)
            return share;
    }
    *error = QStringLiteral("--light-changes is count, ignore or ignore:SHARE with a SHARE above 0 and up to 1, "
                            "not '%1'.")
                 .arg(text);
    return std::nullopt;
}

QString lightChangesText(double share)
{
    // ignore and ignore:0.45 both come out as ignore:0.45, so the two spellings make the same
    // record.
    return share > 0 ? QStringLiteral("ignore:") + QString::number(share, 'g', 10) : QStringLiteral("count");
}

bool VideoArea::shapesMap() const
{
    // settings() leaves a mask problem out, so it is asked for separately.
    return !settings().isEmpty() || !maskProblem.isEmpty();
}

std::optional<CountingArea> VideoArea::at(int rows, int cols, QString* why, QStringList* notes) const
{
    if (!maskProblem.isEmpty()) {
        *why = maskProblem;
        return std::nullopt;
    }
    CountingArea area;
    // Without a mask or ignored rectangles area.counted stays an empty matrix; zones alone do not
    // fill it.
    const bool ignoresSome = mask || (options && !options->ignored.isEmpty());
    QString note;
    if (ignoresSome) {
        if (mask)
            area.counted = mask->at(rows, cols, &note);
        else
            area.counted = cv::Mat(rows, cols, CV_8UC1, cv::Scalar(255));
    }
    if (!note.isEmpty() && notes)
        *notes << note;
    // A rectangle that crosses the picture's edge is cut there, and said
    // once for each size of picture that cuts it.
    auto inPicture = [&](const AreaRect& rect, const QString& option) -> std::optional<cv::Rect> {
        QString outside;
        bool clipped = false;
        const std::optional<cv::Rect> pixels = rect.inPicture(cols, rows, &outside, &clipped);
        if (!pixels) {
            *why = QStringLiteral("%1%2").arg(option, outside);
            return std::nullopt;
        }
        const QString said = QStringLiteral("%1%2 crosses the edge of the picture of %3x%4: it is cut to %5,%6,%7,%8 there")
                                 .arg(option, rect.text())
                                 .arg(cols)
                                 .arg(rows)
                                 .arg(pixels->x)
                                 .arg(pixels->y)
                                 .arg(pixels->width)
                                 .arg(pixels->height);
        if (clipped && notes && options->told->first(said))
            *notes << said;
        return pixels;
    };
    if (options) {
        for (const AreaRect& rect : options->ignored) {
            const std::optional<cv::Rect> pixels = inPicture(rect, QStringLiteral("--ignore "));
            if (!pixels)
                return std::nullopt;
            // A view into area.counted, so the zeros land in the matrix itself. It was filled
            // above, as a list with rectangles makes ignoresSome true.
            area.counted(*pixels).setTo(0);
        }
        for (const NamedZone& zone : options->zones) {
            const std::optional<cv::Rect> pixels = inPicture(zone.rect, QStringLiteral("--zone %1=").arg(zone.name));
            if (!pixels)
                return std::nullopt;
            // The area gets rectangles without names, in the order of options->zones; one left out
            // would shift those after it.
            area.zones.push_back(*pixels);
        }
    }
    if (ignoresSome && cv::countNonZero(area.counted) == 0) {
        *why = QStringLiteral("no pixel of the picture is left to count: the mask and --ignore cover it all");
        return std::nullopt;
    }
    return area;
}

QJsonObject VideoArea::settings() const
{
    QJsonObject settings;
    if (mask)
        settings.insert("mask", QString::fromLatin1(mask->sha256));
    if (!options)
        return settings;
    QJsonArray ignored;
    // AreaRect::text() has one spelling for equal numbers, so 40.0% and 40% give equal settings.
    for (const AreaRect& rect : options->ignored)
        ignored.append(rect.text());
    if (!ignored.isEmpty())
        settings.insert("ignore", ignored);
    QJsonArray zones;
    for (const NamedZone& zone : options->zones)
        zones.append(QJsonArray{zone.name, zone.rect.text()});
    if (!zones.isEmpty())
        settings.insert("zones", zones);
    if (options->threshold != defaultMotionThreshold)
        settings.insert("threshold", options->threshold);
    if (options->lightChangeShare > 0)
        settings.insert("light_changes", lightChangesText(options->lightChangeShare));
    return settings;
}
