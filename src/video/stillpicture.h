#pragma once

struct AVFormatContext;
struct AVStream;

// A stream of moving pictures: a video stream that is not an attached
// picture (cover art).
bool isVideoStream(const AVStream* stream);

// An image format (image2, png_pipe, ...) or a single picture of an image
// codec in a container: a photo, not a video. Animated formats of their own
// (GIF) are videos. Decided by the first video stream.
bool isStillPictureInput(const AVFormatContext* input);
