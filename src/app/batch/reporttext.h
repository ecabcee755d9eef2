#pragma once

#include <QByteArray>
#include <QString>

// How the reports and messages write values as text; paths as
// FilePath::display() gives them.

// One CSV field, quoted when it holds a comma, a quote, a line break or
// leading or trailing blanks; quotes inside are doubled.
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
