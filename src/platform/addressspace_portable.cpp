#include "platform/addressspace.h"

// Without a way to ask for limits: no limit, and the usual stack.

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
