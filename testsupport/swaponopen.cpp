// Preloaded (LD_PRELOAD) into a program under test: every open of the file
// named by STIRGRAM_SWAP_PATH from the STIRGRAM_SWAP_FROM-th on (counted
// from 1; the second without it) finds a named pipe there, put in its place
// just before the open (made under another name and renamed over the
// path), as a script swapping files at the worst moment does.

#include "testsupport/preloadopen.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace {

std::atomic<int> opens{0};

void swapIfDue(const char* path)
{
    const char* swapped = getenv("STIRGRAM_SWAP_PATH");
    if (!swapped || !path || strcmp(path, swapped) != 0)
        return;
    const char* fromText = getenv("STIRGRAM_SWAP_FROM");
    const int from = fromText ? atoi(fromText) : 2;
    if (opens.fetch_add(1) + 1 < from)
        return;
    const std::string staged = std::string(swapped) + ".pipe";
    unlink(staged.c_str());
    if (mkfifo(staged.c_str(), 0600) == 0)
        rename(staged.c_str(), swapped);
}

void beforeOpen(const char* path)
{
    swapIfDue(path);
}

void afterOpen(const char*, int) {}

} // namespace
