// linkvane-http [--post BODY] [--method M] [--user U --password P] [--ca FILE] URL
//
// Runs one HTTP call to its end. On success it prints
//   status STATUS http HTTPCODE type CONTENTTYPE text 0|1
// then, for a text body, a line "body" and the body, and exits 0. A call that ends
// without success prints "failed STATUSCODE" (the last worker's outcome) and exits 1.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/BrokenPipe.h"
#include "common/MainThread.h"
#include "http/DetachedWorkers.h"
#include "http/HTTPcall.h"

namespace {

struct Options {
    std::string post;
    std::string method;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::string ca;
    std::string url;
};

std::optional<Options> parse(const std::vector<std::string>& args)
{
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--post" && hasValue)
            options.post = args[++i];
        else if (arg == "--method" && hasValue)
            options.method = args[++i];
        else if (arg == "--user" && hasValue)
            options.user = args[++i];
        else if (arg == "--password" && hasValue)
            options.password = args[++i];
        else if (arg == "--ca" && hasValue)
            options.ca = args[++i];
        else if (options.url.empty() && !arg.starts_with("--"))
            options.url = arg;
        else
            return std::nullopt;
    }
    if (options.url.empty() || options.user.has_value() != options.password.has_value())
        return std::nullopt;
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    linkvane::ignoreBrokenPipes();
    const std::optional<Options> options = parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        std::cerr << "usage: linkvane-http [--post BODY] [--method M] [--user U --password P] [--ca FILE] URL\n";
        return 2;
    }
    linkvane::MainThread mainThread;
    linkvane::setMainThread(&mainThread);
    const linkvane::http::DetachedWorkersEnd endWorkers;

    bool finished = false;
    linkvane::http::THTTPcall call;
    call.post = options->post;
    call.TrustedCaFile = options->ca;
    if (options->user)
        call.SetAuth(*options->user, *options->password);
    call.OnFinished = [&](linkvane::http::THTTPcall* sender, int status, int httpCode, bool bodyText, const std::string& body) {
        std::cout << "status " << status << " http " << httpCode << " type " << sender->ContentType << " text "
                  << (bodyText ? 1 : 0) << "\n";
        if (bodyText)
            std::cout << "body\n" << body << "\n";
        finished = true;
    };
    call.Connect(options->url, options->method);
    mainThread.waitUntil([&] { return finished || !call.ThreadActive; });
    if (finished)
        return 0;
    std::cout << "failed " << call.Thread->StatusCode << "\n";
    return 1;
}
