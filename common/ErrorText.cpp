/*
 * Turns an error code into text: on Windows a short table of common socket errors is searched
 * first, and a code it does not hold gets its own category's message.
 */
#include "common/ErrorText.h"

#include <asio/error.hpp>

namespace linkvane {

std::string errorText(const std::error_code& code)
{
#ifdef _WIN32
    struct Known {
        asio::error::basic_errors error;
        const char* text;
    };
    static constexpr Known kKnown[] = {
        {asio::error::access_denied, "Permission denied"},
        {asio::error::address_in_use, "Address already in use"},
        {asio::error::connection_aborted, "Software caused connection abort"},
        {asio::error::connection_refused, "Connection refused"},
        {asio::error::connection_reset, "Connection reset by peer"},
        {asio::error::host_unreachable, "No route to host"},
        {asio::error::network_unreachable, "Network is unreachable"},
        {asio::error::timed_out, "Connection timed out"},
    };
    // The comparison covers category and number, so an equal number of another category falls
    // through to message().
    for (const Known& known : kKnown)
        if (code == known.error)
            return known.text;
#endif
    return code.message();
}

} // namespace linkvane
