// SPDX-License-Identifier: MIT
#pragma once

// What the bench's child processes read of themselves: CPU time and memory.

// The process's CPU time (all threads) in ms.
double processCpuMs();

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 when absent.
double statusKib(const char *field);

// Writing 5 to clear_refs resets the peak (VmHWM) to the current RSS.
bool resetPeakRss();
