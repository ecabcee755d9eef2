#pragma once

#include "background/backgroundlearner.h"

#include <opencv2/core.hpp>

#include <memory>

struct AnalysisSettings;

// Where a run's background comes from, chosen once a run knows its picture
// size: learned by MotionAnalysis in between the pairs, or learned by a
// BackgroundLearner from a second reading of the file, on a thread of its
// own, while the pairs are only counted.
class BackgroundSource
{
public:
    // Learns in between the pairs until startSecondReading().
    BackgroundSource();
    ~BackgroundSource();
    BackgroundSource(const BackgroundSource&) = delete;
    BackgroundSource& operator=(const BackgroundSource&) = delete;

    // Whether a video of width x height learns from a second reading with
    // these settings: when they ask for it and its model is larger than
    // their threshold.
    static bool wantsSecondReading(const AnalysisSettings& settings, int width, int height);

    // Starts the second reading. Where no thread can be had, the pairs
    // learn in between instead.
    void startSecondReading(BackgroundLearner::Source source);
    // Whether MotionAnalysis learns the model itself.
    bool learnsInBetween() const { return !learner; }

    // After each pair: the second reading may learn the pictures that the
    // run has analysed.
    void pairsAnalysed(int pairs);
    // The input ended after pairs pairs: puts the second reading's
    // background into background. False, with why in failure, when the
    // second reading could not give the pictures that the run analysed.
    bool inputEnded(int pairs, cv::Mat& background, VideoFailure* failure);
    // The run ends without its background (canceled, failed, or nothing to
    // learn): the second reading stops where it is.
    void stop() { learner.reset(); }

private:
    std::unique_ptr<BackgroundLearner> learner;
};
