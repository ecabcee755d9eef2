#include "app/stirgram.h"

#include "presentation/maprenderer.h"

#include <QCoreApplication>
#include <QIcon>
#include <QPixmap>
#include <QThread>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace {

// Qt hands the job to a pool thread, and each refresh back to the GUI thread,
// under its own mutexes, which ThreadSanitizer does not see (they wait on
// futexes inside the uninstrumented library). These two state the hand-offs
// to it; in other builds they do nothing.
#if defined(__SANITIZE_THREAD__)
void handOver(const void* token)
{
    __tsan_release(const_cast<void*>(token));
}
void takeOver(const void* token)
{
    __tsan_acquire(const_cast<void*>(token));
}
#else
void handOver(const void*) {}
void takeOver(const void*) {}
#endif

// The function of a queued call. Once moved into the call it hands itself
// over at its own address, which the thread that runs the call knows without
// reading anything the other thread wrote: everything the call holds,
// including the function's captures, then reaches that thread.
template <typename Function>
class HandedOver
{
public:
    explicit HandedOver(Function function)
        : function(std::move(function))
    {
    }
    HandedOver(HandedOver&& other) noexcept
        : function(std::move(other.function))
    {
        handOver(this);
    }
    // Also taken over where the call is dropped undelivered (its receiver
    // deleted first), so that freeing what it holds is ordered too.
    ~HandedOver() { takeOver(this); }
    HandedOver(const HandedOver&) = delete;
    HandedOver& operator=(const HandedOver&) = delete;
    HandedOver& operator=(HandedOver&&) = delete;
    void operator()()
    {
        takeOver(this);
        function();
    }

private:
    Function function;
};

template <typename Function>
HandedOver<Function> handedOver(Function function)
{
    return HandedOver<Function>(std::move(function));
}

AnalysisSettings entrySettings(QSize thumbnailSize, int refreshInterval)
{
    AnalysisSettings settings;
    settings.thumbnailSize = thumbnailSize;
    settings.refreshInterval = refreshInterval;
    settings.readAheadFrames = windowJobSettings.readAheadFrames;
    // The entry keeps the map and its icon; the counts behind them would
    // only take memory once the job is finished.
    settings.releaseResultsAtEnd = true;
    return settings;
}

QIcon iconOf(const QImage& thumbnail)
{
    // Without format conversion the pixmap shares the thumbnail's pixels
    // instead of holding a converted copy.
    const QPixmap pixmap = QPixmap::fromImage(thumbnail, Qt::NoFormatConversion);
    QIcon icon;
    // A pixmap of its own for the selected mode keeps a selected entry's
    // colours untinted.
    icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    icon.addPixmap(pixmap, QIcon::Selected, QIcon::Off);
    return icon;
}

// The icon of every entry without a map: one pixmap for all of them, however
// many are listed. GUI thread only; let go with the application.
QIcon sharedBlackIcon(const QImage& black)
{
    static QIcon icon;
    static qint64 iconKey = 0;
    static bool releasedWithApplication = false;
    if (!releasedWithApplication) {
        qAddPostRoutine([] {
            icon = QIcon();
            iconKey = 0;
            releasedWithApplication = false;
        });
        releasedWithApplication = true;
    }
    if (iconKey != black.cacheKey()) {
        icon = iconOf(black);
        iconKey = black.cacheKey();
    }
    return icon;
}

} // namespace

Stirgram::Stirgram(const QString& path, QSize thumbnailSize, int refreshInterval)
    : QObject(nullptr)
    , QRunnable()
    , QListWidgetItem(nullptr, QListWidgetItem::Type)
    , AnalysisJob(path, entrySettings(thumbnailSize, refreshInterval))
{
    updateDisplay(JobState::Waiting);
    handOver(this);
}

Stirgram::~Stirgram() = default;

void Stirgram::run()
{
    takeOver(this);
    runAnalysis();
}

void Stirgram::presentDisplay(const QImage& thumbnail, const QString& shownText, const QString& toolTip)
{
    const QString text = withMachineReason(shownText);
    if (QThread::currentThread() == thread()) {
        applyDisplay(thumbnail, text, toolTip);
        return;
    }
    // The entry belongs to the GUI thread. A queued call addressed to this
    // object keeps the refreshes in order and is dropped if the job is
    // deleted before it is delivered.
    {
        std::lock_guard<std::mutex> locker(pendingMutex);
        pendingThumbnail = thumbnail;
    }
    QMetaObject::invokeMethod(
        this,
        handedOver([this, text, toolTip] {
            // Null when an earlier call of a later refresh took it.
            QImage newest;
            {
                std::lock_guard<std::mutex> locker(pendingMutex);
                newest.swap(pendingThumbnail);
            }
            applyDisplay(newest, text, toolTip);
        }),
        Qt::QueuedConnection);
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
    return failed.left(failed.size() - 1) + QStringLiteral(": ") + videoFailureText(why) + QLatin1Char(')');
}

void Stirgram::applyDisplay(const QImage& thumbnail, const QString& text, const QString& toolTip)
{
    if (!thumbnail.isNull()) {
        const QImage black = blackThumbnail(thumbnail.size());
        const bool isBlack = thumbnail.cacheKey() == black.cacheKey();
        setData(Qt::DecorationRole, isBlack ? sharedBlackIcon(black) : iconOf(thumbnail));
    }
    setData(Qt::DisplayRole, text);
    setData(Qt::ToolTipRole, toolTip);
}
