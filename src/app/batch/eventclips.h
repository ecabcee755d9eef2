#pragma once

#include "app/batch/batchitem.h"
#include "platform/filepath.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// The clips of the motion events (--clips): each event of a video as a file
// of its own, cut from the video by stream copy (video/clipcutter.h), made
// from the records without analysing again.

// The suffix of a video's list of clips, ".NAME.clips" beside them.
constexpr char clipListSuffix[] = ".clips";

// Whether a file's name is that of an event's clip, "NAME.event-NN.SUFFIX":
// a run over a folder that holds the clips does not take them for videos.
bool isEventClipName(const QByteArray& fileName);

// The clip of event number of the map at mapPath below mapsRoot, in
// clipsDir: the map's path below mapsRoot without its suffix, then
// ".event-NN." and suffix, e.g. cam1/2026-12-01/13.jpg's second event gives
// clipsDir/cam1/2026-12-01/13.event-02.mkv; a name longer than a file's
// may be is cut as the files beside a map are (FilePath::besideNamed()).
FilePath eventClipPath(const FilePath& clipsDir, const FilePath& mapsRoot, const FilePath& mapPath, int number,
                       const QByteArray& suffix);

struct ClipCounts
{
    int cut = 0;     // cut now
    int kept = 0;    // there already, of the same event and margin
    int removed = 0; // of events that are no longer
    int failed = 0;  // not cut, each with its reason
};

// Makes the clips of every item whose events are known (a map and its
// record): each event gets its clip, or the reason why not, in its
// MotionEvent. A video's clips are listed in a hidden file beside them
// (".NAME.clips", with each clip's event, margin and file facts), written
// before a clip is cut and again once it is in place, as a map's record
// is: a clip that the list has, of the same event and margin and as the
// list says, is kept; one of a changed event is cut again; one of an event
// that is gone is removed. Nothing is written over, or removed, that the
// list does not name as it is (a user's file, a link, a clip changed by
// hand): that clip fails with the reason. The video is opened only where a
// clip is to be cut, and only its packets are read. problems gets a line
// per clip that could not be cut, or list that could not be written.
ClipCounts writeEventClips(QVector<BatchItem>& items, const FilePath& mapsRoot, const FilePath& clipsDir,
                           int margin, QStringList* problems);

// Of --report-only --prune, for a video whose file is gone: removes the
// clips that the list beside them names, where each is as listed, and then
// the list. True when none is left (or there were none); false with *why
// where one or the list stays (a file changed by hand, a link, a list that
// is not this program's). *removed counts the files removed.
bool removeEventClips(const FilePath& mapsRoot, const FilePath& clipsDir, const FilePath& mapPath, int* removed,
                      QString* why);
