/*
 * Writes map records to bytes, reads them back and checks what survives, what is refused, how
 * large they get, how their file names are made and how a video's fingerprint reacts to changed
 * bytes. Most tests run the same path: busyTimeline builds seeded seconds, sampleRecord wraps them
 * in a filled record, encodeMapRecord gives the bytes, and decodeMapRecord reads them, sometimes
 * after the test has edited the text. Those edits match literal text in the encoded bytes, so the
 * helpers' fixed values and the expected strings in the tables must change together. The tests
 * share no state; the fingerprint test works on files in its own temporary folder.
 */
#include "app/batch/maprecord.h"
#include "platform/paths.h"
#include "testsupport/fixtures.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The fixed seed makes each run produce the same seconds, so sizes and edited records are
// repeatable. The last second is only partly filled: 10 seconds give a duration of 9.75, the text
// that the rows of versionCheck_data search for.
Timeline busyTimeline(int seconds, quint32 seed)
{
    QRandomGenerator random(seed);
    Timeline timeline;
    timeline.duration = seconds - 0.25;
    // Seconds are numbered from 0 without gaps. Each gets a moving share from 0 up to but not
    // including 0.3, and 0 to 3 new events, since bounded(4) excludes 4.
    for (int second = 0; second < seconds; ++second)
        timeline.seconds << TimelineSecond{second, random.generateDouble() * 0.3, int(random.bounded(4))};
    return timeline;
}

// The activity figures are computed from the given timeline, so the same timeline must go to
// encodeMapRecord for facts and seconds to agree. The map's name and the analysis version are left
// unset here; recordNamesFit sets the name itself.
MapRecord sampleRecord(const Timeline& timeline)
{
    MapRecord record;
    record.program = QStringLiteral("stirgram-batch 1.0.8");
    record.format = QStringLiteral("png");
    // The backslash, quotes and line break in this name all need escaping in the encoded text. A
    // raw line break would split the record's first line and fail the count of two in roundTrip.
    record.video = FilePath::fromText(QStringLiteral("cam1/\\xFF \"quoted\"\nline.avi"));
    record.videoPath = FilePath::fromText(QStringLiteral("/archive/cam1/\\xFF \"quoted\"\nline.avi"));
    record.videoSize = 123456789012LL;
    record.videoModifiedNs = 1734620000123456789LL;
    record.videoFingerprint = QByteArray(64, 'a');
    record.mapSize = 4321;
    record.mapSha256 = QByteArray(64, 'b');
    record.mapModifiedNs = 1734620001987654321LL;
    record.result = QStringLiteral("partial");
    record.reason = QStringLiteral("read error at byte 1000");
    record.figures.width = 1920;
    record.figures.height = 1080;
    record.figures.pairs = 2999;
    // A third has no finite decimal form, so it tests how a fraction is carried through text.
    record.figures.motionShare = 1.0 / 3;
    record.figures.activity = summariseTimeline(timeline);
    return record;
}

} // namespace

// Qt Test finds the private slots by name and runs a slot ending in _data before its partner.
// QFETCH then takes each column by the name and type declared there, so both must match in the two
// functions.
class TestMapRecord : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip();
    void namesKeepTheirBytes_data();
    void namesKeepTheirBytes();
    void versionCheck_data();
    void versionCheck();
    void dayOfVideoStaysSmall();
    void recordNamesFit_data();
    void recordNamesFit();
    void fingerprint_data();
    void fingerprint();
};

void TestMapRecord::roundTrip()
{
    const Timeline timeline = busyTimeline(600, 7);
    const MapRecord written = sampleRecord(timeline);
    const QByteArray bytes = encodeMapRecord(written, timeline);
    // The facts and the seconds take one line each, both ended by a line break. Readers that want
    // only the facts can stop at the first.
    QCOMPARE(bytes.count('\n'), 2);

    // Both ways of reading must give the same facts; only the presence of the timeline may differ.
    for (const bool withSeconds : {false, true}) {
        const MapRecordRead read = decodeMapRecord(bytes, withSeconds);
        QCOMPARE(read.status, MapRecordRead::Status::Read);
        const MapRecord& record = read.record;
        QCOMPARE(record.video, written.video);
        QCOMPARE(record.videoPath, written.videoPath);
        QCOMPARE(record.videoSize, written.videoSize);
        QCOMPARE(record.videoModifiedNs, written.videoModifiedNs);
        QCOMPARE(record.videoFingerprint, written.videoFingerprint);
        QCOMPARE(record.mapSize, written.mapSize);
        QCOMPARE(record.mapSha256, written.mapSha256);
        QCOMPARE(record.mapModifiedNs, written.mapModifiedNs);
        QCOMPARE(record.format, written.format);
        // sampleRecord does not set this field, so it is compared with the constant and not with a
        // value chosen here.
        QCOMPARE(record.analysis, mapAnalysisVersion);
        QCOMPARE(record.result, written.result);
        QCOMPARE(record.reason, written.reason);
        QCOMPARE(record.figures.pairs, written.figures.pairs);
        QCOMPARE(record.figures.motionShare, written.figures.motionShare); // exactly
        QCOMPARE(record.figures.activity->peaks, written.figures.activity->peaks);
        QCOMPARE(record.figures.activity->meanShare, written.figures.activity->meanShare);
        QCOMPARE(record.figures.activity->busiestSecond, written.figures.activity->busiestSecond);
        QCOMPARE(record.timeline.has_value(), withSeconds);
        if (withSeconds) {
            QCOMPARE(record.timeline->duration, timeline.duration);
            QCOMPARE(record.timeline->seconds.size(), timeline.seconds.size());
            for (int i = 0; i < timeline.seconds.size(); ++i) {
                QCOMPARE(record.timeline->seconds[i].movingShare, timeline.seconds[i].movingShare);
                QCOMPARE(record.timeline->seconds[i].newEvents, timeline.seconds[i].newEvents);
            }
        }
    }
    // A record of a map not yet in place.
    MapRecord pending = written;
    // An absent time has to come back as absent, not as zero.
    pending.mapModifiedNs.reset();
    QVERIFY(!decodeMapRecord(encodeMapRecord(pending, timeline), false).record.mapModifiedNs);
    // A full map's record names no quick mark, as before there was one; a
    // quick map's keeps its key pictures' spacing.
    QVERIFY(!bytes.left(bytes.indexOf('\n')).contains("\"quick\""));
    // Leaving the key out and reading it back as 0 go together: 0 is what marks a full map.
    QCOMPARE(decodeMapRecord(bytes, false).record.figures.quick, 0.0);
    MapRecord quick = written;
    quick.figures.quick = 2;
    QCOMPARE(decodeMapRecord(encodeMapRecord(quick, timeline), false).record.figures.quick, 2.0);
}

// Each row gives a path, an optional edit of its stored bytes, and the bytes expected after
// reading. The rows with bad bytes show the fallback: stored bytes count only if they decode and
// match the path shown beside them, otherwise the path is rebuilt from its display form.
void TestMapRecord::namesKeepTheirBytes_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("keptBytes"); // the record's bytes key as changed; empty: as written
    QTest::addColumn<QByteArray>("read");      // the path read back

    const QByteArray bad = "/archive/bad\xff\xfe.avi";
    const QByteArray shownBad = "/archive/bad\\xFF\\xFE.avi"; // the bytes of its display form
    QTest::newRow("valid text: no bytes kept") << QByteArray("/archive/caf\xc3\xa9.avi") << QByteArray()
                                               << QByteArray("/archive/caf\xc3\xa9.avi");
    QTest::newRow("bytes that are no text") << bad << QByteArray() << bad;
    QTest::newRow("a record without them: its display form") << bad << QByteArray("none") << shownBad;
    QTest::newRow("bytes that are not those shown") << bad << QByteArray("/archive/other\xff.avi").toBase64()
                                                    << shownBad;
    QTest::newRow("bytes that are no base64") << bad << QByteArray("*not base64*") << shownBad;
}

void TestMapRecord::namesKeepTheirBytes()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, keptBytes);
    QFETCH(QByteArray, read);

    const Timeline timeline = busyTimeline(10, 1);
    MapRecord record = sampleRecord(timeline);
    record.videoPath = FilePath(path);
    QByteArray bytes = encodeMapRecord(record, timeline);
    const QByteArray key = "\"absolute_path_base64\":\"";
    // The extra key is expected only where the display form cannot be turned back into the same
    // path. Plain UTF-8 such as the accented name survives that trip and needs no key.
    QCOMPARE(bytes.contains(key), FilePath::fromText(FilePath(path).display()) != FilePath(path));
    if (!keptBytes.isEmpty()) {
        const int at = bytes.indexOf(key);
        QVERIFY(at > 0);
        // The key text already includes the value's opening quote, and base64 contains no quotes,
        // so the next quote closes the value.
        const int end = bytes.indexOf('"', at + key.size());
        // The whole member, closing quote included, is swapped for another one. The commas around
        // it stay valid, so the row tests the path handling and not broken syntax.
        bytes.replace(at, end + 1 - at, keptBytes == "none" ? QByteArray("\"unknown\":\"\"") : key + keptBytes + '"');
    }
    const MapRecordRead decoded = decodeMapRecord(bytes, false);
    QCOMPARE(decoded.status, MapRecordRead::Status::Read);
    QCOMPARE(decoded.record.videoPath.bytes(), read);
    // Holds in every row: even when the original bytes are lost, the path still looks the same to
    // a person.
    QCOMPARE(decoded.record.videoPath.display(), FilePath(path).display());
}

// Each row replaces one piece of an encoded record and names the status that must result. A
// different or absent version gives OtherVersion, while damage within the current version gives
// Unreadable.
void TestMapRecord::versionCheck_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<int>("status");
    const int read = int(MapRecordRead::Status::Read);
    const int otherVersion = int(MapRecordRead::Status::OtherVersion);
    const int unreadable = int(MapRecordRead::Status::Unreadable);
    const QByteArray version = "\"record\":" + QByteArray::number(mapRecordVersion);
    QTest::newRow("this version") << QByteArray() << QByteArray() << read;
    QTest::newRow("a later version") << version << "\"record\":" + QByteArray::number(mapRecordVersion + 1)
                                     << otherVersion;
    QTest::newRow("an earlier version") << version << "\"record\":" + QByteArray::number(mapRecordVersion - 1)
                                        << otherVersion;
    // The key is renamed, not removed, so the text stays well formed and only the version is gone.
    QTest::newRow("no version") << version << QByteArray("\"recorded\":1") << otherVersion;
    QTest::newRow("a key added later") << version << version + ",\"start\":\"2024-05-01T08:00:00\",\"new\":[1]" << read;
    QTest::newRow("facts missing") << QByteArray("\"result\":\"partial\"") << QByteArray("\"result\":\"maybe\"")
                                   << unreadable;
    // The line break ends the first line in the middle of its object, as a partly written file
    // would.
    QTest::newRow("cut short") << QByteArray("\"format\"") << QByteArray("\n") << unreadable;
    // Numbers out of their range make the record unreadable, never figures.
    QTest::newRow("a duration of -1e308") << QByteArray("\"duration\":9.75") << QByteArray("\"duration\":-1e+308")
                                          << unreadable;
    // The duration is positive and valid alone, but it cannot span the 10 seconds recorded beside
    // it. The two facts are checked against each other.
    QTest::newRow("a duration of 1 us beside 10 seconds")
        << QByteArray("\"duration\":9.75") << QByteArray("\"duration\":1e-06") << unreadable;
    // 2147483648 is one more than the largest 32-bit signed integer.
    QTest::newRow("2^31 seconds") << QByteArray("\"seconds\":10") << QByteArray("\"seconds\":2147483648") << unreadable;
    QTest::newRow("a width beyond a whole number") << QByteArray("\"width\":1920") << QByteArray("\"width\":1e300")
                                                  << unreadable;
    QTest::newRow("a negative width") << QByteArray("\"width\":1920") << QByteArray("\"width\":-1920") << unreadable;
    QTest::newRow("a width as text") << QByteArray("\"width\":1920") << QByteArray("\"width\":\"1920\"")
                                     << unreadable;
    QTest::newRow("a peak of 1e300") << QByteArray("\"peaks\":[") << QByteArray("\"peaks\":[1e300,") << unreadable;
    // The sample has seconds 0 to 9, so a run at 20 lies outside it.
    QTest::newRow("runs of motion beyond the seconds") << QByteArray("\"motion_runs\":[")
                                                       << QByteArray("\"motion_runs\":[20,30,") << unreadable;
    // One value more at the front makes eleven shares where the facts say ten.
    QTest::newRow("more seconds than the facts say") << QByteArray("\"moving_share\":[")
                                                    << QByteArray("\"moving_share\":[0,") << unreadable;
    QTest::newRow("a start in the year 9999 is none") << QByteArray("\"start\":null")
                                                      << QByteArray("\"start\":\"9999-12-31T23:59:59\"") << read;
}

void TestMapRecord::versionCheck()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(int, status);
    const Timeline timeline = busyTimeline(10, 1);
    QByteArray bytes = encodeMapRecord(sampleRecord(timeline), timeline);
    if (!from.isEmpty()) {
        // Without this check, a changed encoding would make the replacement do nothing and the row
        // would test an unedited record.
        QVERIFY(bytes.contains(from));
        bytes.replace(from, to);
    }
    const MapRecordRead result = decodeMapRecord(bytes, true);
    QCOMPARE(int(result.status), status);
    // A reason is given exactly when the record was not read.
    QCOMPARE(result.why.isEmpty(), status == int(MapRecordRead::Status::Read));
    // An implausible start is dropped without refusing the record: the year 9999 row must be read,
    // yet its start must be empty here.
    QVERIFY(result.record.figures.start.isEmpty() || result.record.figures.start.startsWith(QLatin1String("2024")));
}

void TestMapRecord::dayOfVideoStaysSmall()
{
    // 24 * 3600 is 86400 seconds, so the limit of 3 MiB below allows about 36 bytes for each.
    const Timeline day = busyTimeline(24 * 3600, 3);
    const QByteArray bytes = encodeMapRecord(sampleRecord(day), day);
    qInfo("a day of busy seconds: %lld bytes, the first line %lld", qint64(bytes.size()), qint64(bytes.indexOf('\n')));
    QVERIFY(bytes.size() < 3 * 1024 * 1024);
    // The facts alone, which reports read, stay a few kilobytes.
    QVERIFY(bytes.indexOf('\n') < 16 * 1024);
}

// A record's name is the map's with a dot before it and ".record" after it, 8 bytes more. A map
// name of 247 bytes therefore gives 255, and one of 248 would give 256 and has to be shortened.
void TestMapRecord::recordNamesFit_data()
{
    QTest::addColumn<QByteArray>("mapName");
    QTest::addColumn<bool>("cut");
    const QByteArray e = "\xc3\xa9"; // two bytes of one character
    QTest::newRow("a short name") << QByteArray("00.jpg") << false;
    QTest::newRow("247 bytes: its record's 255 fit") << QByteArray(243, 'a') + ".jpg" << false;
    QTest::newRow("248 bytes") << QByteArray(244, 'a') + ".jpg" << true;
    QTest::newRow("255 bytes") << QByteArray(251, 'a') + ".jpg" << true;
    // 1 + 125 * 2 + 4 makes 255 bytes. The leading single byte puts each two-byte character at an
    // odd offset, so a cut at a fixed byte count could fall inside one.
    QTest::newRow("255 bytes of two-byte characters, cut between them") << "a" + e.repeated(125) + ".jpg" << true;
    QTest::newRow("255 bytes that are no text") << QByteArray(251, '\xff') + ".jpg" << true;
}

void TestMapRecord::recordNamesFit()
{
    QFETCH(QByteArray, mapName);
    QFETCH(bool, cut);
    const FilePath map("/maps/cam1/" + mapName);
    const FilePath record = mapRecordPath(map);
    const QByteArray name = record.fileName().bytes();
    QCOMPARE(record.folder().bytes(), QByteArray("/maps/cam1"));
    QVERIFY2(name.size() <= longestFileName, name.constData());
    QVERIFY(name.startsWith('.') && name.endsWith(".record"));
    QCOMPARE(name == '.' + mapName + ".record", !cut);
    // A name that differs in its last byte has another record.
    QByteArray other = mapName;
    // Index size - 5 is the byte just before ".jpg": "00.jpg" becomes "0b.jpg". In the long names
    // this byte lies near the end, so a shortened name made from the kept beginning alone would
    // give both maps the same record.
    other[other.size() - 5] = other[other.size() - 5] == 'b' ? 'c' : 'b';
    QVERIFY(mapRecordPath(FilePath("/maps/cam1/" + other)) != record);
    // A cut name keeps whole characters, and the record gives its map.
    if (mapName.contains("\xc3"))
        QVERIFY(QString::fromUtf8(name).toUtf8() == name);
    const Timeline timeline = busyTimeline(10, 1);
    MapRecord written = sampleRecord(timeline);
    written.mapName = map.fileName();
    const QByteArray bytes = encodeMapRecord(written, timeline);
    // The full map name is stored only when the file name had to be cut; otherwise it can be
    // recovered from the record's own name.
    QCOMPARE(bytes.contains("\"name\""), cut);
    const MapRecordRead read = decodeMapRecord(bytes, false);
    QCOMPARE(read.status, MapRecordRead::Status::Read);
    // Going back from record to map must give the exact path in both cases, including names that
    // are not valid text.
    QCOMPARE(mapPathOfRecord(record, read.record), std::optional<FilePath>(map));
}

void TestMapRecord::fingerprint_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("changedByte"); // -1: none
    QTest::addColumn<bool>("same");
    // In a file of 5 MiB, byte mib - 1 is the last of the first MiB and byte 4 * mib is the first
    // of the last one. The rows thus test the inner edges of the two parts that are read.
    const qint64 mib = 1 << 20;
    QTest::newRow("small, unchanged") << qint64(1000) << qint64(-1) << true;
    QTest::newRow("small, changed") << qint64(1000) << qint64(999) << false;
    QTest::newRow("large, first MiB changed") << 5 * mib << mib - 1 << false;
    QTest::newRow("large, last MiB changed") << 5 * mib << 4 * mib << false;
    // The price of reading two MiB of a huge file: the middle is not read.
    QTest::newRow("large, middle changed") << 5 * mib << 2 * mib << true;
}

void TestMapRecord::fingerprint()
{
    QFETCH(qint64, size);
    QFETCH(qint64, changedByte);
    QFETCH(bool, same);
    QTemporaryDir dir;
    QByteArray bytes(int(size), 'x');
    // Varied bytes every 4093 positions keep the content from being one repeated letter; byte
    // 4093, for example, becomes 4093 % 251 = 77.
    for (int i = 0; i < bytes.size(); i += 4093)
        bytes[i] = char(i % 251);
    const QString path = dir.filePath("video.avi");
    QVERIFY(fixtures::writeFile(path, bytes));
    const QByteArray before = videoFingerprint(FilePath::fromText(path), size);
    QCOMPARE(before.size(), 64);
    if (changedByte >= 0)
        bytes[int(changedByte)] = char(bytes[int(changedByte)] ^ 1);
    // The file is written again even when no byte changed, so that row shows the fingerprint
    // follows the content and not the act of writing.
    QVERIFY(fixtures::writeFile(path, bytes));
    QCOMPARE(videoFingerprint(FilePath::fromText(path), size) == before, same);
    // A file that cannot be opened gives an empty result, which cannot be confused with a
    // fingerprint of 64 characters.
    QVERIFY(videoFingerprint(FilePath::fromText(dir.filePath("missing.avi")), size).isEmpty());
}

// Runs the tests with a core application only, so no display is needed. The moc file is included
// below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestMapRecord)
#include "tst_maprecord.moc"
