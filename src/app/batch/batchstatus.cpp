/*
 * Folds a run into one exit status: a stopping signal outranks failed items, which weigh the same
 * as an unwritten report.
 */
#include "app/batch/batchstatus.h"

#include <algorithm>

int batchExitStatus(const std::vector<BatchItem>& items, bool reportWritten, int stopSignal)
{
    if (stopSignal != 0)
        return 128 + stopSignal;
    const bool anyFailed = std::any_of(items.begin(), items.end(), [](const BatchItem& item) {
        return item.result == BatchResult::Failed || item.result == BatchResult::Partial;
    });
    return anyFailed || !reportWritten ? BatchSomeFailed : BatchAllMaps;
}
