#include "app/batch/reporttext.h"

#include <cmath>

QString displayPath(const QByteArray& nativePath)
{
    QString text;
    const auto* bytes = reinterpret_cast<const unsigned char*>(nativePath.constData());
    const int size = nativePath.size();
    int at = 0;
    while (at < size) {
        // The length of the UTF-8 sequence that starts here; 0 when the
        // bytes here are not one (stray, overlong, surrogate, beyond U+10FFFF).
        const unsigned char lead = bytes[at];
        int length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
            : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        if (length > size - at)
            length = 0;
        for (int i = 1; i < length; ++i) {
            if ((bytes[at + i] & 0xC0) != 0x80)
                length = 0;
        }
        if (length >= 3) {
            const unsigned char second = bytes[at + 1];
            const bool valid = length == 3
                ? !(lead == 0xE0 && second < 0xA0) && !(lead == 0xED && second >= 0xA0)
                : !(lead == 0xF0 && second < 0x90) && !(lead == 0xF4 && second >= 0x90);
            if (!valid)
                length = 0;
        }
        if (length == 0) {
            text += QLatin1String("\\x") + QString::number(lead, 16).toUpper().rightJustified(2, QLatin1Char('0'));
            ++at;
        } else {
            text += QString::fromUtf8(nativePath.constData() + at, length);
            at += length;
        }
    }
    return text;
}

QString jsonString(const QString& value)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '"': quoted += QLatin1String("\\\""); break;
        case '\\': quoted += QLatin1String("\\\\"); break;
        case '\n': quoted += QLatin1String("\\n"); break;
        case '\r': quoted += QLatin1String("\\r"); break;
        case '\t': quoted += QLatin1String("\\t"); break;
        default:
            if (c.unicode() < 0x20)
                quoted += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                quoted += c;
        }
    }
    return quoted + QLatin1Char('"');
}

QString csvField(const QString& value)
{
    const bool quote = value.contains(QLatin1Char(',')) || value.contains(QLatin1Char('"'))
        || value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'))
        || (!value.isEmpty() && (value.front().isSpace() || value.back().isSpace()));
    if (!quote)
        return value;
    QString quoted = value;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString jsonNumber(double value, int decimals)
{
    return std::isfinite(value) ? QString::number(value, 'f', decimals) : QStringLiteral("null");
}

QByteArray percentEncoded(const QByteArray& segment)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray encoded;
    for (const char c : segment) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
            || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 15];
        }
    }
    return encoded;
}

QString clockText(qint64 seconds)
{
    const qint64 hours = seconds / 3600;
    const QString minutesAndSeconds = QStringLiteral("%1:%2")
                                          .arg(seconds / 60 % 60, hours > 0 ? 2 : 1, 10, QLatin1Char('0'))
                                          .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return hours > 0 ? QStringLiteral("%1:%2").arg(hours).arg(minutesAndSeconds) : minutesAndSeconds;
}

