#include "PythonDigestServer.h"

namespace linkvane::test {

PythonDigestServer::PythonDigestServer(const char* script, const std::string& user, const std::string& password)
{
    // The system's interpreter: Twisted comes from the distribution's package.
    const std::string path = std::string(LINKVANE_TEST_SUPPORT_DIR) + "/" + script;
    start({"/usr/bin/python3", path, std::to_string(port_), user, password}, "server.log");
}

} // namespace linkvane::test
