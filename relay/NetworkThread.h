#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace linkvane::relay {

// The one thread that runs the relay subsystem's asynchronous socket work: accepting
// local clients and connecting to relay servers under a time limit. Its handlers never
// block, so sockets of this context may also be used synchronously by other threads.
asio::io_context& networkContext();

// A context that no thread ever runs: sockets that are only used synchronously belong
// to it, so that their traffic wakes no thread that waits on a context.
asio::io_context& blockingContext();

// Moves a connected socket from the network thread's context to blockingContext(), once
// its asynchronous phase (accept or connect) is over: the network thread then no longer
// wakes up for every batch that it carries. No other thread may use it meanwhile.
void leaveNetworkThread(asio::ip::tcp::socket& socket, std::error_code& ec);

} // namespace linkvane::relay
