/*
 * Writes values as JSON, CSV, URL and clock text, and reads settings lines and option numbers back
 * from text. The functions share no state and work from their arguments alone. The two option
 * readers return false with *error filled on bad input and leave *result as it was, so a caller's
 * earlier value survives.
 */
#include "app/batch/reporttext.h"

#include <QList>

#include <cmath>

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
    QString cell;
    cell.reserve(value.size());
    for (const QChar c : value) {
        if (c == QLatin1Char('\n'))
            cell += QLatin1String("\\x0A");
        else if (c == QLatin1Char('\r'))
            cell += QLatin1String("\\x0D");
        else
            cell += c;
    }
    // What a spreadsheet would take for a formula is text behind the quote
    // mark that spreadsheets hide.
    const bool formula = !cell.isEmpty() && QStringLiteral("=+-@\t").contains(cell.front());
    // Done after the line breaks are replaced and before quotes are doubled: =1+1 ends as "'=1+1",
    // with the guard inside the quotes.
    if (formula)
        cell.prepend(QLatin1Char('\''));
    const bool quote = formula || cell.contains(QLatin1Char(',')) || cell.contains(QLatin1Char('"'))
        || (!cell.isEmpty() && (cell.front().isSpace() || cell.back().isSpace()));
    if (!quote)
        return cell;
    cell.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + cell + QLatin1Char('"');
}

QString jsonNumber(double value, int decimals)
{
    // JSON has no way to write NaN or infinity.
    return std::isfinite(value) ? QString::number(value, 'f', decimals) : QStringLiteral("null");
}

QByteArray percentEncoded(const QByteArray& segment)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray encoded;
    for (const char c : segment) {
        // A plain char may be negative above 0x7F, which would spoil the table index below. As
        // unsigned, 0xC3 gives 12 and 3, so %C3.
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
    // Hours do not wrap at a day. 3723 seconds give 1 hour, 62 % 60 = 2 minutes and 3 seconds,
    // "1:02:03"; minutes are padded only when hours stand before them.
    const qint64 hours = seconds / 3600;
    const QString minutesAndSeconds = QStringLiteral("%1:%2")
                                          .arg(seconds / 60 % 60, hours > 0 ? 2 : 1, 10, QLatin1Char('0'))
                                          .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return hours > 0 ? QStringLiteral("%1:%2").arg(hours).arg(minutesAndSeconds) : minutesAndSeconds;
}


QVector<SettingsLine> settingsLines(const QByteArray& bytes)
{
    QVector<SettingsLine> said;
    // An editor's byte-order mark is no part of the first line.
    const QList<QByteArray> lines = (bytes.startsWith("\xef\xbb\xbf") ? bytes.mid(3) : bytes).split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        // The cut is made on bytes, before decoding: no multi-byte UTF-8 character contains the
        // byte of "#". A value therefore cannot hold a "#".
        const int comment = line.indexOf('#');
        if (comment >= 0)
            line.truncate(comment);
        const QString text = QString::fromUtf8(line).trimmed();
        // Skipped lines still count, so the number matches what an editor shows.
        if (!text.isEmpty())
            said.push_back({i + 1, text});
    }
    return said;
}

bool readWholeNumber(const QString& name, const QString& value, int low, int high, int* result, QString* error)
{
    bool ok = false;
    const int number = value.toInt(&ok);
    // toInt also clears ok on overflow. The value is filled into the message last, so a "%1" typed
    // in it stays as typed.
    if (!ok || number < low || number > high) {
        *error = QStringLiteral("--%1 takes a whole number from %2 to %3, not '%4'.")
                     .arg(name).arg(low).arg(high).arg(value);
        return false;
    }
    *result = number;
    return true;
}

bool readPercentage(const QString& name, const QString& value, double* result, QString* error)
{
    QString number = value.trimmed();
    if (number.endsWith(QLatin1Char('%')))
        number.chop(1);
    bool ok = false;
    const double percent = number.toDouble(&ok);
    // Written as !(percent > 0) so that NaN, which compares false with everything, is refused too.
    if (!ok || !(percent > 0) || percent > 100) {
        *error = QStringLiteral("--%1 takes a percentage above 0 and up to 100, not '%2'.").arg(name, value);
        return false;
    }
    *result = percent / 100;
    return true;
}
