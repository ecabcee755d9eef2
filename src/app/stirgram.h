#pragma once

#include "analysis/analysisjob.h"
#include "app/compactmap.h"
#include "app/entryicon.h"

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

    // The map; once the job is finished, decoded from the form it is kept in.
    QImage mapImageCopy() const override;

    // Draws a finished entry's thumbnail ahead of its paint, off the GUI
    // thread (FinishedMapIcon::prepare()); nothing for other entries. GUI
    // thread only.
    void prepareIcon();

protected:
    void presentDisplay(const QImage& thumbnail, const QString& text, const QString& toolTip) override;

private:
    // On the GUI thread, one call per refresh made on the pool thread.
    Q_INVOKABLE void applyPending();
    // The failed text with the reason, for a failure of the machine's.
    QString withMachineReason(const QString& text) const;
    void applyDisplay(const QImage& thumbnail, const CompactMap& finished, const QString& text, const QString& toolTip);

    struct PendingTexts
    {
        QString text;
        QString toolTip;
    };
    // What the refreshes made on the pool thread wait with until the GUI
    // thread applies them: the texts of each, in order, and the newest
    // thumbnail only, or the finished map's icon. Refreshes that queue up
    // while the GUI thread is busy keep only the newest picture, not one
    // each.
    mutable std::mutex pendingMutex;
    QImage pendingThumbnail;
    bool pendingFinishedIcon = false;
    std::deque<PendingTexts> pendingTexts;
    // The final map, compressed by the final refresh on the pool thread;
    // the job then keeps no other. Null before, and when it could not be
    // compressed. Under pendingMutex.
    CompactMap finishedMap;
    // The icon drawn from it, once the entry shows it. GUI thread only.
    FinishedMapIcon finishedIcon;
};
