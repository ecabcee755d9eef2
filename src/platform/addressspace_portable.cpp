#include "platform/addressspace.h"

// Without a way to ask for limits: no limit, the usual stack, the usual pages.

qint64 threadStackSize()
{
    return defaultThreadStack;
}

void shareAllocatorArenasUnderLimit()
{
}

qint64 addressSpaceLeft()
{
    return -1;
}

void adviseLargePages(void*, qint64)
{
}
