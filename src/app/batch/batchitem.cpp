/*
 * Names the outcome of a video in text and tells whether it has a map, from the item's own fields
 * alone and without looking at the disk.
 */
#include "app/batch/batchitem.h"

QString batchResultName(BatchResult result)
{
    switch (result) {
    case BatchResult::Pending: return QStringLiteral("pending");
    case BatchResult::Done: return QStringLiteral("done");
    case BatchResult::Partial: return QStringLiteral("partial");
    case BatchResult::Failed: return QStringLiteral("failed");
    case BatchResult::Canceled: return QStringLiteral("canceled");
    case BatchResult::Skipped: return QStringLiteral("skipped");
    }
    // Each enumerator returns above, so only a value outside the enumeration gets here.
    return QString();
}

bool hasMap(const BatchItem& item)
{
    return (item.result == BatchResult::Done || item.result == BatchResult::Partial
            || item.result == BatchResult::Skipped)
        && !item.mapPath.isEmpty();
}

QString mapSaveFailure(const QString& why)
{
    return QStringLiteral("map not written: %1").arg(why);
}
