/*
 * Connects in the constructor, then keeps one asynchronous read pending on a private thread that
 * runs the io_context. Later socket operations are posted to that thread, so the socket needs no
 * lock of its own. What the reads collect is shared with callers under lock_, and each finished
 * read wakes the main thread's waiters.
 */
#include "TestClient.h"

#include <asio/post.hpp>
#include <asio/write.hpp>
#include <future>

#include "common/MainThread.h"

namespace linkvane::test {

using asio::ip::tcp;

TestClient::TestClient(std::uint16_t port, const std::string& address) : socket_(io_)
{
    socket_.connect(tcp::endpoint(asio::ip::make_address(address), port));
    // Queued before the thread starts, because run() returns at once when the io_context has no
    // work.
    readNext();
    thread_ = std::thread([this] { io_.run(); });
}

TestClient::~TestClient()
{
    // Closing aborts the pending read, whose handler then starts no other, so run() runs out of
    // work and join() returns.
    asio::post(io_, [this] {
        std::error_code ignored;
        socket_.close(ignored);
    });
    thread_.join();
}

void TestClient::readNext()
{
    socket_.async_read_some(asio::buffer(buffer_), [this](std::error_code ec, std::size_t n) {
        {
            std::lock_guard guard(lock_);
            if (ec)
                ended_ = true;
            else
                received_.append(buffer_, n);
        }
        mainThread().notifyWaiters();
        if (!ec)
            readNext();
    });
}

void TestClient::send(const std::string& bytes)
{
    onOwnThread([&] {
        std::error_code ignored;
        asio::write(socket_, asio::buffer(bytes), ignored);
    });
}

void TestClient::onOwnThread(const std::function<void()>& step)
{
    // Must not be called from the client's own thread, which would then wait for itself. The wait
    // is also what lets steps capture the caller's locals by reference.
    std::promise<void> finished;
    auto done = finished.get_future();
    asio::post(io_, [&] {
        step();
        finished.set_value();
    });
    done.wait();
}

void TestClient::close()
{
    onOwnThread([this] {
        std::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    });
}

void TestClient::finishSending()
{
    onOwnThread([this] {
        std::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
    });
}

std::size_t TestClient::receivedSize() const
{
    std::lock_guard guard(lock_);
    return received_.size();
}

std::string TestClient::received() const
{
    std::lock_guard guard(lock_);
    return received_;
}

bool TestClient::ended() const
{
    std::lock_guard guard(lock_);
    return ended_;
}

} // namespace linkvane::test
