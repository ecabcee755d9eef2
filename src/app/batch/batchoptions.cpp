#include "app/batch/batchoptions.h"

#include "app/batch/threadplan.h"
#include "app/version.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>

namespace {

const int maxJobs = 256;
const int maxDecoderThreads = 64;

// A whole number from low to high, or the error text.
bool readCount(const QString& name, const QString& value, int low, int high, int* result, QString* error)
{
    bool ok = false;
    const int number = value.toInt(&ok);
    if (!ok || number < low || number > high) {
        *error = QStringLiteral("--%1 takes a whole number from %2 to %3, not '%4'.")
                     .arg(name).arg(low).arg(high).arg(value);
        return false;
    }
    *result = number;
    return true;
}

} // namespace

QString batchVersionText()
{
    return QStringLiteral("stirgram-batch " STIRGRAM_VERSION);
}

QString usageErrorText(const QString& message)
{
    return QStringLiteral("stirgram-batch: %1\nTry 'stirgram-batch --help' for more information.\n").arg(message);
}

BatchCommandLine parseBatchCommandLine(const QStringList& arguments, const QList<QByteArray>& nativeArguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Makes one motion map per video. A PATH is a video file, or a folder whose files\n"
        "are all taken, in every subfolder (hidden files and folders and links to\n"
        "folders are left out, and so are still pictures). Each map is named after\n"
        "its video, in the folders of the video below PATH: PATH/cam1/00.avi gives\n"
        "DIR/cam1/00.jpg, and a file named alone gives DIR/00.jpg."));
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show this help and exit."));
    const QCommandLineOption versionOption(QStringLiteral("version"), QStringLiteral("Show the version and exit."));
    const QCommandLineOption outputOption(
        QStringList{QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("Folder for the maps, made if missing (default: the current folder)."), QStringLiteral("DIR"));
    const QCommandLineOption formatOption(QStringList{QStringLiteral("f"), QStringLiteral("format")},
                                          QStringLiteral("Map format: jpg, png or bmp (default: jpg)."),
                                          QStringLiteral("FORMAT"));
    const QCommandLineOption jobsOption(QStringList{QStringLiteral("j"), QStringLiteral("jobs")},
                                        QStringLiteral("Videos analysed at once (default: 2)."), QStringLiteral("N"));
    const QCommandLineOption decoderThreadsOption(
        QStringLiteral("decoder-threads"),
        QStringLiteral("Decoder threads per video; 0 takes one per core, shared by the jobs, up to %1 (default: 0).")
            .arg(largestAutomaticDecoderThreads),
        QStringLiteral("N"));
    const QCommandLineOption overwriteOption(QStringLiteral("overwrite"),
                                             QStringLiteral("Replace maps that exist already (default: skip them)."));
    const QCommandLineOption timelineOption(
        QStringLiteral("timeline"),
        QStringLiteral("Write beside each map when motion happened: MAP.timeline.csv, a line per "
                       "second of video, and MAP.timeline.png, a strip as wide as the map."));
    const QCommandLineOption reportOption(
        QStringList{QStringLiteral("r"), QStringLiteral("report")},
        QStringLiteral("Write a line per video to FILE: CSV, JSON when FILE ends in .json, or a page to look at "
                       "when it ends in .html."),
        QStringLiteral("FILE"));
    const QCommandLineOption relativeToOption(
        QStringLiteral("relative-to"),
        QStringLiteral("Name the maps of files named alone by their folders below DIR, as a scan of "
                       "DIR would."),
        QStringLiteral("DIR"));
    const QCommandLineOption quietOption(QStringList{QStringLiteral("q"), QStringLiteral("quiet")},
                                         QStringLiteral("Show no progress; failures are still listed."));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"),
                                           QStringLiteral("Show the video library's error messages."));
    parser.addOptions({helpOption, versionOption, outputOption, formatOption, jobsOption, decoderThreadsOption,
                       overwriteOption, timelineOption, reportOption, relativeToOption, quietOption, verboseOption});
    parser.addPositionalArgument(QStringLiteral("PATH"), QStringLiteral("Video files and folders."),
                                 QStringLiteral("PATH..."));

    BatchCommandLine result;
    auto usageError = [&result](const QString& message) {
        result.action = BatchCommandLine::Action::UsageError;
        result.text = message;
        return result;
    };
    if (!parser.parse(arguments))
        return usageError(parser.errorText());

    if (parser.isSet(helpOption)) {
        // Qt names the program by the path it was started with.
        QString help = parser.helpText();
        const int endOfUsage = help.indexOf(QLatin1Char('\n'));
        help.replace(0, endOfUsage, QStringLiteral("Usage: stirgram-batch [options] PATH..."));
        help += QStringLiteral(
            "\nExit status: 0 when every video has its map (a map that exists already\n"
            "counts), 1 when a video failed, 2 for wrong usage, 128 + the signal's number\n"
            "when stopped (130 for Ctrl-C). A stopped run keeps the maps it has made.");
        result.action = BatchCommandLine::Action::ShowHelp;
        result.text = help;
        return result;
    }
    if (parser.isSet(versionOption)) {
        result.action = BatchCommandLine::Action::ShowVersion;
        result.text = batchVersionText();
        return result;
    }

    BatchOptions& options = result.options;
    QString error;
    if (parser.isSet(outputOption)) {
        options.outputDir = parser.value(outputOption);
        if (options.outputDir.isEmpty())
            return usageError(QStringLiteral("--output needs a folder."));
    }
    if (parser.isSet(formatOption)) {
        options.format = parser.value(formatOption);
        if (options.format != QLatin1String("jpg") && options.format != QLatin1String("png")
            && options.format != QLatin1String("bmp"))
            return usageError(QStringLiteral("--format is jpg, png or bmp, not '%1'.").arg(options.format));
    }
    if (parser.isSet(jobsOption)
        && !readCount(QStringLiteral("jobs"), parser.value(jobsOption), 1, maxJobs, &options.jobs, &error))
        return usageError(error);
    if (parser.isSet(decoderThreadsOption)
        && !readCount(QStringLiteral("decoder-threads"), parser.value(decoderThreadsOption), 0, maxDecoderThreads,
                      &options.decoderThreads, &error))
        return usageError(error);
    if (parser.isSet(reportOption)) {
        options.reportPath = parser.value(reportOption);
        if (options.reportPath.isEmpty())
            return usageError(QStringLiteral("--report needs a file name."));
        if (options.reportPath == QLatin1String("-")) {
            options.reportPath.clear();
            options.reportToStandardOutput = true;
        }
    }
    if (parser.isSet(relativeToOption)) {
        options.relativeTo = parser.value(relativeToOption);
        if (options.relativeTo.isEmpty())
            return usageError(QStringLiteral("--relative-to needs a folder."));
    }
    options.overwrite = parser.isSet(overwriteOption);
    options.timeline = parser.isSet(timelineOption);
    options.quiet = parser.isSet(quietOption);
    options.verbose = parser.isSet(verboseOption);
    options.inputs = parser.positionalArguments();
    if (options.inputs.isEmpty())
        return usageError(QStringLiteral("No video file or folder given."));
    // The paths appear among the arguments in their order, each as bytes that
    // decode to it.
    int next = 1;
    for (const QString& input : options.inputs) {
        if (input.isEmpty())
            return usageError(QStringLiteral("An empty PATH was given."));
        while (next < nativeArguments.size() && QString::fromLocal8Bit(nativeArguments[next]) != input)
            ++next;
        options.nativeInputs << (next < nativeArguments.size() ? nativeArguments[next++] : QFile::encodeName(input));
    }
    return result;
}
