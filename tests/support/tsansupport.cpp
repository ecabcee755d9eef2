// Linked into the tests of the ThreadSanitizer build only. OpenCV hands the
// bands of cv::parallel_for_ to TBB workers that synchronise in code the
// sanitizer cannot see, so every hand-off would be reported as a race, and a
// suppression broad enough to silence them would also hide real races of the
// bands' bodies with our own threads. Running the bands on the calling thread
// keeps every access on a thread whose hand-offs the sanitizer does see.

#include <opencv2/core/utility.hpp>

namespace {
const bool openCvSerial = [] {
    cv::setNumThreads(1);
    return true;
}();
} // namespace
