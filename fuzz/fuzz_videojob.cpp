// Fuzz target: every input is written to a file and analysed the way a job
// analyses a video, with its reader, the whole run and the map rendering:
// once as the window runs a job, once as the batch tool does (the
// background from a second reading, the pairs on counting threads).
//
// The work per input is bounded: pictures larger than maximumPixels are
// refused by the reader (a header may claim 16384 x 16384), and the input's
// length, set by the fuzzer's -max_len, bounds the number of pictures.

#include "analysis/analysisjob.h"
#include "testsupport/jobendstate.h"
#include "testsupport/runsettings.h"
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
// The window's settings with a thumbnail smaller than the window's, which
// only makes each refresh cheaper; it is drawn the same way.
AnalysisSettings windowRunSettings()
{
    AnalysisSettings settings = windowSettings();
    settings.thumbnailSize = QSize(160, 90);
    return settings;
}

QString inputPath;

void check(bool condition, const QString& what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_videojob: broken invariant: %s\n", qPrintable(what));
        std::abort();
    }
}

void analyse(const QString& path, const AnalysisSettings& settings)
{
    AnalysisJob job(path, settings);
    job.runAnalysis();

    const QString broken = brokenEndStateRule(job);
    check(broken.isEmpty(), broken);
    check(static_cast<qint64>(job.motionCounts().cols) * job.motionCounts().rows <= maximumPixels,
          QStringLiteral("the analysis stays within the pixel limit"));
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
    analyse(dir.filePath(QStringLiteral("stirgram-fuzz-missing")), windowRunSettings());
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
    analyse(inputPath, windowRunSettings());
    analyse(inputPath, batchRunSettings());
    QFile::remove(inputPath);
    return 0;
}
