#pragma once

#include "analysis/analysisjob.h"

#include <QListWidgetItem>
#include <QObject>
#include <QRunnable>

#include <deque>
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
    // On the GUI thread, one call per refresh made on the pool thread.
    Q_INVOKABLE void applyPending();
    // The failed text with the reason, for a failure of the machine's.
    QString withMachineReason(const QString& text) const;
    void applyDisplay(const QImage& thumbnail, const QString& text, const QString& toolTip);

    struct PendingTexts
    {
        QString text;
        QString toolTip;
    };
    // What the refreshes made on the pool thread wait with until the GUI
    // thread applies them: the texts of each, in order, and the newest
    // thumbnail only. Refreshes that queue up while the GUI thread is busy
    // keep only the newest picture, not one each.
    std::mutex pendingMutex;
    QImage pendingThumbnail;
    std::deque<PendingTexts> pendingTexts;
};
