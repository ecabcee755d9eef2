#pragma once

#include "platform/paths.h"

#include <sys/stat.h>

// For the POSIX forms of the platform code only: what is at a path as the
// system's calls report it, in one place for all of them.

// What a stat call found (the facts of a link itself for lstat).
PathFacts factsOfStatus(const struct stat& status);

// What is at name in the open folder folderFd, a link not followed;
// Missing, with the error, when it cannot be looked at.
PathFacts inspectPathAt(int folderFd, const char* name);
