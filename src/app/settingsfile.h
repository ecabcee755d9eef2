#pragma once

// Where the per-user settings file of the organisation and application
// names is there but not a regular file (a named pipe, a device, a folder),
// reading it could block the start for ever: the settings are then kept in
// a scratch folder for this run, so that the window starts with the
// defaults and leaves that file alone. A link to a regular file is followed
// as usual, and no file at all is made as usual. Call once the names are
// set and before any settings are read.
void keepSettingsOffSpecialFile();
