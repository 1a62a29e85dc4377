#include "http/HttpConnection.h"

#include <array>
#include <asio/connect.hpp>
#include <asio/ip/address.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <optional>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "http/ConnectError.h"
#include "http/TlsContext.h"
#include "http/TlsServerName.h"

namespace linkvane::http {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kReadChunk = 16384;

// Sends the call to whichever stream carries the bytes: the TLS layer or the socket.
template <class Plain, class Tls, class Fn> auto onStream(Plain& socket, Tls& tls, Fn&& fn)
{
    return tls ? fn(*tls) : fn(socket);
}

} // namespace

HttpConnection::HttpConnection(HttpTimeouts timeouts)
    : timeouts_(timeouts), exchangeDeadline_(Clock::now() + timeouts.exchange), socket_(io_)
{
}

HttpConnection::~HttpConnection()
{
    tls_.reset();
    std::error_code ignored;
    socket_.close(ignored);
}

// Runs the operation that start begins until it completes or the deadline passes; a
// late operation is cancelled by closing the socket, which ends the connection.
template <class Start> std::error_code HttpConnection::run(Start start, Clock::time_point deadline)
{
    if (cancelled_)
        return asio::error::operation_aborted;
    std::optional<std::error_code> result;
    start([&result](std::error_code ec, auto&&...) { result = ec; });
    io_.restart();
    io_.run_until(deadline);
    if (result)
        return *result;
    std::error_code ignored;
    socket_.close(ignored);
    io_.run();
    return asio::error::timed_out;
}

Clock::time_point HttpConnection::stepDeadline(std::chrono::milliseconds step) const
{
    return std::min(Clock::now() + step, exchangeDeadline_);
}

void HttpConnection::cancel()
{
    cancelled_ = true;
    // Closing on the connection's own I/O thread ends whatever operation waits there;
    // when none does, the next one starts by closing.
    asio::post(io_, [this] {
        std::error_code ignored;
        socket_.close(ignored);
    });
}

std::error_code HttpConnection::open(const std::string& host, std::uint16_t port, bool tls,
                                     const std::string& extraCaFile)
{
    const auto deadline = stepDeadline(timeouts_.connect);
    if (const std::error_code failed = connectTcp(host, port, deadline))
        return failed;
    return tls ? handshake(host, extraCaFile, deadline) : std::error_code();
}

std::error_code HttpConnection::connectTcp(const std::string& host, std::uint16_t port, Clock::time_point deadline)
{
    // The system's resolver cannot be interrupted, not even through Asio's resolver
    // thread; it ends on its own time-outs, so it is called directly.
    tcp::resolver resolver(io_);
    std::error_code resolved;
    const tcp::resolver::results_type endpoints = resolver.resolve(tcp::v4(), host, std::to_string(port), resolved);
    if (resolved)
        return ConnectError::NameNotResolved;
    if (const std::error_code failed = run([&](auto done) { asio::async_connect(socket_, endpoints, done); }, deadline))
        return failed;
    // Each request line is a write of its own; waiting for acknowledgements between
    // them would add a round trip per line.
    std::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    return {};
}

namespace {

// Whether a handshake failed because the server speaks no TLS version this side allows.
bool offersOnlyOldTls(const std::error_code& failed)
{
    if (failed.category() != asio::error::get_ssl_category())
        return false;
    const int reason = ERR_GET_REASON(static_cast<unsigned long>(failed.value()));
    return reason == SSL_R_UNSUPPORTED_PROTOCOL || reason == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION;
}

} // namespace

std::error_code HttpConnection::handshake(const std::string& host, const std::string& extraCaFile,
                                          Clock::time_point deadline)
{
    tlsContext_ = tlsClientContext(extraCaFile);
    tls_ = std::make_unique<asio::ssl::stream<tcp::socket&>>(socket_, *tlsContext_);
    SSL* ssl = tls_->native_handle();
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    std::error_code notAnAddress;
    asio::ip::make_address(host, notAnAddress);
    if (!notAnAddress) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
            return ConnectError::HandshakeFailed;
    } else {
        // Names are taken from the subject alternative names only, as browsers do.
        X509_VERIFY_PARAM_set_hostflags(param,
                                        X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        // Server name indication carries host names only, never an address.
        const std::string name = tlsServerName(host);
        if (X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size()) != 1
            || SSL_set_tlsext_host_name(ssl, name.c_str()) != 1)
            return ConnectError::HandshakeFailed;
    }
    const std::error_code failed =
        run([&](auto done) { tls_->async_handshake(asio::ssl::stream_base::client, done); }, deadline);
    if (!failed || failed == asio::error::timed_out || failed == asio::error::operation_aborted)
        return failed;
    // The verification's own result says which check of the certificate failed, if any.
    switch (SSL_get_verify_result(ssl)) {
    case X509_V_OK:
        return offersOnlyOldTls(failed) ? ConnectError::OldTlsVersion : ConnectError::HandshakeFailed;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return ConnectError::CertificateNameMismatch;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return ConnectError::CertificateExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return ConnectError::CertificateNotYetValid;
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
        return ConnectError::CertificateWeakKey;
    case X509_V_ERR_CA_MD_TOO_WEAK:
        return ConnectError::CertificateWeakSignature;
    default:
        return ConnectError::CertificateNotTrusted;
    }
}

std::error_code HttpConnection::write(std::string_view text)
{
    const auto deadline = stepDeadline(timeouts_.read);
    return onStream(socket_, tls_, [&](auto& stream) {
        return run([&](auto done) { asio::async_write(stream, asio::buffer(text.data(), text.size()), done); },
                   deadline);
    });
}

std::error_code HttpConnection::fill()
{
    std::array<char, kReadChunk> chunk;
    std::size_t got = 0;
    const auto deadline = stepDeadline(timeouts_.read);
    const std::error_code ec = onStream(socket_, tls_, [&](auto& stream) {
        return run(
            [&](auto done) {
                stream.async_read_some(asio::buffer(chunk), [&got, done](std::error_code e, std::size_t n) {
                    got = n;
                    done(e);
                });
            },
            deadline);
    });
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    buffer_.append(chunk.data(), got);
    if (ec)
        return ec;
    return got > 0 ? std::error_code() : asio::error::eof;
}

void HttpConnection::consume(std::size_t count)
{
    start_ += count;
    if (start_ >= kReadChunk && start_ * 2 >= buffer_.size()) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
}

std::error_code HttpConnection::readLine(std::string& line, std::size_t limit)
{
    for (std::size_t searched = 0;;) {
        const std::string_view pending = buffered();
        const std::size_t lf = pending.find('\n', searched);
        if (lf != std::string_view::npos) {
            if (lf > limit)
                return asio::error::message_size;
            const std::size_t length = lf > 0 && pending[lf - 1] == '\r' ? lf - 1 : lf;
            line.assign(pending.substr(0, length));
            consume(lf + 1);
            return {};
        }
        if (pending.size() > limit)
            return asio::error::message_size;
        searched = pending.size();
        if (const std::error_code failed = fill())
            return failed;
    }
}

std::error_code HttpConnection::readExactly(std::size_t count, std::string& body)
{
    for (;;) {
        const std::string_view pending = buffered();
        const std::size_t take = std::min(count, pending.size());
        body.append(pending.substr(0, take));
        consume(take);
        count -= take;
        if (count == 0)
            return {};
        if (const std::error_code failed = fill())
            return failed;
    }
}

} // namespace linkvane::http
