#pragma once

#include <QString>

namespace testvideo {
struct VideoStream;
}

// The benchmarks' clip: 1080p H.264, a static textured scene with a handful
// of boxes moving at different speeds.
constexpr int clipWidth = 1920;
constexpr int clipHeight = 1080;

testvideo::VideoStream clipStream(int frames, const QString& preset);

// Writes the clip to path unless a complete one is there already.
bool ensureClip(const QString& path, int frames, const QString& preset);

// The clip in folder for these settings, written there unless it is already;
// empty (after a message) when it cannot be made.
QString defaultClip(const QString& folder, int frames, const QString& preset);
