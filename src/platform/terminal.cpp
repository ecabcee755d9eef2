#include "platform/terminal.h"

#include <atomic>
#include <cstdio>

// What is the same on every system; the standard streams' state and
// whether standard error is a terminal are in terminal_posix.cpp and
// terminal_portable.cpp.

namespace {

// Characters that move the cursor, change colours or retitle the terminal
// (C0, DEL, C1), and those that reorder or hide the text around them:
// bidirectional controls such as U+202E, zero-width characters, line and
// paragraph separators (Unicode's format, line and paragraph separator
// categories).
bool mustBeEscaped(char32_t code)
{
    if (code < 0x20 || code == 0x7f || (code >= 0x80 && code <= 0x9f))
        return true;
    switch (QChar::category(code)) {
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph: return true;
    default: return false;
    }
}

} // namespace

QString escapeControlCharacters(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (int at = 0; at < text.size(); ++at) {
        // By code point: some of those to escape lie beyond the first plane.
        const bool pair = text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate();
        const char32_t code = pair ? QChar::surrogateToUcs4(text.at(at), text.at(at + 1)) : text.at(at).unicode();
        const QString character = text.mid(at, pair ? 2 : 1);
        at += pair ? 1 : 0;
        if (!mustBeEscaped(code)) {
            shown += character;
            continue;
        }
        switch (code) {
        case '\a': shown += QLatin1String("\\a"); continue;
        case '\b': shown += QLatin1String("\\b"); continue;
        case '\f': shown += QLatin1String("\\f"); continue;
        case '\n': shown += QLatin1String("\\n"); continue;
        case '\r': shown += QLatin1String("\\r"); continue;
        case '\t': shown += QLatin1String("\\t"); continue;
        case '\v': shown += QLatin1String("\\v"); continue;
        default: break;
        }
        // Each byte of the character's UTF-8 form, in octal.
        for (const char byte : character.toUtf8())
            shown += QStringLiteral("\\%1").arg(uint(uchar(byte)), 3, 8, QLatin1Char('0'));
    }
    return shown;
}

void writeStandardError(const QByteArray& bytes)
{
    static std::atomic<bool> failed{false};
    if (failed.load(std::memory_order_relaxed))
        return;
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr) != size_t(bytes.size())
        || std::fflush(stderr) != 0) {
        failed.store(true, std::memory_order_relaxed);
        std::clearerr(stderr);
    }
}
