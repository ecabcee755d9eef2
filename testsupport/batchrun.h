#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// One run of the batch program in a process of its own, for the tests that
// check what it prints and how it exits.
struct BatchRun
{
    int exitCode = -1; // -1: it crashed or did not end within two minutes
    QString out;
    QString err;
};

inline BatchRun runBatchProgram(const QString& program, const QStringList& arguments,
                                const QString& workingDirectory = QString(),
                                const QProcessEnvironment& environment = QProcessEnvironment())
{
    QProcess process;
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.start(program, arguments);
    BatchRun run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}
