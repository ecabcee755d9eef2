#pragma once

#include "app/batch/batchitem.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// The report as one page to look at: a card per mapped video with its map,
// name, folder, duration, motion share and timeline, sortable and
// filterable, then the videos without a new map and why. Self-contained
// but for the maps, which it links by paths relative to the page, so that
// the folder can be moved as a whole.

// The page; pageFolder is the absolute folder it will be saved in.
QByteArray reportHtml(const QVector<BatchItem>& items, const QByteArray& pageFolder);

// A link from the page's folder to the file, both given as the system's
// bytes: relative where they share a root, percent-encoded from the bytes
// so that any name survives, and a file URL otherwise.
QString fileLink(const QByteArray& path, const QByteArray& pageFolder);
