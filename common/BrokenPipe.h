#pragma once

namespace linkvane {

// Makes a write to a connection whose peer has gone fail with an error on that one
// connection instead of ending the process (POSIX raises SIGPIPE for it, and splice()
// cannot be told otherwise). Every program calls it once at start, before any thread.
void ignoreBrokenPipes();

} // namespace linkvane
