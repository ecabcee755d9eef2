#include "app/batch/batchplan.h"

#include "app/batch/batchoptions.h"
#include "presentation/mapexport.h"
#include "video/folderscan.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

QString batchResultName(BatchResult result)
{
    switch (result) {
    case BatchResult::Pending: return QStringLiteral("pending");
    case BatchResult::Done: return QStringLiteral("done");
    case BatchResult::Failed: return QStringLiteral("failed");
    case BatchResult::Canceled: return QStringLiteral("canceled");
    case BatchResult::Skipped: return QStringLiteral("skipped");
    }
    return QString();
}

QStringList scanFolder(const QString& folder)
{
    QStringList paths = filesInFolder(folder);
    paths.sort();
    return paths;
}

namespace {

// The same file for both paths, also through links; false for a path that
// does not exist.
bool sameFile(const QString& a, const QString& b)
{
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    return !canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath();
}

BatchItem decided(const QString& path, BatchResult result, const QString& reason)
{
    BatchItem item;
    item.videoPath = path;
    item.result = result;
    item.reason = reason;
    return item;
}

} // namespace

QVector<BatchItem> planBatch(const BatchOptions& options)
{
    const QDir outputDir(QDir(options.outputDir).absolutePath());
    const QString canonicalOutputDir = QFileInfo(outputDir.path()).canonicalFilePath();
    const QString suffix = options.format.toLower();

    // A re-run over a folder that also holds the maps must not take the
    // maps for videos: with --overwrite a map's own "map" could replace the
    // map of the video that has the same name.
    auto writtenByRun = [&](const QString& path) {
        const QFileInfo info(path);
        if (!options.reportPath.isEmpty() && sameFile(path, options.reportPath))
            return true;
        return !canonicalOutputDir.isEmpty() && info.suffix().toLower() == suffix
            && QFileInfo(info.absolutePath()).canonicalFilePath() == canonicalOutputDir;
    };

    QVector<BatchItem> items;
    QSet<QString> seenVideos;
    QHash<QString, QString> mapOwners; // map path -> video that has it
    auto addVideo = [&](const QString& path) {
        const QFileInfo info(path);
        const QString videoPath = QDir::cleanPath(info.absoluteFilePath());
        if (seenVideos.contains(videoPath))
            return;
        seenVideos.insert(videoPath);

        BatchItem item;
        item.videoPath = videoPath;
        item.fileSize = info.size();
        item.mapPath = outputDir.filePath(mapFileName(videoPath, options.format));
        if (!info.exists()) {
            item.mapPath.clear();
            item.result = BatchResult::Failed;
            item.reason = QStringLiteral("no such file or folder");
        } else if (mapOwners.contains(item.mapPath)) {
            item.result = BatchResult::Failed;
            item.reason = QStringLiteral("the map name %1 is taken by %2")
                              .arg(QFileInfo(item.mapPath).fileName(), mapOwners.value(item.mapPath));
            item.mapPath.clear();
        } else {
            mapOwners.insert(item.mapPath, videoPath);
            if (sameFile(videoPath, item.mapPath)) {
                item.result = BatchResult::Failed;
                item.reason = QStringLiteral("the map would replace the video itself");
                item.mapPath.clear();
            } else if (!options.overwrite && QFileInfo::exists(item.mapPath)) {
                item.result = BatchResult::Skipped;
                item.reason = QStringLiteral("the map exists");
            }
        }
        items << item;
    };

    for (const QString& input : options.inputs) {
        const QFileInfo info(input);
        if (!info.isDir()) {
            addVideo(input);
            continue;
        }
        int taken = 0;
        for (const QString& path : scanFolder(input)) {
            if (writtenByRun(path))
                continue;
            addVideo(path);
            ++taken;
        }
        if (taken == 0)
            items << decided(QDir::cleanPath(info.absoluteFilePath()), BatchResult::Failed,
                             QStringLiteral("the folder holds no files"));
    }
    return items;
}
