/*
 * Reports a batch run on standard error: a line for each ended video or, on a terminal, one
 * progress line rewritten in place, then a summary. planned() and ended() gather the counts and
 * bytes from which showProgress() works out the percentage and the time left, once planEnded() has
 * made the total final. The width of the progress line on screen is remembered, so that it can be
 * overwritten or erased without leftovers. Quiet runs still print notes and failures.
 */
#include "app/batch/batchconsole.h"

#include "analysis/frameratemeter.h"
#include "app/batch/reporttext.h"
#include "platform/terminal.h"

#include <algorithm>

void printLine(const QString& line)
{
    // The newline is added after the escaping, so that it still ends the line.
    writeStandardError((escapeControlCharacters(line) + QLatin1Char('\n')).toLocal8Bit());
}

// Output sent to a file or pipe gets no progress line, which would fill it with carriage returns,
// but a line per video instead.
BatchConsole::BatchConsole(bool quiet, const QElapsedTimer& runClock)
    : quiet(quiet)
    , live(!quiet && standardErrorIsTerminal())
    , clock(runClock)
{
}

void BatchConsole::planned(const BatchItem& item)
{
    ++videos;
    // Videos already decided while planning count as files but add no bytes: they take no analysis
    // time and would distort the time left.
    if (item.result == BatchResult::Pending)
        bytesTotal += item.fileSize;
}

void BatchConsole::planEnded()
{
    planning = false;
}

// While planning more videos may still turn up, so 12 found so far read "12+".
QString BatchConsole::videoCount() const
{
    return planning ? QStringLiteral("%1+").arg(videos) : QString::number(videos);
}

void BatchConsole::ended(const BatchItem& item)
{
    ++endedCount;
    if (item.seconds >= 0) // analysed, so counted in bytesTotal
        bytesEnded += item.fileSize;
    // About the run's settings, so also without progress.
    for (const QString& note : item.notes)
        print(QStringLiteral("stirgram-batch: ") + note);
    // On a terminal the progress line's counter stands in for these lines, and failures are listed
    // again by printSummary().
    if (live || quiet)
        return;
    const QString counter = QStringLiteral("[%1/%2]").arg(endedCount).arg(videoCount());
    QString line;
    switch (item.result) {
    case BatchResult::Done:
    case BatchResult::Partial:
        line = QStringLiteral("%1 %2 %3 -> %4 (%5x%6, %7 pairs%8, %9 s)")
                   .arg(counter, batchResultName(item.result), item.videoPath.display(), item.mapPath.display())
                   .arg(item.figures.width)
                   .arg(item.figures.height)
                   .arg(item.figures.pairs)
                   .arg(item.figures.quick > 0 ? QStringLiteral(", quick: key pictures %1 s apart")
                                                     .arg(item.figures.quick, 0, 'f', 1)
                                               : QString())
                   .arg(item.seconds, 0, 'f', 1);
        // A partial video's read error, or why a map was made again.
        if (!item.reason.isEmpty())
            line += QStringLiteral(": ") + item.reason;
        break;
    case BatchResult::Skipped:
        line = QStringLiteral("%1 skipped %2: %3: %4")
                   .arg(counter, item.videoPath.display(), item.reason, item.mapPath.display());
        break;
    default:
        line = QStringLiteral("%1 %2 %3: %4")
                   .arg(counter, batchResultName(item.result), item.videoPath.display(), item.reason);
        break;
    }
    printLine(line);
}

void BatchConsole::showProgress(qint64 runningBytes)
{
    if (!live)
        return;
    const qint64 now = clock.elapsed();
    // Redraws at most four times a second, however often it is called; a negative time means that
    // nothing has been drawn yet.
    if (lastProgressAt >= 0 && now - lastProgressAt < 250)
        return;
    lastProgressAt = now;
    // The meter is read at most once a second, and the redraws in between repeat the last figure.
    if (now - lastRateAt >= 1000) {
        framesPerSecond = frameRateMeter.takeFramesPerSecond();
        lastRateAt = now;
    }

    const qint64 bytesDone = bytesEnded + runningBytes;
    QString line;
    if (planning) {
        line = QStringLiteral("%1/%2 files, scanning, %3 fps")
                   .arg(endedCount)
                   .arg(videoCount())
                   .arg(qint64(framesPerSecond));
    } else {
        // With no bytes to analyse, as when every video was skipped, there is nothing to divide by
        // and the work counts as complete.
        const qint64 percent = bytesTotal > 0 ? bytesDone * 100 / bytesTotal : 100;
        // Assumes that the remaining bytes go at the average speed so far: 3 GB of 12 GB done
        // after 60 s leaves 60 * 9 / 3 = 180 s. Before the first byte and after the last there is
        // no estimate.
        const QString left = bytesDone > 0 && bytesDone < bytesTotal
            ? clockText(qint64(double(now) / 1000.0 * double(bytesTotal - bytesDone) / double(bytesDone)))
            : QStringLiteral("--:--");
        line = QStringLiteral("%1/%2 files, %3%, %4 fps, %5 left")
                   .arg(endedCount)
                   .arg(videos)
                   .arg(percent)
                   .arg(qint64(framesPerSecond))
                   .arg(left);
    }
    // The width is taken before padding. A line of 36 characters after one of 40 gets 4 spaces to
    // cover the old tail, and 36 is remembered; storing the padded width would keep later lines
    // needlessly long.
    const int width = line.size();
    if (width < progressWidth)
        line += QString(progressWidth - width, QLatin1Char(' '));
    progressWidth = width;
    writeStandardError((QLatin1Char('\r') + line).toLocal8Bit());
}

void BatchConsole::clearProgress()
{
    // Zero means that no progress line is on screen, so nothing is written when output is not
    // live.
    if (progressWidth == 0)
        return;
    const QString blank(progressWidth, QLatin1Char(' '));
    // The second carriage return puts the cursor back at the start, where the next line begins.
    writeStandardError((QLatin1Char('\r') + blank + QLatin1Char('\r')).toLocal8Bit());
    progressWidth = 0;
}

void BatchConsole::print(const QString& line)
{
    clearProgress();
    printLine(line);
}

// Each part brings its own leading separator, so the result can be appended to the summary as it
// is, and is empty when both counts are zero.
QString startTimeCounts(const BatchItem* begin, const BatchItem* end)
{
    int noMatch = 0;
    int impossible = 0;
    for (const BatchItem* item = begin; item != end; ++item) {
        noMatch += item->startFromPath == StartTimePattern::Outcome::NoMatch;
        impossible += item->startFromPath == StartTimePattern::Outcome::ImpossibleDate;
    }
    QString text;
    auto paths = [](int count) { return count == 1 ? QStringLiteral("1 path") : QStringLiteral("%1 paths").arg(count); };
    if (noMatch > 0)
        text += QStringLiteral("; %1 did not match --start-time-from").arg(paths(noMatch));
    if (impossible > 0)
        text += QStringLiteral("; %1 named an impossible date").arg(paths(impossible));
    return text;
}

// Being const, this cannot erase the progress line: call clearProgress() first, or the summary
// continues on that line.
void BatchConsole::printSummary(const std::vector<BatchItem>& items, int stillPictures, int specialFiles) const
{
    // Indexed by the value of the result, so each BatchResult value has to stay below 6.
    int counts[6] = {};
    for (const BatchItem& item : items)
        ++counts[int(item.result)];
    if (!quiet) {
        QString line = QStringLiteral("stirgram-batch: %1 %2: %3 done, %4 skipped, %5 failed, %6 canceled")
                           .arg(items.size())
                           .arg(items.size() == 1 ? QStringLiteral("video") : QStringLiteral("videos"))
                           .arg(counts[int(BatchResult::Done)])
                           .arg(counts[int(BatchResult::Skipped)])
                           .arg(counts[int(BatchResult::Failed)])
                           .arg(counts[int(BatchResult::Canceled)]);
        if (counts[int(BatchResult::Partial)] > 0)
            line += QStringLiteral(", %1 partial").arg(counts[int(BatchResult::Partial)]);
        line += QStringLiteral(" in %1").arg(clockText(clock.elapsed() / 1000));
        if (stillPictures > 0)
            line += QStringLiteral("; %1 still %2 left out").arg(stillPictures).arg(
                stillPictures == 1 ? QStringLiteral("picture") : QStringLiteral("pictures"));
        if (specialFiles > 0)
            line += QStringLiteral("; %1 special %2 (pipes, sockets, devices) left out").arg(specialFiles).arg(
                specialFiles == 1 ? QStringLiteral("file") : QStringLiteral("files"));
        line += startTimeCounts(items.data(), items.data() + items.size());
        // Maps that stand in for full ones until a run without --quick.
        const auto quickMaps = std::count_if(items.begin(), items.end(),
                                             [](const BatchItem& item) { return hasMap(item) && item.figures.quick > 0; });
        if (quickMaps > 0)
            line += QStringLiteral("; %1 quick %2").arg(quickMaps).arg(quickMaps == 1 ? QStringLiteral("map")
                                                                                       : QStringLiteral("maps"));
        printLine(line);
    }
    // Reached in quiet runs too, which thus print nothing here unless a video failed or was read
    // only in part.
    if (counts[int(BatchResult::Failed)] + counts[int(BatchResult::Partial)] == 0)
        return;
    printLine(QStringLiteral("Failed:"));
    for (const BatchItem& item : items) {
        if (item.result == BatchResult::Failed || item.result == BatchResult::Partial)
            printLine(QStringLiteral("  %1: %2").arg(item.videoPath.display(), item.reason));
    }
}
