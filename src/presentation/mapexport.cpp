/*
 * Names map files and turns map images into file bytes. saveMapImage() and encodeMapImage() both
 * go through a QImageWriter, one into a QSaveFile that replaces the target on commit, the other
 * into memory. Both report failure through an optional error text. allMapsFileName() builds on
 * mapFileName() and tries longer names until one is free.
 */
#include "presentation/mapexport.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>

QString mapFileName(const QString& videoPath, const QString& suffix)
{
    return QFileInfo(videoPath).baseName() + QLatin1Char('.') + suffix;
}

QByteArray mirroredMapPath(const QByteArray& relativeVideoPath, const QString& format)
{
    // Without a slash this is -1, so the folder becomes empty and the name the whole path.
    // Splitting first keeps dots in folder names out of the suffix search: cam.1/clip gives
    // cam.1/clip.jpg.
    const int slash = relativeVideoPath.lastIndexOf('/');
    const QByteArray folder = relativeVideoPath.left(slash + 1);
    const QByteArray name = relativeVideoPath.mid(slash + 1);
    const int dot = name.lastIndexOf('.');
    // A name that is all suffix (".clip") keeps it.
    const QByteArray stem = dot > 0 ? name.left(dot) : name;
    return folder + stem + '.' + format.toUtf8();
}

bool saveMapImage(const QImage& image, const QString& path, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (image.isNull())
        return fail(QStringLiteral("no map to save"));
    const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    // Checked before the file is opened, so an unknown suffix creates nothing on disk.
    if (format.isEmpty() || !QImageWriter::supportedImageFormats().contains(format))
        return fail(QStringLiteral("no image format for the suffix '%1'").arg(QString::fromLatin1(format)));

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    QImageWriter writer(&file, format);
    writer.setQuality(-1);
    if (!writer.write(image)) {
        file.cancelWriting();
        return fail(writer.errorString());
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

QByteArray encodeMapImage(const QImage& image, const QByteArray& format, QString* error)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(-1);
    if (image.isNull() || !writer.write(image)) {
        if (error)
            *error = image.isNull() ? QStringLiteral("no map to save") : writer.errorString();
        return QByteArray();
    }
    return bytes;
}

QString allMapsFileName(const QString& videoPath, const QString& suffix, const QSet<QString>& taken)
{
    // Only the candidate is lowered here; an entry of taken with capitals would never match.
    const auto free = [&taken](const QString& name) { return !taken.contains(name.toLower()); };
    const QString byBaseName = mapFileName(videoPath, suffix);
    if (free(byBaseName))
        return byBaseName;
    const QString stem = QFileInfo(videoPath).completeBaseName();
    const QString byFileName = stem + QLatin1Char('.') + suffix;
    if (free(byFileName))
        return byFileName;
    // With clip.jpg and clip.part1.jpg both taken, clip.part1.mp4 gets "clip.part1 (2).jpg". The
    // loop ends because taken is finite.
    for (int number = 2;; ++number) {
        const QString numbered = QStringLiteral("%1 (%2).%3").arg(stem).arg(number).arg(suffix);
        if (free(numbered))
            return numbered;
    }
}
