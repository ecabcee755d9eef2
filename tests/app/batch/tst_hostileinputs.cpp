#include "testsupport/batchrun.h"
#include "testsupport/fixtures.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

#include <sys/stat.h>

// Records, masks, zones and names as a hostile hand leaves them: each row
// runs the program or --report-only over a small archive after such a
// change, and the last step ends with its exit status, a report, and a
// card for every video that the change did not concern.

namespace {

const QString program = QStringLiteral(STIRGRAM_BATCH_PROGRAM);

// 2 s at 25 pictures a second of a box moving right during second 1.
testvideo::VideoStream boxMovingInSecondOne()
{
    testvideo::VideoStream stream;
    stream.width = 160;
    stream.height = 96;
    stream.fps = 25;
    stream.frames = 50;
    stream.draw = [](int frame, testvideo::Picture& picture) {
        const int left = 10 + 3 * std::clamp(frame - 25, 0, 25);
        picture.fillLuma([&](int px, int py) {
            return uint8_t(px >= left && px < left + 24 && py >= 30 && py < 60 ? 220 : 40);
        });
    };
    return stream;
}

// The page's data: what its script is handed.
QJsonObject pageData(const QString& page)
{
    const QString text = QString::fromUtf8(fixtures::readFile(page));
    const QRegularExpressionMatch data =
        QRegularExpression(QStringLiteral("id=\"report-data\">([^<]*)</script>")).match(text);
    return QJsonDocument::fromJson(data.captured(1).toUtf8()).object();
}

// A step: the arguments, with @A for the archive, @M for the map folder
// and @R for the page of the last step, and the exit status it must end
// with. Or a change:
//   "@edit MAP KEY JSON"  sets KEY ("map.size": a key of an object) of the
//                         record of the map MAP (below @M) to JSON;
//   "@grow PATH BYTES"    puts a file of that many zero bytes at PATH
//                         (below the test's folder), holes and all;
//   "@append PATH BYTES"  adds that many zero bytes to the file;
//   "@mask PATH WxH KIND" writes a PNG mask, white or clear (transparent);
//   "@rename FROM TO"     renames a video of the archive, TO given in hex
//                         for names that are no text;
//   "@patch PATH FROM TO" replaces bytes of a file;
//   "@fifo PATH"          makes a named pipe at PATH (below the test's folder);
//   "@link PATH TO"       makes PATH a link to a file of one zone at TO.
struct Step
{
    QStringList arguments;
    int exitCode = 0;
};

const QString eight = QStringLiteral("cam1/2026-12-01/08.mkv");
const QString nine = QStringLiteral("cam1/2026-12-01/09.mkv");
const QString eightsMap = QStringLiteral("cam1/2026-12-01/08.jpg");
// A name whose map's name takes 250 bytes of the 255 that a name may.
const QByteArray longName = QByteArray(246, 'b') + ".mkv";

} // namespace

Q_DECLARE_METATYPE(QVector<Step>)

class TestHostileInputs : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void hostile_data();
    void hostile();

private:
    bool apply(const QStringList& change);
    QString expand(const QString& argument) const;

    std::unique_ptr<QTemporaryDir> dir;
    QDir base;
};

void TestHostileInputs::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    base = QDir(dir->path());
    for (const QString& clip : {eight, nine})
        QVERIFY(!fixtures::written(base.filePath("A/" + clip), boxMovingInSecondOne()).isEmpty());
}

void TestHostileInputs::cleanup()
{
    // Qt cannot name a name that is no text to remove it with the folder.
    const QByteArray folder = QFile::encodeName(base.filePath("A/cam1/2026-12-01")) + '/';
    ::remove((folder + "bad\xff\xfe.mkv").constData());
    dir.reset();
}

QString TestHostileInputs::expand(const QString& argument) const
{
    QString text = argument;
    text.replace(QLatin1String("@A"), base.filePath("A"));
    text.replace(QLatin1String("@M"), base.filePath("M"));
    text.replace(QLatin1String("@R"), base.filePath("R.html"));
    return text;
}

bool TestHostileInputs::apply(const QStringList& change)
{
    const QString& what = change[0];
    if (what == QLatin1String("@edit")) {
        const QFileInfo map(base.filePath("M/" + change[1]));
        const QString recordPath = map.path() + "/." + map.fileName() + ".record";
        QByteArray bytes = fixtures::readFile(recordPath);
        const int end = bytes.indexOf('\n');
        QJsonObject facts = QJsonDocument::fromJson(bytes.left(end)).object();
        const QJsonValue value = QJsonDocument::fromJson("[" + change[3].toUtf8() + "]").array().at(0);
        const QStringList key = change[2].split(QLatin1Char('.'));
        if (key.size() == 2) {
            QJsonObject inner = facts.value(key[0]).toObject();
            inner.insert(key[1], value);
            facts.insert(key[0], inner);
        } else {
            facts.insert(key[0], value);
        }
        return fixtures::writeFile(recordPath, QJsonDocument(facts).toJson(QJsonDocument::Compact) + bytes.mid(end));
    }
    if (what == QLatin1String("@grow")) {
        // A file of nothing but that many zero bytes.
        QFile file(base.filePath(change[1]));
        file.remove();
        return QDir().mkpath(QFileInfo(file).path()) && file.open(QIODevice::ReadWrite)
            && file.resize(change[2].toLongLong());
    }
    if (what == QLatin1String("@append")) {
        QFile file(base.filePath(change[1]));
        return file.open(QIODevice::ReadWrite) && file.resize(file.size() + change[2].toLongLong());
    }
    if (what == QLatin1String("@mask")) {
        const QStringList size = change[2].split(QLatin1Char('x'));
        QImage mask(size[0].toInt(), size[1].toInt(), QImage::Format_ARGB32);
        mask.fill(change[3] == QLatin1String("clear") ? qRgba(255, 255, 255, 0) : qRgba(255, 255, 255, 255));
        return QDir().mkpath(QFileInfo(base.filePath(change[1])).path()) && mask.save(base.filePath(change[1]));
    }
    if (what == QLatin1String("@rename")) {
        const QByteArray from = QFile::encodeName(base.filePath("A/" + change[1]));
        const QByteArray to = QFile::encodeName(QFileInfo(base.filePath("A/" + change[1])).path()) + '/'
            + QByteArray::fromHex(change[2].toLatin1());
        return ::rename(from.constData(), to.constData()) == 0;
    }
    if (what == QLatin1String("@fifo"))
        return ::mkfifo(QFile::encodeName(base.filePath(change[1])).constData(), 0600) == 0;
    if (what == QLatin1String("@link"))
        return fixtures::writeFile(base.filePath(change[2]), "door=0,0,5,5\n")
            && QFile::link(base.filePath(change[2]), base.filePath(change[1]));
    if (what == QLatin1String("@patch")) {
        QByteArray bytes = fixtures::readFile(base.filePath(change[1]));
        if (!bytes.contains(change[2].toLatin1()))
            return false;
        return fixtures::writeFile(base.filePath(change[1]), bytes.replace(change[2].toLatin1(), change[3].toLatin1()));
    }
    return false;
}

void TestHostileInputs::hostile_data()
{
    QTest::addColumn<QVector<Step>>("steps");
    // What the last step says on standard error, each once.
    QTest::addColumn<QStringList>("lastErrorHas");
    // Of the last step's page: each video's name, result and whether it
    // has a card; a part of a reason there; a part of a link to a video.
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("reasonHas");
    QTest::addColumn<QString>("linkHas");

    const Step first{{"-o", "@M", "@A"}, 0};
    const Step again{{"--timeline", "-o", "@M", "-r", "@R", "@A"}, 0};
    const Step overview{{"--report-only", "-o", "@M", "-r", "@R"}, 0};
    const QStringList bothCards{"08.mkv done card", "09.mkv skipped card"};
    const QStringList bothDone{"08.mkv done card", "09.mkv done card"};
    const QString hex = QString::fromLatin1(QByteArray("bad\xff\xfe.mkv").toHex());

    // A record's numbers out of their range: the run maps the video again,
    // --report-only lists it as failed; the other video keeps its card.
    QTest::newRow("a record's duration of 1 us beside an hour of seconds, with --timeline")
        << QVector<Step>{first, {{"@edit", eightsMap, "duration", "1e-06"}}, {{"@edit", eightsMap, "seconds", "3600"}},
                         again}
        << QStringList() << bothCards << "its seconds is out of range" << "";
    QTest::newRow("a record's duration of -1e308")
        << QVector<Step>{first, {{"@edit", eightsMap, "duration", "-1e308"}}, again} << QStringList() << bothCards
        << "its duration is out of range" << "";
    QTest::newRow("a record's peaks of 1e300, in --report-only")
        << QVector<Step>{first, {{"@edit", eightsMap, "peaks", "[1e300,0]"}}, {overview.arguments, 1}}
        << QStringList{"its record cannot be read: its peaks is out of range"}
        << QStringList{"08.jpg failed", "09.mkv done card"} << "its peaks is out of range" << "";
    QTest::newRow("a record's 2^31 seconds, in --report-only")
        << QVector<Step>{first, {{"@edit", eightsMap, "seconds", "2147483648"}}, {overview.arguments, 1}}
        << QStringList() << QStringList{"08.jpg failed", "09.mkv done card"} << "its seconds is out of range" << "";
    QTest::newRow("a record's event gap of 1e300, in --report-only")
        << QVector<Step>{first, {{"@edit", eightsMap, "event_settings.event-gap", "1e300"}}, {overview.arguments, 1}}
        << QStringList{"its record cannot be read: its event_settings is out of range"}
        << QStringList{"08.jpg failed", "09.mkv done card"} << "its event_settings is out of range" << "";
    QTest::newRow("a record's width beyond any number of pixels")
        << QVector<Step>{first, {{"@edit", eightsMap, "width", "1e300"}}, again} << QStringList() << bothCards
        << "its width is not of its kind" << "";
    QTest::newRow("a container's duration of 1 us, with --timeline")
        << QVector<Step>{{{"@patch", "A/" + eight, "00:00:02.000000000", "00:00:00.000001000"}},
                         {{"--timeline", "-o", "@M", "-r", "@R", "@A"}, 0}}
        << QStringList() << bothDone << "" << "";

    // Files far too large to be read whole.
    QTest::newRow("a record of 2.2 GB")
        << QVector<Step>{first, {{"@grow", "M/cam1/2026-12-01/.08.jpg.record", "2362232012"}}, again} << QStringList()
        << bothCards << "its first line is longer than 16 MiB" << "";
    QTest::newRow("a record of 2.2 GB, in --report-only")
        << QVector<Step>{first, {{"@grow", "M/cam1/2026-12-01/.08.jpg.record", "2362232012"}}, {overview.arguments, 1}}
        << QStringList() << QStringList{"08.jpg failed", "09.mkv done card"} << "its first line is longer than 16 MiB"
        << "";
    QTest::newRow("a record of 2.2 GB after its lines, its timeline to be drawn")
        << QVector<Step>{first, {{"@append", "M/cam1/2026-12-01/.08.jpg.record", "2362232012"}}, again} << QStringList()
        << bothCards << "the record of its map is too large to draw its timeline from" << "";
    QTest::newRow("a record whose seconds are not those of its facts, its timeline to be drawn")
        << QVector<Step>{first, {{"@edit", eightsMap, "duration", "1.5"}}, again} << QStringList() << bothCards
        << "the record of its map cannot give its timeline: its seconds cannot be read" << "";
    QTest::newRow("a file of zones of 3 GB")
        << QVector<Step>{{{"@grow", "zones.txt", "3221225472"}}, {{"--zones", "@A/../zones.txt", "-o", "@M", "@A"}, 2}}
        << QStringList{"the file of zones '@A/../zones.txt' is too large for a file of zones (more than 1 MiB)."}
        << QStringList() << "" << "";
    // Nor is one waited for or followed, as a camera's settings file is not.
    QTest::newRow("a file of zones that is a named pipe")
        << QVector<Step>{{{"@fifo", "zones.txt"}}, {{"--zones", "zones.txt", "-o", "@M", "@A"}, 2}}
        << QStringList{"the file of zones 'zones.txt' cannot be read: not a file."} << QStringList() << "" << "";
    QTest::newRow("a file of zones reached through a link")
        << QVector<Step>{{{"@link", "zones.txt", "elsewhere.txt"}}, {{"--zones", "zones.txt", "-o", "@M", "@A"}, 2}}
        << QStringList{"the file of zones 'zones.txt' is a link, which is not followed."} << QStringList() << ""
        << "";

    // A record that does not fit the map beside it, as a run killed
    // between a new record and its map leaves.
    QTest::newRow("a record written with another map, in --report-only")
        << QVector<Step>{first, {{"@edit", eightsMap, "map.size", "1"}}, overview} << QStringList()
        << QStringList{"08.jpg skipped", "09.mkv done card"} << "its record was written with another map" << "";

    // Starts that are no times, or out of the years of a start.
    QTest::newRow("a record's start that is no time, in --report-only")
        << QVector<Step>{first, {{"@edit", eightsMap, "start", "\"2026-13-45T99:99:99\""}}, overview}
        << QStringList() << bothDone << "" << "";
    QTest::newRow("a record's start in 9999, in a re-run")
        << QVector<Step>{first, {{"@edit", eightsMap, "start", "\"9999-12-31T23:59:59\""}},
                         {{"-o", "@M", "-r", "@R", "@A"}, 0}}
        << QStringList() << QStringList{"08.mkv skipped card", "09.mkv skipped card"} << "" << "";

    // Names.
    QTest::newRow("a name of 250 bytes, with --timeline, then --report-only")
        << QVector<Step>{{{"@rename", nine, QString::fromLatin1(longName.toHex())}},
                         {{"--timeline", "-o", "@M", "@A"}, 0},
                         {{"--timeline", "-o", "@M", "@A"}, 0},
                         overview}
        << QStringList() << QStringList{"08.mkv done card", QString::fromLatin1(longName) + " done card"} << ""
        << QString::fromLatin1(longName);
    QTest::newRow("a name that is no text keeps its bytes in --report-only's links")
        << QVector<Step>{{{"@rename", nine, hex}}, first, overview} << QStringList()
        << QStringList{"08.mkv done card", "bad\\xFF\\xFE.mkv done card"} << "" << "bad%FF%FE.mkv";

    // Usage.
    QTest::newRow("--report-only with options it cannot honour")
        << QVector<Step>{first, {{"--report-only", "-o", "@M", "-r", "@R", "--timeline", "--overwrite", "--zone",
                                  "door=0,0,5,5", "--mask", "none.png"},
                                 2}}
        << QStringList{"cannot honour --overwrite, --timeline, --mask, --zone."} << QStringList() << "" << "";
    QTest::newRow("a mask of another shape is said once")
        << QVector<Step>{{{"@mask", "square.png", "100x100", "white"}},
                         {{"--mask", "@A/../square.png", "-o", "@M", "-r", "@R", "@A"}, 0}}
        << QStringList{"is stretched to pictures of another shape, 160x96"} << bothDone << "" << "";
    QTest::newRow("a folder's mask far larger than its videos")
        << QVector<Step>{{{"@mask", "A/cam1/stirgram-mask.png", "4800x2880", "white"}},
                         {{"-o", "@M", "-r", "@R", "@A"}, 0}}
        << QStringList() << bothDone << "" << "";
    QTest::newRow("a transparent mask says what is wrong")
        << QVector<Step>{{{"@mask", "clear.png", "160x96", "clear"}},
                         {{"--mask", "@A/../clear.png", "-o", "@M", "@A"}, 2}}
        << QStringList{"is transparent all over, and a transparent pixel is ignored as a black one is"}
        << QStringList() << "" << "";
    QTest::newRow("a rectangle across the picture's edge is cut there, said once")
        << QVector<Step>{{{"--ignore", "150,0,20,20", "-o", "@M", "-r", "@R", "@A"}, 0}}
        << QStringList{"--ignore 150,0,20,20 crosses the edge of the picture of 160x96: it is cut to 150,0,10,20 there"}
        << bothDone << "" << "";
    QTest::newRow("a rectangle beyond the picture fails its videos")
        << QVector<Step>{{{"--ignore", "160,0,20,20", "-o", "@M", "-r", "@R", "@A"}, 1}}
        << QStringList() << QStringList{"08.mkv failed", "09.mkv failed"}
        << "--ignore 160,0,20,20 lies outside the picture of 160x96" << "";
}

void TestHostileInputs::hostile()
{
    QFETCH(QVector<Step>, steps);
    QFETCH(QStringList, lastErrorHas);
    QFETCH(QStringList, rows);
    QFETCH(QString, reasonHas);
    QFETCH(QString, linkHas);

    BatchRun last;
    for (const Step& step : steps) {
        if (step.arguments.first().startsWith(QLatin1Char('@'))) {
            QVERIFY2(apply(step.arguments), qPrintable(step.arguments.join(QLatin1Char(' '))));
            continue;
        }
        QStringList arguments{"--decoder-threads", "1"};
        for (const QString& argument : step.arguments)
            arguments << expand(argument);
        // The first steps leave their pages out, the last one's is looked at.
        QFile::remove(base.filePath("R.html"));
        last = runBatchProgram(program, arguments, base.path());
        QVERIFY2(last.exitCode == step.exitCode,
                 qPrintable(QStringLiteral("%1 ended %2, not %3: %4")
                                .arg(arguments.join(QLatin1Char(' ')))
                                .arg(last.exitCode)
                                .arg(step.exitCode)
                                .arg(last.err)));
    }
    for (const QString& text : lastErrorHas)
        QVERIFY2(last.err.count(expand(text)) == 1, qPrintable(text + QStringLiteral(" in:\n") + last.err));
    if (rows.isEmpty()) {
        QVERIFY(!QFileInfo::exists(base.filePath("R.html")));
        return;
    }

    const QJsonObject data = pageData(base.filePath("R.html"));
    QStringList found;
    bool reasonFound = reasonHas.isEmpty();
    bool linkFound = linkHas.isEmpty();
    for (const QJsonValue& value : data.value("videos").toArray()) {
        const QJsonObject video = value.toObject();
        // As the page makes its cards.
        const QString result = video.value("result").toString();
        const bool card = video.value("map").isString()
            && (result != QLatin1String("skipped") || video.value("peaks").isArray());
        found << QStringLiteral("%1 %2%3").arg(video.value("name").toString(), result,
                                               card ? QStringLiteral(" card") : QString());
        reasonFound = reasonFound || video.value("reason").toString().contains(reasonHas);
        linkFound = linkFound || video.value("video").toString().contains(linkHas);
        // A start, where the page has one, is a time of the years of a start.
        const QString start = video.value("start").toString();
        QVERIFY2(start.isEmpty() || QRegularExpression(QStringLiteral("^(19[7-9][0-9]|2[01][0-9][0-9]|2200)-"))
                                        .match(start)
                                        .hasMatch(),
                 qPrintable(start));
    }
    found.sort();
    QCOMPARE(found, rows);
    QVERIFY2(reasonFound, qPrintable(reasonHas + QStringLiteral(" in:\n") + QString::fromUtf8(QJsonDocument(data).toJson())));
    QVERIFY2(linkFound, qPrintable(linkHas));
}

QTEST_GUILESS_MAIN(TestHostileInputs)
#include "tst_hostileinputs.moc"
