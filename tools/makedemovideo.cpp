// stirgram-demo-video: writes a short synthetic clip to try the program on.
//
// A static scene (sky, hills, a house, a tree) with things moving over it at
// different speeds and places, so that a motion map of the clip shows busy
// areas, quiet areas and a spot that is only active now and then:
//   - a ball bouncing along the ground on the left,
//   - a square crossing the sky back and forth,
//   - a cloud drifting slowly from left to right,
//   - a small dot circling the tree fast,
//   - a lamp in the house window that is lit now and then for a moment.
//
// Plain main without an application object: QImage and QPainter on a QImage
// work without one. No text is drawn, since fonts would need one.

#include "testsupport/testvideowriter.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cmath>
#include <cstdio>

namespace {

constexpr int fps = 25;
constexpr int defaultFrames = 12 * fps;
constexpr double pi = 3.14159265358979323846;

void printUsage(std::FILE* to)
{
    std::fprintf(to,
                 "usage: stirgram-demo-video OUTPUT [--frames N] [--size WxH] [--still FROM-TO]...\n"
                 "Writes a synthetic demo clip (default %d frames at %d fps, 640x360).\n"
                 "--still: nothing moves from second FROM to second TO.\n"
                 "The container follows OUTPUT's suffix, e.g. demo.mp4.\n",
                 defaultFrames, fps);
}

int fail(const QString& message)
{
    std::fprintf(stderr, "stirgram-demo-video: %s\n", qPrintable(message));
    return 1;
}

// 0..1..0 over one period: the position of something going back and forth.
double triangle(double t, double period)
{
    const double phase = std::fmod(t / period, 1.0);
    return phase < 0.5 ? 2.0 * phase : 2.0 * (1.0 - phase);
}

// The static part of the scene. Drawn in a 640x360 coordinate system that
// the painter scales to the real size, so every size shows the same scene.
QImage makeBackground(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(width / 640.0, height / 360.0);

    QLinearGradient sky(0, 0, 0, 230);
    sky.setColorAt(0, QColor(70, 120, 200));
    sky.setColorAt(1, QColor(190, 215, 240));
    painter.fillRect(QRectF(0, 0, 640, 230), sky);

    QLinearGradient ground(0, 230, 0, 360);
    ground.setColorAt(0, QColor(110, 160, 80));
    ground.setColorAt(1, QColor(70, 100, 50));
    painter.fillRect(QRectF(0, 230, 640, 130), ground);

    QRadialGradient sun(560, 60, 40);
    sun.setColorAt(0, QColor(255, 250, 210));
    sun.setColorAt(0.6, QColor(255, 220, 120));
    sun.setColorAt(1, QColor(255, 220, 120, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(sun);
    painter.drawEllipse(QPointF(560, 60), 40, 40);

    // Hills on the horizon.
    painter.setBrush(QColor(90, 135, 75));
    painter.drawEllipse(QRectF(-80, 180, 360, 110));
    painter.setBrush(QColor(80, 125, 70));
    painter.drawEllipse(QRectF(330, 195, 420, 90));

    // House: walls, roof, door and a window (where the lamp comes on).
    painter.setBrush(QColor(215, 190, 150));
    painter.drawRect(QRectF(380, 170, 120, 90));
    painter.setBrush(QColor(150, 60, 50));
    painter.drawPolygon(QPolygonF({QPointF(370, 172), QPointF(440, 120), QPointF(510, 172)}));
    painter.setBrush(QColor(100, 70, 45));
    painter.drawRect(QRectF(400, 205, 26, 55));
    painter.setBrush(QColor(60, 70, 90));
    painter.drawRect(QRectF(450, 190, 32, 28));
    painter.setPen(QPen(QColor(230, 230, 230), 2));
    painter.drawLine(QPointF(466, 190), QPointF(466, 218));
    painter.drawLine(QPointF(450, 204), QPointF(482, 204));

    // Tree.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(95, 65, 40));
    painter.drawRect(QRectF(562, 220, 14, 60));
    painter.setBrush(QColor(50, 110, 55));
    painter.drawEllipse(QPointF(569, 200), 38, 42);

    // Fence posts and rails along the ground.
    painter.setPen(QPen(QColor(160, 140, 110), 3));
    for (int x = 20; x < 360; x += 30)
        painter.drawLine(QPointF(x, 300), QPointF(x, 330));
    painter.drawLine(QPointF(20, 308), QPointF(350, 308));
    painter.drawLine(QPointF(20, 322), QPointF(350, 322));

    // A path to the door.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(180, 165, 130));
    painter.drawPolygon(QPolygonF({QPointF(402, 260), QPointF(424, 260), QPointF(470, 360), QPointF(380, 360)}));
    return image;
}

// The moving things at time t (seconds), over the background.
void drawFrame(QPainter& painter, const QImage& background, double t)
{
    painter.drawImage(0, 0, background);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(background.width() / 640.0, background.height() / 360.0);
    painter.setPen(Qt::NoPen);

    // Cloud: slow, one pass over the sky in the whole clip.
    const double cloudX = -80 + std::fmod(t, 14.0) / 14.0 * 800;
    painter.setBrush(QColor(245, 245, 250));
    painter.drawEllipse(QPointF(cloudX, 50), 45, 20);
    painter.drawEllipse(QPointF(cloudX + 35, 40), 30, 20);
    painter.drawEllipse(QPointF(cloudX - 30, 55), 28, 15);

    // Square: crosses the sky and back every 5 seconds.
    const double squareX = 20 + triangle(t, 5.0) * 560;
    painter.setBrush(QColor(40, 70, 180));
    painter.drawRect(QRectF(squareX, 95, 36, 36));

    // Ball: bounces along the ground between the fence ends, two hops a second.
    const double ballX = 40 + triangle(t, 4.0) * 280;
    const double ballY = 285 - std::fabs(std::sin(2.0 * pi * t)) * 70;
    QRadialGradient ball(QPointF(ballX - 5, ballY - 5), 18);
    ball.setColorAt(0, QColor(255, 150, 140));
    ball.setColorAt(1, QColor(200, 30, 30));
    painter.setBrush(ball);
    painter.drawEllipse(QPointF(ballX, ballY), 15, 15);

    // Dot: circles the tree crown fast. The period is no whole number of
    // frames, so the dot does not land on the same few places every turn.
    const double angle = 2.0 * pi * t / 1.3;
    painter.setBrush(QColor(250, 150, 30));
    painter.drawEllipse(QPointF(569 + 52 * std::cos(angle), 200 + 52 * std::sin(angle)), 5, 5);

    // Window lamp: lit for 0.4 s at irregular moments, repeating every 12 s.
    // Steady while lit, so the spot changes only when it switches.
    const double cycle = std::fmod(t, 12.0);
    bool lit = false;
    for (const double start : {1.0, 3.4, 4.2, 7.5, 10.3})
        lit = lit || (cycle >= start && cycle < start + 0.4);
    if (lit) {
        painter.setBrush(QColor(255, 240, 110));
        painter.drawRect(QRectF(451, 191, 14, 12));
        painter.drawRect(QRectF(467, 205, 14, 12));
    }
    painter.restore();
}

bool parseSize(const QString& text, int* width, int* height)
{
    const QStringList parts = text.split('x');
    if (parts.size() != 2)
        return false;
    bool okWidth = false, okHeight = false;
    *width = parts[0].toInt(&okWidth);
    *height = parts[1].toInt(&okHeight);
    return okWidth && okHeight;
}

} // namespace

// The scene's own time at video time t: it stands still during each of the
// spans (sorted, in seconds) and goes on from there afterwards.
double sceneTime(double t, const QVector<QPair<double, double>>& stillSpans)
{
    double paused = 0;
    for (const auto& [from, to] : stillSpans) {
        if (t < from)
            break;
        if (t < to)
            return from - paused;
        paused += to - from;
    }
    return t - paused;
}

int main(int argc, char** argv)
{
    QString output;
    int frames = defaultFrames;
    int width = 640, height = 360;
    QVector<QPair<double, double>> stillSpans;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == "--help" || argument == "-h") {
            printUsage(stdout);
            return 0;
        }
        if (argument == "--still") {
            const QStringList span = i + 1 < argc ? QString::fromLocal8Bit(argv[++i]).split('-') : QStringList();
            bool fromOk = false, toOk = false;
            const double from = span.value(0).toDouble(&fromOk);
            const double to = span.value(1).toDouble(&toOk);
            if (span.size() != 2 || !fromOk || !toOk || from < 0 || to <= from
                || (!stillSpans.isEmpty() && from < stillSpans.back().second))
                return fail("--still wants FROM-TO in seconds, after the previous span");
            stillSpans.append({from, to});
            continue;
        }
        if (argument == "--frames" || argument == "--size") {
            if (i + 1 >= argc)
                return fail(QString("%1 needs a value").arg(argument));
            const QString value = QString::fromLocal8Bit(argv[++i]);
            if (argument == "--frames") {
                bool ok = false;
                frames = value.toInt(&ok);
                if (!ok || frames <= 0)
                    return fail(QString("--frames wants a positive number, not '%1'").arg(value));
            } else if (!parseSize(value, &width, &height) || width < 32 || height < 32 || width % 2 || height % 2) {
                return fail(QString("--size wants WxH with even sides of at least 32, not '%1'").arg(value));
            }
        } else if (argument.startsWith('-') || !output.isEmpty()) {
            printUsage(stderr);
            return fail(QString("unexpected argument '%1'").arg(argument));
        } else {
            output = argument;
        }
    }
    if (output.isEmpty()) {
        printUsage(stderr);
        return fail("no output file given");
    }

    const QImage background = makeBackground(width, height);
    QImage canvas(width, height, QImage::Format_RGB32);
    QPainter painter(&canvas);

    testvideo::VideoStream video;
    video.pixelFormat = "yuv420p";
    video.width = width;
    video.height = height;
    video.fps = fps;
    video.frames = frames;
    if (testvideo::hasEncoder("libx264")) {
        video.codec = "libx264";
        video.options = {{"preset", "ultrafast"}, {"crf", "20"}};
    } else {
        // A generous bit rate for the size keeps the background free of blocking.
        video.codec = "mpeg4";
        video.options = {{"b", QString::number(qint64(width) * height * 8)}};
    }
    video.draw = [&](int frame, testvideo::Picture& picture) {
        drawFrame(painter, background, sceneTime(double(frame) / fps, stillSpans));
        picture.fillRgb(canvas);
    };

    QString error;
    if (!testvideo::writeVideo(output, video, QString(), &error))
        return fail(error);
    return 0;
}
