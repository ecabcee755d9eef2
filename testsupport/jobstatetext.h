/*
 * Looks a state's name up by its number, so the names must keep the enum's order.
 */
#pragma once

// Job states in QCOMPARE's failure messages.

#include "analysis/jobstate.h"

#include <QByteArray>
#include <QtTest>

namespace QTest {
template <>
inline char* toString(const JobState& state)
{
    const char* const names[] = {"Waiting", "Processing", "Done", "Failed", "Canceled"};
    const int value = int(state);
    // QTest frees the text with delete[], hence the qstrdup() copy; an out-of-range 7 gives "7".
    return qstrdup(value >= 0 && value <= 4 ? names[value] : QByteArray::number(value).constData());
}
} // namespace QTest
