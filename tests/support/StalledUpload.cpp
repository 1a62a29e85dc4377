/*
 * Fills a connection with non-blocking writes of up to 64 KiB until 20 tries in a row find no
 * room.
 */
#include "StalledUpload.h"

#include <string>
#include <system_error>

namespace linkvane::test {

void uploadUntilStalled(asio::ip::tcp::socket& socket, const std::function<void()>& pause)
{
    socket.non_blocking(true);
    const std::string chunk(1 << 16, 'u');
    for (int idle = 0; idle < 20;) {
        std::error_code ec;
        socket.write_some(asio::buffer(chunk), ec);
        if (ec == asio::error::would_block) {
            ++idle;
            pause();
        } else if (ec) {
            throw std::system_error(ec);
        } else {
            // Progress restarts the count: 19 refusals and then a success need 20 more.
            idle = 0;
        }
    }
}

} // namespace linkvane::test
