// linkvane-http [--post BODY] [--method M] [--user U --password P] [--ca FILE] URL
//
// Runs one HTTP call to its end. On success it prints
//   status STATUS http HTTPCODE type CONTENTTYPE text 0|1
// then, for a text body, a line "body" and the body, and exits 0. A call that ends
// without success prints "failed STATUSCODE" (the last worker's outcome) and exits 1.
#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>

#include "common/BrokenPipe.h"
#include "common/MainThread.h"
#include "common/PrivateMemory.h"
#include "common/ProjectVersion.h"
#include "http/DetachedWorkers.h"
#include "http/HTTPcall.h"

// What can escape is a fault of the program itself (a bad option declaration, no memory):
// the abort that follows is the report it calls for.
int main(int argc, char** argv) // NOLINT(bugprone-exception-escape)
{
    // It may be handed a password.
    linkvane::keepMemoryPrivate();
    linkvane::ignoreBrokenPipes();
    struct {
        std::string post;
        std::string method;
        std::optional<std::string> user;
        std::optional<std::string> password;
        std::string ca;
        std::string url;
    } options;
    CLI::App app("Runs one HTTP call and prints its outcome");
    app.set_version_flag("-V,--version", std::string("linkvane-http ") + linkvane::projectVersion(),
                         "print the version and exit");
    app.add_option("--post", options.post, "form body to send");
    app.add_option("--method", options.method, "request method (default: POST with a body, else GET)");
    CLI::Option* user = app.add_option("--user", options.user, "user name for Basic or Digest authentication");
    CLI::Option* password = app.add_option("--password", options.password, "password for authentication");
    user->needs(password);
    password->needs(user);
    app.add_option("--ca", options.ca, "extra trusted CA certificate file");
    app.add_option("url", options.url, "URL to call")->required();
    CLI11_PARSE(app, argc, argv);

    linkvane::MainThread mainThread;
    linkvane::setMainThread(&mainThread);
    const linkvane::http::DetachedWorkersEnd endWorkers;

    bool finished = false;
    linkvane::http::THTTPcall call;
    call.post = options.post;
    call.TrustedCaFile = options.ca;
    if (options.user)
        call.SetAuth(*options.user, *options.password);
    call.OnFinished = [&](linkvane::http::THTTPcall* sender, int status, int httpCode, bool bodyText,
                          const std::string& body) {
        std::cout << "status " << status << " http " << httpCode << " type " << sender->ContentType << " text "
                  << (bodyText ? 1 : 0) << "\n";
        if (bodyText)
            std::cout << "body\n" << body << "\n";
        finished = true;
    };
    call.Connect(options.url, options.method);
    mainThread.serveUntil([&] { return finished || !call.ThreadActive; });
    if (finished)
        return 0;
    std::cout << "failed " << call.Thread->StatusCode << "\n";
    return 1;
}
