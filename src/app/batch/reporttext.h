#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// How the reports and messages write values as text; paths as
// FilePath::display() gives them.

// One CSV cell of text, as spreadsheets read it safely: line breaks as
// \x0A and \x0D, as FilePath::display() writes bytes that are no text, so
// that every row is one line (other characters are kept as they are); a
// cell that begins with "=", "+", "-", "@" or a tab, which a spreadsheet
// would take for a formula, behind a "'"; quoted when it is so guarded or
// holds a comma, a quote, or leading or trailing blanks, quotes inside
// doubled. Numbers are no text: a negative one stays a number.
QString csvField(const QString& value);

// A JSON string literal, quotes included.
QString jsonString(const QString& value);

// A number in fixed notation (C locale) for JSON; null when not finite.
QString jsonNumber(double value, int decimals);

// One segment of a URL path: every byte but letters, digits and "-._~" as
// %HH, so that any name, valid text or not, survives.
QByteArray percentEncoded(const QByteArray& segment);

// "1:02:03", or "2:03" under an hour.
QString clockText(qint64 seconds);

// A line of a file of settings that says something, and its number from 1.
struct SettingsLine
{
    int number = 0;
    QString text;
};

// The lines of a file of settings (the zones of --zones, a camera's
// stirgram.conf) that say something: an editor's byte-order mark dropped,
// each cut at its "#", trimmed, blank ones left out.
QVector<SettingsLine> settingsLines(const QByteArray& bytes);

// The value of the option --NAME (or of its key in a settings file): a
// whole number from low to high, or a percentage above 0 and up to 100
// ("5" or "5%") as a share. False and *error, naming the option, otherwise.
bool readWholeNumber(const QString& name, const QString& value, int low, int high, int* result, QString* error);
bool readPercentage(const QString& name, const QString& value, double* result, QString* error);
