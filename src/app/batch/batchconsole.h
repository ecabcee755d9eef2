#pragma once

#include "app/batch/batchitem.h"

#include <QElapsedTimer>
#include <QString>

#include <vector>

// One line on standard error, its control characters escaped.
void printLine(const QString& line);

// For the summary: "; 3 paths did not match --start-time-from; 1 path named
// an impossible date", empty when neither happened.
QString startTimeCounts(const BatchItem* begin, const BatchItem* end);

// What a run shows on standard error, all from the main thread: on a
// terminal one progress line rewritten in place, elsewhere a line per ended
// video; then the summary. Lines name files, and file names may hold
// anything, so control characters are escaped. While the plan is still
// being made, the count of videos is what it holds so far, shown with a
// "+", and the share done and time left are not known.
class BatchConsole
{
public:
    // quiet: no progress and no counts, failures only; runClock: started
    // when the run was.
    BatchConsole(bool quiet, const QElapsedTimer& runClock);

    // A video of the plan, in order; planEnded() once the plan is whole.
    void planned(const BatchItem& item);
    void planEnded();

    // A video has ended: counted, and its line shown where there is no
    // progress line.
    void ended(const BatchItem& item);

    // The progress line, at most four times a second; runningBytes is what
    // the running videos have read so far.
    void showProgress(qint64 runningBytes);
    void clearProgress();

    // The counts of results and the failed videos with their reasons.
    void printSummary(const std::vector<BatchItem>& items, int stillPictures, int specialFiles) const;

    // A line of its own, the progress line cleared first.
    void print(const QString& line);

private:
    QString videoCount() const;

    const bool quiet;
    const bool live;
    int videos = 0;
    bool planning = true;
    qint64 bytesTotal = 0; // of the videos to analyse
    qint64 bytesEnded = 0;
    int endedCount = 0;
    QElapsedTimer clock;
    qint64 lastProgressAt = -1;
    qint64 lastRateAt = 0;
    float framesPerSecond = 0;
    int progressWidth = 0;
};
