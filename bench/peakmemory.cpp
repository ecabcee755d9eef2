#include "peakmemory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

long peakResidentKilobytes()
{
#ifdef __linux__
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long kilobytes = -1;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            kilobytes = std::strtol(line + 6, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return kilobytes;
#else
    return -1;
#endif
}
