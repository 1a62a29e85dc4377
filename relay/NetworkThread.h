#pragma once

#include <asio/io_context.hpp>

namespace linkvane::relay {

// The one thread that runs the relay subsystem's asynchronous socket work: accepting
// local clients and connecting to relay servers under a time limit. Its handlers never
// block, so sockets of this context may also be used synchronously by other threads.
asio::io_context& networkContext();

// A context that no thread ever runs: sockets that are only used synchronously belong
// to it, so that their traffic wakes no thread that waits on a context.
asio::io_context& blockingContext();

} // namespace linkvane::relay
