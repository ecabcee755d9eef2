#pragma once

// A job without widgets that keeps what each refresh would show, and a copy
// of the results at that point.

#include "analysis/analysisjob.h"
#include "testsupport/jobstatetext.h"

#include <QImage>
#include <QStringList>
#include <QtTest>

#include <opencv2/core.hpp>

#include <functional>
#include <vector>

class RecordingJob : public AnalysisJob
{
public:
    // The window's settings with what the arguments change.
    explicit RecordingJob(const QString& path, int refreshInterval = windowSettings().refreshInterval,
                          QSize thumbnailSize = windowSettings().thumbnailSize,
                          int readAheadPictures = windowSettings().readAheadPictures)
        : AnalysisJob(path, settingsWith(refreshInterval, thumbnailSize, readAheadPictures))
    {
    }

    struct Refresh
    {
        cv::Mat counts;
        cv::Mat background;
        QImage map;
        QImage thumbnail;
    };
    std::vector<Refresh> refreshes;
    QStringList texts;
    // Called after each refresh is recorded, in the thread that refreshes.
    std::function<void(RecordingJob&)> onRefresh;

    // For the status text without a run.
    using AnalysisJob::setReadPosition;

protected:
    void presentDisplay(const QImage& thumbnail, const QString& text, const QString& toolTip) override
    {
        // Every refresh: a thumbnail of the job's size (none without one) and
        // the absolute path as the tool tip.
        if (thumbnailSize.isEmpty())
            QVERIFY(thumbnail.isNull());
        else
            QCOMPARE(thumbnail.size(), thumbnailSize);
        QCOMPARE(toolTip, fileInfo.absoluteFilePath);
        refreshes.push_back({motionCounts().clone(), backgroundPicture().clone(), mapImageCopy(), thumbnail});
        texts << text;
        if (onRefresh)
            onRefresh(*this);
    }

private:
    static AnalysisSettings settingsWith(int refreshInterval, QSize thumbnailSize, int readAheadPictures)
    {
        AnalysisSettings settings = windowSettings();
        settings.refreshInterval = refreshInterval;
        settings.thumbnailSize = thumbnailSize;
        settings.readAheadPictures = readAheadPictures;
        return settings;
    }
};
