#include "platform/terminal.h"

// Standard C++ can neither tell a closed standard stream nor a terminal:
// the streams are taken as open, and standard error as a file, so that
// progress is written as lines rather than rewritten in place.

StandardStreams openClosedStandardStreams()
{
    return StandardStreams();
}

bool standardErrorIsTerminal()
{
    return false;
}
