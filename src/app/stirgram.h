#pragma once

#include "analysis/analysisjob.h"

#include <QListWidgetItem>
#include <QObject>
#include <QRunnable>

#include <mutex>

// One analysis job in the window: the runnable that the pool runs and, at the
// same time, its own entry in the job list. The work is the core's
// AnalysisJob; this class only carries each refresh to the entry.
class Stirgram : public QObject, public QRunnable, public QListWidgetItem, public AnalysisJob
{
    Q_OBJECT

public:
    Stirgram(const QString& path, QSize thumbnailSize, int refreshInterval);
    ~Stirgram() override;

    void run() override;

protected:
    void presentDisplay(const QImage& thumbnail, const QString& text, const QString& toolTip) override;

private:
    // The failed text with the reason, for a failure of the machine's.
    QString withMachineReason(const QString& text) const;
    void applyDisplay(const QImage& thumbnail, const QString& text, const QString& toolTip);

    // The newest thumbnail not yet on the entry. Refreshes that queue up
    // while the GUI thread is busy keep only the newest picture, not one
    // each.
    std::mutex pendingMutex;
    QImage pendingThumbnail;
};
