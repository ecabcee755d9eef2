#pragma once

#include <QByteArray>
#include <QString>

// Which of the standard streams the program was started with open.
struct StandardStreams
{
    bool input = true;
    bool output = true;
    bool error = true;
};

// Puts the null device where standard input, output or error is closed (a
// program started with >&-), so that no file that the program opens later
// takes that number and receives its messages or its report. First thing in
// main(), before anything opens a file.
StandardStreams openClosedStandardStreams();

// Whether standard error is an interactive terminal, where progress is one
// line rewritten in place, rather than a file or a pipe.
bool standardErrorIsTerminal();

// The text with its control characters written as C escapes (\n, \t, \033,
// \302\233 for U+009B), as file names are shown in messages, so that a name
// cannot move the cursor, change colours or retitle the terminal; so are the
// characters that reorder or hide text (\342\200\256 for U+202E, zero-width
// characters). Other characters, backslashes included, stay as they are.
QString escapeControlCharacters(const QString& text);

// Writes to standard error, and flushes, unless a write there failed before
// (a closed pipe, a full disk): the rest of the run is silent there rather
// than ended by it.
void writeStandardError(const QByteArray& bytes);
