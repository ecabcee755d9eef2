#pragma once

// Registers the compiled-in resources. Needed because they live in a static
// library, whose automatic registration the linker may drop; repeated calls
// do nothing.
void registerResources();

// Resource path of the window icon.
extern const char* const windowIconPath;
