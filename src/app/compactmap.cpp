#include "app/compactmap.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <new>

namespace {

// Qt's PNG writer maps a compression of 0 to 100 to zlib's levels 0 to 9
// (x * 9 / 91): 15 is level 1, the fastest that compresses. A slower level
// saved a tenth more at three times the time.
const int fastestCompression = 15;

} // namespace

CompactMap CompactMap::of(const QImage& map)
{
    CompactMap compact;
    if (map.isNull() || map.format() != QImage::Format_RGB888)
        return compact;
    try {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        writer.setCompression(fastestCompression);
        if (!writer.write(map))
            return compact;
        buffer.close();
        // The buffer grew by doubling: held for long, the bytes take no
        // more than they need.
        bytes.squeeze();
        compact.png = std::move(bytes);
    } catch (const std::bad_alloc&) {
        // The caller keeps the map as it is.
    }
    return compact;
}

QImage CompactMap::image() const
{
    if (png.isEmpty())
        return QImage();
    try {
        QBuffer buffer;
        buffer.setData(png);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "png");
        // Read as 32-bit RGB; the conversion back keeps every value, and
        // the resolution that the file carries.
        const QImage decoded = reader.read();
        if (decoded.isNull())
            return decoded;
        return decoded.convertToFormat(QImage::Format_RGB888);
    } catch (const std::bad_alloc&) {
        return QImage();
    }
}
