#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// One run of a program in a child process: its wall time, the processor
// time and peak resident set of the child alone (-1 where the system does
// not report them). On a shared host the processor time varies much less
// than the wall time.
struct MeasuredRun
{
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = -1;
    long peakKilobytes = -1;
    QString output; // what the child wrote to its standard output
};

MeasuredRun runMeasured(const QString& program, const QStringList& arguments);

// The median and range of a set of figures, e.g. "1.23 (1.20-1.31)".
struct Spread
{
    double median = 0;
    double low = 0;
    double high = 0;
};
Spread spreadOf(std::vector<double> values);
QString formatSpread(const Spread& spread, int decimals);

// A command measured once per repetition.
struct Command
{
    QString name;
    QString program;
    QStringList arguments;
    std::vector<MeasuredRun> runs;
};

// Per repetition, the time of one command over that of another, and the
// processor time.
Spread ratioOf(const Command& measured, const Command& baseline);
Spread cpuRatioOf(const Command& measured, const Command& baseline);
// The command's wall times, processor times and peak memory (MB).
Spread secondsOf(const Command& command);
Spread cpuSecondsOf(const Command& command);
Spread megabytesOf(const Command& command);

// Runs every command once per repetition, the repetitions interleaved so
// that a slow phase of the machine hits every command, with the load before
// and after; false when a run failed. Outputs are not kept.
bool runInterleaved(std::vector<Command>& commands, int repetitions);
// A row per command: its seconds, processor seconds and peak memory.
void printCommands(const std::vector<Command>& commands);

// The machine's load, as /proc/loadavg gives it; the figures depend on it.
QString loadAverage();
