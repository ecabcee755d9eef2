#pragma once

#include <QIcon>

#include <memory>

class CompactMap;
class QImage;
class QSize;

// The icons of the job list's entries. GUI thread only.

// The icon of a thumbnail: its pixmap for the normal and for the selected
// mode, so that a selected entry shows its map untinted.
QIcon thumbnailIcon(const QImage& thumbnail);

// The icon of every entry without a map: one pixmap for all of them, however
// many are listed; let go with the application.
QIcon sharedBlackIcon(const QImage& black);

// The finished entries that keep their thumbnails drawn, those painted or
// prepared last: a screenful and more. An entry is at least 400 pixels wide
// (the window's least width), so at least 225 high and 260 with its text,
// and 8 fill a screen 2,000 pixels high; at 2.7 MB a thumbnail they hold
// 22 MB at most.
constexpr int finishedThumbnailsKept = 8;

// A finished entry's icon, drawn from its compressed map: it paints what
// thumbnailIcon() of the map's thumbnail (mapThumbnail()) paints, at every
// size and in every mode, and holds that thumbnail only while its entry is
// among the finishedThumbnailsKept painted or prepared last. Copies share
// the icon.
class FinishedMapIcon
{
public:
    FinishedMapIcon() = default;
    FinishedMapIcon(const CompactMap& map, QSize thumbnailSize);

    bool isNull() const { return !finished; }
    QIcon icon() const;
    // Draws the thumbnail ahead, on one of Qt's pool threads, for an entry
    // about to come into view, so that painting it takes no more than
    // painting one whose thumbnail is kept.
    void prepare() const;

    struct Finished;

private:
    std::shared_ptr<Finished> finished;
};
