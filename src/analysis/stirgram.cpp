#include "analysis/stirgram.h"

#include <QIcon>
#include <QPixmap>
#include <QThread>

Stirgram::Stirgram(const QString& path, QSize thumbnailSize, int refreshInterval)
    : QObject(nullptr)
    , QRunnable()
    , QListWidgetItem(nullptr, QListWidgetItem::Type)
    , AnalysisJob(path, thumbnailSize, refreshInterval)
{
    updateDisplay(Waiting);
}

Stirgram::~Stirgram() = default;

void Stirgram::run()
{
    runAnalysis();
}

void Stirgram::presentDisplay(const QImage& thumbnail, const QString& text, const QString& toolTip)
{
    if (QThread::currentThread() == thread()) {
        applyDisplay(thumbnail, text, toolTip);
        return;
    }
    // The entry belongs to the GUI thread. A queued call addressed to this
    // object keeps the refreshes in order and is dropped if the job is
    // deleted before it is delivered.
    QMetaObject::invokeMethod(
        this, [this, thumbnail, text, toolTip] { applyDisplay(thumbnail, text, toolTip); }, Qt::QueuedConnection);
}

void Stirgram::applyDisplay(const QImage& thumbnail, const QString& text, const QString& toolTip)
{
    if (!thumbnail.isNull()) {
        const QPixmap pixmap = QPixmap::fromImage(thumbnail);
        QIcon icon;
        // A pixmap of its own for the selected mode keeps a selected entry's
        // colours untinted.
        icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
        icon.addPixmap(pixmap, QIcon::Selected, QIcon::Off);
        setData(Qt::DecorationRole, icon);
    }
    setData(Qt::DisplayRole, text);
    setData(Qt::ToolTipRole, toolTip);
}
