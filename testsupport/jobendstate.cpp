/*
 * Tests the state before the results, because which results a job must have depends on how it
 * ended.
 */
#include "testsupport/jobendstate.h"

#include "analysis/analysisjob.h"

#include <QImage>

QString brokenEndStateRule(const AnalysisJob& job)
{
    const JobState state = job.state.load();
    if (state != JobState::Done && state != JobState::Failed)
        return QStringLiteral("the job ends Done or Failed, not in state %1").arg(int(state));
    const QImage map = job.mapImageCopy();
    if (state == JobState::Failed) {
        if (!map.isNull() || !job.motionCounts().empty())
            return QStringLiteral("a failed job has no map and no counts");
        return QString();
    }
    if (job.motionCounts().size != job.backgroundPicture().size)
        return QStringLiteral("counts and background have one size");
    // A null map passes, so a Done job may lack one; a 320x240 map needs counts of 320 columns and
    // 240 rows.
    if (!map.isNull() && (map.width() != job.motionCounts().cols || map.height() != job.motionCounts().rows))
        return QStringLiteral("the map has the frame size");
    return QString();
}
