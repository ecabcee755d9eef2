// What of the pictures counts: masks, mask files in the archive, ignored
// rectangles, zones, the threshold and light changes, from the command
// line to the reports, the timeline and the records.
#include "app/batch/countingareaoptions.h"
#include "app/batch/maprecord.h"
#include "app/batch/maskfiles.h"
#include "app/batch/timeline.h"
#include "testsupport/batchrun.h"
#include "testsupport/fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <sys/stat.h>
#include <functional>

namespace {

// The tests that end in a report or a map start the real program as a child process. The macro has
// to expand to a string literal, since QStringLiteral can wrap nothing else.
const QString program = QStringLiteral(STIRGRAM_BATCH_PROGRAM);

// The default picture. Other figures in these tests rest on this size: its halves meet at x = 80,
// and the clock's 60x20 rectangle is 1200 of 19200 pixels, a share of 0.0625.
constexpr int width = 160;
constexpr int height = 120;
constexpr int rate = 25;
// 200 pictures, seconds 0 to 7. That leaves room for the box moves in seconds 3 and 5 and for
// brightness steps in seconds 6 and 7.
constexpr int frames = 8 * rate;

// The clock burned in at the top left, inside 0,0,60,20 by more than the
// blur reaches.
bool inClock(int x, int y)
{
    // The digits take up columns 4 to 51 and rows 4 to 15. Inside 0,0,60,20 this leaves a margin
    // of 4 pixels at the top, left and bottom and 8 at the right. Widening the digits without
    // widening the ignored rectangles would let blurred clock pixels count.
    return x >= 4 && x < 52 && y >= 4 && y < 16;
}

// What a scene shows: a still textured picture, optionally a clock whose
// digits change five times a second (it shows tenths), a box that moves in second 3 (left half) and
// one that moves in second 5 (right half), and brightness steps.
struct Scene
{
    bool clock = false;
    // With {160, 185} the pictures 160 to 184 are brighter and those from 185 on are as before. An
    // empty list means no step.
    QVector<int> brightnessSteps; // frames from which on the picture is 40 brighter, toggling

    // The value depends on the arguments and the two fields alone, with no noise. Two scenes that
    // differ in one field are therefore the same picture wherever that field has no say, which is
    // what lets tests compare maps pixel by pixel.
    uint8_t luma(int frame, int x, int y) const
    {
        // At 25 pictures a second, dividing by 5 gives a new value every 0.2 s.
        const int tick = frame / 5;
        // A texture between 60 and 89, so that the boxes at 220 and the digits at 230 stand well
        // out from it.
        int value = 60 + (x * 7 + y * 3) % 30;
        // The digits are cells of 3x3 pixels, a quarter of them lit. Each tick adds 3 to the
        // cell's sum modulo 4, so another quarter lights up, and the pattern repeats after four
        // ticks.
        if (clock && inClock(x, y) && (x / 3 + (y / 3) * 5 + tick * 3) % 4 == 0)
            value = 230;
        // Each box moves one pixel a picture within its second (the pairs
        // that end in it), still before and after.
        const int leftX = 10 + std::clamp(frame - 3 * rate, 0, rate - 1);
        // The clamp holds the box at 100 up to picture 125 and at 124 from picture 149 on. The
        // first pair that moves is 125 to 126 and the last is 148 to 149, all in second 5. Without
        // the upper bound the box would walk on into second 6. The left box does the same from
        // picture 75 to 99, going from 10 to 34.
        const int rightX = 100 + std::clamp(frame - 5 * rate, 0, rate - 1);
        // Both boxes are 16 wide in rows 60 to 79, clear of the clock and of the top quarter. Over
        // their moves they cover columns 10 to 49 and 100 to 139, so each stays in its own half.
        if (y >= 60 && y < 80 && ((x >= leftX && x < leftX + 16) || (x >= rightX && x < rightX + 16)))
            value = 220;
        bool brighter = false;
        // Each step already reached flips the state. With steps at 160 and 185, picture 170 has
        // passed one and is brighter, while picture 190 has passed two and is back to normal.
        for (const int step : brightnessSteps)
            brighter = frame >= step ? !brighter : brighter;
        // The limit is needed for the moving boxes: 220 + 40 is 260, which would wrap round to 4
        // in a uint8_t and turn a brighter box nearly black.
        return uint8_t(std::min(255, value + (brighter ? 40 : 0)));
    }
};

// Writes the scene as a grey video, and callers take an empty result for a failure. The scene is
// captured by value, so the lambda doesn't depend on the caller's object. Tests that need just
// some video ask for a small, short one: at 64x48 with 6 pictures, rows 60 to 79 don't exist and
// no box has started to move, so the picture is still.
QString sceneVideo(const QDir& dir, const QString& name, const Scene& scene, int w = width, int h = height,
                   int count = frames)
{
    return fixtures::lumaVideo(dir, name, count, w, h,
                               [scene](int frame, int x, int y) { return scene.luma(frame, x, y); },
                               QStringLiteral("gray"));
}

// A mask: white, with black rectangles.
bool writeMask(const QString& path, int w, int h, const QVector<QRect>& black)
{
    // RGB32 has no alpha, so a mask made here can only be black or white. Masks with transparent
    // pixels are built by hand in badInput.
    QImage mask(w, h, QImage::Format_RGB32);
    mask.fill(Qt::white);
    QPainter painter(&mask);
    for (const QRect& rect : black)
        painter.fillRect(rect, Qt::black);
    // The painter has to be done with the image before it is saved.
    painter.end();
    // mkpath also succeeds when the folder exists already, so a test can write several masks into
    // one tree, in any order. The result is false if either the folder or the file could not be
    // made.
    return QDir().mkpath(QFileInfo(path).path()) && mask.save(path);
}

// Relative paths in the arguments, such as "in" or "maps", are taken from the folder given here,
// which is why tests look for the results under base.
BatchRun run(const QStringList& arguments, const QString& folder)
{
    return runBatchProgram(program, QStringList{"--decoder-threads", "1", "--quiet"} + arguments, folder);
}

// The JSON report's videos, by their path's file name.
QHash<QString, QJsonObject> reportByName(const QString& path)
{
    // The key is the file name without its folder, so the videos of one report must have different
    // names, and a second one of the same name would replace the first. A report that is no JSON
    // gives an empty hash. Looking up a missing video then gives an empty object, and the
    // comparisons that follow fail on its missing values.
    QHash<QString, QJsonObject> videos;
    for (const QJsonValue& value :
         QJsonDocument::fromJson(fixtures::readFile(path)).object().value("videos").toArray()) {
        const QJsonObject video = value.toObject();
        videos.insert(QFileInfo(video.value("path").toString()).fileName(), video);
    }
    return videos;
}

// A record opens with one line of JSON that ends at the first newline. Just that line is parsed
// here, whatever bytes come after it.
QJsonObject firstRecordLine(const QString& recordPath)
{
    const QByteArray bytes = fixtures::readFile(recordPath);
    return QJsonDocument::fromJson(bytes.left(bytes.indexOf('\n'))).object();
}

// The map's pixels outside a rectangle, for maps that differ only inside it.
QImage outside(const QImage& map, const QRect& rect)
{
    // Both maps are brought to one format first, since QImage counts pictures of different formats
    // as unequal even where their colours agree. Painting the same rectangle in the same colour on
    // both then makes them equal there, and == decides on the rest.
    QImage copy = map.convertToFormat(QImage::Format_RGB32);
    QPainter painter(&copy);
    painter.fillRect(rect, Qt::magenta);
    return copy;
}

// A PNG file of a few dozen bytes that claims a picture of 10^10 pixels.
QByteArray hugePngHeader()
{
    // The CRC that PNG puts at the end of each chunk, worked out bit by bit without a table. It
    // starts with all bits set and is inverted at the end. The term 0u - (crc & 1u) is all ones
    // when the lowest bit is set and zero otherwise, so the polynomial is applied just for set
    // bits.
    auto crc32 = [](const QByteArray& bytes) {
        quint32 crc = 0xffffffffu;
        for (const char byte : bytes) {
            crc ^= quint8(byte);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    };
    // PNG stores its numbers with the highest byte first: 100000 is 0x000186A0 and becomes the
    // bytes 00 01 86 A0.
    auto be32 = [](quint32 value) {
        const char bytes[] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
        return QByteArray(bytes, 4);
    };
    // Width and height are 4 bytes each and the rest is 5, which makes the 13 written as the
    // chunk's length below. The type IHDR is part of this array because the CRC covers it,
    // although the length doesn't count it. The explicit 5 is needed because the literal contains
    // zero bytes, where a plain conversion from a C string would stop.
    const QByteArray header = QByteArray("IHDR") + be32(100000) + be32(100000) + QByteArray("\x08\x00\x00\x00\x00", 5);
    // Two bytes that open a compressed stream, and no pixel data after them. Whatever a reader
    // learns about the size can come from the header chunk alone.
    const QByteArray data = QByteArray("IDAT") + QByteArray("\x78\x9c", 2);
    const QByteArray end("IEND");
    // The signature, then three chunks of length, type with data, and CRC. That comes to 8 + 25 +
    // 14 + 12 = 59 bytes in all.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + be32(13) + header + be32(crc32(header)) + be32(2) + data
        + be32(crc32(data)) + be32(0) + end + be32(crc32(end));
}

} // namespace

// Three tests call the program's own classes directly: rectangleInPicture,
// maskScaledFromItsCompressedForm and timelineAndRecordKeepZonesAndLightChanges. The others build
// a small archive under base, run the program on it and read back its exit code, messages,
// reports, maps and records. Qt Test finds the slots by name: a slot ending in _data fills the
// table for the slot of the same name, which then runs once for each row. No test relies on what
// another one left behind.
class TestCountingArea : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void rectangleInPicture_data();
    void rectangleInPicture();
    void maskScaledFromItsCompressedForm();
    void timelineAndRecordKeepZonesAndLightChanges();
    void badInput_data();
    void badInput();
    void nearestMaskFileWins();
    void pixelRectangleOutsideFailsThatVideo_data();
    void pixelRectangleOutsideFailsThatVideo();
    void clockLeftOut();
    void lightChangesIgnored();
    void zoneFigures();
    void reRunsFollowSettings_data();
    void reRunsFollowSettings();
    void camerasTakeTheirOwnSettings();
    void badSettingsFile_data();
    void badSettingsFile();
    void showSettingsNamesSources();

private:
    // Owned by this object from init to cleanup and null between tests. Deleting it removes the
    // folder with everything in it.
    QTemporaryDir* dir = nullptr;
    // The same folder as a QDir, for building paths. It is set anew by init and still names the
    // removed folder after cleanup.
    QDir base;
};

// Qt Test calls this before each test function and before each row of a table, so every row starts
// with an empty folder.
void TestCountingArea::init()
{
    dir = new QTemporaryDir;
    // A failed check leaves init at once, before base is set, and Qt Test then skips the test
    // function instead of running it on a wrong folder.
    QVERIFY(dir->isValid());
    base = QDir(dir->path());
}

// This runs after a failed test as well, so the folder goes away in that case too.
void TestCountingArea::cleanup()
{
    delete dir;
    dir = nullptr;
}

// Each row gives a rectangle as typed, a picture's size and the pixels expected. Percentages are
// turned into edges, and the size is the distance between them.
void TestCountingArea::rectangleInPicture_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QRect>("expected"); // null: outside
    QTest::addColumn<bool>("clipped");
    // 40 % of 1280 is 512 exactly, and 8 % of 720 is 57.6, which becomes 58.
    QTest::newRow("a recorder's clock") << "0,0,40%,8%" << QSize(1280, 720) << QRect(0, 0, 512, 58) << false;
    // Half of 101 is 50.5, so the near edge lands on 51 while the far edge at 100 % is 101,
    // leaving 50. Scaling the width by itself would give 51 and reach one pixel too far.
    QTest::newRow("percentages reach the far edge exactly") << "50%,50%,50%,50%" << QSize(101, 101)
                                                            << QRect(51, 51, 50, 50) << false;
    // The edges fall at 99.9 and 99.91 of 100 columns, both within the last one. The rectangle
    // still gets that column, 99, with a width of 1 and not 0.
    QTest::newRow("a sliver is a pixel") << "99.9%,0,0.01%,1" << QSize(100, 10) << QRect(99, 0, 1, 1) << false;
    QTest::newRow("the whole picture in pixels") << "0,0,160,120" << QSize(160, 120) << QRect(0, 0, 160, 120)
                                                 << false;
    // Columns 1 to 160 are asked for and the last one there is 159, so the width shrinks from 160
    // to 159 and the cut is told.
    QTest::newRow("a pixel too far is cut") << "1,0,160,120" << QSize(160, 120) << QRect(1, 0, 159, 120) << true;
    // 10 % of 160 is 16, and 150 + 16 passes the edge at 160, so 10 columns are left.
    QTest::newRow("pixels then a percentage, too far, are cut") << "150,0,10%,10" << QSize(160, 120)
                                                                << QRect(150, 0, 10, 10) << true;
    QTest::newRow("across the bottom edge") << "600,470,100,50" << QSize(640, 480) << QRect(600, 470, 40, 10) << true;
    // Columns run from 0 to 159, so 160 is the first one outside and nothing is left to cut. The
    // null rectangle stands for that outcome.
    QTest::newRow("starting on the far edge is outside") << "160,0,10,10" << QSize(160, 120) << QRect() << false;
    QTest::newRow("below the picture is outside") << "0,130,10,10" << QSize(160, 120) << QRect() << false;
    QTest::newRow("a percentage then pixels") << "10%,0,20,20" << QSize(100, 100) << QRect(10, 0, 20, 20) << false;
}

void TestCountingArea::rectangleInPicture()
{
    QFETCH(QString, text);
    QFETCH(QSize, picture);
    QFETCH(QRect, expected);
    QFETCH(bool, clipped);
    QString error;
    // Parsing knows nothing of any picture. The same parsed rectangle can be placed in pictures of
    // different sizes, and inPicture is where pixels and percentages meet a real width and height.
    const std::optional<AreaRect> rect = parseAreaRect(text, QStringLiteral("ignore"), &error);
    QVERIFY2(rect, qPrintable(error));
    QString why;
    bool cut = false;
    const std::optional<cv::Rect> pixels = rect->inPicture(picture.width(), picture.height(), &why, &cut);
    // An outside rectangle gives no value, and its reason repeats the rectangle's text and the
    // picture's size. The function returns before the cut flag is compared, so that column means
    // nothing in these rows.
    if (expected.isNull()) {
        QVERIFY(!pixels);
        QCOMPARE(why, QStringLiteral("%1 lies outside the picture of %2x%3")
                          .arg(rect->text())
                          .arg(picture.width())
                          .arg(picture.height()));
        return;
    }
    QVERIFY2(pixels, qPrintable(why));
    QCOMPARE(QRect(pixels->x, pixels->y, pixels->width, pixels->height), expected);
    QCOMPARE(cut, clipped);
}

void TestCountingArea::maskScaledFromItsCompressedForm()
{
    // Speckles and blocks at an odd size, each scaling compared with the
    // mask scaled whole.
    cv::Mat counted(757, 1001, CV_8UC1);
    // A fixed seed gives the same speckles in each run, so a failure can be repeated.
    cv::RNG random(41);
    // The upper bound is left out, so the values are 0 and 1. The next line turns them into 0 and
    // 255, the values of a mask.
    random.fill(counted, cv::RNG::UNIFORM, 0, 2);
    counted *= 255;
    // A solid block of ignored pixels inside the noise, so that both long even runs and
    // single-pixel changes are covered.
    counted(cv::Rect(100, 200, 300, 150)).setTo(0);
    QImage bits(counted.cols, counted.rows, QImage::Format_Mono);
    // In this format a pixel is an index into this table. Index 0 has to be black and 1 white,
    // because the loop below writes 1 for the pixels that count.
    bits.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    for (int y = 0; y < counted.rows; ++y) {
        for (int x = 0; x < counted.cols; ++x)
            bits.setPixel(x, y, counted.at<uchar>(y, x) ? 1 : 0);
    }
    const MaskPicture mask(QStringLiteral("m.png"), "hash", bits);
    QCOMPARE(mask.width(), 1001);
    QCOMPARE(mask.height(), 757);
    // The order matters. 640x484 has nearly the mask's own shape (1.322 to 1) and gives no note.
    // 1920x1080 is the first of another shape and gives one, and 13x7 and 1x1 after it stay silent
    // although their shapes differ too. 640x484 comes a second time, after other sizes have been
    // asked for.
    const struct { int cols, rows; bool told; } sizes[] = {
        {1001, 757, false}, {640, 484, false}, {1920, 1080, true}, {13, 7, false}, {640, 484, false},
        {4001, 3001, false}, {1, 1, false}};
    for (const auto& size : sizes) {
        QString note;
        // Rows come first here, as in cv::Mat, while cv::Size below takes the columns first.
        cv::Mat scaled = mask.at(size.rows, size.cols, &note);
        cv::Mat expected;
        // The reference is scaled from the full matrix with this exact rule for the nearest pixel.
        // The result has to agree in every pixel, so another rounding, even by one column, would
        // fail on the speckles.
        cv::resize(counted, expected, cv::Size(size.cols, size.rows), 0, 0, cv::INTER_NEAREST_EXACT);
        QCOMPARE(scaled.size(), expected.size());
        QVERIFY2(cv::countNonZero(scaled != expected) == 0, qPrintable(QStringLiteral("at %1x%2").arg(size.cols).arg(size.rows)));
        // Once for the mask, at the first picture of another shape.
        QCOMPARE(note.isEmpty(), !size.told);
        if (size.told)
            QCOMPARE(note, QStringLiteral("the mask m.png (1001x757) is stretched to pictures of another shape, 1920x1080"));
        // The caller's own: cutting it leaves the mask as it was.
        scaled.setTo(0);
        // The same size is asked for again after the caller blacked out its copy. If the matrix
        // shared memory with something the mask keeps, the count here would be 0.
        QVERIFY(cv::countNonZero(mask.at(size.rows, size.cols, &note)) > 0);
    }
}

void TestCountingArea::timelineAndRecordKeepZonesAndLightChanges()
{
    // The 100 is the number of pixels that the whole picture's moving share is taken over. It
    // matches the 10x10 picture put in the record further down.
    TimelineBuilder builder(100, 10);
    // The door has 20 counting pixels and the hall has none. The hall is there for the share of an
    // empty zone, which has to come out as 0 and not as a division by zero.
    builder.setZones({QStringLiteral("door"), QStringLiteral("hall")}, {20, 0});
    // This brings the light_changes column into the CSV. A timeline made without it has no such
    // column, as zoneFigures checks.
    builder.setLightChangesTold(true);
    // Pair 4 lies at 0.45 s and marks the light change in second 0. Pair 12 lies at 1.25 s and
    // holds all the motion, so it falls in second 1.
    for (int pair = 0; pair < 20; ++pair) {
        PairActivity activity(pair / 10.0 + 0.05, pair == 12 ? 40 : 0, pair == 12 ? 3 : 0);
        activity.lightChange = pair == 4;
        activity.zones = {ZoneActivity{pair == 12 ? 10 : 0, pair == 12 ? 2 : 0}, ZoneActivity{}};
        builder.add(activity);
    }
    const Timeline timeline = builder.build(2.0);
    // Second 1 averages over its ten pairs: 40 of 100 pixels in one of them is 40 / 1000 = 0.04
    // for the picture, and 10 of 20 is 10 / 200 = 0.05 for the door. Events are added up, not
    // averaged, hence 3 and 2.
    QCOMPARE(QString::fromUtf8(timelineCsv(timeline)),
             QStringLiteral("second,moving_share,new_events,light_changes,zone:door:moving_share,zone:door:new_events,"
                            "zone:hall:moving_share,zone:hall:new_events\n"
                            "0,0.000000,0,1,0.000000,0,0.000000,0\n"
                            "1,0.040000,3,0,0.050000,2,0.000000,0\n"));
    // The zone without motion has no first second at all, which is not the same as second 0.
    QCOMPARE(firstMotion(zoneTimeline(timeline, 0)), std::optional<int>(1));
    QVERIFY(!firstMotion(zoneTimeline(timeline, 1)));

    // Through a record and back, with what shaped the map.
    MapRecord record;
    record.video = FilePath("cam1/a.mkv");
    record.mapSha256 = "00";
    record.result = QStringLiteral("done");
    // Figures that hold together, as a record's must.
    record.figures.width = 10;
    record.figures.height = 10;
    // The 20 pairs are those added to the builder, and the activity below is summed up from the
    // same timeline.
    record.figures.pairs = 20;
    record.figures.activity = summariseTimeline(timeline);
    record.settings = QJsonObject{{"threshold", 30}};
    record.figures.area.mask = QStringLiteral("cam1/stirgram-mask.png");
    record.figures.area.ignoredShare = 0.25;
    record.figures.area.lightChanges = 1;
    // Any bytes will do here: the record carries the picture as it is given and doesn't need it to
    // be a real PNG.
    record.figures.area.ignoredPicture = "PNG bytes";
    ZoneFigures door;
    door.name = QStringLiteral("door");
    // Four different numbers, so that two swapped fields would show. The rectangle also fits the
    // 10x10 picture.
    door.rect = cv::Rect(1, 2, 3, 4);
    door.motionShare = 0.5;
    door.firstMotion = door.lastMotion = door.busiestSecond = 1;
    door.bursts = 7;
    record.figures.area.zones = {door};
    const MapRecordRead read = decodeMapRecord(encodeMapRecord(record, timeline), true);
    QCOMPARE(int(read.status), int(MapRecordRead::Status::Read));
    QCOMPARE(read.record.settings, record.settings);
    QCOMPARE(read.record.figures.area.mask, record.figures.area.mask);
    QCOMPARE(read.record.figures.area.ignoredShare, 0.25);
    QCOMPARE(read.record.figures.area.lightChanges, 1);
    QCOMPARE(read.record.figures.area.ignoredPicture, record.figures.area.ignoredPicture);
    QCOMPARE(read.record.figures.area.zones.size(), 1);
    const ZoneFigures& readDoor = read.record.figures.area.zones[0];
    QCOMPARE(readDoor.name, door.name);
    QVERIFY(readDoor.rect == door.rect);
    QCOMPARE(readDoor.motionShare, 0.5);
    QCOMPARE(readDoor.busiestSecond, std::optional<int>(1));
    QCOMPARE(readDoor.bursts, qint64(7));
    QVERIFY(read.record.timeline);
    // Compared through their CSV text, so the two timelines have to agree in each column and to
    // the six decimals printed there.
    QCOMPARE(timelineCsv(*read.record.timeline), timelineCsv(timeline));
}

// Each row is a command line that has to be refused, with the start of its message. The files it
// names are made by badInput.
void TestCountingArea::badInput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // 0 and 256 are the nearest values on either side of the range.
    QTest::newRow("threshold 0") << QStringList{"--threshold", "0"}
                                 << "--threshold takes a whole number from 1 to 255, not '0'.";
    QTest::newRow("threshold 256") << QStringList{"--threshold", "256"}
                                   << "--threshold takes a whole number from 1 to 255, not '256'.";
    QTest::newRow("zero width") << QStringList{"--ignore", "0,0,0,5"}
                                << "--ignore '0,0,0,5': the rectangle has no area.";
    QTest::newRow("zero height in percent") << QStringList{"--ignore", "0,0,5%,0%"}
                                            << "--ignore '0,0,5%,0%': the rectangle has no area.";
    // 50 % + 60 % is 110 %, which is too far in a picture of any size, so it can be refused before
    // a video is opened. A rectangle in pixels has to wait for the picture's size, and there the
    // outcome belongs to the video.
    QTest::newRow("beyond 100 %") << QStringList{"--ignore", "50%,0,60%,5"}
                                  << "--ignore '50%,0,60%,5': the rectangle reaches beyond 100 % of the picture.";
    QTest::newRow("a percentage above 100") << QStringList{"--ignore", "0,0,101%,5"}
        << "--ignore '0,0,101%,5': '101%' is no whole number of pixels, nor a percentage from 0 to 100.";
    QTest::newRow("three numbers") << QStringList{"--ignore", "1,2,3"}
        << "--ignore '1,2,3': takes X,Y,W,H, four numbers of pixels or percentages such as 0,0,40%,8%.";
    QTest::newRow("negative") << QStringList{"--ignore", "-1,0,5,5"}
        << "--ignore '-1,0,5,5': '-1' is no whole number of pixels, nor a percentage from 0 to 100.";
    QTest::newRow("zone without a name") << QStringList{"--zone", "0,0,5,5"} << "--zone '0,0,5,5': takes NAME=X,Y,W,H.";
    // Zone names become part of the CSV headings, where a comma would split one column into two.
    QTest::newRow("zone name with a comma") << QStringList{"--zone", "a,b=0,0,5,5"}
        << "--zone 'a,b=0,0,5,5': a zone's name is up to 64 letters, digits, '_', '-' and '.', starting with a letter "
           "or digit.";
    QTest::newRow("zone name twice") << QStringList{"--zone", "a=0,0,5,5", "--zone", "a=5,5,5,5"}
                                     << "the zone name 'a' is given twice.";
    // Names have to differ across --zone and --zones together. The file begins with a byte order
    // mark, so the clash is found only if that mark isn't read as part of the name.
    QTest::newRow("zone name twice, in a file too") << QStringList{"--zone", "door=0,0,5,5", "--zones", "zones.txt"}
                                                    << "the zone name 'door' is given twice.";
    // The line number counts the comment and the blank line before it, and the quoted text comes
    // without its trailing comment.
    QTest::newRow("zones file, bad line") << QStringList{"--zones", "bad-zones.txt"}
        << "--zones bad-zones.txt:3: 'hall=1,x,1,1': 'x' is no whole number of pixels, nor a percentage from 0 to 100.";
    QTest::newRow("zones file missing") << QStringList{"--zones", "none.txt"}
                                        << "--zones: the file of zones 'none.txt' cannot be read: no such file or folder.";
    QTest::newRow("zones file too large") << QStringList{"--zones", "many-zones.txt"}
                                          << "--zones: the file of zones 'many-zones.txt' is too large for a file of zones (more than 1 MiB).";
    // The share has to be above 0, so 0 itself is refused, while 1 would still be allowed.
    QTest::newRow("share 0") << QStringList{"--light-changes", "ignore:0"}
        << "--light-changes is count, ignore or ignore:SHARE with a SHARE above 0 and up to 1, not 'ignore:0'.";
    QTest::newRow("share above 1") << QStringList{"--light-changes", "ignore:1.5"}
        << "--light-changes is count, ignore or ignore:SHARE with a SHARE above 0 and up to 1, not 'ignore:1.5'.";
    QTest::newRow("unknown mode") << QStringList{"--light-changes", "never"}
        << "--light-changes is count, ignore or ignore:SHARE with a SHARE above 0 and up to 1, not 'never'.";
    QTest::newRow("mask missing") << QStringList{"--mask", "none.png"}
                                  << "--mask: the mask none.png cannot be read: no such file or folder.";
    QTest::newRow("mask no picture") << QStringList{"--mask", "notes.txt"} << "--mask: the mask notes.txt is not a picture.";
    QTest::newRow("mask all black") << QStringList{"--mask", "black.png"}
                                    << "--mask: the mask black.png is black all over: no pixel would count.";
    // These pixels are white underneath, yet a transparent pixel is ignored whatever its colour.
    // The message says so, because such a mask may well look white.
    QTest::newRow("mask transparent all over") << QStringList{"--mask", "clear.png"}
        << "--mask: the mask clear.png is transparent all over, and a transparent pixel is ignored as a black one is: "
           "no pixel would count.";
    QTest::newRow("mask black and transparent") << QStringList{"--mask", "dark.png"}
        << "--mask: the mask dark.png is black or transparent all over (a transparent pixel is ignored as a black one "
           "is): no pixel would count.";
    // The size in the message comes from the header, the one thing this 59-byte file has to offer.
    QTest::newRow("mask claims too many pixels") << QStringList{"--mask", "huge.png"}
        << "--mask: the mask huge.png is too large a picture: 100000x100000.";
}

// All the files are made for each row, though a row uses one at most. This way the program always
// finds the same folder, and just the arguments differ.
void TestCountingArea::badInput()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QVERIFY(fixtures::writeFile(base.filePath("notes.txt"), "words\n"));
    QVERIFY(writeMask(base.filePath("black.png"), 8, 8, {QRect(0, 0, 8, 8)}));
    // The literal is split after \xbf because the d of "door" is a hexadecimal digit and would be
    // taken into the escape.
    QVERIFY(fixtures::writeFile(base.filePath("zones.txt"), "\xef\xbb\xbf" "door=0,0,5,5\r\n"));
    QVERIFY(fixtures::writeFile(base.filePath("bad-zones.txt"), "# the hall\n\nhall=1,x,1,1 # broken\n"));
    QVERIFY(fixtures::writeFile(base.filePath("huge.png"), hugePngHeader()));
    {
        // ARGB32 is needed here for the alpha, which the RGB32 of writeMask doesn't have.
        QImage clear(8, 8, QImage::Format_ARGB32);
        clear.fill(qRgba(255, 255, 255, 0));
        QVERIFY(clear.save(base.filePath("clear.png")));
        // One opaque black pixel turns the same image into the mixed case, which has its own
        // message.
        clear.setPixel(0, 0, qRgba(0, 0, 0, 255));
        QVERIFY(clear.save(base.filePath("dark.png")));
    }
    // Only its size is looked at: a sparse file of more than the limit.
    {
        QFile many(base.filePath("many-zones.txt"));
        // One byte more than the limit, the smallest file that has to be refused. Resizing sets
        // the length without writing the content.
        QVERIFY(many.open(QIODevice::WriteOnly) && many.resize(largestZonesFile + 1));
    }
    // A proper video to work on, so that the arguments are the one reason to stop.
    QVERIFY(!sceneVideo(base, QStringLiteral("in/a.mkv"), Scene(), 32, 24, 4).isEmpty());

    // The bad arguments come first and the rest is a complete, valid run.
    const BatchRun done = runBatchProgram(program, arguments + QStringList{"-o", "maps", "in"}, base.path());
    QCOMPARE(done.exitCode, 2);
    // Only the start is compared, so the program may add more after the message.
    QVERIFY2(done.err.startsWith(QStringLiteral("stirgram-batch: ") + message), qPrintable(done.err));
    QVERIFY(!base.exists(QStringLiteral("maps"))); // before any work
}

void TestCountingArea::nearestMaskFileWins()
{
    // Two cameras under one mask file, one of them with its own; a third
    // whose mask file is broken; and a folder outside with none.
    QVERIFY(writeMask(base.filePath("in/stirgram-mask.png"), 32, 24, {QRect(0, 0, 16, 24)}));      // left half
    // This file lies one folder above the video of cam1, which is in day1, so it is found by
    // walking up. It wins over the one in "in", which is further away.
    QVERIFY(writeMask(base.filePath("in/cam1/stirgram-mask.png"), 32, 24, {QRect(0, 0, 32, 12)})); // top half
    QVERIFY(base.mkpath(QStringLiteral("in/cam3")));
    QVERIFY(fixtures::writeFile(base.filePath("in/cam3/stirgram-mask.png"), "not a picture"));
    // A link is not followed, whatever it leads to.
    QVERIFY(base.mkpath(QStringLiteral("in/cam4")));
    // The link leads to a proper mask, written in the next statement. The refusal below is
    // therefore about the link and not about a bad picture behind it.
    QVERIFY(QFile::link(base.filePath("quarter.png"), base.filePath("in/cam4/stirgram-mask.png")));
    // The same file is also the --mask of the run. 12 of 48 rows are black, a share of 0.25.
    QVERIFY(writeMask(base.filePath("quarter.png"), 64, 48, {QRect(0, 36, 64, 12)}));             // bottom quarter
    for (const char* video : {"in/cam1/day1/a.mkv", "in/cam2/b.mkv", "in/cam3/c.mkv", "in/cam4/e.mkv", "other/d.mkv"})
        QVERIFY(!sceneVideo(base, QLatin1String(video), Scene(), 64, 48, 6).isEmpty());

    const BatchRun done = run({"--mask", "quarter.png", "-o", "maps", "-r", "report.json", "in", "other"},
                              base.path());
    // Two videos fail on their masks and the other three are done, which makes the exit code 1.
    // Bad arguments give 2 instead.
    QCOMPARE(done.exitCode, 1);
    const QHash<QString, QJsonObject> report = reportByName(base.filePath("report.json"));
    // The mask files are pictures, not videos.
    QCOMPARE(report.size(), 5);
    QCOMPARE(report["a.mkv"].value("mask").toString(), base.filePath("in/cam1/stirgram-mask.png"));
    // --mask was given, yet cam2 takes the file found above it. The option holds just for the
    // video with no mask file in its folders, d.mkv.
    QCOMPARE(report["b.mkv"].value("mask").toString(), base.filePath("in/stirgram-mask.png"));
    QCOMPARE(report["d.mkv"].value("mask").toString(), QStringLiteral("quarter.png"));
    QCOMPARE(report["a.mkv"].value("ignored_share").toDouble(), 0.5);
    QCOMPARE(report["b.mkv"].value("ignored_share").toDouble(), 0.5);
    QCOMPARE(report["d.mkv"].value("ignored_share").toDouble(), 0.25);
    QCOMPARE(report["c.mkv"].value("result").toString(), QStringLiteral("failed"));
    QCOMPARE(report["c.mkv"].value("reason").toString(),
             QStringLiteral("the mask %1 is not a picture").arg(base.filePath("in/cam3/stirgram-mask.png")));
    QCOMPARE(report["e.mkv"].value("reason").toString(),
             QStringLiteral("the mask %1 is a link, which is not followed")
                 .arg(base.filePath("in/cam4/stirgram-mask.png")));
    // A broken mask fails the video and leaves no map. Falling back to the mask further up would
    // count pixels that the camera's own mask may have meant to leave out.
    QVERIFY(!QFileInfo::exists(base.filePath("maps/cam3/c.jpg")));
    QVERIFY(QFileInfo(base.filePath("maps/cam1/day1/a.jpg")).isFile());
    // A map's record remembers its mask by content.
    const QJsonObject record = firstRecordLine(base.filePath("maps/cam1/day1/.a.jpg.record"));
    QCOMPARE(record.value("settings").toObject().value("mask").toString().size(), 64);
}

void TestCountingArea::pixelRectangleOutsideFailsThatVideo_data()
{
    // Both rectangles fit the 160x120 video and miss the 64x48 one: column 100 is past its 64
    // columns, and row 48 is the first below its rows 0 to 47.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
    QTest::newRow("ignored") << QStringList{"--ignore", "100,0,20,20"}
                             << "--ignore 100,0,20,20 lies outside the picture of 64x48";
    QTest::newRow("zone") << QStringList{"--zone", "door=0,48,10,10"}
                          << "--zone door=0,48,10,10 lies outside the picture of 64x48";
}

void TestCountingArea::pixelRectangleOutsideFailsThatVideo()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    QVERIFY(!sceneVideo(base, QStringLiteral("in/big.mkv"), Scene(), width, height, 6).isEmpty());
    QVERIFY(!sceneVideo(base, QStringLiteral("in/small.mkv"), Scene(), 64, 48, 6).isEmpty());
    const BatchRun done = run(arguments + QStringList{"-o", "maps", "-r", "report.json", "in"}, base.path());
    // One failed video is enough for exit code 1, but it doesn't stop the other, whose map is
    // checked below.
    QCOMPARE(done.exitCode, 1);
    const QHash<QString, QJsonObject> report = reportByName(base.filePath("report.json"));
    QCOMPARE(report["big.mkv"].value("result").toString(), QStringLiteral("done"));
    QCOMPARE(report["small.mkv"].value("result").toString(), QStringLiteral("failed"));
    QCOMPARE(report["small.mkv"].value("reason").toString(), reason);
    QVERIFY(QFileInfo(base.filePath("maps/big.jpg")).isFile());
    QVERIFY(!QFileInfo::exists(base.filePath("maps/small.jpg")));

    // A part of the run whose only video fails keeps the run's zone
    // columns, so that the parts' reports line up.
    const BatchRun part = run(arguments + QStringList{"-o", "maps", "-r", "part.csv", "in/small.mkv"}, base.path());
    QCOMPARE(part.exitCode, 1);
    const QByteArray header = fixtures::readFile(base.filePath("part.csv")).split('\n').value(0);
    // One comparison serves both rows: the column has to be there if a zone was given and absent
    // if not.
    QCOMPARE(header.contains("zone:door:motion_share"), arguments.contains(QStringLiteral("--zone")));
}

void TestCountingArea::clockLeftOut()
{
    Scene withClock;
    withClock.clock = true;
    QVERIFY(!sceneVideo(base, QStringLiteral("plain/v.mkv"), Scene()).isEmpty());
    QVERIFY(!sceneVideo(base, QStringLiteral("clock/v.mkv"), withClock).isEmpty());
    // The mask at half the picture's size, scaled up to it.
    QVERIFY(writeMask(base.filePath("clock-mask.png"), width / 2, height / 2, {QRect(0, 0, 30, 10)}));
    // Twice the mask's black 30x10 in each direction, so the --ignore run and the scaled mask
    // leave out the same pixels.
    const QRect clock(0, 0, 60, 20);
    // Rows 50 to 89 hold both boxes and none of the clock. The zone's figures must then be the
    // same with and without the clock.
    const QStringList zone{"--zone", "boxes=0,50,160,40"};
    // PNG keeps pixels exactly, which comparing maps needs. JPEG would spread small differences
    // beyond the clock's rectangle.
    const QStringList common = QStringList{"--format", "png"} + zone;
    // Runs one video into a map folder and a report of its own, so that the four runs don't find
    // each other's maps. A failed run prints its messages here and gives back what the report has,
    // perhaps an empty object, and the checks below then fail on that.
    auto mapped = [&](const QString& name, const QStringList& arguments, const QString& input) {
        const BatchRun done =
            run(common + arguments + QStringList{"-o", name, "-r", name + ".json", input}, base.path());
        if (done.exitCode != 0)
            qWarning("%s", qPrintable(done.err));
        return reportByName(base.filePath(name + ".json")).value("v.mkv");
    };
    const QJsonObject plain = mapped("plain-maps", {}, "plain");
    const QJsonObject counted = mapped("clock-maps", {}, "clock");
    const QJsonObject ignored = mapped("ignored-maps", {"--ignore", "0,0,60,20"}, "clock");
    const QJsonObject masked = mapped("masked-maps", {"--mask", "clock-mask.png"}, "clock");
    // The clock moves from the first second on; the boxes only in seconds 3 and 5.
    QCOMPARE(plain.value("first_motion").toInt(), 3);
    QVERIFY2(counted.value("first_motion").toInt() < 3, qPrintable(QJsonDocument(counted).toJson()));
    // 1200 / 19200 = 0.0625. The ignored runs divide their moving pixels by the remaining 0.9375
    // of the picture, so their share is multiplied by that before it is compared with the plain
    // one.
    const double clockShare = double(clock.width() * clock.height()) / (width * height);
    for (const QJsonObject& left : {ignored, masked}) {
        QCOMPARE(left.value("result").toString(), QStringLiteral("done"));
        QCOMPARE(left.value("ignored_share").toDouble(), clockShare);
    }
    QCOMPARE(masked.value("mask").toString(), QStringLiteral("clock-mask.png"));
    // The key is there with a JSON null. A missing key would be undefined, for which isNull is
    // false.
    QVERIFY(ignored.value("mask").isNull());

    const QImage plainMap(base.filePath("plain-maps/v.png"));
    for (const QString& name : {QStringLiteral("ignored-maps"), QStringLiteral("masked-maps")}) {
        const QJsonObject figures = name == QLatin1String("ignored-maps") ? ignored : masked;
        // Inside the rectangle the maps may differ, as ignored pixels are drawn there. Everywhere
        // else they have to match to the pixel.
        QCOMPARE(outside(QImage(base.filePath(name + "/v.png")), clock), outside(plainMap, clock));
        for (const char* key : {"first_motion", "last_motion", "busiest_second"})
            QCOMPARE(figures.value(key), plain.value(key));
        QCOMPARE(figures.value("zones").toObject().value("boxes").toObject(),
                 plain.value("zones").toObject().value("boxes").toObject());
        // The same moving pixels, over fewer that count.
        QVERIFY(qAbs(figures.value("motion_share").toDouble() * (1 - clockShare)
                     - plain.value("motion_share").toDouble())
                < 1e-5);
    }
}

void TestCountingArea::lightChangesIgnored()
{
    Scene steps;
    // Pictures 160 and 185, at 6.4 s and 7.4 s. Between them the picture is brighter, and both
    // steps come after the right box has stopped at picture 149.
    steps.brightnessSteps = {6 * rate + 10, 7 * rate + 10};
    QVERIFY(!sceneVideo(base, QStringLiteral("plain/v.mkv"), Scene()).isEmpty());
    QVERIFY(!sceneVideo(base, QStringLiteral("steps/v.mkv"), steps).isEmpty());
    auto mapped = [&](const QString& name, const QStringList& arguments, const QString& input) {
        const BatchRun done = run(QStringList{"--format", "png", "--timeline", "-o", name, "-r", name + ".json", input}
                                      + arguments,
                                  base.path());
        if (done.exitCode != 0)
            qWarning("%s", qPrintable(done.err));
        return reportByName(base.filePath(name + ".json")).value("v.mkv");
    };
    // The plain scene is run with light changes ignored too, so the two runs differ in their
    // pictures alone and their maps can be compared directly.
    const QJsonObject plain = mapped("plain-maps", {"--light-changes", "ignore"}, "plain");
    const QJsonObject counted = mapped("counted-maps", {}, "steps");
    const QJsonObject told = mapped("told-maps", {"--light-changes", "ignore"}, "steps");
    // Counted, each step is motion all over the picture.
    QCOMPARE(counted.value("last_motion").toInt(), 7);
    // With light changes counted they are not told apart from motion, so the figure stays 0
    // although two steps were seen.
    QCOMPARE(counted.value("light_changes").toInt(), 0);
    QVERIFY(fixtures::readFile(base.filePath("told-maps/v.png.timeline.csv")).startsWith(
        "second,moving_share,new_events,light_changes\n"));

    QCOMPARE(QImage(base.filePath("told-maps/v.png")), QImage(base.filePath("plain-maps/v.png")));
    // The step up and the step back down each count as one.
    QCOMPARE(told.value("light_changes").toInt(), 2);
    QCOMPARE(plain.value("light_changes").toInt(), 0);
    for (const char* key : {"motion_share", "first_motion", "last_motion", "busiest_second"})
        QCOMPARE(told.value(key), plain.value(key));
    // The timeline marks the seconds of the steps.
    const QList<QByteArray> rows = fixtures::readFile(base.filePath("told-maps/v.png.timeline.csv")).split('\n');
    // Row 0 is the heading, so second 6 is in row 7, and field 3 is light_changes. A row that is
    // missing would read as 0 and fail in the seconds 6 and 7.
    for (int second = 0; second < 8; ++second)
        QCOMPARE(rows.value(second + 1).split(',').value(3).toInt(), second == 6 || second == 7 ? 1 : 0);
}

void TestCountingArea::zoneFigures()
{
    QVERIFY(!sceneVideo(base, QStringLiteral("in/v.mkv"), Scene()).isEmpty());
    // The left and right zones split the picture at column 80. The top one covers rows 0 to 29 and
    // overlaps both, and since the boxes stay in rows 60 to 79 it sees no motion.
    const BatchRun done = run({"--zone", "left=0,0,50%,100%", "--zone", "right=50%,0,50%,100%", "--zone",
                               "top=0,0,100%,25%", "--timeline", "-o", "maps", "-r", "report.csv", "in"},
                              base.path());
    QCOMPARE(done.exitCode, 0);
    const QList<QByteArray> lines = fixtures::readFile(base.filePath("report.csv")).split('\n');
    const QList<QByteArray> header = lines.value(0).split(',');
    const QList<QByteArray> row = lines.value(1).split(',');
    // Fields are found by their heading, so the order of the columns doesn't matter. An unknown
    // heading gives index -1 and an empty field, which looks the same as a figure without a value.
    auto field = [&](const char* column) { return row.value(header.indexOf(column)); };
    QVERIFY(header.contains("zone:top:bursts"));
    QVERIFY(fixtures::readFile(base.filePath("maps/v.jpg.timeline.csv"))
                .startsWith("second,moving_share,new_events,zone:left:moving_share,zone:left:new_events,"
                            "zone:right:moving_share,zone:right:new_events,zone:top:moving_share,zone:top:new_events\n"));

    for (const auto& [zone, second] : {std::pair("left", "3"), std::pair("right", "5")}) {
        // Each box moves within a single second, so the first, last and busiest second are one and
        // the same.
        for (const char* figure : {"first_motion", "last_motion", "busiest_second"})
            QCOMPARE(field(qPrintable(QStringLiteral("zone:%1:%2").arg(QLatin1String(zone), QLatin1String(figure)))),
                     QByteArray(second));
        QVERIFY(field(qPrintable(QStringLiteral("zone:%1:bursts").arg(QLatin1String(zone)))).toInt() > 0);
        QVERIFY(field(qPrintable(QStringLiteral("zone:%1:motion_share").arg(QLatin1String(zone)))).toDouble() > 0);
    }
    QCOMPARE(field("zone:top:bursts"), QByteArray("0"));
    // Without motion the field is empty. A 0 would say that motion began in second 0.
    QCOMPARE(field("zone:top:first_motion"), QByteArray());
    QCOMPARE(field("zone:top:motion_share").toDouble(), 0.0);
    // Whole-picture figures take both.
    QCOMPARE(field("first_motion"), QByteArray("3"));
    QCOMPARE(field("last_motion"), QByteArray("5"));
}

// Each row is two runs over one archive into the same map folder. The second has to tell from the
// records whether the maps still fit its settings.
void TestCountingArea::reRunsFollowSettings_data()
{
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second");
    QTest::addColumn<bool>("changeMask"); // the mask file's content changes between the runs
    QTest::addColumn<bool>("madeAgain");
    const QStringList none;
    // One value for each setting that shapes a map, so the second row skips only if all of them
    // come back from the record unchanged.
    const QStringList shaped{"--ignore", "0,0,10%,10%", "--zone", "z=0,0,50%,50%", "--threshold", "30",
                             "--light-changes", "ignore", "--mask", "mask.png"};
    QTest::newRow("defaults, twice: skipped") << none << none << false << false;
    QTest::newRow("the same settings: skipped") << shaped << shaped << false << false;
    QTest::newRow("another threshold") << none << QStringList{"--threshold", "30"} << false << true;
    // One pixel row more is enough to count as another setting.
    QTest::newRow("another ignored rectangle") << QStringList{"--ignore", "0,0,10,10"}
                                               << QStringList{"--ignore", "0,0,10,11"} << false << true;
    QTest::newRow("a zone added") << none << QStringList{"--zone", "z=0,0,5,5"} << false << true;
    QTest::newRow("light changes ignored") << none << QStringList{"--light-changes", "ignore"} << false << true;
    QTest::newRow("another share") << QStringList{"--light-changes", "ignore"}
                                   << QStringList{"--light-changes", "ignore:0.7"} << false << true;
    // The arguments are the same both times, so comparing the mask's path would find no change.
    // Its content has to be compared.
    QTest::newRow("the mask's content changed") << QStringList{"--mask", "mask.png"}
                                                << QStringList{"--mask", "mask.png"} << true << true;
    // The record of the first run has settings and the second run has none to set against them.
    // That is a change as well.
    QTest::newRow("back to the defaults") << shaped << none << false << true;
}

void TestCountingArea::reRunsFollowSettings()
{
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QFETCH(bool, changeMask);
    QFETCH(bool, madeAgain);
    QVERIFY(!sceneVideo(base, QStringLiteral("in/v.mkv"), Scene(), 64, 48, 6).isEmpty());
    QVERIFY(writeMask(base.filePath("mask.png"), 64, 48, {QRect(0, 0, 8, 8)}));
    // This first run leaves the maps and records that the second one judges.
    QCOMPARE(run(first + QStringList{"-o", "maps", "in"}, base.path()).exitCode, 0);
    if (first.isEmpty()) {
        // A run with the defaults writes its record as before there were
        // other settings: such records are read as made with the defaults.
        const QJsonObject record = firstRecordLine(base.filePath("maps/.v.jpg.record"));
        for (const char* key : {"settings", "mask", "ignored_share", "light_changes", "zones", "ignored_picture"})
            QVERIFY2(!record.contains(QLatin1String(key)), key);
    }
    // The black square grows from 8x8 to 9x9 under the same path.
    if (changeMask)
        QVERIFY(writeMask(base.filePath("mask.png"), 64, 48, {QRect(0, 0, 9, 9)}));
    // The same output folder on purpose: in a new one there would be nothing to skip.
    const BatchRun again = run(second + QStringList{"-o", "maps", "-r", "report.json", "in"}, base.path());
    QCOMPARE(again.exitCode, 0);
    const QJsonObject video = reportByName(base.filePath("report.json")).value("v.mkv");
    QCOMPARE(video.value("result").toString(), madeAgain ? QStringLiteral("done") : QStringLiteral("skipped"));
    // The reason is checked along with the result, so that a map made again for some other cause
    // doesn't pass.
    QCOMPARE(video.value("reason").toString(),
             madeAgain ? QStringLiteral("the settings changed since its map") : QStringLiteral("the map exists"));
}

void TestCountingArea::camerasTakeTheirOwnSettings()
{
    // Two cameras of one archive, each set up by its own file, under one
    // file for both: cam1 counts its left box apart and leaves out the
    // clock, cam2 counts its right box apart at another threshold.
    Scene scene;
    // Both cameras show the clock and just cam1 leaves it out, so their ignored shares below
    // differ.
    scene.clock = true;
    QVERIFY(!sceneVideo(base, QStringLiteral("in/cam1/20240501.mkv"), scene).isEmpty());
    QVERIFY(!sceneVideo(base, QStringLiteral("in/cam2/b.mkv"), scene).isEmpty());
    QVERIFY(fixtures::writeFile(base.filePath("in/stirgram.conf"), "# both cameras\nlight-changes = ignore\n"));
    QVERIFY(fixtures::writeFile(base.filePath("in/cam1/stirgram.conf"),
                                "camera = front door\nzone = left=0,50%,50%,50%\nignore = 0,0,60,20  # the clock\n"));
    QVERIFY(fixtures::writeFile(base.filePath("in/cam2/stirgram.conf"),
                                "zone = right=50%,50%,50%,50%\nthreshold = 30\n"));
    // The threshold of 20 on the command line holds for cam1, which sets none. The 30 in cam2's
    // own file goes before it.
    const QStringList common{"--format", "png", "--threshold", "20"};
    QCOMPARE(run(common + QStringList{"-o", "maps", "-r", "report.json", "in"}, base.path()).exitCode, 0);

    // The same maps as runs of each camera alone with its options.
    QCOMPARE(run(common + QStringList{"--light-changes", "ignore", "--zone", "left=0,50%,50%,50%", "--ignore",
                                      "0,0,60,20", "-o", "alone1", "in/cam1"},
                 base.path())
                 .exitCode,
             0);
    // common isn't used here, because it would give --threshold a second time, with 20.
    QCOMPARE(run(QStringList{"--format", "png", "--light-changes", "ignore", "--zone", "right=50%,50%,50%,50%",
                             "--threshold", "30", "-o", "alone2", "in/cam2"},
                 base.path())
                 .exitCode,
             0);
    // Compared byte for byte: settings from files have to give the very same map file as the same
    // settings given as options.
    QCOMPARE(fixtures::readFile(base.filePath("maps/cam1/20240501.png")), fixtures::readFile(base.filePath("alone1/20240501.png")));
    QCOMPARE(fixtures::readFile(base.filePath("maps/cam2/b.png")), fixtures::readFile(base.filePath("alone2/b.png")));

    // Each camera's zone is in its own row only; the settings files are
    // neither videos nor still pictures.
    QHash<QString, QJsonObject> report = reportByName(base.filePath("report.json"));
    QCOMPARE(report.size(), 2);
    const QJsonObject cam1 = report.value("20240501.mkv");
    const QJsonObject cam2 = report.value("b.mkv");
    // A zone of the other camera is expected in the row with a null share. If the zone were
    // missing altogether the value would be undefined and the isNull checks would fail.
    const auto share = [](const QJsonObject& video, const char* zone) {
        return video.value("zones").toObject().value(QLatin1String(zone)).toObject().value("motion_share");
    };
    QVERIFY(share(cam1, "left").toDouble() > 0);
    QVERIFY(share(cam1, "right").isNull());
    QVERIFY(share(cam2, "right").isDouble());
    QVERIFY(share(cam2, "left").isNull());
    QVERIFY(cam1.value("ignored_share").toDouble() > 0);
    QCOMPARE(cam2.value("ignored_share").toDouble(), 0.0);
    QCOMPARE(firstRecordLine(base.filePath("maps/cam2/.b.png.record")).value("settings").toObject().value("threshold"),
             QJsonValue(30));

    // A changed file makes again only its camera's maps; a new name or
    // start-time pattern makes none.
    const auto again = [&](const char* folder, const QByteArray& settings, const char* made) {
        // The new text replaces the camera's whole file, so a key left out of it goes back to the
        // file above, the options or the default.
        QVERIFY(fixtures::writeFile(base.filePath(QStringLiteral("in/%1/stirgram.conf").arg(folder)), settings));
        QCOMPARE(run(common + QStringList{"-o", "maps", "-r", "report.json", "in"}, base.path()).exitCode, 0);
        // The outer report is replaced, so the checks after each call look at the newest run.
        report = reportByName(base.filePath("report.json"));
        // An empty name in made matches neither video, so both have to be skipped. The comparison
        // goes through QByteArray to compare the text and not two pointers.
        for (const char* video : {"20240501.mkv", "b.mkv"})
            QCOMPARE(report.value(video).value("result").toString(),
                     QLatin1String(QByteArray(video) == made ? "done" : "skipped"));
    };
    // The threshold goes from 30 to 40 for cam2. cam1 keeps its map.
    again("cam2", "zone = right=50%,50%,50%,50%\nthreshold = 40\n", "b.mkv");
    again("cam1", "camera = porch\nzone = left=0,50%,50%,50%\nignore = 0,0,60,20\nstart-time-from = */%Y%m%d.mkv\n", "");
    // The pattern reads 20240501 from the file name and has no time of day, so the start is
    // midnight.
    QCOMPARE(report.value("20240501.mkv").value("start").toString(), QStringLiteral("2024-05-01T00:00:00"));
    // The record took the new name without a decoding, for --report-only.
    QCOMPARE(firstRecordLine(base.filePath("maps/cam1/.20240501.png.record")).value("camera").toString(),
             QStringLiteral("porch"));
    QVERIFY(!firstRecordLine(base.filePath("maps/cam2/.b.png.record")).contains("camera"));
    QVERIFY(report.value("b.mkv").value("start").isNull());
    // The grid of the camera with a start has its own zone's hours alone.
    const QJsonArray cameras =
        QJsonDocument::fromJson(fixtures::readFile(base.filePath("report.json"))).object().value("cameras").toArray();
    // cam2 has no start time and so no hours to put in a grid. That leaves one camera.
    QCOMPARE(cameras.size(), 1);
    QCOMPARE(cameras[0].toObject().value("name").toString(), QStringLiteral("porch"));
    QCOMPARE(cameras[0].toObject().value("zones").toArray(), QJsonArray{"left"});
    QCOMPARE(cameras[0].toObject().value("hours").toArray().at(0).toObject().value("zones").toObject().keys(),
             QStringList{"left"});
    // The zone gets lower, from 50 % to 40 % of the height, and that makes the map again. Rows 60
    // to 107 still hold the left box.
    again("cam1", "camera = porch\nzone = left=0,50%,50%,40%\nignore = 0,0,60,20\n", "20240501.mkv");
    // Events are found here with the defaults. Without this check, the zeros further down could
    // also mean that there never were any.
    QVERIFY(report.value("20240501.mkv").value("events").toInt() > 0);
    // Event settings make no map again either: cam1's record takes them,
    // and --report-only finds its events and its zones' by them, over its
    // own options.
    again("cam1", "camera = porch\nzone = left=0,50%,50%,40%\nignore = 0,0,60,20\nevent-min = 86400\n", "");
    // 86400 seconds is a whole day, and no event in a video of 8 seconds can last that long.
    QCOMPARE(firstRecordLine(base.filePath("maps/cam1/.20240501.png.record")).value("event_settings").toObject(),
             (QJsonObject{{"event-min", 86400}}));
    QVERIFY(!firstRecordLine(base.filePath("maps/cam2/.b.png.record")).contains("event_settings"));
    // The 2 given here would let the events back in if it went before the 86400 in cam1's record.
    QCOMPARE(run({"--report-only", "--event-min", "2", "-o", "maps", "-r", "only.json"}, base.path()).exitCode, 0);
    for (const QHash<QString, QJsonObject>& rows : {report, reportByName(base.filePath("only.json"))}) {
        const QJsonObject cam1 = rows.value("20240501.mkv");
        QCOMPARE(cam1.value("events").toInt(), 0);
        QCOMPARE(cam1.value("zones").toObject().value("left").toObject().value("events").toInt(), 0);
        // Motion itself is still reported. The event settings decide just what counts as an event.
        QVERIFY(cam1.value("zones").toObject().value("left").toObject().value("motion_seconds").toInt() > 0);
    }
}

// Each row is a settings file that has to stop the whole run, with the text that follows its path
// in the message.
void TestCountingArea::badSettingsFile_data()
{
    QTest::addColumn<QByteArray>("settings"); // empty: made by the row's name
    QTest::addColumn<QString>("message");     // after the file's path
    QTest::newRow("unknown key") << QByteArray("zone = a=0,0,5,5\ntreshold = 30\n")
        << ":2: unknown key 'treshold'; the keys are camera, zone, ignore, mask, threshold, light-changes, "
           "start-time-from, event-gap, event-min, event-share.";
    // After the file and line comes the same message as for the option on the command line.
    QTest::newRow("bad zone") << QByteArray("# the hall\n\nzone = hall=1,x,1,1 # broken\n")
        << ":3: --zone 'hall=1,x,1,1': 'x' is no whole number of pixels, nor a percentage from 0 to 100.";
    QTest::newRow("bad threshold") << QByteArray("threshold = 0\n")
                                   << ":1: --threshold takes a whole number from 1 to 255, not '0'.";
    QTest::newRow("bad event share") << QByteArray("event-share = 0\n")
                                     << ":1: --event-share takes a percentage above 0 and up to 100, not '0'.";
    QTest::newRow("bad pattern") << QByteArray("start-time-from = %H.mkv\n")
                                 << ":1: --start-time-from: '%H.mkv' needs a date, with %Y, %m and %d.";
    // The expected text stops where the mask's path would begin, which is enough for a check of
    // the message's start.
    QTest::newRow("missing mask") << QByteArray("mask = none.png\n") << ":1: --mask: the mask ";
    QTest::newRow("key twice") << QByteArray("threshold = 30\ncamera = x\nthreshold = 30\n")
                               << ":3: 'threshold' is given twice, first on line 1.";
    // The key zone may come more than once, unlike threshold in the row above. Just its names have
    // to differ.
    QTest::newRow("zone name twice") << QByteArray("zone = a=0,0,5,5\nzone = a=5,5,5,5\n")
                                     << ":2: the zone name 'a' is given twice.";
    QTest::newRow("no equals sign") << QByteArray("threshold 30\n") << ":1: 'threshold 30' is no KEY = VALUE.";
    // The last three rows are about the file itself and not its lines, so they have no text here
    // and badSettingsFile makes the file by the row's name.
    QTest::newRow("fifo") << QByteArray() << " cannot be read: not a file.";
    QTest::newRow("link") << QByteArray() << " is a link, which is not followed.";
    QTest::newRow("huge") << QByteArray() << " is too large for a settings file (more than 64 KiB).";
}

void TestCountingArea::badSettingsFile()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, message);
    // The video lies one folder below the settings file, so the file has to be found from further
    // up.
    QVERIFY(!sceneVideo(base, QStringLiteral("in/cam1/day1/a.mkv"), Scene(), 32, 24, 4).isEmpty());
    const QString path = base.filePath("in/cam1/stirgram.conf");
    const QByteArray row = QTest::currentDataTag();
    if (row == "fifo") {
        // Opening a FIFO for reading waits for a writer, and there is none here. The program has
        // to look at the kind of file first or this row would hang.
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (row == "link") {
        // The link leads to settings that would be accepted, so the refusal can only be about the
        // link.
        QVERIFY(fixtures::writeFile(base.filePath("elsewhere.conf"), "threshold = 30\n"));
        QVERIFY(QFile::link(base.filePath("elsewhere.conf"), path));
    } else if (row == "huge") {
        // 65536 signs and then 16 bytes more, just over 64 KiB. The content is one long comment
        // and a good key, so nothing but the size is at fault.
        QVERIFY(fixtures::writeFile(path, QByteArray(64 << 10, '#') + "\nthreshold = 30\n"));
    } else {
        QVERIFY(fixtures::writeFile(path, settings));
    }
    // Found deep in the walk, before any work; whether videos are named by
    // their folder or one by one.
    for (const QStringList& inputs : {QStringList{"in"}, QStringList{"--relative-to", "in", "in/cam1/day1/a.mkv"}}) {
        const BatchRun done = run(QStringList{"-o", "maps"} + inputs, base.path());
        QCOMPARE(done.exitCode, 2);
        // Trouble with the file as a whole is told as "the settings file" and its path. Trouble in
        // a line starts with the path, followed by the line number.
        const QString expected = row.startsWith("fifo") || row == "link" || row == "huge"
            ? QStringLiteral("stirgram-batch: the settings file %1%2").arg(path, message)
            : QStringLiteral("stirgram-batch: %1%2").arg(path, message);
        QVERIFY2(done.err.startsWith(expected), qPrintable(done.err));
        QVERIFY(!base.exists(QStringLiteral("maps")));
    }
}

void TestCountingArea::showSettingsNamesSources()
{
    QVERIFY(!sceneVideo(base, QStringLiteral("in/cam1/day1/a.mkv"), Scene(), 32, 24, 4).isEmpty());
    // Both values here lie above cam1. The threshold of 25 is replaced by the 30 in the nearer
    // file, while the ignored rectangle has no nearer one and stays.
    QVERIFY(fixtures::writeFile(base.filePath("in/stirgram.conf"), "ignore = 0,0,40%,8%\nthreshold = 25\n"));
    QVERIFY(fixtures::writeFile(base.filePath("in/cam1/stirgram.conf"), "camera = porch\n\nthreshold = 30\nevent-gap = 5\n"));
    QVERIFY(writeMask(base.filePath("in/cam1/stirgram-mask.png"), 8, 8, {QRect(0, 0, 4, 4)}));
    // Two inputs, the video and its camera's folder, and each gets a block of its own in the order
    // given.
    const BatchRun shown = run({"--show-settings", "--zone", "z=0,0,5,5", "--event-min", "3", "--relative-to", "in",
                                "in/cam1/day1/a.mkv", "in/cam1"},
                               base.path());
    QCOMPARE(shown.exitCode, 0);
    QStringList lines;
    for (const QString& line : shown.out.split(QLatin1Char('\n')))
        lines << line.simplified();
    const QString conf = base.filePath("in/stirgram.conf");
    const QString camConf = base.filePath("in/cam1/stirgram.conf");
    const QString mask = base.filePath("in/cam1/stirgram-mask.png");
    // The block expected for the video, setting by setting, each with its source: a file with its
    // line, an option, a mask file or the default. The mask's path appears twice because it is
    // both the value and the source. An empty line closes the block.
    const QStringList video{QStringLiteral("# ") + base.filePath("in/cam1/day1/a.mkv"),
                            QStringLiteral("camera = porch # %1:1").arg(camConf),
                            QStringLiteral("zone = z=0,0,5,5 # --zone"),
                            QStringLiteral("ignore = 0,0,40%,8% # %1:1").arg(conf),
                            QStringLiteral("mask = %1 # %1").arg(mask),
                            QStringLiteral("threshold = 30 # %1:3").arg(camConf),
                            QStringLiteral("light-changes = count # default"),
                            QStringLiteral("# start-time-from: none # default"),
                            QStringLiteral("event-gap = 5 # %1:4").arg(camConf),
                            QStringLiteral("event-min = 3 # --event-min"),
                            QStringLiteral("event-share = 0.1% # default"),
                            QString()};
    QCOMPARE(lines.mid(0, video.size()), video);
    // The next block follows directly, under the folder's path.
    QCOMPARE(lines.value(video.size()), QStringLiteral("# ") + base.filePath("in/cam1"));
    // A folder named alone takes the files above it too, as a run over the
    // folder of --relative-to would.
    const BatchRun folder = run({"--show-settings", "--relative-to", "in", "in/cam1"}, base.path());
    QCOMPARE(folder.exitCode, 0);
    QVERIFY2(folder.out.simplified().contains(QStringLiteral("ignore = 0,0,40%,8% # %1:1").arg(conf)), qPrintable(folder.out));
    // Showing the settings makes no map and no output folder.
    QVERIFY(!base.exists(QStringLiteral("maps")));
    QVERIFY(!QFileInfo::exists(base.filePath("in/cam1/day1/a.jpg")));
}

// A main without a GUI application is enough, as the tests draw on QImage alone and need no
// display. The .moc file has to be included because a class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestCountingArea)
#include "tst_countingarea.moc"
