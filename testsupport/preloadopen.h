#pragma once

// Shared by the libraries that tests preload (LD_PRELOAD) into a program
// under test: the next definition of a C library function, and open() and
// open64() passed on with a look at the path before and at the descriptor
// after. A library defines beforeOpen() and afterOpen() and includes this
// header once.

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>

namespace preload {

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace preload

namespace {

void beforeOpen(const char* path);
void afterOpen(const char* path, int fd);

// The third argument of open() is there only when a file may be created.
mode_t modeOf(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(arguments, int)) : 0;
}

int passOpen(int (*real)(const char*, int, ...), const char* path, int flags, mode_t mode)
{
    beforeOpen(path);
    const int fd = real(path, flags, mode);
    afterOpen(path, fd);
    return fd;
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    static const auto real = preload::next<int (*)(const char*, int, ...)>("open");
    return passOpen(real, path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    static const auto real = preload::next<int (*)(const char*, int, ...)>("open64");
    return passOpen(real, path, flags, mode);
}

} // extern "C"
