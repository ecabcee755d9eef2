// Fuzz target: every input is written to a file and analysed the way a job
// analyses a video, with its reader, the whole run and the map rendering.
//
// The work per input is bounded: pictures larger than maximumPixels are
// refused by the reader (a header may claim 16384 x 16384), and the input's
// length, set by the fuzzer's -max_len, bounds the number of pictures.

#include "analysis/analysisjob.h"
#include "video/videoreader.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr qint64 maximumPixels = 512 * 512;
// The thumbnail is smaller than the window's 1280 x 720, which only makes
// each refresh cheaper; it is drawn the same way.
const QSize thumbnailSize(160, 90);
constexpr int refreshInterval = 300;

QString inputPath;

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_videojob: broken invariant: %s\n", what);
        std::abort();
    }
}

void analyse(const QString& path)
{
    AnalysisJob job(path, thumbnailSize, refreshInterval);
    job.runAnalysis();

    const int state = job.state.load();
    check(state == Done || state == Failed, "the job ends Done or Failed");
    const QImage map = job.mapImageCopy();
    if (state == Failed) {
        check(map.isNull() && job.motionCounts.empty(), "a failed job has no map and no counts");
        return;
    }
    check(job.motionCounts.size == job.backgroundFrame.size, "counts and background have one size");
    check(static_cast<qint64>(job.motionCounts.cols) * job.motionCounts.rows <= maximumPixels,
          "the analysis stays within the pixel limit");
    if (!map.isNull())
        check(map.width() == job.motionCounts.cols && map.height() == job.motionCounts.rows,
              "the map has the frame size");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Quiet);
    VideoReader::setMaximumPixels(maximumPixels);
    const QByteArray folder = qgetenv("STIRGRAM_FUZZ_DIR");
    const QDir dir(folder.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(folder));
    inputPath = dir.filePath(QStringLiteral("stirgram-fuzz-%1.input").arg(QCoreApplication::applicationPid()));
    // Once before the first input: what the libraries set up on first use
    // is not counted as a leak of that input.
    analyse(dir.filePath(QStringLiteral("stirgram-fuzz-missing")));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        QFile file(inputPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        const auto length = static_cast<qint64>(size);
        if (file.write(reinterpret_cast<const char*>(data), length) != length)
            std::abort();
    }
    analyse(inputPath);
    QFile::remove(inputPath);
    return 0;
}
