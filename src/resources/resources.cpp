#include "resources/resources.h"

#include <QtGlobal>

const char* const windowIconPath = ":/icons/stirgram.ico";

// Q_INIT_RESOURCE declares a function at namespace scope of its caller, so it
// must not run inside a namespace.
static bool registerOnce()
{
    Q_INIT_RESOURCE(stirgram);
    return true;
}

void registerResources()
{
    static const bool registered = registerOnce();
    (void)registered;
}
