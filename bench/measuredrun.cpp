/*
 * Runs programs as child processes, records their time and memory, and condenses the figures for
 * printing. runInterleaved calls runMeasured for each command in turn and appends the results to
 * that command's runs. The functions that return a Spread read those runs afterwards, pick one
 * figure from each and pass the list to spreadOf. The ratios rely on equal indices in two commands
 * meaning the same repetition.
 */
#include "measuredrun.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

// Blocks until the child has ended. On Linux the program must be given by its path, as execv does
// not search PATH.
MeasuredRun runMeasured(const QString& program, const QStringList& arguments)
{
    MeasuredRun run;
#ifdef __linux__
    // fork and wait4: the child's own peak resident set, which QProcess
    // does not report.
    std::vector<QByteArray> storage;
    // Owns the bytes that argv points into, so it must live until the fork. Both are built before
    // it, which leaves the child only plain system calls to make.
    storage.push_back(program.toLocal8Bit());
    for (const QString& argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& bytes : storage)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return run;
    QElapsedTimer clock;
    clock.start();
    const pid_t child = fork();
    if (child < 0)
        return run;
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and does not flush output
        // buffers copied from the parent; the code 127 makes the run count as failed.
        _exit(127);
    }
    // While the parent kept its own write end open, the read loop would never see the end of the
    // output.
    close(pipeEnds[1]);
    QByteArray output;
    char buffer[4096];
    // The output is drained before the wait: a child that fills the pipe would otherwise block on
    // writing while the parent waits for it to exit.
    for (;;) {
        const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
        if (got > 0)
            output.append(buffer, static_cast<int>(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    close(pipeEnds[0]);
    int status = 0;
    rusage usage {};
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.peakKilobytes = usage.ru_maxrss;
    // User plus system time: 1 s 500000 us and 0 s 250000 us make 1.75.
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // A child ended by a signal is a failure too, since it has no exit code.
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.output = QString::fromLocal8Bit(output);
#else
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    run.ok = process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.output = QString::fromLocal8Bit(process.readAllStandardOutput());
#endif
    if (!run.ok)
        std::fprintf(stderr, "failed: %s %s\n", qPrintable(program), qPrintable(arguments.join(QLatin1Char(' '))));
    return run;
}

// Takes a copy because it sorts. No values give all zeros; 3, 1, 2 have the median 2, and 1, 2, 3,
// 10 have (2 + 3) / 2 = 2.5.
Spread spreadOf(std::vector<double> values)
{
    Spread spread;
    if (values.empty())
        return spread;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    spread.median = values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    spread.low = values.front();
    spread.high = values.back();
    return spread;
}

QString formatSpread(const Spread& spread, int decimals)
{
    return QStringLiteral("%1 (%2-%3)")
        .arg(spread.median, 0, 'f', decimals)
        .arg(spread.low, 0, 'f', decimals)
        .arg(spread.high, 0, 'f', decimals);
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    // Keeps the first three fields, the averages over 1, 5 and 15 minutes.
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// Divides within each repetition before taking the median, so a slow phase that hits both commands
// largely cancels out. Times 2, 6, 4 over 1, 3, 4 give 2, 2, 1 and so a median of 2, while the
// medians alone would give 4 / 3. Runs without a partner are left out.
Spread ratioOf(const Command& measured, const Command& baseline)
{
    std::vector<double> ratios;
    for (size_t run = 0; run < measured.runs.size() && run < baseline.runs.size(); ++run)
        ratios.push_back(measured.runs[run].seconds / baseline.runs[run].seconds);
    return spreadOf(ratios);
}

Spread cpuRatioOf(const Command& measured, const Command& baseline)
{
    std::vector<double> ratios;
    for (size_t run = 0; run < measured.runs.size() && run < baseline.runs.size(); ++run)
        ratios.push_back(measured.runs[run].cpuSeconds / baseline.runs[run].cpuSeconds);
    return spreadOf(ratios);
}

Spread secondsOf(const Command& command)
{
    std::vector<double> seconds;
    for (const MeasuredRun& run : command.runs)
        seconds.push_back(run.seconds);
    return spreadOf(seconds);
}

Spread cpuSecondsOf(const Command& command)
{
    std::vector<double> seconds;
    for (const MeasuredRun& run : command.runs)
        seconds.push_back(run.cpuSeconds);
    return spreadOf(seconds);
}

Spread megabytesOf(const Command& command)
{
    std::vector<double> megabytes;
    for (const MeasuredRun& run : command.runs)
        megabytes.push_back(run.peakKilobytes / 1024.0);
    return spreadOf(megabytes);
}

// Runs are appended to those a command already has. A failure stops at once, keeps the earlier
// runs and may leave the commands with unequal numbers of them.
bool runInterleaved(std::vector<Command>& commands, int repetitions)
{
    std::printf("load average before: %s\n", qPrintable(loadAverage()));
    for (int run = 0; run < repetitions; ++run) {
        for (Command& command : commands) {
            MeasuredRun measured = runMeasured(command.program, command.arguments);
            if (!measured.ok)
                return false;
            measured.output.clear();
            command.runs.push_back(measured);
        }
    }
    std::printf("load average after: %s\n\n", qPrintable(loadAverage()));
    return true;
}

void printCommands(const std::vector<Command>& commands)
{
    std::printf("%-22s %24s %24s %24s\n", "command", "seconds, median (range)", "CPU s, median (range)",
                "peak MB, median (range)");
    for (const Command& command : commands)
        std::printf("%-22s %24s %24s %24s\n", qPrintable(command.name), qPrintable(formatSpread(secondsOf(command), 3)),
                    qPrintable(formatSpread(cpuSecondsOf(command), 2)),
                    qPrintable(formatSpread(megabytesOf(command), 1)));
}
