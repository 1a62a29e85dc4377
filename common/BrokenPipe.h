#pragma once

namespace linkvane {

// Makes a write to a connection whose peer has gone fail with an error on that one
// connection instead of ending the process (POSIX raises SIGPIPE for it, and splice()
// cannot be told otherwise). A program may call it once at start, before any thread; the
// library's own threads do not rely on it.
void ignoreBrokenPipes();

// Keeps SIGPIPE away from the calling thread, whatever the program has set up: a write to
// a peer that has gone, splice() included, then only fails with EPIPE. Every thread that
// the library starts calls it first.
void blockBrokenPipeSignal();

// Takes a SIGPIPE that a failed write left pending on the calling thread, so that it is
// never delivered; a thread calls it after a write of its own failed with EPIPE.
void discardBrokenPipeSignal();

} // namespace linkvane
