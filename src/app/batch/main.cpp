#include "app/batch/batchoptions.h"
#include "app/batch/batchrunner.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    // No GUI: the application object only loads the image format plugins.
    QCoreApplication application(argc, argv);
    QList<QByteArray> nativeArguments;
    for (int i = 0; i < argc; ++i)
        nativeArguments << QByteArray(argv[i]);
    const BatchCommandLine commandLine = parseBatchCommandLine(QCoreApplication::arguments(), nativeArguments);
    switch (commandLine.action) {
    case BatchCommandLine::Action::ShowHelp:
    case BatchCommandLine::Action::ShowVersion:
        std::fprintf(stdout, "%s\n", commandLine.text.trimmed().toLocal8Bit().constData());
        return 0;
    case BatchCommandLine::Action::UsageError:
        std::fprintf(stderr, "stirgram-batch: %s\nTry 'stirgram-batch --help' for more information.\n",
                     commandLine.text.toLocal8Bit().constData());
        return BatchUsageError;
    case BatchCommandLine::Action::Run:
        break;
    }
    return runBatch(commandLine.options);
}
