#include "relay/NetworkThread.h"

#include <asio/executor_work_guard.hpp>
#include <thread>

#include "common/BrokenPipe.h"

namespace linkvane::relay {

namespace {

class NetworkThread {
public:
    NetworkThread()
        : thread_([this] {
              blockBrokenPipeSignal();
              context_.run();
          })
    {
    }
    ~NetworkThread()
    {
        work_.reset();
        context_.stop();
        thread_.join();
    }
    asio::io_context& context() { return context_; }

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(context_);
    std::thread thread_;
};

} // namespace

asio::io_context& networkContext()
{
    static NetworkThread network;
    return network.context();
}

asio::io_context& blockingContext()
{
    static asio::io_context context;
    return context;
}

void leaveNetworkThread(asio::ip::tcp::socket& socket, std::error_code& ec)
{
#ifdef _WIN32
    // A socket stays bound to its first completion port, and releasing it needs a call
    // that Wine lacks; blocking calls queue no completions there, so the network thread
    // does not wake for the bytes anyway.
    (void)socket;
    ec.clear();
#else
    const auto protocol = socket.local_endpoint(ec).protocol();
    if (ec)
        return;
    const auto handle = socket.release(ec);
    if (ec)
        return;
    socket = asio::ip::tcp::socket(blockingContext());
    socket.assign(protocol, handle, ec);
#endif
}

} // namespace linkvane::relay
