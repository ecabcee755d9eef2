#pragma once

#include "analysis/analysissettings.h"
#include "analysis/countingarea.h"
#include "analysis/jobstate.h"
#include "analysis/pairactivity.h"
#include "background/backgroundparameters.h"
#include "video/videoreader.h"

#include <QByteArray>
#include <QImage>
#include <QMutex>
#include <QSize>
#include <QString>

#include <opencv2/core.hpp>

#include <atomic>
#include <exception>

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
    // nativePath: what is opened, the file system's bytes of path; empty
    // takes them from path. A front end that has the bytes of a name that
    // is not valid text passes them.
    AnalysisJob(const QString& path, const AnalysisSettings& settings, const QByteArray& nativePath = QByteArray());
    virtual ~AnalysisJob();
    AnalysisJob(const AnalysisJob&) = delete;
    AnalysisJob& operator=(const AnalysisJob&) = delete;

    // The whole analysis of the video. Runs at most once.
    void runAnalysis();

    // Renders the map and the thumbnail from the current results, makes the
    // status text, hands them to presentDisplay() and stores the state.
    void updateDisplay(JobState newState);

    // A copy of the latest map, taken under mapMutex; null before the first.
    // A front end that keeps the map in a form of its own gives it here.
    virtual QImage mapImageCopy() const;

    // The entry's text for a state, e.g. "clip.mp4 (processing... 42%)".
    QString displayText(JobState forState) const;

    // Asks the run to stop: before it opens the video, or at its next pass.
    // Any thread.
    void requestCancel();

    // The reader's byte position after the latest read; any thread.
    qint64 currentReadPosition() const;

    // The results, for the thread that ran the job once runAnalysis() has
    // returned, or for presentDisplay() during the run: the per-pixel motion
    // counts, the background picture and the pairs analysed. The counts and
    // the background are empty after a run that released them.
    const cv::Mat& motionCounts() const { return runMotionCounts; }
    const cv::Mat& backgroundPicture() const { return backgroundFrame; }
    int analysedPairs() const { return pairsAnalysed; }
    // The video stream's frame rate (0: none named) and length in seconds
    // (negative: unknown), as its file gives them.
    double videoFrameRate() const { return frameRate; }
    double videoDuration() const { return duration; }
    // The container's "creation_time", as the file that was analysed names
    // it; empty when it names none.
    const QString& videoCreationTime() const { return creationTime; }
    // Whether the map was made from key pictures alone (settings.quick and
    // key pictures that suit it), and the mean seconds between the pictures
    // it read then; why a quick run read every picture instead, empty
    // otherwise. For the thread that ran the job, once runAnalysis() has
    // returned.
    bool madeFromKeyPictures() const { return quickMap; }
    // The pairs whose second picture teaches the background: fewer for a
    // map from key pictures. Once the run has opened the video.
    int learningPairs() const { return learningPairCount; }
    double keyPictureSpacing() const { return quickSpacing; }
    const QString& quickFallback() const { return quickFallbackReason; }

    const QSize thumbnailSize;
    const QString filePath;
    const VideoFileInfo fileInfo;
    const int refreshInterval;
    std::atomic<JobState> state{JobState::Waiting};
    // 0: run normally; anything else: canceled. requestCancel() stores -1.
    std::atomic<qint32> cancelRequested{0};

    // Why the last run failed, or a read error that ended it early (its
    // state is then Done); None otherwise. For the thread that ran the job,
    // once runAnalysis() has returned.
    VideoFailure failure() const { return runFailure; }
    // The byte offset of that read error; -1 without one.
    qint64 failureOffset() const { return runFailureOffset; }
    // The reason of a failure that VideoFailure has no name for: the
    // counting area's reason, or a threshold or share of a change of light
    // out of range; failure() is then None. Empty otherwise.
    const QString& failureDetail() const { return runFailureDetail; }

protected:
    // Called by updateDisplay() in the thread that refreshes, before the
    // state is stored. thumbnail is null when thumbnailSize is empty.
    virtual void presentDisplay(const QImage& thumbnail, const QString& text, const QString& toolTip);

    void setReadPosition(qint64 position);

    // Lets go of the map and returns it, for a front end that keeps the
    // final map in a form of its own; the job's copy is null afterwards.
    QImage takeMapImage();

    // Called in the run's thread as each pair is analysed, in order, with
    // what it showed; pictureSize is the size that every picture of the run
    // is analysed at. What to keep of it is the front end's (a long video
    // has millions of pairs); by default nothing.
    virtual void pairAnalysed(const PairActivity& pair, const QSize& pictureSize);

private:
    // Rebuilds mapImage from the counts and the background, when both exist.
    void renderMap();

    // With settings.quick, once reader is open in the key-picture mode:
    // keeps it there where the video's key pictures suit a quick map, else
    // opens the same file again to read every picture. False when that
    // fails.
    bool chooseReading(VideoReader& reader);

    // Why a pair's analysis threw, as the run reports it.
    static VideoFailure failureOf(const std::exception& error);

    const AnalysisSettings settings;
    const QByteArray nativePath;
    VideoFailure runFailure = VideoFailure::None;
    qint64 runFailureOffset = -1;
    QString runFailureDetail;
    std::atomic<qint64> readPosition{0};
    cv::Mat runMotionCounts;
    cv::Mat backgroundFrame;
    int pairsAnalysed = 0;
    double frameRate = 0;
    double duration = -1;
    QString creationTime;
    bool quickMap = false;
    int learningPairCount = BackgroundParameters::learningPairs;
    double quickSpacing = 0;
    QString quickFallbackReason;
    QImage mapImage;
    mutable QMutex mapMutex;
};
