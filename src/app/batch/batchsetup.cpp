/*
 * Prepares a run and, at its end, writes what it produced. setUpProcess() comes first, and the
 * address space it measures is passed on to setUpThreads() once enough videos are known;
 * preparePlaces() refuses bad report paths and makes the folders before any video is read.
 * Functions that return an int give 0 to go on or the exit status to end with, having printed the
 * reason. writeReports() comes last, on the ended items, and reports failure as a bool, so that
 * one output that fails does not keep the others from being tried.
 */
#include "app/batch/batchsetup.h"

#include "analysis/analysissettings.h"
#include "analysis/frameratemeter.h"
#include "app/batch/batchconsole.h"
#include "app/batch/batchoptions.h"
#include "app/batch/batchplan.h"
#include "app/batch/batchreport.h"
#include "app/batch/batchstatus.h"
#include "app/batch/eventclips.h"
#include "app/batch/mapcatalogue.h"
#include "kernels/parallelloop.h"
#include "platform/addressspace.h"
#include "platform/paths.h"
#include "platform/stopsignals.h"
#include "platform/terminal.h"
#include "video/videoreader.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <limits>

int automaticJobs(int videos, int cores)
{
    // The inner maximum keeps the upper bound at 1 or more, as std::clamp needs bounds in order:
    // no videos still give one job. With 16 cores and 5 videos the result is 5.
    return std::clamp(std::max(windowJobsAtOnce, cores), 1, std::max(1, videos));
}

namespace {

// The jobs asked for (0: automaticJobs()), at most one per video.
int jobsFor(int jobs, int videos, int cores)
{
    // Eight jobs asked for with three videos give three; with no videos, one.
    return jobs > 0 ? std::min(jobs, std::max(1, videos)) : automaticJobs(videos, cores);
}

} // namespace

ThreadPlan planRun(int jobs, int decoderThreads, int videos, int cores, qint64 spaceLeft, qint64 threadStack)
{
    ThreadPlan run = planThreads(jobsFor(jobs, videos, cores), decoderThreads, cores, spaceLeft, threadStack);
    // Only the automatic number of jobs is limited in how many learn at once; for a number asked
    // for, the value from planThreads() stands.
    if (jobs == 0)
        run.learningAtOnce = std::min(run.jobs, automaticLearningAtOnce(cores));
    return run;
}

qint64 setUpProcess(const BatchOptions& options)
{
    installStopSignals();
    // Measured before the pool below can make threads, since their stacks take address space too,
    // and the later plan allows for those stacks itself.
    const qint64 spaceLeft = addressSpaceLeft();
    // OpenCV's loops too, before any of its work; the pool is sized once the
    // videos are known.
    useOwnParallelThreads(parallelThreads());
    VideoReader::setLibraryLog(options.verbose ? VideoReader::LibraryLog::Errors : VideoReader::LibraryLog::Quiet);
    // The image libraries' warnings ("libpng error: ...") reach standard
    // error through Qt's messages; the reasons in the summary say what
    // matters, so they are shown only on request.
    if (!options.verbose)
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return spaceLeft;
}

int refuseReport(const QString& conflict)
{
    // The conflict can quote file names, whose control characters must not reach the terminal as
    // they are.
    writeStandardError(usageErrorText(escapeControlCharacters(conflict)).toLocal8Bit());
    return BatchUsageError;
}

int checkReportPlace(const BatchOptions& options, const QVector<BatchItem>& plan)
{
    // preparePlaces() passes an empty plan, because the videos are not known by then;
    // BatchRun::take() checks each one as it is planned.
    const QString reportConflict = reportPathConflict(options, plan);
    if (!reportConflict.isEmpty())
        return refuseReport(reportConflict);
    // Checked now, not after hours of work: the report is the run's record.
    for (const FilePath& path : {options.reportPath, options.eventsPath}) {
        // An empty path means that this file was not asked for.
        if (path.isEmpty())
            continue;
        const QString problem = reportPlaceProblem(path.bytes());
        if (!problem.isEmpty()) {
            printLine(QStringLiteral("stirgram-batch: %1").arg(problem));
            // The first problem ends the check, so with both paths unusable only the report's is
            // printed.
            return BatchUsageError;
        }
    }
    return 0;
}

namespace {

QString clipCount(int count)
{
    return count == 1 ? QStringLiteral("1 clip") : QStringLiteral("%1 clips").arg(count);
}

QString clipsFolderProblem(const BatchOptions& options, const QString& why)
{
    // Shared by preparePlaces() and makeClips(), so that the same failure reads the same before
    // the run and after it.
    return QStringLiteral("stirgram-batch: cannot make the folder of the clips '%1': %2").arg(options.clipsDir.display(), why);
}

// The events' clips of items (eventclips.h), with a line for each that
// could not be made and, unless quiet, the counts; false when one could not.
bool makeClips(const BatchOptions& options, QVector<BatchItem>& items)
{
    const FilePath clipsDir(absolutePath(options.clipsDir.bytes()));
    QString why;
    // preparePlaces() has made this folder already, but the run in between may have lasted hours;
    // if it has gone since, it is made again or the failure is said.
    if (!makeFolders(clipsDir.bytes(), &why)) {
        printLine(clipsFolderProblem(options, why));
        return false;
    }
    QStringList problems;
    const ClipCounts counts = writeEventClips(items, planOutputDir(options), clipsDir, options.clipMargin, &problems);
    // Quiet drops only the counts; the problems below are printed either way.
    if (!options.quiet) {
        QStringList parts{QStringLiteral("%1 cut").arg(counts.cut), QStringLiteral("%1 kept").arg(counts.kept)};
        if (counts.removed > 0)
            parts << QStringLiteral("%1 of earlier events removed").arg(counts.removed);
        if (counts.failed > 0)
            parts << QStringLiteral("%1 not made").arg(counts.failed);
        // Removed clips are listed but not in the total: 5 cut, 2 kept, 3 removed and 1 failed
        // read "8 clips of motion events: 5 cut, 2 kept, 3 of earlier events removed, 1 not made".
        printLine(QStringLiteral("stirgram-batch: %1 of motion events: %2")
                      .arg(clipCount(counts.cut + counts.kept + counts.failed), parts.join(QLatin1String(", "))));
    }
    for (const QString& problem : problems)
        printLine(problem);
    return problems.isEmpty();
}

} // namespace

bool writeReports(const BatchOptions& options, const QVector<BatchItem>& ended)
{
    // A copy, because the steps below take the items by writable reference and the caller's list
    // must stay as it was.
    QVector<BatchItem> items = ended;
    const bool clips = !options.clipsDir.isEmpty();
    if (!options.eventsPath.isEmpty() || options.eventsToStandardOutput || !options.reportPath.isEmpty()
        || options.reportToStandardOutput || clips)
        deriveRecordedFigures(items, options.eventRules);
    // A stopped run reports what it made, but cuts no clips.
    bool written = !clips || stopSignal() != 0 || makeClips(options, items);
    // Writes one of the two outputs. Success returns early, as does an output not asked for; a
    // failure prints its reason and falls through to the end, where written becomes false. It is
    // never set back to true, so one failure decides the result. Standard output takes precedence
    // if a path is given as well.
    const auto write = [&written](const char* what, const FilePath& path, bool toStandardOutput,
                                  bool (*toFile)(const QByteArray&, const QVector<BatchItem>&, QString*),
                                  bool (*toOutput)(const QVector<BatchItem>&, QString*), const QVector<BatchItem>& items) {
        QString error;
        if (toStandardOutput) {
            if (toOutput(items, &error))
                return;
            printLine(QStringLiteral("stirgram-batch: cannot write the %1 to standard output: %2")
                          .arg(QLatin1String(what), error));
        } else if (!path.isEmpty()) {
            if (toFile(path.bytes(), items, &error))
                return;
            printLine(QStringLiteral("stirgram-batch: cannot write the %1 %2: %3")
                          .arg(QLatin1String(what), path.display(), error));
        } else {
            return;
        }
        written = false;
    };
    // Both writes are tried whatever became of the clips or of each other, so a failed clip still
    // leaves a report.
    write("report", options.reportPath, options.reportToStandardOutput, writeReport, writeReportToStandardOutput, items);
    write("events", options.eventsPath, options.eventsToStandardOutput, writeEvents, writeEventsToStandardOutput, items);
    return written;
}

int preparePlaces(const BatchOptions& options)
{
    // Usage errors come first, so that a refused run returns before any folder below is made.
    if (const int status = checkReportPlace(options, {}))
        return status;
    QString why;
    if (!makeFolders(options.outputDir.bytes(), &why)) {
        printLine(QStringLiteral("stirgram-batch: cannot make the output folder '%1': %2")
                      .arg(options.outputDir.display(), why));
        // A folder that cannot be made is a failure of the run, not wrong usage, hence the other
        // status.
        return BatchSomeFailed;
    }
    // Made now, not after hours of work, as the output folder is.
    if (!options.clipsDir.isEmpty() && !makeFolders(options.clipsDir.bytes(), &why)) {
        printLine(clipsFolderProblem(options, why));
        return BatchSomeFailed;
    }
    return 0;
}

bool threadsKnownFor(const BatchOptions& options, int videos)
{
    const int cores = cv::getNumberOfCPUs();
    // Compares the jobs for this many videos with those for an unlimited number. With 4 jobs asked
    // for, 3 videos give 3 against 4, so more could still change the plan; from the fourth on both
    // sides are 4. With automatic jobs the answer turns true once the videos reach the larger of
    // windowJobsAtOnce and the cores.
    return jobsFor(options.jobs, videos, cores) == jobsFor(options.jobs, std::numeric_limits<int>::max(), cores);
}

BatchThreads setUpThreads(const BatchOptions& options, int videos, qint64 spaceLeft)
{
    const int cores = cv::getNumberOfCPUs();
    const qint64 threadStack = threadStackSize();
    BatchThreads threads;
    threads.run = planRun(options.jobs, options.decoderThreads, videos, cores, spaceLeft, threadStack);
    // Everything is captured by value, as the function is called on worker threads after this one
    // has returned.
    threads.planVideo = [run = threads.run, decoderThreads = options.decoderThreads, cores, spaceLeft,
                         threadStack](int videosLeft) {
        return planVideoThreads(run, videosLeft, decoderThreads, cores, spaceLeft, threadStack);
    };
    // The pool starts at the width planned for the whole run; the scheduler widens it later as
    // videos end.
    setParallelThreads(threads.run.parallelThreads);
    frameRateMeter.takeFramesPerSecond(); // starts the first interval now
    return threads;
}
