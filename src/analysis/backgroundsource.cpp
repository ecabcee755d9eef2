/*
 * Holds at most one BackgroundLearner, and its presence decides who learns the background. With
 * none held, progress is dropped and the end of the input reports success without touching the
 * picture. With one held, pair counts are passed on to it, and the end of the input collects its
 * result and destroys it.
 */
#include "analysis/backgroundsource.h"

#include "analysis/analysissettings.h"
#include "background/backgroundparameters.h"

#include <system_error>
#include <utility>

BackgroundSource::BackgroundSource() = default;
BackgroundSource::~BackgroundSource() = default;

bool BackgroundSource::wantsSecondReading(const AnalysisSettings& settings, int width, int height)
{
    return settings.learnFromSecondReading && BackgroundParameters::modelBytes(height, width) > settings.learnInBetweenUpTo;
}

void BackgroundSource::startSecondReading(BackgroundLearner::Source source)
{
    try {
        learner = std::make_unique<BackgroundLearner>(std::move(source));
    } catch (const std::system_error&) {
        // No thread to be had: the pairs learn in between instead.
    }
}

void BackgroundSource::pairsAnalysed(int pairs)
{
    // A count equal to learningPairs is still passed on; larger ones are not.
    if (learner && pairs <= BackgroundParameters::learningPairs)
        learner->pairsAnalysed(pairs);
}

bool BackgroundSource::inputEnded(int pairs, cv::Mat& background, VideoFailure* failure)
{
    if (!learner)
        return true;
    const bool learned = learner->finish(pairs, background);
    if (!learned) {
        // The file gave fewer pictures the second time.
        *failure = learner->readFailure() != VideoFailure::None ? learner->readFailure() : VideoFailure::ReadError;
    }
    // Only now, since the failure above is read from the learner.
    learner.reset();
    return learned;
}
