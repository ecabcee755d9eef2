#include "app/stirgram.h"

#include "analysis/analysissettings.h"
#include "presentation/maprenderer.h"

#include <QThread>

namespace {

// The window's analysis at the entry's thumbnail size and refresh interval.
// The entry keeps the map and its icon, so the counts behind them are
// released once the job is finished.
AnalysisSettings entrySettings(QSize thumbnailSize, int refreshInterval)
{
    AnalysisSettings settings = windowSettings();
    settings.thumbnailSize = thumbnailSize;
    settings.refreshInterval = refreshInterval;
    settings.releaseResultsAtEnd = true;
    return settings;
}

} // namespace

Stirgram::Stirgram(const QString& path, QSize thumbnailSize, int refreshInterval)
    : QObject(nullptr)
    , QRunnable()
    , QListWidgetItem(nullptr, QListWidgetItem::Type)
    , AnalysisJob(path, entrySettings(thumbnailSize, refreshInterval))
{
    updateDisplay(JobState::Waiting);
}

Stirgram::~Stirgram() = default;

void Stirgram::run()
{
    // Reads the state that the constructor stored last, with release: all
    // that the making thread did to the job is this thread's to see. The
    // pool hands the job over under a lock of its own as well, but inside
    // the library, out of a thread checker's sight: a job that waited in the
    // pool's queue is taken by a thread that ran another one before, and
    // without this read ThreadSanitizer reports the run's first reads of
    // the job's settings as races with its constructor.
    (void)state.load(std::memory_order_acquire);
    runAnalysis();
}

QImage Stirgram::mapImageCopy() const
{
    CompactMap finished;
    {
        std::lock_guard<std::mutex> locker(pendingMutex);
        finished = finishedMap;
    }
    return finished.isNull() ? AnalysisJob::mapImageCopy() : finished.image();
}

void Stirgram::prepareIcon()
{
    finishedIcon.prepare();
}

void Stirgram::presentDisplay(const QImage& thumbnail, const QString& shownText, const QString& toolTip)
{
    const QString text = withMachineReason(shownText);
    // The entry's job lets its counts go at its end (entrySettings()), so
    // a map without counts is the final one, of a job done or canceled: it
    // is compressed here, in the job's thread, and the entry keeps that
    // alone instead of the map's pixels and its thumbnail's.
    CompactMap finished;
    if (motionCounts().empty())
        finished = CompactMap::of(AnalysisJob::mapImageCopy());
    if (!finished.isNull()) {
        {
            std::lock_guard<std::mutex> locker(pendingMutex);
            finishedMap = finished;
        }
        (void)takeMapImage();
    }
    if (QThread::currentThread() == thread()) {
        applyDisplay(thumbnail, finished, text, toolTip);
        return;
    }
    // The entry belongs to the GUI thread. A queued call addressed to this
    // object keeps the refreshes in order and is dropped if the job is
    // deleted before it is delivered. It carries nothing: what it applies
    // waits here, under a lock that both threads take.
    {
        std::lock_guard<std::mutex> locker(pendingMutex);
        if (finished.isNull()) {
            pendingThumbnail = thumbnail;
        } else {
            pendingThumbnail = QImage();
            pendingFinishedIcon = true;
        }
        pendingTexts.push_back({text, toolTip});
    }
    QMetaObject::invokeMethod(this, "applyPending", Qt::QueuedConnection);
}

void Stirgram::applyPending()
{
    // The newest thumbnail, null when an earlier call of a later refresh
    // took it; the texts of the refresh that this call was made for.
    QImage newest;
    CompactMap finished;
    PendingTexts texts;
    {
        std::lock_guard<std::mutex> locker(pendingMutex);
        if (pendingTexts.empty())
            return;
        newest.swap(pendingThumbnail);
        if (pendingFinishedIcon)
            finished = finishedMap;
        pendingFinishedIcon = false;
        texts = std::move(pendingTexts.front());
        pendingTexts.pop_front();
    }
    applyDisplay(newest, finished, texts.text, texts.toolTip);
}

QString Stirgram::withMachineReason(const QString& text) const
{
    // The run has stored why it failed before its failed refresh, in this
    // thread. A video that failed for want of memory or file handles is not
    // a bad file: the entry says so, where other failures say "failed".
    const VideoFailure why = failure();
    if (why != VideoFailure::OutOfMemory && why != VideoFailure::TooManyOpenFiles)
        return text;
    const QString failed = displayText(JobState::Failed);
    if (text != failed)
        return text;
    // "clip.mp4 (failed)" becomes "clip.mp4 (failed: out of memory)".
    return failed.left(failed.size() - 1) + QStringLiteral(": ") + videoFailureText(why) + QLatin1Char(')');
}

void Stirgram::applyDisplay(const QImage& thumbnail, const CompactMap& finished, const QString& text,
                            const QString& toolTip)
{
    if (!finished.isNull()) {
        finishedIcon = FinishedMapIcon(finished, thumbnailSize);
        setData(Qt::DecorationRole, finishedIcon.icon());
    } else if (!thumbnail.isNull()) {
        const QImage black = blackThumbnail(thumbnail.size());
        const bool isBlack = thumbnail.cacheKey() == black.cacheKey();
        setData(Qt::DecorationRole, isBlack ? sharedBlackIcon(black) : thumbnailIcon(thumbnail));
    }
    setData(Qt::DisplayRole, text);
    setData(Qt::ToolTipRole, toolTip);
}
