// Preloaded (LD_PRELOAD) into a program under test: the first open of the
// file named by STIRGRAM_HOLD_PATH waits until the file STIRGRAM_HOLD_UNTIL
// exists, as a slow disk or a busy share holds a walk at one file, so that a
// test can act while the program is there. A hold that nothing releases
// within a minute ends the program with status 125 and a message.

#include "testsupport/preloadopen.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<bool> held{false};

void beforeOpen(const char* path)
{
    const char* holdPath = getenv("STIRGRAM_HOLD_PATH");
    const char* until = getenv("STIRGRAM_HOLD_UNTIL");
    if (!holdPath || !until || !path || strcmp(path, holdPath) != 0 || held.exchange(true))
        return;
    const timespec pause{0, 10 * 1000 * 1000};
    for (int waited = 0; access(until, F_OK) != 0; ++waited) {
        if (waited == 6000) {
            fprintf(stderr, "holdonopen: %s never appeared\n", until);
            _exit(125);
        }
        nanosleep(&pause, nullptr);
    }
}

void afterOpen(const char*, int) {}

} // namespace
