#pragma once

// The process's resident-set high-water mark in kilobytes (VmHWM of
// /proc/self/status); -1 where that is not available (Linux only).
long peakResidentKilobytes();

// The process's resident set now, in kilobytes (VmRSS); -1 likewise.
long residentKilobytes();
