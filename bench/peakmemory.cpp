/*
 * Reads one memory figure of the current process from the Linux status file, with -1 for a file or
 * field that is not there.
 */
#include "peakmemory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

long statusKilobytes(const char* field)
{
#ifdef __linux__
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long kilobytes = -1;
    while (std::fgets(line, sizeof line, status)) {
        const size_t length = std::strlen(field);
        // The field is passed with its colon, so only the whole name matches; strtol skips the
        // blanks before the number and stops at the unit.
        if (std::strncmp(line, field, length) == 0) {
            kilobytes = std::strtol(line + length, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return kilobytes;
#else
    (void)field;
    return -1;
#endif
}

} // namespace

long peakResidentKilobytes()
{
    return statusKilobytes("VmHWM:");
}

long residentKilobytes()
{
    return statusKilobytes("VmRSS:");
}
