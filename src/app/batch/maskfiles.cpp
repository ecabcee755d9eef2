/*
 * Finds the mask that applies to a video and turns it into a bitmap of the pixels that count.
 * assignVideoArea() asks MaskFiles::forVideo(), which climbs from the video's folder to the scan
 * root and stops at the first folder with a mask or with one that cannot be used. Each folder's
 * answer comes from inFolder(), which keeps it under the mutex, failures included, so that
 * readMaskPicture() decodes a folder's file once per MaskFiles. A problem travels as text beside
 * the mask instead of ending the run.
 */
#include "app/batch/maskfiles.h"

#include "app/batch/batchitem.h"
#include "platform/paths.h"
#include "platform/readonlyfile.h"

#include <QCryptographicHash>
#include <QBuffer>
#include <QImage>
#include <QImageReader>

namespace {

// Far above any sensible mask; a larger file is refused before it is read.
constexpr qint64 largestMaskFile = 256 << 20;
// 16K by 16K; the mask is scaled to the videos anyway.
constexpr qint64 largestMaskPixels = qint64(1) << 28;

} // namespace

std::optional<QByteArray> readArchiveFile(const FilePath& path, bool refuseLinks, qint64 largest,
                                          const QString& tooLarge, QString* why)
{
    PathFacts facts;
    const std::shared_ptr<ReadOnlyFile> file = ReadOnlyFile::open(path.bytes(), &facts);
    if (!file) {
        *why = QStringLiteral("cannot be read: %1")
                   .arg(facts.kind == PathKind::Missing ? missingReason(facts) : QStringLiteral("not a file"));
        return std::nullopt;
    }
    // Looked at again once open, so that a link put in its place meanwhile
    // is not followed either.
    if (refuseLinks) {
        const PathFacts there = inspectPath(path.bytes(), FollowLinks::No);
        // The open file and the name must still be the same device and inode; otherwise the name
        // was exchanged between the open and this look.
        if (facts.throughLink || there.kind != PathKind::Regular || there.device != facts.device
            || there.inode != facts.inode) {
            *why = QStringLiteral("is a link, which is not followed");
            return std::nullopt;
        }
    }
    // A negative size is a negated error code. The limit is applied before the buffer is
    // allocated, and largest must fit an int because of the casts below.
    const int64_t size = file->size();
    if (size < 0 || size > largest) {
        *why = size < 0 ? QStringLiteral("cannot be read: %1").arg(fileErrorText(int(-size))) : tooLarge;
        return std::nullopt;
    }
    QByteArray bytes(int(size), Qt::Uninitialized);
    int64_t done = 0;
    while (done < size) {
        const int64_t got = file->read(done, reinterpret_cast<uint8_t*>(bytes.data()) + done, size - done);
        if (got < 0) {
            *why = QStringLiteral("cannot be read: %1").arg(fileErrorText(int(-got)));
            return std::nullopt;
        }
        // The file has become shorter since its size was taken: what was read is kept, and
        // truncate() cuts off the uninitialized rest.
        if (got == 0)
            break;
        done += got;
    }
    bytes.truncate(int(done));
    return bytes;
}

std::shared_ptr<const MaskPicture> readMaskPicture(const FilePath& path, bool refuseLinks, QString* error)
{
    auto fail = [&](const QString& why) {
        *error = QStringLiteral("the mask %1 %2").arg(path.display(), why);
        return nullptr;
    };
    QString why;
    std::optional<QByteArray> read =
        readArchiveFile(path, refuseLinks, largestMaskFile, QStringLiteral("is too large for a picture"), &why);
    if (!read)
        return fail(why);
    QByteArray& bytes = *read;
    // Its size is asked first: a small file can claim a picture too large
    // for memory.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize claimed = reader.size();
    // A format that does not tell its size beforehand gives an invalid one and passes here,
    // leaving the decision to read().
    if (claimed.isValid() && qint64(claimed.width()) * claimed.height() > largestMaskPixels)
        return fail(QStringLiteral("is too large a picture: %1x%2").arg(claimed.width()).arg(claimed.height()));
    const QImage picture = reader.read();
    if (picture.isNull())
        return fail(QStringLiteral("is not a picture"));

    // A bit a pixel, from bands of rows turned into colours one at a time:
    // the picture in colours would take four bytes a pixel.
    constexpr int bandRows = 64;
    QImage counted(picture.width(), picture.height(), QImage::Format_Mono);
    counted.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    qint64 counting = 0;
    bool transparent = true; // all over
    bool someTransparent = false;
    for (int top = 0; top < picture.height(); top += bandRows) {
        // The last band may be shorter: a height of 100 gives bands of 64 and 36 rows.
        const int rows = std::min(bandRows, picture.height() - top);
        const QImage band = picture.copy(0, top, picture.width(), rows).convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < rows; ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(band.constScanLine(y));
            uchar* bits = counted.scanLine(top + y);
            // A new QImage's pixels are uninitialized, and the loop below only sets bits, so each
            // row has to start at zero.
            std::fill(bits, bits + counted.bytesPerLine(), uchar(0));
            for (int x = 0; x < picture.width(); ++x) {
                // Weighting by alpha equals drawing over black: white at alpha 32 gives 32 and
                // counts, at alpha 31 it gives 31 and is ignored.
                if (qGray(line[x]) * qAlpha(line[x]) / 255 >= maskBlackBelow) {
                    // Format_Mono puts the leftmost pixel in the highest bit: x = 10 is byte 1,
                    // bit 0x20.
                    bits[x >> 3] |= uchar(0x80 >> (x & 7));
                    ++counting;
                }
                transparent = transparent && qAlpha(line[x]) == 0;
                someTransparent = someTransparent || qAlpha(line[x]) < 255;
            }
        }
    }
    // Transparent all over also sets someTransparent, so it has to be tested first to get its own
    // message.
    if (counting == 0)
        return fail(transparent         ? QStringLiteral("is transparent all over, and a transparent pixel is ignored as a "
                                                         "black one is: no pixel would count")
                    : someTransparent ? QStringLiteral("is black or transparent all over (a transparent pixel is "
                                                       "ignored as a black one is): no pixel would count")
                                      : QStringLiteral("is black all over: no pixel would count"));
    // The hash is of the file's bytes, not of the pixels, so a change to the file shows even where
    // the picture looks the same.
    return std::make_shared<MaskPicture>(path.display(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(),
                                         counted);
}

MaskFiles::Found MaskFiles::inFolder(const QByteArray& folder)
{
    // Under the lock: two videos of one folder read its mask once.
    std::lock_guard<std::mutex> lock(mutex);
    const auto known = folders.constFind(folder);
    if (known != folders.constEnd())
        return *known;
    Found found;
    const FilePath path = FilePath(folder).child(maskFileName);
    const PathFacts facts = inspectPath(path.bytes(), FollowLinks::No);
    // Only a plainly missing file means no mask. When looking it up failed with an error, the read
    // is still tried, so that the failure is reported as a problem and doesn't pass for a folder
    // without a mask.
    if (facts.kind != PathKind::Missing || facts.error != 0) {
        QString error;
        found.mask = readMaskPicture(path, true, &error);
        found.problem = error;
    }
    folders.insert(folder, found);
    return found;
}

MaskFiles::Found MaskFiles::forVideo(const FilePath& videoPath, const FilePath& relativePath,
                                     const QByteArray& maskSetIn)
{
    const QByteArray& video = videoPath.bytes();
    const QByteArray& relative = relativePath.bytes();
    if (relative.isEmpty() || !video.endsWith(relative))
        return Found();
    // The scan root, then each folder below it on the way to the video.
    const QByteArray root = video.left(video.size() - relative.size());
    // For "/a/b/c.mp4" with the relative path "b/c.mp4", root is "/a/" and below is "b": the
    // folders tried are "/a/b", then "/a". Without a slash lastIndexOf() gives -1, which the max
    // turns into an empty path, the scan root itself.
    QByteArray below = relative.left(std::max<qsizetype>(0, relative.lastIndexOf('/')));
    for (;;) {
        QByteArray folder = root + below;
        // Folders are compared and cached without a trailing slash, so maskSetIn must come without
        // one too; "/" alone stays as it is.
        if (folder.endsWith('/') && folder.size() > 1)
            folder.chop(1);
        if (!maskSetIn.isEmpty() && folder == maskSetIn)
            return Found();
        const Found found = inFolder(folder);
        // An unusable mask ends the climb as a good one does, so a mask further up never silently
        // takes its place.
        if (found.mask || !found.problem.isEmpty() || below.isEmpty())
            return found;
        below = below.left(std::max<qsizetype>(0, below.lastIndexOf('/')));
    }
}

void assignVideoArea(BatchItem& item, const std::shared_ptr<const AreaOptions>& options, MaskFiles& maskFiles,
                     const QByteArray& maskSetIn)
{
    const MaskFiles::Found found = maskFiles.forVideo(item.videoPath, item.relativePath, maskSetIn);
    auto area = std::make_shared<VideoArea>();
    area->options = options;
    // A folder's mask wins over that of the options. Where the search ended at maskSetIn, found is
    // empty and the options' mask applies.
    area->mask = found.mask ? found.mask : options ? options->mask : nullptr;
    area->maskProblem = found.problem;
    if (area->shapesMap())
        item.area = std::move(area);
}
