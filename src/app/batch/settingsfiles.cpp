/*
 * Reads the settings files found in the folders of an archive and lays them over the command
 * line's settings. find() comes first: it walks the inputs, parses each folder's file once and
 * keeps it in files under the folder's path, or gives up at the first bad one. forVideo() then
 * splits a video's path into scan root and folder, and inFolder() merges the files from the root
 * down, keeping each result in resolved. describe() prints the merged settings with the source of
 * each, through the same path as forVideo(), so it shows what a video there would get.
 */
#include "app/batch/settingsfiles.h"

#include "app/batch/maskfiles.h"
#include "app/batch/reporttext.h"
#include "platform/paths.h"

#include <QFile>
#include <QSet>

#include <algorithm>

namespace {

// These keys add to a list within one file; another key given twice in a file is an error.
bool repeatable(const QString& key)
{
    return key == QLatin1String("zone") || key == QLatin1String("ignore");
}

// A folder of the scan root and the path below it, as MaskFiles names it:
// without a '/' at its end.
QByteArray folderOf(const QByteArray& root, const QByteArray& below)
{
    // The result is a key of files, so storing and looking up must agree on its form: root
    // "/archive/" with "" gives "/archive", and with "cam1" gives "/archive/cam1". A lone "/"
    // keeps its slash.
    QByteArray folder = root + below;
    if (folder.endsWith('/') && folder.size() > 1)
        folder.chop(1);
    return folder;
}

// The folders below the root on the way to the video of relative, the
// root's own ("") first.
QVector<QByteArray> foldersDown(const QByteArray& relative)
{
    // "cam1/day/v.mp4" gives "", "cam1" and "cam1/day". What follows the last slash counts as the
    // file's name and is left out.
    QVector<QByteArray> below{QByteArray()};
    for (int slash = relative.indexOf('/'); slash >= 0; slash = relative.indexOf('/', slash + 1))
        below << relative.left(slash);
    return below;
}

} // namespace

// What one settings file says. An empty optional means that the key was not given, which differs
// from a value equal to the default: only given keys replace those of folders farther up.
struct SettingsFiles::File
{
    QString path; // as messages show it
    std::optional<QVector<AreaRect>> ignored;
    std::optional<QVector<NamedZone>> zones;
    std::shared_ptr<const MaskPicture> mask;
    std::optional<int> threshold;
    std::optional<double> lightChangeShare;
    std::optional<StartTimePattern> startTimeFrom;
    std::optional<QString> camera;
    EventKeys events;
    QHash<QString, int> lines; // of each key given, its first line

    // The source shown for a setting, as "path:line". For a repeated zone or ignore it is the line
    // of the first.
    QString where(const QString& key) const { return QStringLiteral("%1:%2").arg(path).arg(lines.value(key)); }
};

// Serves both as the test for unknown keys and as the list that the error message prints, so a key
// added here also needs its branch in readSettingsFile() and its merge in inFolder().
QStringList settingsFileKeys()
{
    return QStringList{QStringLiteral("camera"),        QStringLiteral("zone"),      QStringLiteral("ignore"),
            QStringLiteral("mask"),          QStringLiteral("threshold"), QStringLiteral("light-changes"),
            QStringLiteral("start-time-from")}
        + eventKeyNames();
}

namespace {

// The file at path, or none and *error naming it and its line. Its values
// are read by the command line's own readers.
std::optional<SettingsFiles::File> readSettingsFile(const FilePath& path, QString* error)
{
    // Reading stops at the first fault, so a file that is returned has a valid value for every key
    // in its lines.
    SettingsFiles::File file;
    file.path = path.display();
    QString why;
    const std::optional<QByteArray> bytes = readArchiveFile(
        path, true, largestSettingsFile,
        QStringLiteral("is too large for a settings file (more than %1 KiB)").arg(largestSettingsFile >> 10), &why);
    if (!bytes) {
        *error = QStringLiteral("the settings file %1 %2.").arg(file.path, why);
        return std::nullopt;
    }
    const QStringList keys = settingsFileKeys();
    for (const SettingsLine& line : settingsLines(*bytes)) {
        const QString& text = line.text;
        // Returns nullopt so that a caller can report and leave in one statement. The text goes in
        // last, so a percent sign from the file is not taken for a place marker.
        const auto fail = [&](const QString& what) {
            *error = QStringLiteral("%1:%2: %3").arg(file.path).arg(line.number).arg(what);
            return std::nullopt;
        };
        // Only the first "=" splits the line: a zone's value has one of its own, between its name
        // and its rectangle.
        const int equals = text.indexOf(QLatin1Char('='));
        if (equals < 0)
            return fail(QStringLiteral("'%1' is no KEY = VALUE.").arg(text));
        const QString key = text.left(equals).trimmed();
        const QString value = text.mid(equals + 1).trimmed();
        if (!keys.contains(key))
            return fail(QStringLiteral("unknown key '%1'; the keys are %2.").arg(key, keys.join(QLatin1String(", "))));
        // Must come before the key is entered in lines below, or its first use would already look
        // like a second.
        if (file.lines.contains(key) && !repeatable(key))
            return fail(QStringLiteral("'%1' is given twice, first on line %2.").arg(key).arg(file.lines.value(key)));
        if (!file.lines.contains(key))
            file.lines.insert(key, line.number);
        // The readers below report through why, and text left in it after the branches fails the
        // line. It is cleared so that nothing from an earlier read counts.
        why.clear();
        if (key == QLatin1String("zone")) {
            const std::optional<NamedZone> zone = parseZone(value, key, &why);
            if (zone) {
                // The list is made only once a zone has been read, so that an absent key stays
                // apart from a given one.
                if (!file.zones)
                    file.zones.emplace();
                *file.zones << *zone;
                // Checked after each addition, so the error carries the line of the zone that
                // repeats an earlier one.
                why = zoneGivenTwice(*file.zones);
            }
        } else if (key == QLatin1String("ignore")) {
            const std::optional<AreaRect> rect = parseAreaRect(value, key, &why);
            if (rect) {
                if (!file.ignored)
                    file.ignored.emplace();
                *file.ignored << *rect;
            }
        } else if (key == QLatin1String("threshold")) {
            // inFolder() takes the value out without testing it, relying on a failed parse having
            // left its reason in why.
            file.threshold = parseThreshold(value, &why);
        } else if (key == QLatin1String("light-changes")) {
            file.lightChangeShare = parseLightChanges(value, &why);
        } else if (key == QLatin1String("start-time-from")) {
            file.startTimeFrom = StartTimePattern::parse(value, &why);
        } else if (eventKeyNames().contains(key)) {
            readEventKey(key, value, &file.events, &why);
        } else if (key == QLatin1String("camera")) {
            if (value.isEmpty() || value.size() > maxCameraNameLength)
                why = QStringLiteral("camera takes a name of 1 to %1 characters.").arg(maxCameraNameLength);
            file.camera = value;
        } else if (key == QLatin1String("mask")) {
            // Relative to the settings file's folder.
            const QByteArray named = QFile::encodeName(value);
            // With "mask = door.png" in the settings file of /archive/cam1, the picture is
            // /archive/cam1/door.png, wherever the program was started.
            const FilePath mask =
                value.isEmpty() || named.startsWith('/') ? FilePath(named) : path.folder().child(named);
            // The image library's own words stay silent: the message says
            // what matters.
            const QtMessageHandler shown =
                qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
            // The message handler belongs to the whole process, so it is replaced for this one
            // read and put back straight after.
            file.mask = value.isEmpty() ? nullptr : readMaskPicture(mask, true, &why);
            qInstallMessageHandler(shown);
            if (value.isEmpty())
                why = QStringLiteral("mask needs a file.");
            else if (!file.mask)
                why = QStringLiteral("--mask: %1.").arg(why);
        }
        if (!why.isEmpty())
            return fail(why);
    }
    return file;
}

} // namespace

// Returns null, with *error set, as soon as one settings file cannot be used. With toShow, the
// folders between relativeTo and a folder input are read as well, as describe() needs them.
std::shared_ptr<const SettingsFiles> SettingsFiles::find(const QVector<FilePath>& inputs, const FilePath& relativeTo,
                                                         const CameraSettings& base, QString* error, bool toShow,
                                                         const FolderLister& lister)
{
    auto found = std::make_shared<SettingsFiles>();
    found->base = base;
    QSet<QByteArray> seen;
    bool fine = true;
    int specialFiles = 0;
    // A folder is marked as seen whether or not it has a file, so a folder of many videos is
    // looked into once.
    const auto look = [&](const QByteArray& folder) {
        if (seen.contains(folder))
            return;
        seen.insert(folder);
        const FilePath path = FilePath(folder).child(settingsFileName);
        // Links are not followed here, so a link that leads nowhere still counts as present. Only
        // a plain "missing" without an error means no settings; anything else goes to the reader,
        // which can say what is wrong.
        const PathFacts facts = inspectPath(path.bytes(), FollowLinks::No);
        if (facts.kind == PathKind::Missing && facts.error == 0)
            return;
        std::optional<File> file = readSettingsFile(path, error);
        if (!file) {
            fine = false;
            return;
        }
        found->files.insert(folder, std::make_shared<const File>(std::move(*file)));
    };
    // Every folder from the scan root down to the video's.
    const auto lookAbove = [&](const QByteArray& video, const QByteArray& relative) {
        // The scan root is what remains when relative is cut off the end of the path, so relative
        // must be a non-empty tail of it.
        if (relative.isEmpty() || !video.endsWith(relative))
            return;
        // For /archive/cam1/v.mp4 with relative cam1/v.mp4 the root is "/archive/", and the
        // folders looked into are /archive and /archive/cam1.
        const QByteArray root = video.left(video.size() - relative.size());
        for (const QByteArray& below : foldersDown(relative)) {
            // Stops after a failure, so that a later file cannot overwrite the first error.
            if (fine)
                look(folderOf(root, below));
        }
    };
    const FilePath root = relativeTo.isEmpty() ? FilePath() : FilePath(absolutePath(relativeTo.bytes()));
    for (const FilePath& given : inputs) {
        const FilePath input(absolutePath(given.bytes()));
        if (inspectPath(input.bytes()).kind != PathKind::Folder) {
            // Without relativeTo, a single video gets only the settings of its own folder.
            lookAbove(input.bytes(), root.isEmpty() ? input.fileName().bytes() : input.below(root));
        } else {
            if (toShow && !root.isEmpty()) {
                // The "*" stands for a video in the folder, since foldersDown() drops the last
                // part of a path and would otherwise leave out the folder itself.
                const FilePath inside = input.child("*");
                lookAbove(inside.bytes(), inside.below(root));
            }
            // The input's own file is read even when the walk finds no video, so a mistake in it
            // still shows.
            look(input.bytes());
            walkFolder(
                input.bytes(), lister,
                [&](const FolderScan::Entry& entry) {
                    // Relative to the input, not to relativeTo: the input is the scan root of the
                    // videos found below it.
                    lookAbove(entry.nativePath, FilePath(entry.nativePath).below(input));
                    return fine;
                },
                &specialFiles);
        }
        if (!fine)
            return nullptr;
    }
    return found;
}

std::shared_ptr<const CameraSettings> SettingsFiles::forVideo(const FilePath& videoPath,
                                                              const FilePath& relativePath) const
{
    const QByteArray& video = videoPath.bytes();
    const QByteArray& relative = relativePath.bytes();
    // Where no root can be worked out, the command line's settings hold alone.
    if (relative.isEmpty() || !video.endsWith(relative))
        return std::make_shared<const CameraSettings>(base);
    // For cam1/day/v.mp4 the folder is "cam1/day". A video directly in the root has no slash, and
    // the -1 is raised to 0, which gives "".
    return inFolder(video.left(video.size() - relative.size()),
                    relative.left(std::max<qsizetype>(0, relative.lastIndexOf('/'))));
}

// The method is const yet fills resolved, so calls at the same time are not mere reads. Videos of
// one folder share one settings object.
std::shared_ptr<const CameraSettings> SettingsFiles::inFolder(const QByteArray& root, const QByteArray& below) const
{
    // A path cannot contain a NUL, so root "/a/" with "b/c" and root "/a/b/" with "c" stay two
    // keys. They must, as the second leaves out the settings file of /a.
    const QByteArray key = root + '\0' + below;
    if (const auto known = resolved.constFind(key); known != resolved.constEnd())
        return *known;
    auto settings = std::make_shared<CameraSettings>(base);
    // A working copy, as the area of base is shared and must stay unchanged. base.area must not be
    // null.
    AreaOptions area = *base.area;
    bool areaChanged = false;
    // From the scan root down: a nearer file's key replaces a farther one's.
    for (const QByteArray& folder : foldersDown(below.isEmpty() ? below : below + '/')) {
        // The slash added to below keeps its last folder in the list: "cam1/day/" gives "", "cam1"
        // and "cam1/day". An empty below gets none, or the root would come twice.
        const std::shared_ptr<const File> file = files.value(folderOf(root, folder));
        if (!file)
            continue;
        // Besides testing for the key, this records the file as its source, so it is called only
        // where the value is then taken. A nearer file overwrites the source along with the value.
        const auto given = [&](const char* name) {
            const QString key = QLatin1String(name);
            if (!file->lines.contains(key))
                return false;
            settings->setBy.insert(key, file->where(key));
            return true;
        };
        if (given("zone")) {
            // The list is replaced whole: one zone in a nearer file removes all those from farther
            // up and from the command line.
            area.zones = *file->zones;
            areaChanged = true;
        }
        if (given("ignore")) {
            area.ignored = *file->ignored;
            areaChanged = true;
        }
        if (given("mask")) {
            area.mask = file->mask;
            // Set together with the mask, so it names the folder whose file had the last word.
            settings->maskSetIn = folderOf(root, folder);
            areaChanged = true;
        }
        if (given("threshold")) {
            area.threshold = *file->threshold;
            areaChanged = true;
        }
        if (given("light-changes")) {
            area.lightChangeShare = *file->lightChangeShare;
            areaChanged = true;
        }
        if (given("start-time-from"))
            settings->startTimeFrom = file->startTimeFrom;
        if (given("camera"))
            settings->camera = *file->camera;
        // Event keys are taken one by one, so the gap may come from the root's file and the
        // minimum from the camera's.
        if (given("event-gap"))
            settings->eventKeys.gap = file->events.gap;
        if (given("event-min"))
            settings->eventKeys.minimum = file->events.minimum;
        if (given("event-share"))
            settings->eventKeys.share = file->events.share;
    }
    // Without a change, the settings go on sharing the area object of base.
    if (areaChanged)
        settings->area = std::make_shared<const AreaOptions>(std::move(area));
    resolved.insert(key, settings);
    return settings;
}

// Prints in the form of a settings file, one block per path, with each source behind a "#".
QString SettingsFiles::describe(const QVector<FilePath>& paths, const FilePath& relativeTo) const
{
    const FilePath root = relativeTo.isEmpty() ? FilePath() : FilePath(absolutePath(relativeTo.bytes()));
    MaskFiles maskFiles;
    QString text;
    for (const FilePath& given : paths) {
        const FilePath path(absolutePath(given.bytes()));
        // A folder's settings are those of a video in it.
        const bool folder = inspectPath(path.bytes()).kind == PathKind::Folder;
        const FilePath video = folder ? path.child("*") : path;
        // Must pick the same root as find() does, or the lookup would ask for folders that were
        // never read. Without relativeTo, a folder is its own root, so only its own file applies.
        QByteArray relative = root.isEmpty() ? (folder ? QByteArray("*") : path.fileName().bytes()) : video.below(root);
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += QStringLiteral("# %1\n").arg(path.display());
        if (relative.isEmpty()) {
            text += QStringLiteral("# not inside the folder of --relative-to, %1\n").arg(root.display());
            continue;
        }
        const std::shared_ptr<const CameraSettings> settings = forVideo(video, FilePath(relative));
        const AreaOptions& area = *settings->area;
        // There is no record of what the command line gave; a value is credited to it when it
        // differs from the default. An option that repeats the default is shown as "default".
        const AreaOptions defaults;
        // "key = value  # source"; a key without a value is a comment.
        const auto line = [&](const QString& key, const QString& value, bool fromCommandLine) {
            // A settings file comes first, as its value has replaced the command line's.
            const QString source = settings->setBy.contains(key) ? settings->setBy.value(key)
                : fromCommandLine                                 ? QStringLiteral("--") + key
                                                                  : QStringLiteral("default");
            const QString setting = !value.isEmpty() ? QStringLiteral("%1 = %2").arg(key, value)
                : key == QLatin1String("camera")    ? QStringLiteral("# camera: named by its folder")
                                                    : QStringLiteral("# %1: none").arg(key);
            // Pads to 40 columns to line up the sources; a longer setting is not cut.
            text += setting.leftJustified(40) + QStringLiteral(" # ") + source + QLatin1Char('\n');
        };
        line(QStringLiteral("camera"), settings->camera, false);
        for (const NamedZone& zone : area.zones)
            line(QStringLiteral("zone"), zone.name + QLatin1Char('=') + zone.rect.text(), true);
        if (area.zones.isEmpty())
            line(QStringLiteral("zone"), QString(), false);
        for (const AreaRect& rect : area.ignored)
            line(QStringLiteral("ignore"), rect.text(), true);
        if (area.ignored.isEmpty())
            line(QStringLiteral("ignore"), QString(), false);
        // A mask file in the archive wins where no settings file nearer
        // to the video names a mask.
        const MaskFiles::Found found = maskFiles.forVideo(video, FilePath(relative), settings->maskSetIn);
        // A problem with the archive's mask file is shown in place of a mask, even if a settings
        // file names one.
        if (!found.problem.isEmpty()) {
            text += QStringLiteral("# mask: %1\n").arg(found.problem);
        } else if (found.mask) {
            // A mask file found in the archive is its own source, so its path appears on both
            // sides.
            text += QStringLiteral("mask = %1").arg(found.mask->path).leftJustified(40) + QStringLiteral(" # ")
                + found.mask->path + QLatin1Char('\n');
        } else {
            line(QStringLiteral("mask"), area.mask ? area.mask->path : QString(), bool(area.mask));
        }
        line(QStringLiteral("threshold"), QString::number(area.threshold), area.threshold != defaults.threshold);
        line(QStringLiteral("light-changes"), lightChangesText(area.lightChangeShare),
             area.lightChangeShare != defaults.lightChangeShare);
        line(QStringLiteral("start-time-from"), settings->startTimeFrom ? settings->startTimeFrom->text() : QString(),
             bool(settings->startTimeFrom));
        // The files' event keys go over the command line's rules. The values shown come from this
        // result, while the test for the command line looks at its own rules alone.
        const EventRules rules = settings->eventKeys.over(settings->events);
        for (const QString& key : eventKeyNames())
            line(key, eventKeyText(key, rules), eventKeyText(key, settings->events) != eventKeyText(key, EventRules()));
    }
    return text;
}
