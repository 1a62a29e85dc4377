#pragma once

namespace linkvane {

// Keeps the memory of a program that holds a password to itself for as long as it runs:
// no core file is written for it, and on Linux it is no longer dumpable, which also
// closes its /proc/PID/mem (and ptrace) to other processes of the same user. Call it
// first in main, before a password is read. Where the platform has no such calls it
// does nothing. Both only take away, so neither can be refused.
void keepMemoryPrivate();

} // namespace linkvane
