/*
 * Builds an nginx configuration as text, writes it to the temporary directory, launches nginx on
 * it and returns from the constructor only when both ports accept. The ports are chosen first
 * because the configuration contains them.
 */
#include "NginxServer.h"

#include <unistd.h>

#include "FreePort.h"

namespace linkvane::test {

NginxServer::NginxServer(const TlsIdentity& tls) : tlsPort_(freeLocalPort()), plainPort_(freeLocalPort())
{
    const std::string root = dir_.path().string();
    // With the daemon off nginx stays in the foreground, so the process that ServerProcess started
    // is the one it watches and stops.
    std::string conf = "daemon off;\n"
                       "worker_processes 1;\n"
                       "pid "
        + root
        + "/nginx.pid;\n"
          "error_log "
        + root + "/error.log warn;\n";
    // The user directive only takes effect when the master runs as root, so it is left out
    // otherwise.
    if (geteuid() == 0)
        conf += "user www-data;\n";
    conf += "events { worker_connections 256; }\n"
            "http {\n"
            "  access_log off;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        conf += "  " + std::string(temp) + "_temp_path " + root + "/" + temp + ";\n";
    conf += "  server {\n"
            "    listen 127.0.0.1:"
        + std::to_string(tlsPort_)
        + " ssl;\n"
          "    listen 127.0.0.1:"
        + std::to_string(plainPort_)
        + ";\n"
          "    ssl_certificate "
        + tls.certificate.string()
        + ";\n"
          "    ssl_certificate_key "
        + tls.key.string()
        + ";\n"
          "    ssl_protocols TLSv1.2 TLSv1.3;\n"
          "    location = /text { default_type text/plain; return 200 \""
        + kText
        + "\"; }\n"
          "    location = /redirect { return 302 /text; }\n"
          "    location = /loop { return 302 /loop; }\n"
          "    location = /to-plain { return 302 http://127.0.0.1:"
        + std::to_string(plainPort_)
        + "/text; }\n"
          "  }\n"
          "}\n";
    dir_.write("nginx.conf", conf);
    // The -e option names the error log used before the configuration is read, in place of the
    // compiled-in one.
    process_ = std::make_unique<ServerProcess>(
        std::vector<std::string>{"/usr/sbin/nginx", "-p", root, "-c", root + "/nginx.conf", "-e", root + "/error.log"},
        dir_ / "console.log");
    process_->waitForPort(tlsPort_);
    process_->waitForPort(plainPort_);
}

} // namespace linkvane::test
