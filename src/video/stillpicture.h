#pragma once

struct AVFormatContext;

// An image format (image2, png_pipe, ...) or a single picture of an image
// codec in a container: a photo, not a video. Animated formats of their own
// (GIF) are videos.
bool isStillPictureInput(const AVFormatContext* input);
