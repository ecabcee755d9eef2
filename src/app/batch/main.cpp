/*
 * Parses the command line and ends in one of four ways: text on standard output, a usage error, a
 * report-only run or a batch run, whose return value becomes the exit code.
 */
#include "app/batch/batchoptions.h"
#include "app/batch/batchrunner.h"
#include "app/batch/reportonly.h"
#include "platform/addressspace.h"
#include "platform/terminal.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    // Comes first, since a file opened while standard output is closed could be given its
    // descriptor and receive the text printed later.
    const StandardStreams streams = openClosedStandardStreams();
    shareAllocatorArenasUnderLimit();
    // No GUI: the application object only loads the image format plugins.
    QCoreApplication application(argc, argv);
    // The raw bytes are kept beside Qt's decoded arguments, as decoding can lose bytes of a file
    // name. They are read after the application object is made, which may take Qt's own arguments
    // out of argv.
    QList<QByteArray> nativeArguments;
    for (int i = 0; i < argc; ++i)
        nativeArguments << QByteArray(argv[i]);
    const BatchCommandLine commandLine = parseBatchCommandLine(QCoreApplication::arguments(), nativeArguments);
    switch (commandLine.action) {
    case BatchCommandLine::Action::ShowHelp:
    case BatchCommandLine::Action::ShowVersion:
    case BatchCommandLine::Action::ShowSettings:
        // A help text that could not be written (a full disk) is a failure.
        std::fprintf(stdout, "%s\n", commandLine.text.trimmed().toLocal8Bit().constData());
        return streams.output && std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : BatchSomeFailed;
    case BatchCommandLine::Action::UsageError:
        writeStandardError(usageErrorText(escapeControlCharacters(commandLine.text)).toLocal8Bit());
        return BatchUsageError;
    case BatchCommandLine::Action::Run:
        break;
    }
    if (commandLine.options.reportToStandardOutput && !streams.output) {
        writeStandardError(usageErrorText(QStringLiteral("--report - writes to standard output, which is closed."))
                               .toLocal8Bit());
        return BatchUsageError;
    }
    return commandLine.options.reportOnly ? runReportOnly(commandLine.options) : runBatch(commandLine.options);
}
