#include "app/batch/batchreport.h"

#include "app/batch/calendar.h"
#include "app/batch/figuretable.h"
#include "app/batch/htmlreport.h"
#include "app/batch/reporttext.h"
#include "app/batch/sqlitereport.h"
#include "app/batch/starttime.h"
#include "platform/readonlyfile.h"
#include "platform/safefile.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// A cell of the CSV: text as spreadsheets read it safely, numbers in fixed
// notation (C locale), so that the report reads the same on every machine;
// empty when unknown.
QString csvCell(const FigureValue& value, int decimals)
{
    if (const QString* known = std::get_if<QString>(&value))
        return csvField(*known);
    if (const qint64* known = std::get_if<qint64>(&value))
        return QString::number(*known);
    if (const double* known = std::get_if<double>(&value))
        return QString::number(*known, 'f', decimals);
    return QString();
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

// A zone's figures; unknown where the video has no such zone or was not
// analysed.
FigureValue zoneValue(const BatchItem& item, const QString& name, const ZoneFigure& figure)
{
    if (item.figures.activity) {
        for (const ZoneFigures& zone : item.figures.area.zones) {
            if (zone.name == name)
                return figure.of(zone);
        }
    }
    return FigureValue();
}

// An event's clip in the events' CSV and the JSON report, after its zones:
// the file, or why it could not be made; unknown without --clips.
struct EventClipField
{
    const char* name;
    FigureValue (*of)(const MotionEvent& event);
};

const std::vector<EventClipField>& eventClipFields()
{
    static const std::vector<EventClipField> fields{
        {"clip", [](const MotionEvent& e) { return e.clip.isEmpty() ? FigureValue() : FigureValue(e.clip.display()); }},
        {"clip_reason",
         [](const MotionEvent& e) { return e.clipProblem.isEmpty() ? FigureValue() : FigureValue(e.clipProblem); }},
    };
    return fields;
}

// The videos' key and map in the events' CSV, as the report has them.
const Figure& figureNamed(const char* name)
{
    for (const Figure& figure : videoFigureTable()) {
        if (qstrcmp(figure.name, name) == 0)
            return figure;
    }
    std::abort();
}

QString eventsJson(const BatchItem& item)
{
    if (!item.figures.events)
        return QStringLiteral("null");
    QStringList objects;
    for (const MotionEvent& event : *item.figures.events) {
        QStringList fields;
        for (const EventFigure& field : eventFigureTable())
            fields << QStringLiteral("\"%1\": %2").arg(QLatin1String(field.name), figureJson(field.of(item, event), field.decimals));
        QStringList zones;
        for (const QString& zone : event.zones)
            zones << jsonString(zone);
        fields << QStringLiteral("\"zones\": [") + zones.join(QLatin1String(", ")) + QLatin1Char(']');
        for (const EventClipField& field : eventClipFields())
            fields << QStringLiteral("\"%1\": %2").arg(QLatin1String(field.name), figureJson(field.of(event), 0));
        objects << QStringLiteral("\n                {") + fields.join(QLatin1String(", ")) + QLatin1Char('}');
    }
    return objects.isEmpty() ? QStringLiteral("[]")
                             : QLatin1Char('[') + objects.join(QLatin1Char(',')) + QStringLiteral("\n            ]");
}

// The hours of each camera, as the page's grids and the catalogue's hours
// have them, and per hour those of its zones.
QString camerasJson(const QVector<BatchItem>& items)
{
    QStringList cameras;
    for (const CameraCalendar& camera : archiveCalendar(items)) {
        QStringList hours;
        for (auto at = camera.hours.cbegin(); at != camera.hours.cend(); ++at) {
            QStringList zones;
            for (auto in = at->zones.cbegin(); in != at->zones.cend(); ++in)
                zones << QStringLiteral("%1: {\"seconds\": %2, \"motion_seconds\": %3}")
                             .arg(jsonString(in.key()))
                             .arg(in->seconds)
                             .arg(in->motionSeconds);
            hours << QStringLiteral("\n                {\"hour\": %1, \"seconds\": %2, \"motion_seconds\": %3, "
                                    "\"videos\": %4, \"zones\": {%5}}")
                         .arg(jsonString(calendarHourText(at.key())))
                         .arg(at->seconds)
                         .arg(at->motionSeconds)
                         .arg(at->videos)
                         .arg(zones.join(QLatin1String(", ")));
        }
        QStringList zoneNames;
        for (const QString& zone : camera.zones)
            zoneNames << jsonString(zone);
        cameras << QStringLiteral("\n        {\n            \"name\": %1,\n            \"zones\": [%2],\n            \"hours\": [%3%4]\n        }")
                       .arg(jsonString(camera.name), zoneNames.join(QLatin1String(", ")), hours.join(QLatin1Char(',')),
                            hours.isEmpty() ? QString() : QStringLiteral("\n            "));
    }
    return cameras.isEmpty() ? QStringLiteral("[]") : QLatin1Char('[') + cameras.join(QLatin1Char(',')) + QStringLiteral("\n    ]");
}

bool writeToStandardOutput(const QByteArray& bytes, QString* error)
{
    errno = 0;
    const bool written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size())
        && std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (!written && error)
        *error = fileErrorText(errno);
    return written;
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
    const std::vector<Figure>& figures = videoFigureTable();
    const QStringList zones = zoneNames(items);
    QStringList header;
    for (const Figure& figure : figures) {
        if (figure.places & InReports)
            header << csvField(QString::fromLatin1(figure.name));
    }
    for (const QString& zone : zones) {
        for (const ZoneFigure& figure : zoneFigureTable())
            header << csvField(QStringLiteral("zone:%1:%2").arg(zone, QLatin1String(figure.name)));
    }
    QString text = header.join(QLatin1Char(',')) + QLatin1Char('\n');
    for (const BatchItem& item : items) {
        QStringList cells;
        for (const Figure& figure : figures) {
            if (figure.places & InReports)
                cells << csvCell(figure.of(item), figure.decimals);
        }
        for (const QString& zone : zones) {
            for (const ZoneFigure& figure : zoneFigureTable())
                cells << csvCell(zoneValue(item, zone, figure), figure.decimals);
        }
        text += cells.join(QLatin1Char(',')) + QLatin1Char('\n');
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
        const BatchItem& item = items[row];
        text += row == 0 ? QStringLiteral("\n        {") : QStringLiteral(",\n        {");
        bool first = true;
        for (const Figure& figure : videoFigureTable()) {
            if (!(figure.places & InReports))
                continue;
            text += QStringLiteral("%1\n            \"%2\": ")
                        .arg(first ? QString() : QStringLiteral(","), QLatin1String(figure.name));
            text += figureJson(figure.of(item), figure.decimals);
            first = false;
        }
        if (!zones.isEmpty()) {
            QStringList objects;
            for (const QString& zone : zones) {
                QStringList fields;
                for (const ZoneFigure& figure : zoneFigureTable())
                    fields << QStringLiteral("\"%1\": %2")
                                  .arg(QLatin1String(figure.name),
                                       figureJson(zoneValue(item, zone, figure), figure.decimals));
                objects << QStringLiteral("\n                %1: {").arg(jsonString(zone)) + fields.join(QLatin1String(", "))
                        + QLatin1Char('}');
            }
            text += QStringLiteral(",\n            \"zones\": {") + objects.join(QLatin1Char(','))
                + QStringLiteral("\n            }");
        }
        text += QStringLiteral(",\n            \"motion_events\": ") + eventsJson(item);
        text += QStringLiteral("\n        }");
    }
    text += items.isEmpty() ? QStringLiteral("]") : QStringLiteral("\n    ]");
    text += QStringLiteral(",\n    \"cameras\": ") + camerasJson(items) + QStringLiteral("\n}\n");
    return text.toUtf8();
}

QByteArray eventsCsv(const QVector<BatchItem>& items)
{
    const Figure& path = figureNamed("path");
    const Figure& map = figureNamed("map");
    QStringList header{QString::fromLatin1(path.name), QString::fromLatin1(map.name)};
    for (const EventFigure& field : eventFigureTable())
        header << QString::fromLatin1(field.name);
    header << QStringLiteral("zones");
    for (const EventClipField& field : eventClipFields())
        header << QString::fromLatin1(field.name);
    QString text = header.join(QLatin1Char(',')) + QLatin1Char('\n');
    for (const BatchItem& item : items) {
        if (!item.figures.events)
            continue;
        const QString video = csvCell(path.of(item), path.decimals) + QLatin1Char(',') + csvCell(map.of(item), map.decimals);
        for (const MotionEvent& event : *item.figures.events) {
            QStringList cells{video};
            for (const EventFigure& field : eventFigureTable())
                cells << csvCell(field.of(item, event), field.decimals);
            cells << csvField(event.zones.join(QLatin1Char(' ')));
            for (const EventClipField& field : eventClipFields())
                cells << csvCell(field.of(event), 0);
            text += cells.join(QLatin1Char(',')) + QLatin1Char('\n');
        }
    }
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
    // The events' clips came after their zones.
    const QByteArray eventsHeader = eventsCsv({});
    const QByteArray eventsStart = eventsHeader.left(eventsHeader.indexOf(",zones") + int(qstrlen(",zones")));
    const QByteArray jsonStart = reportJson({}).left(int(qstrlen("{\n    \"videos\": [")));
    const QByteArray page = reportHtml({}, QByteArray());
    const QByteArray htmlStart = page.left(page.indexOf("Content-Security-Policy"));
    const int titleAt = page.indexOf("<title>");
    const QByteArray htmlTitle = page.mid(titleAt, page.indexOf("</title>") - titleAt);
    // Room for a policy of any version.
    const int htmlHead = titleAt + 1024;

    // By the path's own bytes: a name that is not valid text is no other.
    const std::optional<QByteArray> head =
        readFileBytes(path, 0, std::max<qint64>({csvStart.size(), eventsStart.size(), jsonStart.size(), htmlHead}));
    return head
        && (head->startsWith(csvStart) || isSqliteReport(*head) || head->startsWith(eventsStart) || head->startsWith(jsonStart)
            || (head->startsWith(htmlStart) && head->indexOf(htmlTitle, htmlStart.size()) > 0));
}

bool writeReport(const QByteArray& path, const QVector<BatchItem>& items, QString* error)
{
    const QByteArray lower = path.toLower();
    const auto endsWith = [&](const char* suffix) { return lower.endsWith(suffix); };
    const ReportPlace place = reportPlace(path);
    if (namesSqliteReport(path)) {
        const std::optional<QByteArray> database = reportSqlite(items, error);
        return database && writeFileSafely(place.folder, place.name, *database, true, error) == SafeWrite::Written;
    }
    const QByteArray bytes = endsWith(".json")                  ? reportJson(items)
        : endsWith(".html") || endsWith(".htm")                 ? reportHtml(items, place.folder)
                                                                : reportCsv(items);
    return writeFileSafely(place.folder, place.name, bytes, true, error) == SafeWrite::Written;
}

bool writeReportToStandardOutput(const QVector<BatchItem>& items, QString* error)
{
    return writeToStandardOutput(reportCsv(items), error);
}

bool writeEvents(const QByteArray& path, const QVector<BatchItem>& items, QString* error)
{
    const ReportPlace place = reportPlace(path);
    return writeFileSafely(place.folder, place.name, eventsCsv(items), true, error) == SafeWrite::Written;
}

bool writeEventsToStandardOutput(const QVector<BatchItem>& items, QString* error)
{
    return writeToStandardOutput(eventsCsv(items), error);
}

QString reportPlaceProblem(const QByteArray& nativePath)
{
    const ReportPlace place = reportPlace(nativePath);
    const QString path = FilePath(nativePath).display();
    QString why;
    if (!makeFolders(place.folder, &why))
        return QStringLiteral("cannot make the folder of the report '%1': %2").arg(path, why);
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
