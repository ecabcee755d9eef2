/*
 * Holds the batch program's options in one table and turns that table into the option section of
 * the manual page and the bash completion script. makeTable writes the entries with their names,
 * kind of value, plain help line and roff text, then runs two closing passes that work out what
 * goes with --report-only. batchOptionTable builds the table on first use and hands out the same
 * constant object afterwards; batchOption, batchOptionsManual and batchOptionsCompletion read it
 * from there. Both generators walk the table from front to back, so the order of the entries in
 * makeTable is the order the user sees.
 */
#include "app/batch/batchoptiontable.h"

#include "analysis/analysissettings.h"
#include "analysis/pairpass.h"
#include "analysis/quickreading.h"
#include "analysis/threadplan.h"
#include "app/batch/countingareaoptions.h"
#include "app/batch/maskfiles.h"
#include "app/batch/motionevents.h"
#include "app/batch/settingsfiles.h"
#include "app/batch/starttime.h"
#include "app/batch/timeline.h"
#include "platform/readonlyfile.h"

#include <QLatin1String>

#include <cstdlib>

namespace {

using Value = BatchOptionEntry::Value;

// A name as roff writes it, every dash escaped.
QString roff(const QString& text)
{
    // A copy, because text is const; QString shares its data until the replacement below changes
    // it.
    QString escaped = text;
    // "report-only" becomes "report\-only". A bare dash in roff may be set as a typographic
    // hyphen, which a reader can neither search for nor paste into a shell as an option. Only
    // dashes are handled, so a backslash in the text goes through as it is.
    return escaped.replace(QLatin1Char('-'), QLatin1String("\\-"));
}

// Fills one entry from the parts that every option has. The word list and the two flags,
// endsCommand and withReportOnly, are not parameters: makeTable sets them afterwards where they
// matter. valueName and value have to agree by hand, since the manual looks at whether valueName
// is empty and the completion looks at value; nothing here compares them. An option without a
// short form passes "" for it, which both generators test for.
BatchOptionEntry option(const char* shortName, const char* longName, const char* valueName, Value value,
                       const QString& help, const QString& manual)
{
    BatchOptionEntry entry;
    entry.shortName = QLatin1String(shortName);
    entry.longName = QLatin1String(longName);
    entry.valueName = QLatin1String(valueName);
    entry.value = value;
    entry.help = help;
    entry.manual = manual;
    return entry;
}

// Appends the options in the order in which they are to be shown, then marks those that
// --report-only takes and completes that option's manual text. Limits and defaults come from the
// constants of the code that uses them, through QString::arg. Chained calls fill the lowest
// numbered marker that is left, so the arguments must stand in the order of the marker numbers,
// not in the order in which the markers appear in the sentence.
QVector<BatchOptionEntry> makeTable()
{
    QVector<BatchOptionEntry> table;
    table << option("h", "help", "", Value::None, QStringLiteral("Show this help and exit."),
                    QStringLiteral("Show the help and exit."));
    table << option("", "version", "", Value::None, QStringLiteral("Show the version and exit."),
                    QStringLiteral("Show the version and exit."));
    // Goes by position, so help and version have to be the first two entries. The flag gives them
    // a completion arm of their own, after which nothing more is offered, and keeps them out of
    // the list of options that the manual names for --report-only.
    table[0].endsCommand = table[1].endsCommand = true;
    // In the manual texts a line that begins with a dot is a macro call, and macros with two
    // letters such as .IR switch between two fonts from argument to argument and join the
    // arguments without a blank. ".IR DIR ," therefore gives an italic DIR with an upright comma
    // directly behind it. The line breaks in these strings matter for that reason: a macro has to
    // start its line, and the running text has to go on in the next one.
    table << option("o", "output", "DIR", Value::Folder,
                    QStringLiteral("Folder for the maps, made if missing (default: the current folder)."),
                    QStringLiteral("Write the maps into\n.IR DIR ,\nwhich is made if missing (default: the current "
                                   "folder)."));
    // "jpg, png or bmp", in roff.
    const QStringList formats = batchMapFormats();
    // The first format is the default, here as in the initial value of BatchOptions::format, so
    // reordering batchMapFormats() changes the program's default together with its documentation.
    // The reference points into the local list, which stays unchanged while it is used.
    const QString& defaultFormat = formats.first();
    // Takes all formats but the last, which the text below puts behind "or".
    QStringList formatWords;
    // Every word but the last one collected gets a comma. With jpg, png and bmp, i = 0 gives ".BR
    // jpg ," since 2 < 3, and i = 1 gives ".B png" since 3 < 3 fails; bmp is left to the marker %2
    // below. The result reads "jpg, png or bmp". The conditions add to i instead of subtracting
    // from the size, so a short list simply gives no words.
    for (int i = 0; i + 1 < formats.size(); ++i)
        formatWords << (i + 2 < formats.size() ? QStringLiteral(".BR %1 ,") : QStringLiteral(".B %1")).arg(formats[i]);
    // Kept in a variable because its word list is still to be set before it goes into the table.
    // The three replacements are passed to one arg call, which puts them in together and does not
    // search the inserted text for further markers. The help line reads "jpg, png or bmp (default:
    // jpg)".
    BatchOptionEntry format = option(
        "f", "format", "FORMAT", Value::Words,
        QStringLiteral("Map format: %1 or %2 (default: %3).")
            .arg(formats.mid(0, formats.size() - 1).join(QLatin1String(", ")), formats.last(), defaultFormat),
        QStringLiteral("Map format:\n%1\nor\n.B %2\n(default:\n.BR %3 ).")
            .arg(formatWords.join(QLatin1Char('\n')), formats.last(), defaultFormat));
    // The words that the completion offers after -f and --format. They come from the same function
    // as the texts above, so a new format shows up in all three places.
    format.words = batchMapFormats();
    table << format;
    // The limits are filled in from constants, but the learning figures are typed into the text
    // and have to be kept up by hand. They follow from 100 bytes a pixel: 1280 x 720 is 921,600
    // pixels, about 92 MB, and 1920 x 1080 is 2,073,600 pixels, about 207 MB. The quotes around
    // "ulimit \-v" make the two words one macro argument; without them .RB would set them in
    // different fonts and drop the blank.
    table << option("j", "jobs", "N", Value::Number,
                    QStringLiteral("Videos analysed at once, %1 to %2 (default: one per core, at least %3, at "
                                   "most the videos, half of them learning the background at a time).")
                        .arg(batchMinJobs)
                        .arg(batchMaxJobs)
                        .arg(windowJobsAtOnce),
                    QStringLiteral("Analyse\n.I N\nvideos at once, %1 to %2.\n"
                                   "By default one per processor core that the program may use (at least\n"
                                   "%3, at most the videos to analyse), and a single video is one job that gets\n"
                                   "all the threads.\n"
                                   "A video learns its background from its first 100 pictures and holds the\n"
                                   "model meanwhile, 100 bytes a pixel (92 MB at 720p, 207 MB at 1080p); by\n"
                                   "default one video per two cores learns at a time, and the others wait for\n"
                                   "their turn before they start or go on counting motion past their learning,\n"
                                   "so that a folder of many short clips keeps every core busy with half the\n"
                                   "models in memory.\n"
                                   "With\n.B \\-\\-jobs\n"
                                   "all of them learn at once when they start together: about as fast on\n"
                                   "such a folder, with a model held by each of them.\n"
                                   "Under an address\\-space limit\n"
                                   ".RB ( \"ulimit \\-v\" ,\n"
                                   "a scheduler's memory limit) fewer run at once where they would not fit.")
                        .arg(batchMinJobs)
                        .arg(batchMaxJobs)
                        .arg(windowJobsAtOnce));
    // Two different limits are named here: batchMaxDecoderThreads bounds what the user may ask
    // for, and largestAutomaticDecoderThreads bounds what the value 0 chooses by itself. The lower
    // limit 0 is typed into the text because it is a mode of its own, the same 0 that
    // BatchOptions::decoderThreads starts with.
    table << option("", "decoder-threads", "N", Value::Number,
                    QStringLiteral("Decoder threads per video, 0 to %1; 0 takes one per core, shared by the videos "
                                   "that can still run beside it, and one more for a video alone, up to %2 "
                                   "(default: 0).")
                        .arg(batchMaxDecoderThreads)
                        .arg(largestAutomaticDecoderThreads),
                    QStringLiteral("Decoder threads per video, 0 to %1 (default: 0).\n"
                                   "0 chooses them as each video starts: one per core, shared by the videos\n"
                                   "that can still run beside it, and one more for a video alone, up to %2.\n"
                                   "With the default\n.B \\-\\-jobs\n"
                                   "the videos of a long run get one each; the last ones, once fewer are left\n"
                                   "than run at once, get the cores that the ended ones leave, and\n"
                                   "learn the background from a second reading of the file, beside the\n"
                                   "analysis, where their cores allow it.\n"
                                   "The map is the same with any number.")
                        .arg(batchMaxDecoderThreads)
                        .arg(largestAutomaticDecoderThreads));
    // Missing from the names that go with --report-only further down, as are the other options
    // that decide how or whether videos are decoded, such as --retry-failed and --quick.
    table << option("", "overwrite", "", Value::None,
                    QStringLiteral("Replace maps that exist already (default: skip them)."),
                    QStringLiteral("Replace maps that exist already (default: skip them)."));
    // Narrower than --overwrite: it concerns only videos with a recorded failure, while
    // --overwrite tries every video again. A recorded failure counts only as long as the file is
    // unchanged, so a repaired recording needs neither option.
    table << option("", "retry-failed", "", Value::None,
                    QStringLiteral("Decode again the videos that failed before and have not changed since (default: "
                                   "report them failed, with their recorded reason)."),
                    QStringLiteral("Decode again the videos whose records say that they failed and that have not\n"
                                   "changed since.\n"
                                   "By default such a video is reported\n.B failed\n"
                                   "with the reason recorded, without a decoding; a changed or replaced file is\n"
                                   "always tried again, and\n.B \\-\\-overwrite\n"
                                   "tries every video again."));
    // ".IR MAP .timeline.csv" prints MAP.timeline.csv with only MAP in italics, because the macro
    // joins its arguments. The file ending may begin with a dot there since it does not stand at
    // the start of a line. The two numbers describe the picture only: the width is an upper limit,
    // the height is fixed.
    table << option("", "timeline", "", Value::None,
                    QStringLiteral("Write beside each map when motion happened: MAP.timeline.csv, a line per "
                                   "second of video, and MAP.timeline.png, a strip as wide as the map."),
                    QStringLiteral("Write beside each map when motion happened in its video:\n"
                                   ".IR MAP .timeline.csv\n"
                                   "with one row per second of video time and\n"
                                   ".IR MAP .timeline.png ,\n"
                                   "a strip as wide as the map (at most %1 pixels) and %2 pixels high that\n"
                                   "plots the share of moving pixels over time, with ticks at seconds, minutes or\n"
                                   "hours.\n"
                                   "Times come from the pictures' timestamps, or from the frame rate where a\n"
                                   "video has none.")
                        .arg(timelineMaxWidth)
                        .arg(timelineHeight));
    // Five arguments fill six markers, since %3 stands twice in one sentence and arg replaces
    // every occurrence of the marker it fills. The example in brackets is typed in and depends on
    // PairPass::motionGap: at 25 pictures a second, two key pictures 2 s apart span 50 ordinary
    // pairs, so a single still pair of key pictures is enough as long as motionGap is at most 50.
    // Check that sentence when the constant changes.
    table << option("", "quick", "", Value::None,
                    QStringLiteral("Map from the key pictures alone, many times faster; motion shorter than the time "
                                   "between two key pictures can be missed. Full maps that exist are kept; a run "
                                   "without --quick replaces quick ones."),
                    QStringLiteral("Make quick maps: from each video's key pictures alone, the pictures that a\n"
                                   "decoder can make on their own, which recorders write every one to a few\n"
                                   "seconds. The other pictures are only read from the file, never decoded, and\n"
                                   "the key pictures are decoded on several threads at once, so that a quick map\n"
                                   "takes a fraction of a full map's time.\n"
                                   "The map is made with the same steps from the key pictures as from every\n"
                                   "picture: the background is learned from the first %1 of them (in between the\n"
                                   "pairs), and a pixel counts a new event after still pairs of key pictures that\n"
                                   "last at least as long as %2 pairs of every picture (one pair at 25 pictures a\n"
                                   "second and a key picture every 2 s).\n"
                                   "A quick map cannot show motion that begins and ends between two key\n"
                                   "pictures, and its timeline, events and calendar are at the key pictures'\n"
                                   "spacing: each pair of key pictures counts for every second between them.\n"
                                   "Key pictures closer than %3 s are read %3 s apart, so a video of key pictures\n"
                                   "only (Motion JPEG, for one) is read a picture a second.\n"
                                   "A video whose key pictures are more than %4 s apart in its first %5 s, or that\n"
                                   "has a single key picture, none marked, or every picture marked one by a codec\n"
                                   "that needs the pictures before, is read in full, and the run says why.\n"
                                   "Quick maps are marked in their records and in every report; a later run\n"
                                   "without\n.B \\-\\-quick\n"
                                   "replaces them with full maps, and a run with it keeps the full maps that\n"
                                   "exist unless\n.B \\-\\-overwrite\n"
                                   "is given (see EXAMPLES).")
                        .arg(quickreading::learningPictures)
                        .arg(PairPass::motionGap)
                        .arg(quickreading::keyPictureSpacing)
                        .arg(quickreading::largestKeyGap)
                        .arg(quickreading::surveySeconds));
    // File endings such as .json are written as arguments of .I or .IR. At the start of a line of
    // their own they would be taken for roff requests and would be missing from the page. The
    // value "-" means standard output, which BatchOptions keeps apart from the path in
    // reportToStandardOutput; a file of that name has to be given as "./-".
    table << option("r", "report", "FILE", Value::File,
                    QStringLiteral("Write a line per video to FILE: CSV, JSON when FILE ends in .json, a page to "
                                   "look at when it ends in .html, an SQLite catalogue when it ends in .sqlite; - "
                                   "writes the CSV to standard output."),
                    QStringLiteral("Write one row per video to\n"
                                   ".IR FILE :\n"
                                   "CSV, JSON when\n"
                                   ".I FILE\n"
                                   "ends in\n"
                                   ".IR .json ,\n"
                                   "a page to look at when it ends in\n"
                                   ".I .html\n"
                                   "or\n"
                                   ".IR .htm ,\n"
                                   "or an SQLite catalogue when it ends in\n"
                                   ".I .sqlite\n"
                                   "or\n"
                                   ".I .sqlite3\n"
                                   "(see\n"
                                   ".BR FILES ).\n"
                                   "A\n"
                                   ".I FILE\n"
                                   "of\n"
                                   ".B \\-\n"
                                   "writes the CSV to standard output (progress and summary stay on standard\n"
                                   "error); a file named so is\n"
                                   ".BR ./\\- .\n"
                                   "Whether the report can be written there is checked before any work: a\n"
                                   "folder that cannot be made or written into, or a link or anything but a\n"
                                   "regular file at\n"
                                   ".IR FILE ,\n"
                                   "ends the run at once with status 2."));
    // The manual text is not finished here. The second closing pass below appends the list of the
    // other options that may stand beside this one, which is known only when the whole table has
    // been written. The help line stays as it is.
    table << option("", "report-only", "", Value::None,
                    QStringLiteral("Write the report of every map under the output folder from what was recorded "
                                   "beside each map, reading no video; takes no PATH."),
                    QStringLiteral("Write the report given by\n"
                                   ".B \\-\\-report\n"
                                   "of every map under the folder of\n"
                                   ".B \\-\\-output\n"
                                   "from the records beside the maps (see\n"
                                   ".BR FILES ),\n"
                                   "reading no video, so that the archive may be offline and one overview comes\n"
                                   "out of any number of runs, chunks and machines.\n"
                                   "Takes no\n"
                                   ".IR PATH .\n"
                                   "Each recorded map gets the result of the run that made it\n"
                                   ".RB ( done\n"
                                   "or\n"
                                   ".BR partial );\n"
                                   "a map without a record, or whose record was written with another map\n"
                                   "(its size or content differs), is\n"
                                   ".B skipped\n"
                                   "with its figures unknown, and one whose record cannot be read (or holds a\n"
                                   "number out of its range)\n"
                                   ".BR failed ;\n"
                                   "the rows of both name the map in the path column.\n"
                                   "A video mapped more than once (in two formats, or by runs into two folders\n"
                                   "of the tree) is one row, of the map made last; its other maps are named in\n"
                                   "the column\n.BR other_maps .\n"
                                   "A video whose record says it failed is a\n.B failed\n"
                                   "row with the recorded reason, and one whose file is gone from a folder that\n"
                                   "is there says so (see\n.BR \\-\\-prune )."));
    // An addition to --report-only, and so among the names listed for it below. What decides is
    // the pair of conditions in the text: the video's file is gone and its folder is there. When
    // the folder is gone too, the archive counts as offline and its maps are kept, so an unmounted
    // disk does not empty the output folder.
    table << option("", "prune", "", Value::None,
                    QStringLiteral("With --report-only, remove the maps, records and timelines of the videos whose "
                                   "files are gone from folders that are there."),
                    QStringLiteral("With\n.BR \\-\\-report\\-only ,\n"
                                   "remove the maps (in every format), records and timeline files of the videos\n"
                                   "whose files are gone while their folders are there, and leave them out of the\n"
                                   "report; the summary says how many.\n"
                                   "With\n.B \\-\\-clips\n"
                                   "also their clips and the lists of them, but for a clip changed by hand;\n"
                                   "while one of them cannot be removed, the video's map stays.\n"
                                   "Without it such a video is reported with the reason\n"
                                   ".IR \"its video is gone\" ,\n"
                                   "and its card has no link to the video.\n"
                                   "Of an archive that is offline (the video's folder gone too) nothing is said\n"
                                   "or removed.\n"
                                   "Only those files are removed, never through a link, and nothing else."));
    // Takes "-" as --report does and is kept likewise, in eventsPath or eventsToStandardOutput.
    // Being of the kind File, it shares the completion arm of --report, --mask and --zones, which
    // offers file names but not the dash.
    table << option("", "events", "FILE", Value::File,
                    QStringLiteral("Write a line per motion event to FILE as CSV: the video, the event's number, "
                                   "start, end, peak second and share and its zones; - writes to standard output."),
                    QStringLiteral("Write one row per motion event (see\n"
                                   ".BR \\-\\-event\\-gap )\n"
                                   "to\n"
                                   ".I FILE\n"
                                   "as CSV: the video and its map, the event's number, its first second and the\n"
                                   "second after its last, both also on the camera's clock where the\n"
                                   "recording's start is known, its busiest second and that second's share of\n"
                                   "moving pixels, and the zones that moved in it, separated by blanks.\n"
                                   "Also with\n"
                                   ".BR \\-\\-report\\-only .\n"
                                   "A\n"
                                   ".I FILE\n"
                                   "of\n"
                                   ".B \\-\n"
                                   "writes to standard output. Checked and written as\n"
                                   ".B \\-\\-report\n"
                                   "is."));
    // Shares its upper limit, maxEventSeconds, with --event-min, but not its lower one. A gap of 0
    // is meaningful, as it joins no runs that have a second without motion between them, while the
    // shortest event lasts 1 second. Both lower limits are typed into the texts.
    table << option("", "event-gap", "SECONDS", Value::Number,
                    QStringLiteral("Join runs of seconds with motion apart by up to SECONDS without into one event, "
                                   "0 to %1 (default: %2).")
                        .arg(maxEventSeconds)
                        .arg(defaultEventGap),
                    QStringLiteral("A motion event is a run of seconds with motion (see\n"
                                   ".BR \\-\\-event\\-share );\n"
                                   "runs apart by up to\n"
                                   ".I SECONDS\n"
                                   "without motion are one event, 0 to %1 (default: %2), so that someone who\n"
                                   "stops for a moment stays one event.\n"
                                   "Events are found in the activity per second that each map's record keeps:\n"
                                   "other event options give other events in every report without decoding\n"
                                   "again, and leave the maps as they are.\n"
                                   "A camera's settings file may give all three for its videos, and each zone's\n"
                                   "events are found by them too (see\n"
                                   ".BR \"CAMERA SETTINGS\" ).")
                        .arg(maxEventSeconds)
                        .arg(defaultEventGap));
    // The manual calls the default "every event". That holds only while defaultEventMinimum is 1,
    // the smallest value allowed, so a larger default needs another wording here.
    table << option("", "event-min", "SECONDS", Value::Number,
                    QStringLiteral("Keep only events of at least SECONDS, their gaps included, 1 to %1 "
                                   "(default: %2).")
                        .arg(maxEventSeconds)
                        .arg(defaultEventMinimum),
                    QStringLiteral("Keep only motion events that last at least\n"
                                   ".IR SECONDS ,\n"
                                   "the gaps joined into them included, 1 to %1 (default: %2, every event: the\n"
                                   "share of\n"
                                   ".B \\-\\-event\\-share\n"
                                   "already keeps the camera's noise out).")
                        .arg(maxEventSeconds)
                        .arg(defaultEventMinimum));
    // The user gives a percentage while timelineMotionShare is a fraction, hence the factor 100 in
    // both texts: a fraction of 0.5 would be shown as 50. The same constant is the threshold of
    // the reports' other figures, which is why the default makes events and reports agree on which
    // seconds have motion.
    table << option("", "event-share", "PERCENT", Value::Number,
                    QStringLiteral("A second has motion for events from PERCENT of the counted pixels moving, "
                                   "above 0 and up to 100 (default: %1).")
                        .arg(timelineMotionShare * 100),
                    QStringLiteral("A second of video has motion for the events when at least\n"
                                   ".I PERCENT\n"
                                   "of its counted pixels moved, averaged over its pairs, above 0 and up to 100\n"
                                   "(default: %1, the share from which the reports' other figures count a\n"
                                   "second as one with motion); a zone moved in an event when that share of\n"
                                   "its pixels moved in one of its seconds.")
                        .arg(timelineMotionShare * 100));
    // Of the kind Folder, so its value is completed with directories like that of --output and
    // --relative-to. In ".RI ( .13.clips )," the brackets are upright and the file name between
    // them is italic; the name is the list that belongs to the map 13.jpg of the example before
    // it. The reports' column names clip and clip_reason are typed into the text and have to
    // follow the reports.
    table << option("", "clips", "DIR", Value::Folder,
                    QStringLiteral("Write each motion event of each video as a clip of its own into DIR, cut from "
                                   "the video without encoding again, named after its map and the event."),
                    QStringLiteral("Write each motion event of each mapped video as a clip of its own into\n"
                                   ".IR DIR ,\n"
                                   "which is made if missing: cut from the video by copying its packets, never\n"
                                   "encoded again, from the key picture at or before the event's start less the\n"
                                   "margin (see\n"
                                   ".BR \\-\\-clip\\-margin )\n"
                                   "to its end and the margin, in the video's container where the video library\n"
                                   "can write it with its streams, else in Matroska.\n"
                                   "A clip is named after the map's path below the output folder and the\n"
                                   "event's number:\n"
                                   ".I DIR/cam1/2026-12-01/13.event-02.mkv\n"
                                   "for the second event of the map\n"
                                   ".IR cam1/2026-12-01/13.jpg ;\n"
                                   "a name too long for the file system is cut as those of the records are.\n"
                                   "Clips are made from the maps' records, never by analysing again, so also\n"
                                   "with\n"
                                   ".B \\-\\-report\\-only\n"
                                   "and after other event options: only the video's packets are read.\n"
                                   "Each video's clips are listed in a hidden file beside them\n"
                                   ".RI ( .13.clips ),\n"
                                   "so that a later run keeps a clip of the same event and margin as it is, cuts\n"
                                   "again one whose event changed, and removes those of events that are no\n"
                                   "longer. A clip is written as the maps are (a temporary file renamed into\n"
                                   "place), never through a link, and never over or in place of a file that is\n"
                                   "not such a clip as its list has it: that clip is not made, with the reason.\n"
                                   "The reports name each event's clip in\n"
                                   ".BR clip ,\n"
                                   "and why one could not be made in\n"
                                   ".BR clip_reason ;\n"
                                   "a clip that cannot be made costs that clip alone, and the exit status is 1.\n"
                                   "A run over a folder that holds\n"
                                   ".I DIR\n"
                                   "does not take the clips in it for videos."));
    // defaultClipMargin is also the initial value of BatchOptions::clipMargin, so the default that
    // the texts name is the one a run without the option gets. The margin is a minimum in front of
    // the event: packets are copied, not encoded again, so a clip can begin only at a key picture,
    // which may lie earlier.
    table << option("", "clip-margin", "SECONDS", Value::Number,
                    QStringLiteral("Seconds of video before and after each event in its clip, 0 to %1 "
                                   "(default: %2).")
                        .arg(maxClipMargin)
                        .arg(defaultClipMargin),
                    QStringLiteral("Keep\n"
                                   ".I SECONDS\n"
                                   "of video before each event's start and after its end in its clip\n"
                                   "(see\n"
                                   ".BR \\-\\-clips ),\n"
                                   "0 to %1 (default: %2); the clip starts at the key picture at or before, so\n"
                                   "it may begin earlier still. Clips of another margin are cut again.")
                        .arg(maxClipMargin)
                        .arg(defaultClipMargin));
    // The percent signs of the pattern fields need no escaping for QString::arg, which looks only
    // for a percent sign followed by a digit (or by L and a digit). %Y, %m and even %% stay as
    // they are, and only %1 and %2 are replaced by the years. The manual writes the quotes as \(aq
    // because roff may turn a plain apostrophe into a curly one, which would break a pattern
    // pasted into a shell; the help line is plain text and uses the apostrophe itself.
    table << option("", "start-time-from", "PATTERN", Value::Text,
                    QStringLiteral("Take each recording's start time from its path below the scan root, e.g. "
                                   "'*/%Y-%m-%d/%H.mp4' or '*_%Y%m%d_%H%M%S.*' (default: the file's creation time)."),
                    QStringLiteral("Take each recording's start time from its path below the scan root (below\n"
                                   ".B \\-\\-relative\\-to\n"
                                   "for files named alone, else the file's name), matched as a whole against\n"
                                   ".IR PATTERN :\n"
                                   ".B %Y\n"
                                   "stands for four digits of the year,\n"
                                   ".BR %m ,\n"
                                   ".BR %d ,\n"
                                   ".BR %H ,\n"
                                   ".B %M\n"
                                   "and\n"
                                   ".B %S\n"
                                   "for two digits of the month, day, hour, minute and second,\n"
                                   ".B %%\n"
                                   "for a percent sign and\n"
                                   ".B *\n"
                                   "for any characters, slashes too; the rest stands for itself, as in\n"
                                   ".B \\(aq*/%Y\\-%m\\-%d/%H.mp4\\(aq\n"
                                   "or\n"
                                   ".BR \\(aq*_%Y%m%d_%H%M%S.*\\(aq .\n"
                                   "The date's three fields are needed, the time's default to 0; a pattern\n"
                                   "without them, with a field twice or with another field is wrong usage\n"
                                   "(status 2).\n"
                                   "A path that does not match, or that names an impossible date or time\n"
                                   "(2024\\-02\\-30), gives its video no start time; the summary counts both.\n"
                                   "The first path that does not match is said at once with the pattern, also\n"
                                   "with\n.BR \\-\\-quiet ,\n"
                                   "and no video is decoded until a path matches: a run in which no path\n"
                                   "matches is wrong usage (status 2).\n"
                                   "Without this option the start is the container's creation time\n"
                                   "(an MP4 or MOV file's\n"
                                   ".IR creation_time ),\n"
                                   "when it has one.\n"
                                   "Either way the time is the camera's clock as written, with no time zone\n"
                                   "and no conversion; a start outside the years %1 to %2 (a clock that was\n"
                                   "never set) is taken as unknown.")
                        .arg(earliestStartYear)
                        .arg(latestStartYear));
    // Concerns only videos named alone as files; a scanned folder already gives its videos a path
    // below it. Leaving it out corresponds to an empty BatchOptions::relativeTo, where such files
    // get maps at the top level of the output folder. It also sets the path against which
    // --start-time-from is matched for these files.
    table << option("", "relative-to", "DIR", Value::Folder,
                    QStringLiteral("Name the maps of files named alone by their folders below DIR, as a scan of "
                                   "DIR would."),
                    QStringLiteral("Give each video named alone as a file the map path that a scan of\n"
                                   ".I DIR\n"
                                   "would give it, so that runs over single files (one per process, or in chunks)\n"
                                   "make the same folder tree as one run over the folder.\n"
                                   "A video outside\n"
                                   ".I DIR\n"
                                   "fails.\n"
                                   "With\n"
                                   ".B \\-\\-relative\\-to /\n"
                                   "each map path mirrors the video's whole absolute path."));
    // The mask's file name goes into the help line as it is and into the manual through roff(),
    // since a dash in it would need escaping only there. The manual's three replacements are
    // chained, so the name is searched again when the third one is filled in; it must not contain
    // a percent sign followed by a digit. The tolerance is a fraction and is shown as a
    // percentage.
    table << option("", "mask", "FILE", Value::File,
                    QStringLiteral("A picture whose black pixels are ignored, scaled to each video; a %1 in a "
                                   "folder of the archive applies instead to the videos below it.")
                        .arg(QLatin1String(maskFileName)),
                    QStringLiteral("Count motion only where the picture\n"
                                   ".I FILE\n"
                                   "(any format the program reads) is not black, scaled to each video's size by\n"
                                   "the nearest pixel.\n"
                                   "A pixel is black when, drawn over black (a transparent pixel is black) and\n"
                                   "made grey, it is darker than %1 of 255, so that a JPEG mask's noise around\n"
                                   "black stays black.\n"
                                   "Ignored pixels never count a burst and are drawn as background; the\n"
                                   "figures and the timeline are of the pixels that count.\n"
                                   "A file named\n"
                                   ".I %2\n"
                                   "in a folder of the archive applies to the videos of that folder and of its\n"
                                   "subfolders below the scan root, the nearest one winning, and\n"
                                   ".B \\-\\-mask\n"
                                   "to the videos that none governs (see\n"
                                   ".BR \"COUNTING AREA\" ).\n"
                                   "A mask whose width over height differs from a video's by more than %3 %\n"
                                   "is stretched to it, which is said once for each mask.\n"
                                   "A mask that cannot be read, is no picture or is black (or transparent) all\n"
                                   "over is wrong usage (status 2).")
                        .arg(maskBlackBelow)
                        .arg(roff(QLatin1String(maskFileName)))
                        .arg(maskShapeTolerance * 100));
    // The percent signs in 0,0,40%,8% are meant literally, and nothing is filled into these texts.
    // The kind Text means that the completion offers nothing after the option. On a picture of
    // 1920 x 1080 the example covers 768 pixels of the width, and 86.4 of the height before any
    // rounding to whole pixels.
    BatchOptionEntry ignore = option(
        "", "ignore", "X,Y,W,H", Value::Text,
        QStringLiteral("Ignore a rectangle, in pixels or percentages of the picture (0,0,40%,8%); repeatable."),
        QStringLiteral("Ignore the rectangle whose left edge is\n.IR X ,\n"
                       "top edge\n.IR Y ,\n"
                       "width\n.I W\n"
                       "and height\n.IR H :\n"
                       "each a whole number of pixels, or a percentage of the picture's width or height\n"
                       "such as\n.BR 0,0,40%,8% ,\n"
                       "the top left corner where a recorder burns in its clock.\n"
                       "May be given many times; the rectangles add to the mask.\n"
                       "A rectangle without area or reaching beyond 100 % is wrong usage (status 2);\n"
                       "one in pixels that crosses the edge of a video's picture is cut there (said once),\n"
                       "and one that lies wholly beyond it fails that video."));
    table << ignore;
    // Of the kind Words although "ignore" may be followed by a colon and a share, so the word list
    // set below is what the completion offers and not everything that is accepted. ".BI ignore[:
    // SHARE ]" sets the brackets and the colon in bold and SHARE in italics, with no blanks
    // between them. The share is a fraction here, above 0 and up to 1, unlike the percentage of
    // --event-share.
    table << option("", "light-changes", "MODE", Value::Words,
                    QStringLiteral("count (the default) or ignore[:SHARE]: a pair in which at least SHARE of the "
                                   "counted pixels changes at once (default %1) is a change of light, not motion.")
                        .arg(defaultLightChangeShare),
                    QStringLiteral(".B count\n"
                                   "(the default) counts every change as motion.\n"
                                   ".BI ignore[: SHARE ]\n"
                                   "takes a pair of pictures in which at least\n"
                                   ".I SHARE\n"
                                   "(above 0, up to 1; default %1) of the counted pixels change at once as a\n"
                                   "change of light (a lamp, a camera switching to infrared): it counts no\n"
                                   "bursts and leaves every pixel's still pictures counting on, so motion just\n"
                                   "before and after it counts as usual.\n"
                                   "The reports give how many pairs were taken so\n"
                                   ".RB ( light_changes )\n"
                                   "and the timeline marks their seconds.\n"
                                   "It cannot tell a change of light from an object that fills that share of the\n"
                                   "picture within one picture's time, such as a lorry close to the camera or\n"
                                   "a hand over the lens: raise\n"
                                   ".I SHARE\n"
                                   "where such motion must count.\n"
                                   "A light that changes slowly, by less than that share from one picture to\n"
                                   "the next, is counted as motion.")
                        .arg(defaultLightChangeShare));
    // Refers to the entry appended last, so it has to stay directly behind the one for
    // light-changes; an option added in between would receive these words instead. The share after
    // "ignore:" is left for the user to type.
    table.last().words = QStringList{QStringLiteral("count"), QStringLiteral("ignore")};
    // Both limits and the default are replaced in the same order in the two texts. The comparison
    // is strict in the wording, "more than N": at a threshold of 12, a difference of 12 leaves the
    // pixel unchanged and 13 changes it.
    table << option("", "threshold", "N", Value::Number,
                    QStringLiteral("The brightness difference above which a pixel of a pair changed, %1 to %2 "
                                   "(default: %3).")
                        .arg(minMotionThreshold)
                        .arg(maxMotionThreshold)
                        .arg(defaultMotionThreshold),
                    QStringLiteral("A pixel of a pair of pictures changed when its smoothed brightness differs by\n"
                                   "more than\n.IR N ,\n"
                                   "%1 to %2 (default: %3): higher for night\\-time infrared noise, lower for\n"
                                   "scenes of little contrast.")
                        .arg(minMotionThreshold)
                        .arg(maxMotionThreshold)
                        .arg(defaultMotionThreshold));
    // The rectangle has the form that --ignore takes, so a change to that form has to be described
    // at --ignore and fits here by reference. The dash among the characters allowed in a name is
    // written \- for roff, and the dot stands behind .BR because it could not start a line of
    // text.
    table << option("", "zone", "NAME=X,Y,W,H", Value::Text,
                    QStringLiteral("Give figures of a rectangle apart, as --ignore takes it; repeatable."),
                    QStringLiteral("Report the motion of the rectangle\n"
                                   ".IR X,Y,W,H ,\n"
                                   "as\n.B \\-\\-ignore\n"
                                   "takes it, apart under\n.IR NAME :\n"
                                   "its motion share, first and last second with motion, busiest second and\n"
                                   "bursts, over its pixels that count.\n"
                                   "May be given many times; zones may overlap.\n"
                                   ".I NAME\n"
                                   "is up to %1 letters, digits,\n.BR _ ,\n.B \\-\n"
                                   "and\n.BR . ,\n"
                                   "starting with a letter or digit; a name given twice is wrong usage.")
                        .arg(maxZoneNameLength));
    // The limit on the file's size passes through byteSizeText, so the manual shows a readable
    // size instead of a bare count of bytes. Zones from the file are added behind those of --zone
    // and do not replace them.
    table << option("", "zones", "FILE", Value::File,
                    QStringLiteral("Zones from FILE, a NAME=X,Y,W,H a line, # starting a comment."),
                    QStringLiteral("Take zones from\n.IR FILE ,\n"
                                   "one\n.I NAME=X,Y,W,H\n"
                                   "a line as\n.B \\-\\-zone\n"
                                   "takes it; blank lines are left out and\n.B #\n"
                                   "starts a comment to the end of its line.\n"
                                   "They follow the zones of\n.BR \\-\\-zone .\n"
                                   "A file that is not a regular file, is a link or is larger than %1 is wrong\n"
                                   "usage (status 2), as a settings file is.")
                        .arg(byteSizeText(largestZonesFile)));
    // Not marked as ending the command although it analyses nothing: it needs a PATH and takes
    // other options into account, so the completion has to go on after it. In '.BI
    // \-\-relative\-to " DIR"' the blank stands inside the quotes because the macro joins its
    // arguments without one.
    table << option("", "show-settings", "", Value::None,
                    QStringLiteral("Show for each PATH the settings that apply to its videos and the %1 file, "
                                   "option or default that gives each; nothing is analysed.")
                        .arg(QLatin1String(settingsFileName)),
                    QStringLiteral("Print for each\n.I PATH\n"
                                   "(a video, or a folder for the videos directly in it) the settings that apply,\n"
                                   "as the lines of a settings file, each followed by the file and line, the\n"
                                   "option or the default that gives it, as a run over the same\n"
                                   ".I PATH\n"
                                   "would apply them; with\n.BI \\-\\-relative\\-to \" DIR\"\n"
                                   "as a run over\n.I DIR\n"
                                   "would apply them to a video or folder below it.\n"
                                   "Nothing is analysed or written.\n"
                                   "See\n.BR \"CAMERA SETTINGS\" ."));
    // Only progress and counts are silenced; failures are still listed. It is independent of
    // --verbose, which concerns the messages of the video library, so both may be given together.
    table << option("q", "quiet", "", Value::None, QStringLiteral("Show no progress; failures are still listed."),
                    QStringLiteral("Show no progress and no counts; failures are still listed."));
    table << option("", "verbose", "", Value::None, QStringLiteral("Show the video library's error messages."),
                    QStringLiteral("Show the video library's error messages, which are silent by default."));
    // What --report-only takes: what it honours from the records, and the
    // options of threads and messages, which change nothing there.
    const QStringList withReportOnly{"help", "version", "output", "report", "report-only", "prune", "events",
                                     "event-gap", "event-min", "event-share", "clips", "clip-margin", "start-time-from", "jobs",
                                     "decoder-threads", "quiet", "verbose"};
    // The names for the manual's sentence, in the order of the table and not in that of the list
    // above.
    QStringList honoured;
    // Sets the flag on every entry, so a new option counts as refused beside --report-only until
    // its name is added to the list above.
    for (BatchOptionEntry& entry : table) {
        const QString name = entry.longName;
        // Compares whole long names without dashes. A misspelt name in the list matches no entry
        // and gives no message; the option meant is then simply marked as not taken.
        entry.withReportOnly = withReportOnly.contains(name);
        // Leaves out what would be odd in a sentence about the other options: --report-only
        // itself, and help and version, which end the command. Of the 17 names in the list 14
        // remain, from --output to --verbose.
        if (entry.withReportOnly && !entry.endsCommand && name != QLatin1String("report-only"))
            honoured << QStringLiteral("\\-\\-") + roff(name);
    }
    // A second pass, because --report-only stands before many of the options it has to name, such
    // as --prune and --quiet. In the first pass the list would still be incomplete on reaching its
    // entry.
    for (BatchOptionEntry& entry : table) {
        // Appends to the text already there, beginning with a line break so that the first
        // sentence starts a line of its own. The separator " ,\n.BR " closes each name with an
        // upright comma and opens the macro for the next one, giving ".BR \-\-output ,", then ".BR
        // \-\-jobs ," and so on. The last name of the list goes behind "and". This needs at least
        // one name in the list, since last() must not be called on an empty one.
        if (entry.longName == QLatin1String("report-only"))
            entry.manual += QStringLiteral("\nOf the other options it takes only\n.BR %1\nand\n.B %2\n"
                                           "(those of threads change nothing there); any other is wrong usage\n"
                                           "(status 2).")
                                .arg(honoured.mid(0, honoured.size() - 1).join(QLatin1String(" ,\n.BR ")),
                                     honoured.last());
    }
    return table;
}

// The options whose value is completed alike, as a case pattern.
QString casePattern(const QVector<const BatchOptionEntry*>& options)
{
    // For --output, --clips and --relative-to the result is "-o | --output | --clips |
    // --relative-to", which bash takes as alternatives of one case arm.
    QStringList names;
    for (const BatchOptionEntry* entry : options) {
        // Without this test an option that has only a long name would add a lone "-" to the
        // pattern, and the arm would also match after a plain dash.
        if (!entry->shortName.isEmpty())
            names << QLatin1Char('-') + entry->shortName;
        // Added without a test, so each entry needs a long name; an empty one would give the
        // pattern "--".
        names << QStringLiteral("--") + entry->longName;
    }
    return names.join(QLatin1String(" | "));
}

} // namespace

// The map formats by name, the default first. BatchOptions::format takes its initial value from
// the first one, and the texts and the completion of --format are made from the same list, so its
// order is visible to the user.
QStringList batchMapFormats()
{
    return {QStringLiteral("jpg"), QStringLiteral("png"), QStringLiteral("bmp")};
}

// Gives access to the one table of the program. Callers get a constant reference, and the
// addresses of the entries stay the same until the program ends, which batchOption and the
// pointers collected in batchOptionsCompletion rely on.
const QVector<BatchOptionEntry>& batchOptionTable()
{
    // Built at the first call and not before main, so nothing is spent on it until it is needed.
    // The language guarantees that threads that arrive here together wait for a single
    // construction.
    static const QVector<BatchOptionEntry> table = makeTable();
    return table;
}

// Finds an entry by its long name, written without dashes, as in batchOption("output"). The search
// is linear over a few dozen entries. The reference stays valid because the table is static and
// constant.
const BatchOptionEntry& batchOption(const char* longName)
{
    for (const BatchOptionEntry& entry : batchOptionTable()) {
        // An exact comparison that respects case; neither a short name nor an abbreviation finds
        // an entry.
        if (entry.longName == QLatin1String(longName))
            return entry;
    }
    // Ending here rather than returning some default entry makes a wrong name show at the first
    // call. The names passed in must therefore come from the program and not from the command
    // line, where a typing error of the user would end the process without a message.
    std::abort(); // a name that the table lacks is a mistake in this program
}

// Writes the options as tagged paragraphs in roff: for each entry .TP, one line with the names and
// the value, then the manual text, which roff indents. The headings around them are not part of
// the result. The three branches differ only in the macro that sets the names, since an option may
// have a short form, a value, both or neither.
QString batchOptionsManual()
{
    QString text;
    for (const BatchOptionEntry& entry : batchOptionTable()) {
        text += QStringLiteral(".TP\n");
        // Escaped once for all three branches. The short name is not passed through roff(), as it
        // is a single letter whose dash is already written escaped in the format.
        const QString longName = QStringLiteral("\\-\\-") + roff(entry.longName);
        if (!entry.shortName.isEmpty()) {
            // .BR sets its arguments in bold and upright in turn: the short name in bold, the
            // comma upright, the long name in bold. For --output the line begins '.BR \-o ", "
            // \-\-output'.
            text += QStringLiteral(".BR \\-%1 \", \" %2").arg(entry.shortName, longName);
            // A fourth argument, which .BR sets upright, so the italics have to be switched on and
            // off inside it with \fI and \fR. The line for --output then ends in '" \fIDIR\fR"',
            // where the quotes keep the leading blank.
            if (!entry.valueName.isEmpty())
                text += QStringLiteral(" \" \\fI%1\\fR\"").arg(entry.valueName);
        } else if (!entry.valueName.isEmpty()) {
            // With just two parts to set, .BI does it without font changes: '.BI \-\-event\-gap "
            // SECONDS"' gives the name in bold and the value in italics. The blank belongs inside
            // the quotes, because the macro would join the two otherwise.
            text += QStringLiteral(".BI %1 \" %2\"").arg(longName, entry.valueName);
        } else {
            text += QStringLiteral(".B ") + longName;
        }
        // The first line break ends the line of names, which .TP takes as the tag; without it the
        // description would run into the macro's arguments. The second one closes the text, as the
        // manual texts have none at their end and the next .TP must start a line.
        text += QLatin1Char('\n') + entry.manual + QLatin1Char('\n');
    }
    return text;
}

// Writes a script for the bash-completion package, whose helpers _init_completion and _filedir it
// calls. The options are first sorted into groups by what may follow them, then each group becomes
// an arm of a case statement on the previous word, and finally the arms and the list of all long
// names are put into the frame of the script.
QString batchOptionsCompletion()
{
    // The options grouped by how their value is completed, in the order of
    // the table.
    QVector<const BatchOptionEntry*> ending, folders, files, numbers;
    // Kept apart from the other groups because each of these options has words of its own and
    // needs its own arm, while the members of another group share one.
    QVector<const BatchOptionEntry*> words;
    // What is offered when the current word begins with a dash: long names only, so -o is
    // understood by the case arms but not suggested.
    QStringList allNames;
    for (const BatchOptionEntry& entry : batchOptionTable()) {
        // Before any grouping, so that plain switches such as --overwrite are offered too. They
        // fall into no group below, since a word that follows them is completed as if they were
        // not there.
        allNames << QStringLiteral("--") + entry.longName;
        // Tested before the kind of value, because help and version have the kind None and would
        // otherwise be in no group. The pointers refer to the static table and outlive this
        // function's use of them.
        if (entry.endsCommand)
            ending << &entry;
        else if (entry.value == Value::Folder)
            folders << &entry;
        else if (entry.value == Value::File)
            files << &entry;
        else if (entry.value == Value::Number || entry.value == Value::Text)
            numbers << &entry;
        else if (entry.value == Value::Words)
            words << &entry;
    }
    // Collects the arms in the order of the calls below. Each option is in one group at most, so
    // no two patterns overlap and the order has no effect on what the script does.
    QString arms;
    // Adds one arm: the pattern, the lines of the body and a return, which keeps the script from
    // going on to offer options and files as well. An empty group adds nothing, since an arm
    // without a pattern would be a syntax error in the whole script. The body must be empty or end
    // in a line break, because the return follows it directly. Pattern and body go in with one arg
    // call, so text inside them is not searched for markers.
    auto arm = [&arms](const QVector<const BatchOptionEntry*>& options, const QString& body) {
        if (!options.isEmpty())
            arms += QStringLiteral("        %1)\n%2            return\n            ;;\n").arg(casePattern(options), body);
    };
    // The empty body leaves just the return: after --help or --version nothing is offered.
    arm(ending, QString());
    arm(folders, QStringLiteral("            _filedir -d\n"));
    arm(files, QStringLiteral("            _filedir\n"));
    // One arm per option, each with its own list; for --format the words are 'jpg png bmp'. They
    // stand between single quotes and are separated by blanks, so a word must contain neither. The
    // marker is filled here, before the arm is put together.
    for (const BatchOptionEntry* entry : words)
        arm({entry}, QStringLiteral("            COMPREPLY=($(compgen -W '%1' -- \"$cur\"))\n").arg(entry->words.join(QLatin1Char(' '))));
    // Covers the kinds Number and Text. The arm offers nothing but is still needed: without it the
    // script would run on to its last step and suggest video files as the value of --jobs. Its
    // body is only a shell comment, which the return follows.
    arm(numbers, QStringLiteral("            # A number or a pattern: nothing to offer.\n"));

    // The frame of the script, with %1 for the case arms and %2 for the long names. Both are
    // filled by one arg call, so neither is searched for markers of the other. The option -s of
    // _init_completion splits "--format=png" into the option and the value, so the arms work for
    // that form too; "$split && return" then stops after a value that no arm took, such as one
    // given to a plain switch. A word that is neither an option nor a value ends at _filedir as a
    // PATH.
    return QStringLiteral(
               "# bash completion for stirgram-batch                       -*- shell-script -*-\n"
               "# Made from the program's option table when it is built.\n"
               "\n"
               "_stirgram_batch()\n"
               "{\n"
               "    local cur prev words cword split\n"
               "    _init_completion -s || return\n"
               "\n"
               "    case $prev in\n"
               "%1"
               "    esac\n"
               "    $split && return\n"
               "\n"
               "    if [[ $cur == -* ]]; then\n"
               "        COMPREPLY=($(compgen -W '%2' -- \"$cur\"))\n"
               "        return\n"
               "    fi\n"
               "\n"
               "    # A PATH is a video file or a folder of them.\n"
               "    _filedir\n"
               "} &&\n"
               "    complete -F _stirgram_batch stirgram-batch\n"
               "\n"
               "# ex: filetype=sh\n")
        .arg(arms, allNames.join(QLatin1Char(' ')));
}
