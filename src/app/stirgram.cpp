#include "app/stirgram.h"

#include "analysis/analysissettings.h"
#include "presentation/maprenderer.h"

#include <QCoreApplication>
#include <QIcon>
#include <QPixmap>
#include <QThread>

namespace {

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
    // the library, out of the sight of a thread checker.
    (void)state.load(std::memory_order_acquire);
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
    // deleted before it is delivered. It carries nothing: what it applies
    // waits here, under a lock that both threads take.
    {
        std::lock_guard<std::mutex> locker(pendingMutex);
        pendingThumbnail = thumbnail;
        pendingTexts.push_back({text, toolTip});
    }
    QMetaObject::invokeMethod(this, "applyPending", Qt::QueuedConnection);
}

void Stirgram::applyPending()
{
    // The newest thumbnail, null when an earlier call of a later refresh
    // took it; the texts of the refresh that this call was made for.
    QImage newest;
    PendingTexts texts;
    {
        std::lock_guard<std::mutex> locker(pendingMutex);
        if (pendingTexts.empty())
            return;
        newest.swap(pendingThumbnail);
        texts = std::move(pendingTexts.front());
        pendingTexts.pop_front();
    }
    applyDisplay(newest, texts.text, texts.toolTip);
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
