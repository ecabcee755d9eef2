#pragma once

#include "analysis/analysisjob.h"
#include "app/batch/batchitem.h"
#include "app/batch/learningturns.h"
#include "app/batch/maprecord.h"
#include "analysis/threadplan.h"
#include "platform/safefile.h"
#include "platform/paths.h"
#include "app/batch/timeline.h"

#include <memory>
#include <optional>

// One video of a batch run: the core's analysis, then the map saved to the
// item's map path with its record beside it (see maprecord.h). Made, processed and deleted by one worker thread; only
// bytesRead() and requestCancel() are for other threads.
class BatchJob : public AnalysisJob
{
public:
    // outputDir: the absolute folder that the map path lies under
    // (BatchPlan::outputDir); threads: the decoder
    // threads and read-ahead; spareModels: the run's background models
    // between videos; writeTimeline: also write the timeline files beside
    // the map; quick: map from the key pictures where they suit it.
    BatchJob(const BatchItem& item, const FilePath& outputDir, const ThreadPlan& threads,
             std::shared_ptr<SpareModels> spareModels, bool overwrite, bool writeTimeline, bool quick);

    // Analyses the video and saves its map; fills in item.
    void process();

    // Bytes of the video read so far; any thread.
    qint64 bytesRead() const;

    // Before process(): the turn to learn that the video holds until its
    // learning pictures are analysed.
    void holdLearningTurn(LearningTurns::Turn turn) { learningTurn = std::move(turn); }

    BatchItem item;

protected:
    void pairAnalysed(const PairActivity& pair, const QSize& pictureSize) override;

private:
    // The counting area at the picture's size, resolved once (by the
    // analysis as it starts, or here after it); false with the item failed
    // where the picture cannot take it.
    bool resolveArea(int rows, int cols);
    // The item's figures over the counted pixels and per zone.
    void takeAreaFigures();
    bool saveMap();
    // The record of the map about to be written (mapBytes) or, with
    // mapModifiedNs, in place.
    bool saveRecord(const QByteArray& mapBytes, std::optional<qint64> mapModifiedNs, QString* error);
    // The record of a video that failed for what it holds, so that the
    // next run does not decode it again while it stays the same.
    void saveFailureRecord();
    // What every record of the video says of it; false and *error when
    // the video could not be looked at.
    bool describeVideo(MapRecord& record, QString* error);
    bool saveTimeline(int mapWidth);
    // Where every file of the job is written: path lies under the output
    // folder.
    SafeWrite writeOutput(const FilePath& path, const QByteArray& bytes, bool replace, QString* error) const;
    // The map's suffix as its path has it: jpg, png or bmp.
    QString mapFormat() const;

    const FilePath outputDir;
    const bool overwrite;
    const bool writeTimeline;
    std::optional<TimelineBuilder> timelineBuilder; // from the first pair on
    std::optional<Timeline> timeline;               // once analysed
    std::optional<PathFacts> videoStamp;            // as the analysis began
    QByteArray fingerprint;                         // of the video as analysed; empty: unknown
    bool fingerprintTaken = false;
    // The area that the analysis counted in; none before it is resolved.
    std::optional<CountingArea> countingArea;
    QString areaProblem; // why the picture could not take it
    LearningTurns::Turn learningTurn;
    int pairsCounted = 0;
};
