#pragma once

#include "app/batch/batchoptiontable.h"
#include "app/batch/countingareaoptions.h"
#include "app/batch/motionevents.h"
#include "app/batch/settingsfiles.h"
#include "app/batch/starttime.h"
#include "platform/filepath.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

#include <memory>
#include <optional>

// What one run of the batch program was asked to do.
struct BatchOptions
{
    // The paths as the command line's bytes, so that "-o maps$'\xff'" writes
    // into that folder, not into one named by the text's replacement
    // character.
    QVector<FilePath> inputs;                   // video files and folders, in order
    FilePath relativeTo;                        // empty: files named alone get top-level maps
    FilePath outputDir = FilePath(".");
    QString format = batchMapFormats().first(); // one of batchMapFormats()
    int jobs = 0;                               // videos analysed at once; 0: automaticJobs()
    int decoderThreads = 0;                     // per video; 0: planned per video
    bool overwrite = false;
    bool retryFailed = false;                   // decode videos whose records say they failed
    bool timeline = false;                      // the activity per second beside each map
    bool quick = false;                         // maps from key pictures alone (analysis/quickreading.h)
    bool quiet = false;                         // no progress, no counts
    bool verbose = false;                       // the video library's errors
    FilePath reportPath;                        // empty: no report file
    bool reportToStandardOutput = false;        // "--report -": the CSV report on standard output
    FilePath eventsPath;                        // empty: no events file
    bool eventsToStandardOutput = false;        // "--events -"
    EventRules eventRules;                      // --event-gap, --event-min, --event-share
    FilePath clipsDir;                          // empty: no clips of the events (eventclips.h)
    int clipMargin = defaultClipMargin;         // seconds before and after each event's clip
    bool reportOnly = false;                    // the report of the maps under outputDir, from their records
    bool prune = false;                         // with reportOnly: remove the maps of videos that are gone
    std::optional<StartTimePattern> startTimeFrom; // the recordings' starts from their paths
    // --mask, --ignore, --zone(s), --threshold, --light-changes.
    std::shared_ptr<const AreaOptions> area = std::make_shared<AreaOptions>();
    // The settings files of the archive's folders, read before any work;
    // none: the command line's settings apply to every video.
    std::shared_ptr<const SettingsFiles> settingsFiles;
};

// The command line, read.
struct BatchCommandLine
{
    enum class Action { Run, ShowHelp, ShowVersion, ShowSettings, UsageError };
    Action action = Action::Run;
    BatchOptions options;
    // The help text, the version line, the settings shown or the error
    // message, by action.
    QString text;
};

// "stirgram-batch 1.0.8"
QString batchVersionText();

// arguments[0] is the program itself. Needs a QCoreApplication only for
// the help text. nativeArguments, when given, are the same arguments as the
// system passed them: paths are taken from there, so that a name that is
// not valid text keeps its bytes.
BatchCommandLine parseBatchCommandLine(const QStringList& arguments,
                                       const QList<QByteArray>& nativeArguments = {});

// What the program prints for a usage error: the message and where to look
// for help.
QString usageErrorText(const QString& message);
