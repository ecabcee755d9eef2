/*
 * Builds the batch report as an SQLite database in memory and hands back its bytes, so nothing
 * here writes a file. reportSqlite opens a Database, has fill create the tables, insert rows from
 * the batch items and add indexes, then serializes the result. The columns of videos and zones
 * come from the figure tables, so the schema and the rows bound to it must walk those tables in
 * the same way. Database keeps the first SQLite error, and a failed command or insert ends the
 * filling. Two checks recognise such a report, by its header or by its path.
 */
#include "app/batch/sqlitereport.h"

#include "app/batch/calendar.h"
#include "app/batch/figuretable.h"
#include "app/batch/starttime.h"

#include <sqlite3.h>

#include <QStringList>

#include <memory>

namespace {

// A statement's SQL text for each figure's kind.
const char* sqlType(FigureKind kind)
{
    switch (kind) {
    case FigureKind::Text:
        return "TEXT";
    case FigureKind::Whole:
        return "INTEGER";
    case FigureKind::Number:
        return "REAL";
    }
    return "TEXT";
}

// Makes a name usable as an SQL identifier by doubling the quotes inside it: a"b becomes "a""b".
// The copy is needed because replace() changes the string it is called on.
QString quoted(const QString& name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

// sqlite3_close refuses to close a connection that still has unfinalized statements, so a
// Statement must be gone before its Database. Those of fill are locals and end with it, while the
// Database lives on in reportSqlite.
struct CloseDatabase
{
    void operator()(sqlite3* database) const { sqlite3_close(database); }
};
struct FinishStatement
{
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinishStatement>;

// Owns the connection and turns SQLite's status codes into bools, with the message of the first
// failure kept in error. open() must come first, as the other methods use the handle it stores.
class Database
{
public:
    bool open()
    {
        sqlite3* opened = nullptr;
        const int status = sqlite3_open_v2(":memory:", &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        // Stored before the status is looked at: SQLite usually gives a handle even when opening
        // fails, and it must be closed and can tell the error.
        database.reset(opened);
        return status == SQLITE_OK || fail();
    }

    bool run(const QString& sql)
    {
        return sqlite3_exec(database.get(), sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK || fail();
    }

    // Gives a null Statement on failure, with the error recorded; insert() refuses a null
    // statement, so callers need not test each one.
    Statement prepare(const QString& sql)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(database.get(), sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK)
            fail();
        return Statement(statement);
    }

    // Binds the values to the statement's parameters in order, runs it and
    // resets it for the next row.
    bool insert(sqlite3_stmt* statement, const QVector<FigureValue>& values)
    {
        if (!statement)
            return false;
        // SQLite numbers parameters from 1, hence i + 1.
        for (int i = 0; i < values.size(); ++i) {
            const FigureValue& value = values[i];
            int status = SQLITE_OK;
            if (const QString* text = std::get_if<QString>(&value)) {
                const QByteArray bytes = text->toUtf8();
                // SQLITE_TRANSIENT makes SQLite take its own copy, since bytes is destroyed at the
                // end of this branch, before the statement runs.
                status = sqlite3_bind_text(statement, i + 1, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
            } else if (const qint64* whole = std::get_if<qint64>(&value)) {
                status = sqlite3_bind_int64(statement, i + 1, *whole);
            } else if (const double* number = std::get_if<double>(&value)) {
                status = sqlite3_bind_double(statement, i + 1, *number);
            } else {
                status = sqlite3_bind_null(statement, i + 1);
            }
            if (status != SQLITE_OK)
                return fail();
        }
        const bool done = sqlite3_step(statement) == SQLITE_DONE;
        // A reset leaves the old bindings in place, so each call has to give a value for every
        // parameter or a row would inherit one from the row before.
        sqlite3_reset(statement);
        return done || fail();
    }

    // Changes with every insert into any table, so a video's id must be read before its events and
    // zones are inserted.
    qint64 lastRow() const { return sqlite3_last_insert_rowid(database.get()); }

    // The serialized image is SQLite's allocation: it is copied into the QByteArray and then
    // released with sqlite3_free.
    std::optional<QByteArray> bytes()
    {
        sqlite3_int64 size = 0;
        unsigned char* data = sqlite3_serialize(database.get(), "main", &size, 0);
        if (!data) {
            fail();
            return std::nullopt;
        }
        QByteArray copy(reinterpret_cast<const char*>(data), int(size));
        sqlite3_free(data);
        return copy;
    }

    QString error;

private:
    // Returns false so that callers can write "|| fail()". Later failures don't replace the first
    // message, which is nearest the cause. Without a handle there is nothing to ask for a message,
    // and out of memory is assumed.
    bool fail()
    {
        if (error.isEmpty())
            error = database ? QString::fromUtf8(sqlite3_errmsg(database.get())) : QStringLiteral("out of memory");
        return false;
    }

    std::unique_ptr<sqlite3, CloseDatabase> database;
};

// Names the qint64 alternative outright, so that the choice between a whole number and a double
// isn't left to implicit conversion.
FigureValue whole(qint64 value)
{
    return FigureValue(std::in_place_type<qint64>, value);
}

FigureValue textOr(const QString& text)
{
    return text.isEmpty() ? FigureValue() : FigureValue(text);
}

// A second of the video as the camera's clock showed it: with a start of 2024-05-01T08:00:00,
// second 90 gives 2024-05-01T08:01:30. Without a known start there is no clock time to give.
FigureValue clockAt(const BatchItem& item, int second)
{
    return item.figures.start.isEmpty() ? FigureValue() : FigureValue(wallClockAt(item.figures.start, second));
}

// Stops at the first failure and may then leave the transaction open and the tables half filled;
// the caller must drop the database in that case, as reportSqlite does.
bool fill(Database& db, const QVector<BatchItem>& items)
{
    // columns, names and places grow together, one entry per reported figure. Only columns has the
    // id, which SQLite assigns itself on insert.
    QStringList columns{QStringLiteral("id INTEGER PRIMARY KEY"), QStringLiteral("camera TEXT")};
    QStringList names{QStringLiteral("camera")};
    QStringList places{QStringLiteral("?")};
    for (const Figure& figure : videoFigureTable()) {
        if (!(figure.places & InReports))
            continue;
        columns << quoted(QLatin1String(figure.name)) + QLatin1Char(' ') + QLatin1String(sqlType(figure.kind));
        names << quoted(QLatin1String(figure.name));
        places << QStringLiteral("?");
    }
    QStringList zoneColumns{QStringLiteral("video_id INTEGER NOT NULL REFERENCES videos(id)"), QStringLiteral("zone TEXT")};
    QStringList zonePlaces{QStringLiteral("?"), QStringLiteral("?")};
    for (const ZoneFigure& figure : zoneFigureTable()) {
        zoneColumns << quoted(QLatin1String(figure.name)) + QLatin1Char(' ') + QLatin1String(sqlType(figure.kind));
        zonePlaces << QStringLiteral("?");
    }
    // The application id goes into the file header, where isSqliteReport looks for it. "end" is
    // quoted because END is an SQL keyword.
    if (!db.run(QStringLiteral("PRAGMA application_id = %1").arg(qint64(sqliteApplicationId)))
        || !db.run(QStringLiteral("CREATE TABLE videos (%1)").arg(columns.join(QLatin1String(", "))))
        || !db.run(QStringLiteral("CREATE TABLE events (video_id INTEGER NOT NULL REFERENCES videos(id), event INTEGER, "
                                  "start INTEGER, \"end\" INTEGER, start_at TEXT, end_at TEXT, peak_second INTEGER, "
                                  "peak_at TEXT, peak_share REAL, zones TEXT, clip TEXT, clip_reason TEXT)"))
        || !db.run(QStringLiteral("CREATE TABLE zones (%1)").arg(zoneColumns.join(QLatin1String(", "))))
        || !db.run(QStringLiteral("CREATE TABLE hours (camera TEXT, hour TEXT, seconds INTEGER, motion_seconds INTEGER, "
                                  "videos INTEGER)"))
        || !db.run(QStringLiteral("CREATE TABLE zone_hours (camera TEXT, zone TEXT, hour TEXT, seconds INTEGER, "
                                  "motion_seconds INTEGER)"))
        || !db.run(QStringLiteral("BEGIN")))
        return false;
    const Statement video = db.prepare(QStringLiteral("INSERT INTO videos (%1) VALUES (%2)")
                                           .arg(names.join(QLatin1String(", ")), places.join(QLatin1String(", "))));
    // With no column list, the values must follow the order of CREATE TABLE: twelve columns,
    // twelve parameters and twelve values below.
    const Statement event = db.prepare(QStringLiteral("INSERT INTO events VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    const Statement zone =
        db.prepare(QStringLiteral("INSERT INTO zones VALUES (%1)").arg(zonePlaces.join(QLatin1String(", "))));
    const Statement hour = db.prepare(QStringLiteral("INSERT INTO hours VALUES (?, ?, ?, ?, ?)"));
    const Statement zoneHour = db.prepare(QStringLiteral("INSERT INTO zone_hours VALUES (?, ?, ?, ?, ?)"));
    for (const BatchItem& item : items) {
        // The same filter and order as for the column names above; a difference would put figures
        // under the wrong columns or leave the parameter count off.
        QVector<FigureValue> values{textOr(cameraOf(item))};
        for (const Figure& figure : videoFigureTable()) {
            if (figure.places & InReports)
                values << figure.of(item);
        }
        if (!db.insert(video.get(), values))
            return false;
        // id is an INTEGER PRIMARY KEY and so the same as the rowid; it links the rows of events
        // and zones to this video.
        const FigureValue id = whole(db.lastRow());
        if (item.figures.events) {
            for (const MotionEvent& found : *item.figures.events) {
                if (!db.insert(event.get(),
                               {id, whole(found.number), whole(found.start), whole(found.end), clockAt(item, found.start),
                                clockAt(item, found.end), whole(found.peakSecond), clockAt(item, found.peakSecond),
                                FigureValue(std::in_place_type<double>, found.peakShare),
                                FigureValue(found.zones.join(QLatin1Char(' '))),
                                found.clip.isEmpty() ? FigureValue() : FigureValue(found.clip.display()),
                                textOr(found.clipProblem)}))
                    return false;
            }
        }
        if (item.figures.activity) {
            for (const ZoneFigures& figures : item.figures.area.zones) {
                QVector<FigureValue> row{id, FigureValue(figures.name)};
                for (const ZoneFigure& figure : zoneFigureTable())
                    row << figure.of(figures);
                if (!db.insert(zone.get(), row))
                    return false;
            }
        }
    }
    // Hours are per camera and not per video, so they are computed from all the items at once and
    // carry no video_id.
    for (const CameraCalendar& camera : archiveCalendar(items)) {
        for (auto at = camera.hours.cbegin(); at != camera.hours.cend(); ++at) {
            const FigureValue hourText(calendarHourText(at.key()));
            if (!db.insert(hour.get(), {FigureValue(camera.name), hourText, whole(at->seconds),
                                        whole(at->motionSeconds), whole(at->videos)}))
                return false;
            for (auto in = at->zones.cbegin(); in != at->zones.cend(); ++in) {
                if (!db.insert(zoneHour.get(), {FigureValue(camera.name), FigureValue(in.key()), hourText,
                                                whole(in->seconds), whole(in->motionSeconds)}))
                    return false;
            }
        }
    }
    // The indexes are built once the rows are in, which spares updating them on every insert.
    // Those on videos need the figure table to report columns named start and motion_seconds;
    // without them CREATE INDEX fails, and the report with it.
    return db.run(QStringLiteral("COMMIT"))
        && db.run(QStringLiteral("CREATE INDEX videos_camera ON videos (camera, start)"))
        && db.run(QStringLiteral("CREATE INDEX videos_start ON videos (start)"))
        && db.run(QStringLiteral("CREATE INDEX videos_motion ON videos (motion_seconds)"))
        && db.run(QStringLiteral("CREATE INDEX events_video ON events (video_id)"))
        && db.run(QStringLiteral("CREATE INDEX events_start ON events (start_at)"))
        && db.run(QStringLiteral("CREATE INDEX zones_video ON zones (video_id)"))
        && db.run(QStringLiteral("CREATE INDEX hours_camera ON hours (camera, hour)"))
        && db.run(QStringLiteral("CREATE INDEX zone_hours_camera ON zone_hours (camera, zone, hour)"));
}

} // namespace

// error may be null. Otherwise a failure reads, for example, "SQLite: out of memory".
std::optional<QByteArray> reportSqlite(const QVector<BatchItem>& items, QString* error)
{
    Database db;
    std::optional<QByteArray> bytes;
    if (db.open() && fill(db, items))
        bytes = db.bytes();
    if (!bytes && error)
        *error = QStringLiteral("SQLite: %1").arg(db.error);
    return bytes;
}

bool isSqliteReport(const QByteArray& head)
{
    // At least 72 bytes are needed, the id being the four from offset 68. The length 16 is given
    // so that the zero byte ending SQLite's signature is compared too.
    if (head.size() < sqliteApplicationIdOffset + 4 || !head.startsWith(QByteArray("SQLite format 3\0", 16)))
        return false;
    quint32 id = 0;
    // Puts the big-endian id together byte by byte: 0x53, 0x5354, 0x535447, 0x53544752. The cast
    // to quint8 keeps a byte above 127 from being sign-extended over the others.
    for (int i = 0; i < 4; ++i)
        id = (id << 8) | quint8(head[sqliteApplicationIdOffset + i]);
    return id == sqliteApplicationId;
}

// Looks only at the end of the path: "Report.SQLITE" qualifies, "report.sqlite.gz" doesn't.
bool namesSqliteReport(const QByteArray& path)
{
    const QByteArray lower = path.toLower();
    return lower.endsWith(".sqlite") || lower.endsWith(".sqlite3");
}
