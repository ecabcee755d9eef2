/*
 * Turns the batch program's command line into a BatchCommandLine: options to run with, or an
 * action and its text for help, version, shown settings or wrong usage. The option table feeds the
 * parser and the refusals under --report-only, while the values are checked option by option.
 * Paths are taken from the native arguments instead of the decoded text, so both lists must stem
 * from the same command line. The first fault found ends the work, and settings files are looked
 * for last, since they start from the options read before.
 */
#include "app/batch/batchoptions.h"

#include "app/batch/batchoptiontable.h"
#include "app/batch/maskfiles.h"
#include "app/batch/reporttext.h"
#include "app/version.h"
#include "platform/readonlyfile.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QHash>

namespace {

// The command line's bytes of the paths it names, so that a name that is
// not valid text keeps its bytes.
class ArgumentBytes
{
public:
    // An option's value is a whole argument, or follows "--name=" or "-o".
    explicit ArgumentBytes(const QList<QByteArray>& nativeArguments)
    {
        // Index 0 is the program itself, so the arguments proper start at 1.
        for (int i = 1; i < nativeArguments.size(); ++i) {
            const QByteArray& argument = nativeArguments[i];
            const int equals = argument.startsWith("--") ? argument.indexOf('=') : -1;
            // Which options take a value is not known here, so each argument is read in three
            // ways: whole, after its first '=', and after a short option's two characters.
            // "--output=a=b" gives "a=b" as the second, "-odir" gives "dir" as the third. A
            // reading that does not apply is empty and is passed over below.
            for (const QByteArray& spelling :
                 {argument, equals > 0 ? argument.mid(equals + 1) : QByteArray(),
                  argument.startsWith('-') && !argument.startsWith("--") ? argument.mid(2) : QByteArray()}) {
                const QString text = QFile::decodeName(spelling);
                // Kept only when decoding and encoding again changes the bytes. Two such spellings
                // that decode to the same text share one entry, and the later one stays.
                if (!spelling.isEmpty() && QFile::encodeName(text) != spelling)
                    spellings.insert(text, spelling);
            }
        }
    }

    // The path that an option's value names.
    FilePath of(const QString& text) const
    {
        // A value missing from the table came through the round trip unchanged, so encoding its
        // text gives back the bytes that were typed.
        return FilePath(spellings.value(text, QFile::encodeName(text)));
    }

private:
    // Of the arguments that do not decode to text without loss (a name
    // that is not valid UTF-8), by the text that they decode to.
    QHash<QString, QByteArray> spellings;
};

// The options that shape the maps, or false and *error.
bool readAreaOptions(const QCommandLineParser& parser, const BatchOptions& options, const ArgumentBytes& paths,
                     AreaOptions* area, QString* error)
{
    const auto name = [](const char* option) { return batchOption(option).longName; };
    // Values go into *area as they are read, so after a false return it may be partly filled and
    // has to be dropped. An option that is not given leaves its field at the default.
    if (parser.isSet(name("threshold"))) {
        const std::optional<int> threshold = parseThreshold(parser.value(name("threshold")), error);
        if (!threshold)
            return false;
        area->threshold = *threshold;
    }
    if (parser.isSet(name("light-changes"))) {
        const std::optional<double> share = parseLightChanges(parser.value(name("light-changes")), error);
        if (!share)
            return false;
        area->lightChangeShare = *share;
    }
    // values() returns each occurrence in order, so a repeated --ignore adds a rectangle instead
    // of replacing the one before. --zone and --zones add up in the same way.
    for (const QString& text : parser.values(name("ignore"))) {
        const std::optional<AreaRect> rect = parseAreaRect(text, name("ignore"), error);
        if (!rect)
            return false;
        area->ignored << *rect;
    }
    for (const QString& text : parser.values(name("zone"))) {
        const std::optional<NamedZone> zone = parseZone(text, name("zone"), error);
        if (!zone)
            return false;
        area->zones << *zone;
    }
    // Zones from files follow those of --zone, wherever the two stand on the command line, because
    // this loop runs second.
    for (const QString& file : parser.values(name("zones"))) {
        // As a camera's settings file: a regular file, not through a link.
        QString why;
        const std::optional<QByteArray> bytes = readArchiveFile(
            paths.of(file), true, largestZonesFile,
            QStringLiteral("is too large for a file of zones (more than %1)").arg(byteSizeText(largestZonesFile)), &why);
        if (!bytes) {
            *error = QStringLiteral("--zones: the file of zones '%1' %2.").arg(file, why);
            return false;
        }
        const std::optional<QVector<NamedZone>> zones = parseZonesFile(*bytes, file, error);
        if (!zones)
            return false;
        area->zones << *zones;
    }
    *error = zoneGivenTwice(area->zones);
    // The check waits for both loops so that it covers the zones of --zone and of the files
    // together. An empty text means that it found nothing to refuse.
    if (!error->isEmpty())
        return false;
    if (parser.isSet(name("mask"))) {
        const QString file = parser.value(name("mask"));
        QString why;
        // The image library's own words ("libpng error: ...") only with
        // --verbose: the message says what matters.
        const QtMessageHandler shown =
            options.verbose ? nullptr : qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        area->mask = file.isEmpty() ? nullptr : readMaskPicture(paths.of(file), false, &why);
        // The message handler holds for the whole process, so the earlier one goes back before any
        // return. With --verbose none was replaced, and installing the null pointer would switch
        // to Qt's default handler.
        if (!options.verbose)
            qInstallMessageHandler(shown);
        // An empty value never reaches readMaskPicture(), which leaves why empty, so the message
        // brings its own words for that case.
        if (!area->mask) {
            *error = QStringLiteral("--mask: %1.").arg(file.isEmpty() ? QStringLiteral("needs a file") : why);
            return false;
        }
    }
    return true;
}

} // namespace

// BatchJob also stores this text as the program in the records it writes, so a change here shows
// in new records too.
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
    for (const BatchOptionEntry& entry : batchOptionTable()) {
        QStringList names;
        if (!entry.shortName.isEmpty())
            names << entry.shortName;
        names << entry.longName;
        // An entry without a value name becomes a plain switch. With one, the parser demands a
        // value and fails when it is missing.
        parser.addOption(entry.valueName.isEmpty() ? QCommandLineOption(names, entry.help)
                                                  : QCommandLineOption(names, entry.help, entry.valueName));
    }
    const auto isSet = [&parser](const char* name) { return parser.isSet(batchOption(name).longName); };
    // Of an option given several times Qt returns the last value: "--jobs 2 --jobs 4" gives 4.
    const auto value = [&parser](const char* name) { return parser.value(batchOption(name).longName); };
    parser.addPositionalArgument(QStringLiteral("PATH"), QStringLiteral("Video files and folders."),
                                 QStringLiteral("PATH..."));

    BatchCommandLine result;
    // Returns a copy of result, in which the options read before the fault remain. They are
    // incomplete, so the action has to be looked at first.
    auto usageError = [&result](const QString& message) {
        result.action = BatchCommandLine::Action::UsageError;
        result.text = message;
        return result;
    };
    // parse() reports a fault, where Qt's process() would print it and exit, so the caller keeps
    // control of output and exit status. An unknown option fails here even beside --help.
    if (!parser.parse(arguments))
        return usageError(parser.errorText());

    // Answered before any value is checked, so "--help --jobs x" still shows the help. With
    // --version given as well, help wins.
    if (isSet("help")) {
        // Qt names the program by the path it was started with.
        QString help = parser.helpText();
        const int endOfUsage = help.indexOf(QLatin1Char('\n'));
        // Only the first line goes, without its line end; the description and the list of options
        // below it stay as Qt made them.
        help.replace(0, endOfUsage,
                     QStringLiteral("Usage: stirgram-batch [options] PATH...\n"
                                    "       stirgram-batch --report-only [--output DIR] --report FILE"));
        help += QStringLiteral(
            "\nExit status: 0 when every video has its map (a map that exists already\n"
            "counts), 1 when a video failed, 2 for wrong usage or a report that cannot be\n"
            "written where asked, 128 + the signal's number when stopped (130 for Ctrl-C).\n"
            "A stopped run keeps the maps it has made.");
        result.action = BatchCommandLine::Action::ShowHelp;
        result.text = help;
        return result;
    }
    if (isSet("version")) {
        result.action = BatchCommandLine::Action::ShowVersion;
        result.text = batchVersionText();
        return result;
    }

    // What the records cannot give is refused rather than left undone, and
    // before any file is read.
    if (isSet("report-only")) {
        QStringList refused;
        // Goes through the whole table instead of stopping at the first hit, so that one message
        // names all the refused options.
        for (const BatchOptionEntry& entry : batchOptionTable()) {
            if (!entry.withReportOnly && parser.isSet(entry.longName))
                refused << QStringLiteral("--") + entry.longName;
        }
        if (!refused.isEmpty())
            return usageError(QStringLiteral("--report-only writes the report from the records alone and cannot "
                                             "honour %1.")
                                  .arg(refused.join(QLatin1String(", "))));
    }

    // A reference into result: what is set from here on is part of whatever is returned.
    BatchOptions& options = result.options;
    const ArgumentBytes paths(nativeArguments);
    QString error;
    if (isSet("output")) {
        options.outputDir = paths.of(value("output"));
        // An option can be set and still be empty, as in "--output=", so being set is not enough.
        if (options.outputDir.isEmpty())
            return usageError(QStringLiteral("--output needs a folder."));
    }
    if (isSet("format")) {
        options.format = value("format");
        const QStringList formats = batchMapFormats();
        // The comparison heeds case. In the message, arg() with three texts fills the markers in
        // one pass, so a "%1" typed by the user is shown as it is.
        if (!formats.contains(options.format))
            return usageError(QStringLiteral("--format is %1 or %2, not '%3'.")
                                  .arg(formats.mid(0, formats.size() - 1).join(QLatin1String(", ")), formats.last(),
                                       options.format));
    }
    // The range is checked only when the option is given; otherwise the field keeps its default.
    if (isSet("jobs")
        && !readWholeNumber(QStringLiteral("jobs"), value("jobs"), batchMinJobs, batchMaxJobs, &options.jobs, &error))
        return usageError(error);
    if (isSet("decoder-threads")
        && !readWholeNumber(QStringLiteral("decoder-threads"), value("decoder-threads"), 0, batchMaxDecoderThreads,
                      &options.decoderThreads, &error))
        return usageError(error);
    if (isSet("report")) {
        if (value("report").isEmpty())
            return usageError(QStringLiteral("--report needs a file name."));
        // A lone "-" means standard output and leaves reportPath empty, so later checks must ask
        // for the flag as well as the path. A file of that name can still be given as "./-".
        if (value("report") == QLatin1String("-"))
            options.reportToStandardOutput = true;
        else
            options.reportPath = paths.of(value("report"));
    }
    if (isSet("events")) {
        if (value("events").isEmpty())
            return usageError(QStringLiteral("--events needs a file name."));
        if (value("events") == QLatin1String("-"))
            options.eventsToStandardOutput = true;
        else
            options.eventsPath = paths.of(value("events"));
        if (options.eventsToStandardOutput && options.reportToStandardOutput)
            return usageError(QStringLiteral("--report and --events cannot both write to standard output."));
        // Without the first test, "--events -" with no --report would compare two empty paths and
        // be refused as a clash.
        if (!options.eventsPath.isEmpty() && options.eventsPath.display() == options.reportPath.display())
            return usageError(QStringLiteral("--report and --events name the same file."));
    }
    EventKeys events;
    for (const QString& key : eventKeyNames()) {
        // Holds the bytes that constData() points to for both calls below. The key doubles as the
        // option's name, so a new key needs an entry of that name in the option table.
        const QByteArray name = key.toLatin1();
        if (isSet(name.constData()) && !readEventKey(key, value(name.constData()), &events, &error))
            return usageError(error);
    }
    // Only keys given on the command line were set; over() lays them on the default rules, which
    // supply the rest.
    options.eventRules = events.over(EventRules());
    if (isSet("clips")) {
        options.clipsDir = paths.of(value("clips"));
        if (options.clipsDir.isEmpty())
            return usageError(QStringLiteral("--clips needs a folder."));
    }
    if (isSet("clip-margin")
        && !readWholeNumber(QStringLiteral("clip-margin"), value("clip-margin"), 0, maxClipMargin, &options.clipMargin, &error))
        return usageError(error);
    if (isSet("relative-to")) {
        options.relativeTo = paths.of(value("relative-to"));
        if (options.relativeTo.isEmpty())
            return usageError(QStringLiteral("--relative-to needs a folder."));
    }
    if (isSet("start-time-from")) {
        // Parsed here so that a malformed pattern is wrong usage, found before the settings files
        // are looked for.
        options.startTimeFrom = StartTimePattern::parse(value("start-time-from"), &error);
        if (!options.startTimeFrom)
            return usageError(error);
    }
    options.overwrite = isSet("overwrite");
    options.retryFailed = isSet("retry-failed");
    options.prune = isSet("prune");
    options.timeline = isSet("timeline");
    options.quick = isSet("quick");
    options.quiet = isSet("quiet");
    // Has to be set before readAreaOptions() runs below, which decides by it whether the image
    // library's messages are shown while a mask is read.
    options.verbose = isSet("verbose");
    options.reportOnly = isSet("report-only");
    const QStringList inputs = parser.positionalArguments();
    {
        auto area = std::make_shared<AreaOptions>();
        if (!readAreaOptions(parser, options, paths, area.get(), &error))
            return usageError(error);
        // Stored only once all of it was read, so a usage error leaves no half-filled area in the
        // options.
        options.area = std::move(area);
    }
    if (options.reportOnly && isSet("show-settings"))
        return usageError(QStringLiteral("--show-settings shows what applies to each PATH, which --report-only takes "
                                         "none of."));
    if (options.reportOnly) {
        if (!inputs.isEmpty())
            return usageError(QStringLiteral("--report-only reads the maps of --output and takes no PATH."));
        if (options.reportPath.isEmpty() && !options.reportToStandardOutput && options.eventsPath.isEmpty()
            && !options.eventsToStandardOutput && options.clipsDir.isEmpty())
            return usageError(QStringLiteral("--report-only needs --report FILE, --events FILE or --clips DIR."));
        // A run from the records alone ends here, with no inputs and without settingsFiles being
        // looked up. Code that uses either must allow for that.
        return result;
    }
    // Reached only without --report-only, so being set is already the fault.
    if (options.prune)
        return usageError(QStringLiteral("--prune goes with --report-only."));
    if (inputs.isEmpty())
        return usageError(QStringLiteral("No video file or folder given."));
    // The paths appear among the arguments in their order, each as bytes that
    // decode to it.
    int next = 1;
    for (const QString& input : inputs) {
        if (input.isEmpty())
            return usageError(QStringLiteral("An empty PATH was given."));
        // next never goes back. For "prog --jobs 4 a.avi b.avi" it moves from 1 to 3 for a.avi, is
        // left at 4, and finds b.avi there.
        while (next < nativeArguments.size() && QString::fromLocal8Bit(nativeArguments[next]) != input)
            ++next;
        // Moving on after a match lets a PATH given twice take its own occurrence each time. If
        // the search ran off the end, this input and those after it are encoded from their text.
        options.inputs << FilePath(next < nativeArguments.size() ? nativeArguments[next++] : QFile::encodeName(input));
    }
    // The command line's values, from which the search for settings files starts, so the options
    // above must be complete by now.
    CameraSettings base;
    base.area = options.area;
    base.startTimeFrom = options.startTimeFrom;
    base.events = options.eventRules;
    options.settingsFiles = SettingsFiles::find(options.inputs, options.relativeTo, base, &error, isSet("show-settings"));
    if (!options.settingsFiles)
        return usageError(error);
    if (isSet("show-settings")) {
        // The settings files were found just as for a run, and a fault in finding them has already
        // been returned; only the action and its text differ.
        result.action = BatchCommandLine::Action::ShowSettings;
        result.text = options.settingsFiles->describe(options.inputs, options.relativeTo);
    }
    return result;
}
