#include "app/batch/htmlreport.h"

#include "app/batch/calendar.h"
#include "app/batch/figuretable.h"
#include "app/batch/reporttext.h"
#include "app/batch/starttime.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QList>
#include <QMap>

#include <cmath>

// The page's markup, style and script, in the library's resources.
static void initReportResources()
{
    Q_INIT_RESOURCE(htmlreport);
}

namespace {

// The timeline's shares travel as whole parts of this, to keep the page small.
constexpr double peakScale = 100000;

QList<QByteArray> segments(const QByteArray& path)
{
    QList<QByteArray> parts = path.split('/');
    while (parts.size() > 1 && parts.last().isEmpty())
        parts.removeLast();
    return parts;
}

bool isDrive(const QByteArray& segment)
{
    return segment.size() == 2 && segment[1] == ':' && QChar::fromLatin1(segment[0]).isLetter();
}

// A camera of the page: its index in the page's cameras and the first hour
// of its grid; none for a video without a start.
struct CameraPlace
{
    int index = -1;
    qint64 firstHour = 0;
};

// The pictures of ignored areas, each once however many videos share it.
struct IgnoredPictures
{
    QHash<QByteArray, int> index;
    QStringList uris;

    int add(const QByteArray& png)
    {
        const auto known = index.constFind(png);
        if (known != index.constEnd())
            return *known;
        uris << jsonString(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()));
        index.insert(png, int(uris.size()) - 1);
        return int(uris.size()) - 1;
    }
};

// One video of the page's data. Names are shown as in the other reports,
// bytes that are no valid text escaped, so that two names that differ only
// there look different; links keep every byte.
QString videoJson(const BatchItem& item, const QByteArray& pageFolder, int cameraName, const CameraPlace& camera,
                  IgnoredPictures& pictures)
{
    const FilePath& path = item.videoPath;

    QStringList fields;
    auto add = [&](const char* key, const QString& value) {
        fields << QStringLiteral("\"%1\":%2").arg(QLatin1String(key), value);
    };
    add("name", jsonString(path.fileName().display()));
    add("folder", jsonString(path.folder().display()));
    // The video's path below the root, which the page's filter searches:
    // the folders of its relative path (the map's place, for --report-only)
    // and its own name; and the camera of the page's camera filter.
    if (!item.relativePath.isEmpty()) {
        const QByteArray& relative = item.relativePath.bytes();
        const QByteArray below = relative.left(relative.lastIndexOf('/') + 1) + path.fileName().bytes();
        add("path", jsonString(FilePath(below).display()));
    }
    add("camera", QString::number(cameraName));
    add("video", jsonString(fileLink(path.bytes(), pageFolder)));
    if (item.videoGone)
        add("gone", QStringLiteral("true"));
    add("map", hasMap(item) ? jsonString(fileLink(item.mapPath.bytes(), pageFolder)) : QStringLiteral("null"));
    for (const Figure& figure : videoFigureTable()) {
        if (figure.places & OnPage)
            add(figure.name, figureJson(figure.of(item), figure.decimals));
    }
    // The timeline, the ignored area's picture and the zones with their
    // rectangles in pixels, of an analysed video.
    if (item.figures.activity) {
        QStringList peaks;
        for (const double peak : item.figures.activity->peaks)
            peaks << QString::number(std::lround(peak * peakScale));
        add("peaks", QLatin1Char('[') + peaks.join(QLatin1Char(',')) + QLatin1Char(']'));
        const AreaFigures& area = item.figures.area;
        if (!area.ignoredPicture.isEmpty())
            add("ignored", QString::number(pictures.add(area.ignoredPicture)));
        QStringList zones;
        for (const ZoneFigures& zone : area.zones) {
            QString object = QStringLiteral("{\"name\":%1,\"rect\":[%2,%3,%4,%5]")
                                 .arg(jsonString(zone.name))
                                 .arg(zone.rect.x)
                                 .arg(zone.rect.y)
                                 .arg(zone.rect.width)
                                 .arg(zone.rect.height);
            for (const ZoneFigure& figure : zoneFigureTable())
                object += QStringLiteral(",\"%1\":%2")
                              .arg(QLatin1String(figure.name), figureJson(figure.of(zone), figure.decimals));
            zones << object + QLatin1Char('}');
        }
        if (!zones.isEmpty())
            add("zones", QLatin1Char('[') + zones.join(QLatin1Char(',')) + QLatin1Char(']'));
    }
    // Its motion events, each with its clip linked as the video is.
    if (item.figures.events) {
        QStringList events;
        for (const MotionEvent& event : *item.figures.events) {
            QString object;
            for (const EventFigure& figure : eventFigureTable()) {
                // The page tells the times on the clock from the video's
                // start itself, as for every other second it shows.
                if (figure.kind == FigureKind::Text)
                    continue;
                object += QStringLiteral("%1\"%2\":%3")
                              .arg(object.isEmpty() ? QStringLiteral("{") : QStringLiteral(","), QLatin1String(figure.name),
                                   figureJson(figure.of(item, event), figure.decimals));
            }
            QStringList zones;
            for (const QString& zone : event.zones)
                zones << jsonString(zone);
            object += QStringLiteral(",\"zones\":[") + zones.join(QLatin1Char(',')) + QLatin1Char(']');
            object += QStringLiteral(",\"clip\":")
                + (event.clip.isEmpty() ? QStringLiteral("null") : jsonString(fileLink(event.clip.bytes(), pageFolder)));
            events << object + QLatin1Char('}');
        }
        add("motion_events", QLatin1Char('[') + events.join(QLatin1Char(',')) + QLatin1Char(']'));
    }
    const HourSpan span = hoursOf(item);
    if (camera.index >= 0 && span.last >= span.first)
        add("hours", QStringLiteral("[%1,%2,%3]")
                         .arg(camera.index)
                         .arg(span.first - camera.firstHour)
                         .arg(span.last - camera.firstHour));
    return QLatin1Char('{') + fields.join(QLatin1Char(',')) + QLatin1Char('}');
}

QByteArray resource(const char* name)
{
    initReportResources();
    QFile file(QStringLiteral(":/batch/report/") + QLatin1String(name));
    const bool opened = file.open(QIODevice::ReadOnly);
    Q_ASSERT(opened);
    return opened ? file.readAll() : QByteArray();
}

// The page's constant parts, read once: its markup split at the places of
// the policy, the style, the data and the script, which are filled in order.
struct PageParts
{
    QList<QByteArray> pieces; // one more than the places
    QByteArray policy;
    QByteArray style;
    QByteArray script;
};

QByteArray sha256Source(const QByteArray& text)
{
    return "'sha256-" + QCryptographicHash::hash(text, QCryptographicHash::Sha256).toBase64() + '\'';
}

const PageParts& pageParts()
{
    static const PageParts parts = [] {
        PageParts made;
        QByteArray markup = resource("page.html");
        for (const char* place : {"@POLICY@", "@STYLE@", "@DATA@", "@SCRIPT@"}) {
            const int at = markup.indexOf(place);
            Q_ASSERT(at >= 0);
            made.pieces << markup.left(at);
            markup.remove(0, at + int(qstrlen(place)));
        }
        made.pieces << markup;
        made.style = '\n' + resource("page.css");
        made.script = '\n' + resource("page.js");
        // Only the page's own style and script run: a name that slipped
        // markup past the escaping still could not run an event handler.
        // Videos play in the page from their files.
        made.policy = "default-src 'none'; img-src file: data: 'self'; media-src file: 'self'; style-src " + sha256Source(made.style)
            + "; script-src " + sha256Source(made.script);
        return made;
    }();
    return parts;
}

} // namespace

QString fileLink(const QByteArray& path, const QByteArray& pageFolder)
{
    const QList<QByteArray> from = segments(pageFolder);
    const QList<QByteArray> to = segments(path);
    int common = 0;
    while (common < from.size() && common < to.size() - 1 && from[common] == to[common])
        ++common;

    QList<QByteArray> parts;
    QByteArray link;
    if (common == 0) {
        // No shared root, as for another drive: the whole path.
        link = path.startsWith('/') ? "file://" : "file:///";
        for (int i = 0; i < to.size(); ++i)
            parts << (i == 0 && isDrive(to[i]) ? to[i] : percentEncoded(to[i]));
    } else {
        for (int i = common; i < from.size(); ++i)
            parts << "..";
        for (int i = common; i < to.size(); ++i)
            parts << percentEncoded(to[i]);
    }
    link += parts.join('/');
    return QString::fromLatin1(link);
}

QByteArray reportHtml(const QVector<BatchItem>& items, const QByteArray& folder)
{
    // The timeline's scales travel with the data, so that the page draws
    // as the strips beside the maps do.
    QString json = QStringLiteral("{\"peakScale\":%1,\"motionShare\":%2,\"minFullScale\":%3,\"startYears\":[%4,%5]")
                       .arg(QString::number(peakScale, 'g', 17), QString::number(timelineMotionShare, 'g', 17),
                            QString::number(timelineMinFullScale, 'g', 17))
                       .arg(earliestStartYear)
                       .arg(latestStartYear);
    // The grids: per camera its first day, and for each hour with video,
    // counted from that day, the seconds whose motion is known, those with
    // motion and the videos, four numbers one after the other.
    const QVector<CameraCalendar> calendar = archiveCalendar(items);
    QHash<QString, CameraPlace> places;
    QStringList cameras;
    for (const CameraCalendar& camera : calendar) {
        if (camera.hours.isEmpty())
            continue;
        // Midnight of its first day.
        const qint64 first = camera.hours.firstKey();
        const qint64 firstHour = (first >= 0 ? first / 24 : -((-first + 23) / 24)) * 24;
        places.insert(camera.name, CameraPlace{int(cameras.size()), firstHour});
        QStringList hours;
        for (auto hour = camera.hours.cbegin(); hour != camera.hours.cend(); ++hour)
            hours << QStringLiteral("%1,%2,%3,%4")
                         .arg(hour.key() - firstHour)
                         .arg(hour.value().seconds)
                         .arg(hour.value().motionSeconds)
                         .arg(hour.value().videos);
        // Per zone, for each hour with video of it, the seconds of video
        // with the zone and those with motion in it, three numbers each.
        QStringList zones;
        for (const QString& zone : camera.zones) {
            QStringList zoneHours;
            for (auto hour = camera.hours.cbegin(); hour != camera.hours.cend(); ++hour) {
                const auto in = hour->zones.constFind(zone);
                if (in != hour->zones.cend())
                    zoneHours << QStringLiteral("%1,%2,%3").arg(hour.key() - firstHour).arg(in->seconds).arg(in->motionSeconds);
            }
            zones << QStringLiteral("{\"name\":%1,\"hours\":[%2]}").arg(jsonString(zone), zoneHours.join(QLatin1Char(',')));
        }
        cameras << QStringLiteral("{\"name\":%1,\"firstDay\":%2,\"hours\":[%3],\"zones\":[%4]}")
                       .arg(jsonString(camera.name))
                       .arg(firstHour / 24)
                       .arg(hours.join(QLatin1Char(',')), zones.join(QLatin1Char(',')));
    }
    // Videos with figures that the grids leave out for want of a start.
    int withoutStart = 0;
    for (const BatchItem& item : items) {
        const HourSpan span = hoursOf(item);
        withoutStart += item.figures.activity && span.last < span.first;
    }
    json += QStringLiteral(",\"withoutStart\":%1").arg(withoutStart);
    // Every camera of the page's videos, those without start times too, for
    // its camera filter; each video gives its index.
    QMap<QString, int> cameraNames;
    for (const BatchItem& item : items)
        cameraNames.insert(cameraOf(item), 0);
    QStringList names;
    for (auto name = cameraNames.begin(); name != cameraNames.end(); ++name) {
        *name = int(names.size());
        names << jsonString(name.key());
    }
    json += QStringLiteral(",\"cameraNames\":[") + names.join(QLatin1Char(',')) + QLatin1Char(']');
    json += QStringLiteral(",\"cameras\":[") + cameras.join(QStringLiteral(",\n")) + QStringLiteral("],\"videos\":[");
    IgnoredPictures pictures;
    for (int i = 0; i < items.size(); ++i) {
        if (i > 0)
            json += QStringLiteral(",\n");
        const QString camera = cameraOf(items[i]);
        json += videoJson(items[i], folder, cameraNames.value(camera), places.value(camera), pictures);
    }
    json += QStringLiteral("],\"ignoredPictures\":[") + pictures.uris.join(QStringLiteral(",\n"))
        + QStringLiteral("]}");
    // These characters only occur inside the strings of the data, where an
    // escape means the same to JSON and keeps the text from ending the
    // script or starting markup.
    json.replace(QLatin1Char('<'), QLatin1String("\\u003c"));
    json.replace(QLatin1Char('>'), QLatin1String("\\u003e"));
    json.replace(QLatin1Char('&'), QLatin1String("\\u0026"));
    json.replace(QChar(0x2028), QLatin1String("\\u2028"));
    json.replace(QChar(0x2029), QLatin1String("\\u2029"));
    const PageParts& parts = pageParts();
    return parts.pieces[0] + parts.policy + parts.pieces[1] + parts.style + parts.pieces[2] + json.toUtf8()
        + parts.pieces[3] + parts.script + parts.pieces[4];
}
