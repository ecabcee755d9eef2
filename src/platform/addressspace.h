#pragma once

#include <QtGlobal>

// What the operating system lets the process map: its address-space limit
// (RLIMIT_AS, as schedulers set it per job), the stack of each thread, and
// large pages for large arrays.

// Under an address-space limit, lets threads share two of the memory
// allocator's arenas instead of reserving 64 MiB for one each. The allocator
// fixes its count when the first arena beyond the main one is made: call at
// the very start of main().
void shareAllocatorArenasUnderLimit();

// The address space that the process may still take, or -1 without a limit.
qint64 addressSpaceLeft();

// The stack that each new thread reserves.
qint64 threadStackSize();

// Asks that the pages of bytes bytes from start be large ones where the
// system has them: a model of hundreds of megabytes read a few cache lines
// a block at a time otherwise misses the address translations' cache at
// nearly every block. Before the memory is first written; only whole large
// pages inside the range are asked for.
void adviseLargePages(void* start, qint64 bytes);

// What threadStackSize() takes where the system does not say.
constexpr qint64 defaultThreadStack = 8ll << 20;
