#pragma once

#include "analysis/analysisjob.h"
#include "app/batch/batchplan.h"
#include "app/batch/memorybudget.h"

// One video of a batch run: the core's analysis, then the map saved to the
// item's map path. Made, processed and deleted by one worker thread; only
// bytesRead() and requestCancel() are for other threads.
class BatchJob : public AnalysisJob
{
public:
    // outputDir: the file system's bytes of the absolute folder that the
    // map path lies under (BatchPlan::outputDir); threads: the decoder
    // threads and read-ahead.
    BatchJob(const BatchItem& item, const QByteArray& outputDir, const ThreadPlan& threads, bool overwrite);

    // Analyses the video and saves its map; fills in item.
    void process();

    // Bytes of the video read so far; any thread.
    qint64 bytesRead() const;

    BatchItem item;

private:
    bool saveMap();

    const QByteArray outputDir;
    const bool overwrite;
};
