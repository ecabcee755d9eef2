/*
 * Takes paths apart and builds new ones on their raw bytes, cutting at '/' and joining without a
 * look at the encoding. Text comes in only through fromText() and goes out only through display(),
 * which checks the UTF-8 itself so that no byte is lost to a replacement character. The methods
 * leave the path they are called on as it was.
 */
#include "platform/filepath.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>

FilePath FilePath::fromText(const QString& text)
{
    return FilePath(QFile::encodeName(text));
}

QString FilePath::display() const
{
    QString text;
    const auto* bytes = reinterpret_cast<const unsigned char*>(pathBytes.constData());
    const int size = pathBytes.size();
    int at = 0;
    while (at < size) {
        // The length of the UTF-8 sequence that starts here; 0 when the
        // bytes here are not one (stray, overlong, surrogate, beyond U+10FFFF).
        const unsigned char lead = bytes[at];
        int length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
            : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        // Tested before the continuation bytes are read, which keeps bytes[at + i] inside the path
        // when its end cuts a sequence short.
        if (length > size - at)
            length = 0;
        for (int i = 1; i < length; ++i) {
            if ((bytes[at + i] & 0xC0) != 0x80)
                length = 0;
        }
        if (length >= 3) {
            const unsigned char second = bytes[at + 1];
            // The second byte settles it: E0 80 would be overlong, ED A0 a surrogate, F0 80
            // overlong and F4 90 beyond U+10FFFF.
            const bool valid = length == 3
                ? !(lead == 0xE0 && second < 0xA0) && !(lead == 0xED && second >= 0xA0)
                : !(lead == 0xF0 && second < 0x90) && !(lead == 0xF4 && second >= 0x90);
            if (!valid)
                length = 0;
        }
        if (length == 0) {
            text += QLatin1String("\\x") + QString::number(lead, 16).toUpper().rightJustified(2, QLatin1Char('0'));
            // Only the lead byte is escaped, and the next is tried as a new start: E9 61 gives
            // "\xE9a".
            ++at;
        } else {
            text += QString::fromUtf8(pathBytes.constData() + at, length);
            at += length;
        }
    }
    return text;
}

FilePath FilePath::fileName() const
{
    return FilePath(pathBytes.mid(pathBytes.lastIndexOf('/') + 1));
}

FilePath FilePath::folder() const
{
    const int slash = pathBytes.lastIndexOf('/');
    return FilePath(slash > 0 ? pathBytes.left(slash) : QByteArray(slash == 0 ? "/" : ""));
}

FilePath FilePath::child(const QByteArray& name) const
{
    return FilePath(pathBytes.endsWith('/') ? pathBytes + name : pathBytes + '/' + name);
}

QByteArray FilePath::below(const FilePath& folder) const
{
    const QByteArray& root = folder.pathBytes;
    if (root.endsWith('/'))
        return pathBytes.startsWith(root) ? pathBytes.mid(root.size()) : QByteArray();
    // The '/' in the prefix keeps "/ab/c" from passing as below "/a".
    return pathBytes.startsWith(root + '/') ? pathBytes.mid(root.size() + 1) : QByteArray();
}

FilePath FilePath::besideNamed(const QByteArray& prefix, const QByteArray& suffix) const
{
    // Without a '/' this is -1, so the name is the whole path and nothing goes before beside.
    const int slash = pathBytes.lastIndexOf('/');
    const QByteArray name = pathBytes.mid(slash + 1);
    QByteArray beside = prefix + name + suffix;
    if (beside.size() > longestFileName) {
        // Names that share their first bytes stay apart by their hashes.
        const QByteArray hash = QCryptographicHash::hash(name, QCryptographicHash::Sha256).toHex().left(16);
        // The 1 is for the '~': with "." and ".record", 255 - (1 + 1 + 16 + 7) leaves 230 bytes of
        // the name. name[kept] is then the first byte dropped; a continuation byte there means
        // that the cut splits a character.
        int kept = std::max(0, longestFileName - int(prefix.size() + 1 + hash.size() + suffix.size()));
        // Not in the middle of a character, so that the name shows as text.
        while (kept > 0 && kept < name.size() && (uchar(name[kept]) & 0xc0) == 0x80)
            --kept;
        beside = prefix + name.left(kept) + '~' + hash + suffix;
    }
    return FilePath(pathBytes.left(slash + 1) + beside);
}
