#include "app/batch/batchreport.h"

#include "app/batch/htmlreport.h"
#include "app/batch/reporttext.h"
#include "app/batch/starttime.h"
#include "platform/safefile.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <cstdio>

namespace {

// The columns, in order; also the keys of the JSON objects.
const char* const columns[] = {"path",   "result", "width",    "height",       "pairs",       "seconds",
                               "motion_share", "map", "reason", "duration", "first_motion", "last_motion",
                               "busiest_second", "start", "first_motion_at", "last_motion_at", "busiest_at",
                               "mask", "ignored_share", "light_changes"};
// Then, for each zone of the report's videos, these under "zone:NAME:" in
// the CSV, and in an object per zone in the JSON.
const char* const zoneColumns[] = {"motion_share", "first_motion", "last_motion", "busiest_second", "bursts"};

QString secondText(const std::optional<int>& second)
{
    return second ? QString::number(*second) : QString();
}

// The wall-clock time of a second of the video; null when either is unknown.
QString wallClockOf(const BatchItem& item, const std::optional<int>& second)
{
    return second && !item.figures.start.isEmpty() ? wallClockAt(item.figures.start, *second) : QString();
}

// One row as texts, in the order of the columns; a null string where the
// value is unknown. Numbers in fixed notation (C locale), so that the report
// reads the same on every machine.
QVector<QString> rowTexts(const BatchItem& item)
{
    const TimelineSummary* activity = item.figures.activity ? &*item.figures.activity : nullptr;
    return {
        item.videoPath.display(),
        batchResultName(item.result),
        item.figures.width > 0 ? QString::number(item.figures.width) : QString(),
        item.figures.height > 0 ? QString::number(item.figures.height) : QString(),
        item.figures.pairs >= 0 ? QString::number(item.figures.pairs) : QString(),
        item.seconds >= 0 ? QString::number(item.seconds, 'f', 3) : QString(),
        item.figures.motionShare >= 0 ? QString::number(item.figures.motionShare, 'f', 6) : QString(),
        hasMap(item) ? item.mapPath.display() : QString(),
        !item.reason.isEmpty() ? item.reason : QString(),
        activity ? QString::number(activity->duration, 'f', 3) : QString(),
        activity ? secondText(activity->firstMotion) : QString(),
        activity ? secondText(activity->lastMotion) : QString(),
        activity ? secondText(activity->busiestSecond) : QString(),
        item.figures.start.isEmpty() ? QString() : item.figures.start,
        wallClockOf(item, activity ? activity->firstMotion : std::nullopt),
        wallClockOf(item, activity ? activity->lastMotion : std::nullopt),
        wallClockOf(item, activity ? activity->busiestSecond : std::nullopt),
        item.figures.area.mask.isEmpty() ? QString() : item.figures.area.mask,
        activity ? QString::number(item.figures.area.ignoredShare, 'f', 6) : QString(),
        activity ? QString::number(item.figures.area.lightChanges) : QString(),
    };
}

// The columns that hold text rather than numbers.
bool isTextColumn(int column)
{
    return column <= 1 || column == 7 || column == 8 || (column >= 13 && column <= 17);
}

// The zones of the report's videos, in the order they are first met: those
// with figures, and those asked for of the videos without (failed ones), so
// that a part of a run whose videos all failed still has the run's columns.
QStringList zoneNames(const QVector<BatchItem>& items)
{
    QStringList names;
    const auto add = [&names](const QString& name) {
        if (!names.contains(name))
            names << name;
    };
    for (const BatchItem& item : items) {
        for (const ZoneFigures& zone : item.figures.area.zones)
            add(zone.name);
        if (item.area && item.area->options) {
            for (const NamedZone& zone : item.area->options->zones)
                add(zone.name);
        }
    }
    return names;
}

// A zone's figures in the order of zoneColumns; null strings where the
// video has no such zone or was not analysed.
QVector<QString> zoneTexts(const BatchItem& item, const QString& name)
{
    for (const ZoneFigures& zone : item.figures.area.zones) {
        if (zone.name == name && item.figures.activity)
            return {QString::number(zone.motionShare, 'f', 6), secondText(zone.firstMotion),
                    secondText(zone.lastMotion), secondText(zone.busiestSecond), QString::number(zone.bursts)};
    }
    return QVector<QString>(int(std::size(zoneColumns)));
}

// Where the report goes: its path, absolute, with each ".." taken as the
// file system takes it (linkdir/../r.csv lands beside linkdir's target),
// its folder and its file name.
struct ReportPlace
{
    QByteArray file;
    QByteArray folder;
    QByteArray name;
};

ReportPlace reportPlace(const QByteArray& path)
{
    const QByteArray file = absolutePath(path);
    const int slash = file.lastIndexOf('/');
    return {file, slash == 0 ? QByteArray("/") : file.left(slash), file.mid(slash + 1)};
}

} // namespace

QByteArray reportCsv(const QVector<BatchItem>& items)
{
    QStringList header;
    for (const char* column : columns)
        header << QString::fromLatin1(column);
    const QStringList zones = zoneNames(items);
    for (const QString& zone : zones) {
        for (const char* column : zoneColumns)
            header << QStringLiteral("zone:%1:%2").arg(zone, QLatin1String(column));
    }
    QString text = header.join(QLatin1Char(',')) + QLatin1Char('\n');
    for (const BatchItem& item : items) {
        QStringList fields;
        for (const QString& value : rowTexts(item))
            fields << csvField(value);
        for (const QString& zone : zones) {
            for (const QString& value : zoneTexts(item, zone))
                fields << value;
        }
        text += fields.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return text.toUtf8();
}

// Written by hand rather than through QJsonObject, which would sort the
// keys: here they keep the order of the CSV columns.
QByteArray reportJson(const QVector<BatchItem>& items)
{
    const QStringList zones = zoneNames(items);
    QString text = QStringLiteral("{\n    \"videos\": [");
    for (int row = 0; row < items.size(); ++row) {
        const QVector<QString> values = rowTexts(items[row]);
        text += row == 0 ? QStringLiteral("\n        {") : QStringLiteral(",\n        {");
        for (int column = 0; column < values.size(); ++column) {
            const QString& value = values[column];
            text += QStringLiteral("%1\n            \"%2\": ")
                        .arg(column == 0 ? QString() : QStringLiteral(","), QString::fromLatin1(columns[column]));
            text += value.isNull() ? QStringLiteral("null") : isTextColumn(column) ? jsonString(value) : value;
        }
        if (!zones.isEmpty()) {
            QStringList objects;
            for (const QString& zone : zones) {
                const QVector<QString> figures = zoneTexts(items[row], zone);
                QStringList fields;
                for (int i = 0; i < figures.size(); ++i)
                    fields << QStringLiteral("\"%1\": %2")
                                  .arg(QLatin1String(zoneColumns[i]),
                                       figures[i].isNull() ? QStringLiteral("null") : figures[i]);
                objects << QStringLiteral("\n                %1: {").arg(jsonString(zone)) + fields.join(QLatin1String(", "))
                        + QLatin1Char('}');
            }
            text += QStringLiteral(",\n            \"zones\": {") + objects.join(QLatin1Char(','))
                + QStringLiteral("\n            }");
        }
        text += QStringLiteral("\n        }");
    }
    text += items.isEmpty() ? QStringLiteral("]\n}\n") : QStringLiteral("\n    ]\n}\n");
    return text.toUtf8();
}

bool holdsReport(const QByteArray& path)
{
    // The start that each writer gives every report of its form, up to the
    // first row: the CSV header, the JSON's opening, the page's head up to
    // its policy, then its title. The policy names the hashes of the page's
    // script and style, which differ from one version to the next.
    // Columns are only ever added at the end: the header of an earlier
    // version is the start of this one's.
    const QByteArray csvHeader = reportCsv({});
    const QByteArray csvStart = csvHeader.left(csvHeader.indexOf(",busiest_second") + int(qstrlen(",busiest_second")));
    const QByteArray jsonStart = reportJson({}).left(int(qstrlen("{\n    \"videos\": [")));
    const QByteArray page = reportHtml({}, QByteArray());
    const QByteArray htmlStart = page.left(page.indexOf("Content-Security-Policy"));
    const int titleAt = page.indexOf("<title>");
    const QByteArray htmlTitle = page.mid(titleAt, page.indexOf("</title>") - titleAt);
    // Room for a policy of any version.
    const int htmlHead = titleAt + 1024;

    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(std::max<qint64>({csvStart.size(), jsonStart.size(), htmlHead}));
    return head.startsWith(csvStart) || head.startsWith(jsonStart)
        || (head.startsWith(htmlStart) && head.indexOf(htmlTitle, htmlStart.size()) > 0);
}

bool writeReport(const QByteArray& path, const QVector<BatchItem>& items, QString* error)
{
    const QByteArray lower = path.toLower();
    const auto endsWith = [&](const char* suffix) { return lower.endsWith(suffix); };
    const ReportPlace place = reportPlace(path);
    const QByteArray bytes = endsWith(".json")                  ? reportJson(items)
        : endsWith(".html") || endsWith(".htm")                 ? reportHtml(items, place.folder)
                                                                : reportCsv(items);
    return writeFileSafely(place.folder, place.name, bytes, true, error) == SafeWrite::Written;
}

bool writeReportToStandardOutput(const QVector<BatchItem>& items, QString* error)
{
    const QByteArray bytes = reportCsv(items);
    errno = 0;
    const bool written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size())
        && std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (!written && error)
        *error = fileErrorText(errno);
    return written;
}

QString reportPlaceProblem(const QByteArray& nativePath)
{
    const ReportPlace place = reportPlace(nativePath);
    const QString path = FilePath(nativePath).display();
    if (!makeFolders(place.folder))
        return QStringLiteral("cannot make the folder of the report '%1'").arg(path);
    const QString cannot = QStringLiteral("cannot write the report '%1': %2");
    const QString blocked = blockingEntryReason(inspectPath(place.file, FollowLinks::No).kind);
    if (!blocked.isEmpty())
        return cannot.arg(path, blocked);
    // Named as the writer's own temporary files are, so that a later run
    // removes it should this one be killed before it does.
    const QByteArray probe = temporaryNameFor(QCoreApplication::applicationPid());
    QString error;
    if (writeFileSafely(place.folder, probe, QByteArray(), false, &error) != SafeWrite::Written)
        return cannot.arg(path, error);
    removeFile(place.folder + '/' + probe);
    return QString();
}
