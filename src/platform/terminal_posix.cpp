/*
 * Puts /dev/null on closed descriptors 0 to 2, so that files opened later cannot land there, and
 * marks those streams false in its result. Also tells whether standard error is a terminal.
 */
#include "platform/terminal.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

StandardStreams openClosedStandardStreams()
{
    StandardStreams open;
    bool* const isOpen[] = {&open.input, &open.output, &open.error};
    for (int number = 0; number < 3; ++number) {
        // Only EBADF means closed; after other errors the descriptor counts as open.
        if (::fcntl(number, F_GETFD) != -1 || errno != EBADF)
            continue;
        *isOpen[number] = false;
        // The lowest free number, which is this one.
        const int null = ::open("/dev/null", O_RDWR);
        if (null != number && null >= 0) {
            ::dup2(null, number);
            ::close(null);
        }
    }
    return open;
}

bool standardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}
