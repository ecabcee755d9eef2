#pragma once

#include <QtGlobal>

// What the operating system lets the process map: its address-space limit
// (RLIMIT_AS, as schedulers set it per job) and the stack of each thread.

// Under an address-space limit, lets threads share two of the memory
// allocator's arenas instead of reserving 64 MiB for one each. The allocator
// fixes its count when the first arena beyond the main one is made: call at
// the very start of main().
void shareAllocatorArenasUnderLimit();

// The address space that the process may still take, or -1 without a limit.
qint64 addressSpaceLeft();

// The stack that each new thread reserves.
qint64 threadStackSize();

// What threadStackSize() takes where the system does not say.
constexpr qint64 defaultThreadStack = 8ll << 20;
