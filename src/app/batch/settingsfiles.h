#pragma once

#include "app/batch/countingareaoptions.h"
#include "app/batch/motionevents.h"
#include "app/batch/starttime.h"
#include "platform/filepath.h"
#include "platform/folderscan.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <optional>

// The settings of a camera kept in its folder of the archive: a file of
// "key = value" lines whose keys are the command line's options that
// describe a camera, and a camera name. It applies to the videos of its
// folder and of the subfolders below the scan root; the nearest file that
// gives a key wins, key by key, and the command line gives what no file
// does.
constexpr char settingsFileName[] = "stirgram.conf";

// Far above any camera's settings; a larger file is refused before it is
// read.
constexpr qint64 largestSettingsFile = 64 << 10;
// A camera's name is a line of the page and of a record.
constexpr int maxCameraNameLength = 200;

// The keys of a settings file, in the order --show-settings gives them;
// all but "camera" are the long names of options. "zone" and "ignore" may
// be given on many lines, as on the command line, and the others once.
QStringList settingsFileKeys();

// What applies to the videos of one folder.
struct CameraSettings
{
    std::shared_ptr<const AreaOptions> area = std::make_shared<AreaOptions>(); // its mask: a file's or --mask
    std::optional<StartTimePattern> startTimeFrom;
    QString camera;      // empty: the camera is named by its folder
    EventRules events;   // the command line's
    EventKeys eventKeys; // those that files give, over events; records keep them
    QByteArray maskSetIn; // the folder whose settings file gave the mask; empty for --mask
    // Per key, the file and line that gave it ("/a/cam1/stirgram.conf:3");
    // the others come from the command line or are the defaults.
    QHash<QString, QString> setBy;
};

// The settings files of a run's folders, all read before any work. Used on
// one thread.
class SettingsFiles
{
public:
    // The files of every folder that a run over inputs would take videos
    // from, and of the folders between them and their scan root (the input
    // folder, or relativeTo for a file named alone). base is the command
    // line's. None, with *error naming the file (and its line), for the
    // first file that is not a regular file, is too large, is reached
    // through a link, or holds an unknown key, a bad value or a key given
    // twice. For --show-settings (toShow), also those of the folders from
    // relativeTo down to each input folder: it shows a folder as a run over
    // relativeTo would apply them.
    static std::shared_ptr<const SettingsFiles> find(const QVector<FilePath>& inputs, const FilePath& relativeTo,
                                                     const CameraSettings& base, QString* error, bool toShow = false,
                                                     const FolderLister& lister = listFolder);

    // For a video at videoPath (absolute) whose path below the scan root
    // is relativePath; shared by the videos of a folder.
    std::shared_ptr<const CameraSettings> forVideo(const FilePath& videoPath, const FilePath& relativePath) const;

    // What --show-settings prints for each of paths (videos or folders):
    // the settings that apply, as lines of a settings file, each with the
    // file, option or default that gave it.
    QString describe(const QVector<FilePath>& paths, const FilePath& relativeTo) const;

    struct File;

private:
    std::shared_ptr<const CameraSettings> inFolder(const QByteArray& root, const QByteArray& below) const;

    CameraSettings base;
    QHash<QByteArray, std::shared_ptr<const File>> files; // by folder
    mutable QHash<QByteArray, std::shared_ptr<const CameraSettings>> resolved; // by scan root and folder
};
