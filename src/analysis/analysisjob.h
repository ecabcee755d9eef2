#pragma once

#include "analysis/jobstate.h"

#include <QImage>
#include <QMutex>
#include <QSize>
#include <QString>

#include <opencv2/core.hpp>

#include <atomic>

// What a job needs to know about its file, taken once when the job is made so
// that the pool thread and the GUI thread can read it at the same time.
struct VideoFileInfo
{
    explicit VideoFileInfo(const QString& path);

    QString fileName;         // without folder: the entry's text
    QString absoluteFilePath; // the tool tip, and what is opened
    QString baseName;         // up to the first dot: names exported maps
    qint64 size = 0;          // bytes, for the progress
};

// One video's analysis without any widget: the run (open, read one picture
// ahead, analyse each pair, refresh, close), its results and its map.
// Front ends derive from it and show each refresh through presentDisplay().
class AnalysisJob
{
public:
    AnalysisJob(const QString& path, QSize thumbnailSize, int refreshInterval);
    virtual ~AnalysisJob();
    AnalysisJob(const AnalysisJob&) = delete;
    AnalysisJob& operator=(const AnalysisJob&) = delete;

    // The whole analysis of the video. Runs at most once.
    void runAnalysis();

    // Renders the map and the thumbnail from the current results, makes the
    // status text, hands them to presentDisplay() and stores the state.
    void updateDisplay(int newState);

    // A copy of the latest map, taken under mapMutex; null before the first.
    QImage mapImageCopy() const;

    // The entry's text for a state, e.g. "clip.mp4 (processing... 42%)".
    QString displayText(int forState) const;

    const QSize thumbnailSize;      // empty: no thumbnail is drawn
    const QString filePath;
    const VideoFileInfo fileInfo;
    qint64 readPosition = 0;
    cv::Mat motionCounts;
    cv::Mat backgroundFrame;
    const int refreshInterval;
    std::atomic<int> state{Waiting};
    std::atomic<int> cancelRequested{0};

    // Decoder threads for the reader; negative keeps the library's defaults.
    int decoderThreads = -1;
    // Pictures decoded ahead on a thread of their own while a pair is
    // analysed; 0 reads each picture in the run's thread, holding no more
    // than the two of the pair.
    int readAheadFrames = 0;
    // Pairs analysed by the last run.
    int analysedPairs = 0;
    // readPosition for other threads (progress), stored whenever it changes.
    std::atomic<qint64> publishedReadPosition{0};

protected:
    // Called by updateDisplay() in the thread that refreshes, before the
    // state is stored. thumbnail is null when thumbnailSize is empty.
    virtual void presentDisplay(const QImage& thumbnail, const QString& text, const QString& toolTip);

private:
    QImage mapImage;
    mutable QMutex mapMutex;
};
