#include "app/batch/countingareaoptions.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

// Whole pixels up to this, so that sums of edges stay far from overflow.
constexpr double largestPixelNumber = 1 << 20;

QString numberText(const AreaLength& length)
{
    return QString::number(length.value, 'g', 10) + (length.percent ? QStringLiteral("%") : QString());
}

std::optional<AreaLength> parseLength(QString text)
{
    AreaLength length;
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

// The start and the size along one side of the picture; none where pixels
// reach outside it.
std::optional<std::pair<int, int>> span(const AreaLength& start, const AreaLength& size, int extent)
{
    const auto pixel = [extent](double percent) { return int(std::lround(percent * extent / 100.0)); };
    const int begin = start.percent ? std::min(pixel(start.value), extent - 1) : int(start.value);
    int end = start.percent && size.percent ? pixel(start.value + size.value)
                                            : begin + (size.percent ? pixel(size.value) : int(size.value));
    // A percentage that rounds to nothing still takes a pixel.
    if (size.percent)
        end = std::max(end, begin + 1);
    if (begin < 0 || end > extent || end <= begin)
        return std::nullopt;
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

std::optional<cv::Rect> AreaRect::inPicture(int cols, int rows, QString* why) const
{
    const auto across = span(x, width, cols);
    const auto down = span(y, height, rows);
    if (!across || !down) {
        if (why)
            *why = pixelRectProblem(*this, cols, rows);
        return std::nullopt;
    }
    return cv::Rect(across->first, down->first, across->second, down->second);
}

std::optional<AreaRect> parseAreaRect(const QString& text, const QString& option, QString* error)
{
    auto fail = [&](const QString& why) {
        *error = QStringLiteral("--%1 '%2': %3.").arg(option, text, why);
        return std::nullopt;
    };
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4)
        return fail(QStringLiteral("takes X,Y,W,H, four numbers of pixels or percentages such as 0,0,40%,8%"));
    std::optional<AreaLength> numbers[4];
    for (int i = 0; i < 4; ++i) {
        numbers[i] = parseLength(parts[i]);
        if (!numbers[i])
            return fail(QStringLiteral("'%1' is no whole number of pixels, nor a percentage from 0 to 100")
                            .arg(parts[i].trimmed()));
    }
    const AreaRect rect{*numbers[0], *numbers[1], *numbers[2], *numbers[3]};
    if (rect.width.value <= 0 || rect.height.value <= 0)
        return fail(QStringLiteral("the rectangle has no area"));
    for (const auto& [start, size] : {std::pair(rect.x, rect.width), std::pair(rect.y, rect.height)}) {
        if (start.percent && size.percent && start.value + size.value > 100.0 + 1e-9)
            return fail(QStringLiteral("the rectangle reaches beyond 100 % of the picture"));
        if (start.percent && start.value >= 100.0)
            return fail(QStringLiteral("the rectangle starts at the picture's edge"));
    }
    return rect;
}

bool isZoneName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_.-]*$"));
    return name.size() <= maxZoneNameLength && pattern.match(name).hasMatch();
}

std::optional<NamedZone> parseZone(const QString& text, const QString& option, QString* error)
{
    const int equals = text.indexOf(QLatin1Char('='));
    const QString name = equals < 0 ? QString() : text.left(equals).trimmed();
    if (equals < 0) {
        *error = QStringLiteral("--%1 '%2': takes NAME=X,Y,W,H.").arg(option, text);
        return std::nullopt;
    }
    if (!isZoneName(name)) {
        *error = QStringLiteral("--%1 '%2': a zone's name is up to %3 letters, digits, '_', '-' and '.', "
                                "starting with a letter or digit.")
                     .arg(option, text)
                     .arg(maxZoneNameLength);
        return std::nullopt;
    }
    const std::optional<AreaRect> rect = parseAreaRect(text.mid(equals + 1), option, error);
    if (!rect)
        return std::nullopt;
    return NamedZone{name, *rect};
}

std::optional<QVector<NamedZone>> parseZonesFile(const QByteArray& bytes, const QString& displayName,
                                                 QString* error)
{
    QVector<NamedZone> zones;
    const QList<QByteArray> lines = bytes.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        const int comment = line.indexOf('#');
        if (comment >= 0)
            line.truncate(comment);
        const QString text = QString::fromUtf8(line).trimmed();
        if (text.isEmpty())
            continue;
        QString why;
        const std::optional<NamedZone> zone = parseZone(text, QStringLiteral("zones"), &why);
        if (!zone) {
            // "--zones 'a=1': takes ..." becomes "--zones zones.txt:3: 'a=1': takes ...".
            *error = QStringLiteral("--zones %1:%2: %3").arg(displayName).arg(i + 1).arg(why.mid(why.indexOf('\'')));
            return std::nullopt;
        }
        zones << *zone;
    }
    return zones;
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
    return share > 0 ? QStringLiteral("ignore:") + QString::number(share, 'g', 10) : QStringLiteral("count");
}

bool VideoArea::shapesMap() const
{
    return !settings().isEmpty() || !maskProblem.isEmpty();
}

CountingArea VideoArea::at(int rows, int cols) const
{
    if (!maskProblem.isEmpty())
        throw CountingAreaError(maskProblem.toStdString());
    CountingArea area;
    const bool ignoresSome = mask || (options && !options->ignored.isEmpty());
    if (ignoresSome) {
        if (mask)
            cv::resize(mask->counted, area.counted, cv::Size(cols, rows), 0, 0, cv::INTER_NEAREST_EXACT);
        else
            area.counted = cv::Mat(rows, cols, CV_8UC1, cv::Scalar(255));
    }
    QString why;
    if (options) {
        for (const AreaRect& rect : options->ignored) {
            const std::optional<cv::Rect> pixels = rect.inPicture(cols, rows, &why);
            if (!pixels)
                throw CountingAreaError(QStringLiteral("--ignore %1").arg(why).toStdString());
            area.counted(*pixels).setTo(0);
        }
        for (const NamedZone& zone : options->zones) {
            const std::optional<cv::Rect> pixels = zone.rect.inPicture(cols, rows, &why);
            if (!pixels)
                throw CountingAreaError(QStringLiteral("--zone %1=%2").arg(zone.name, why).toStdString());
            area.zones.push_back(*pixels);
        }
    }
    if (ignoresSome && cv::countNonZero(area.counted) == 0)
        throw CountingAreaError("no pixel of the picture is left to count: the mask and --ignore cover it all");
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
