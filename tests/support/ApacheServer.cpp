/*
 * Starts a real Apache for tests out of nothing but generated files. The constructor assembles the
 * configuration text, writes it with an empty index page, the echo script and a one-line password
 * file into the temporary directory, and only then launches the server, which reads them from
 * there. The realm constant goes into both the configuration and the password hash, and the two
 * must agree for a sign-in to succeed.
 */
#include "ApacheServer.h"

#include <array>
#include <openssl/evp.h>
#include <unistd.h>

namespace linkvane::test {

namespace {

std::string md5HexOf(const std::string& text)
{
    // The buffer has room for the longest digest OpenSSL knows; size then holds the bytes really
    // written, 16 for MD5, which gives 32 hex digits.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_md5(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex.push_back("0123456789abcdef"[digest[i] >> 4]);
        hex.push_back("0123456789abcdef"[digest[i] & 0x0F]);
    }
    return hex;
}

// Reads exactly CONTENT_LENGTH bytes, so it does not wait for an end of input, and takes the
// length header from the finished reply: for the body "abc" that is "got:abc", 7.
const char* kEchoScript = R"(#!/bin/sh
body=$(head -c "${CONTENT_LENGTH:-0}")
reply="got:$body"
printf 'HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' "${#reply}" "$reply"
)";

} // namespace

ApacheServer::ApacheServer(const TlsIdentity& tls, const std::string& user, const std::string& password)
{
    const std::string root = dir_.path().string();
    const std::string modules = "/usr/lib/apache2/modules/";
    std::string conf = "ServerRoot \"" + root
        + "\"\n"
          "PidFile \""
        + root
        + "/httpd.pid\"\n"
          "DefaultRuntimeDir \""
        + root
        + "\"\n"
          "ErrorLog \""
        + root
        + "/error.log\"\n"
          "LogLevel warn\n"
          "Mutex file:"
        + root
        + " default\n"
          "Listen 127.0.0.1:"
        + std::to_string(port_)
        + "\n"
          "ServerName localhost\n"
          // The client ends each request body with an extra CR LF pair; with keep-alive
          // on, Apache takes it for the start of a pipelined request and holds its answer
          // back until the keep-alive time-out.
          "KeepAlive Off\n";
    // Apache started as root hands requests to the account named here; started by another user it
    // cannot switch accounts, so the lines are left out.
    if (geteuid() == 0)
        conf += "User www-data\nGroup www-data\n";
    // One name yields both parts of the line: "ssl" becomes "ssl_module" and "mod_ssl.so".
    for (const char* module :
         {"mpm_prefork", "authz_core", "authn_core", "authn_file", "auth_digest", "authz_user", "ssl", "cgi", "alias"})
        conf += "LoadModule " + std::string(module) + "_module " + modules + "mod_" + module + ".so\n";
    conf += "SSLEngine on\n"
            "SSLProtocol -all +TLSv1.2\n"
            "SSLCertificateFile \""
        + tls.certificate.string()
        + "\"\n"
          "SSLCertificateKeyFile \""
        + tls.key.string()
        + "\"\n"
          "DocumentRoot \""
        + root
        + "/htdocs\"\n"
          "ScriptAlias /private/ \""
        + root
        + "/cgi/\"\n"
          "<Location /private/>\n"
          "  AuthType Digest\n"
          "  AuthName \""
        + kRealm
        + "\"\n"
          "  AuthDigestProvider file\n"
          "  AuthUserFile \""
        + root
        + "/digest.pw\"\n"
          "  Require valid-user\n"
          "</Location>\n";
    dir_.write("httpd.conf", conf);
    dir_.write("htdocs/index.html", "");
    dir_.write("cgi/nph-echo", kEchoScript, std::filesystem::perms(0755));
    dir_.write("digest.pw", user + ":" + kRealm + ":" + md5HexOf(user + ":" + kRealm + ":" + password) + "\n");

    start({"/usr/sbin/apache2", "-f", root + "/httpd.conf", "-X"}, "console.log");
}

} // namespace linkvane::test
