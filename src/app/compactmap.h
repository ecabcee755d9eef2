#pragma once

#include <QByteArray>
#include <QImage>

// A finished entry's map, kept losslessly compressed (PNG at zlib's fastest
// level: a 768 x 576 map of a textured scene in about a quarter of its
// pixels' bytes) and decoded whenever it is saved or drawn. Not changed once
// made; copies share the bytes, so any thread may read one.
class CompactMap
{
public:
    CompactMap() = default;
    // Null for a null map, for any other format than the renderer's RGB888
    // (whose every pixel PNG keeps as it is), or when memory runs out.
    static CompactMap of(const QImage& map);

    bool isNull() const { return png.isEmpty(); }
    // The map as it was given: its pixels, format and resolution; null when
    // memory runs out.
    QImage image() const;
    // The bytes held.
    qsizetype byteCount() const { return png.size(); }

private:
    QByteArray png;
};
