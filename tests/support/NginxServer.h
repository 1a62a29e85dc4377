#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ServerProcess.h"
#include "TempDir.h"
#include "TestPki.h"

namespace linkvane::test {

// nginx on 127.0.0.1 with its own prefix, configuration, pid file and logs in a
// temporary directory: a TLS port and a plain port serving the same locations.
//   /text          any method: 200, text/plain, kText
//   /redirect      302 to /text (nginx makes the Location absolute)
//   /loop          302 to /loop
//   /to-plain      302 to the plain port's /text
class NginxServer {
public:
    static constexpr const char* kText = "hello from nginx";

    explicit NginxServer(const TlsIdentity& tls);

    std::uint16_t tlsPort() const { return tlsPort_; }
    std::uint16_t plainPort() const { return plainPort_; }

private:
    TempDir dir_;
    std::uint16_t tlsPort_;
    std::uint16_t plainPort_;
    std::unique_ptr<ServerProcess> process_;
};

} // namespace linkvane::test
