#pragma once

// For the forms of the stop signals only (stopsignals_posix.cpp,
// stopsignals_portable.cpp): the handler that each installs, which keeps
// the first signal caught for stopSignal().
extern "C" void onStopSignal(int signalNumber);
