#include "PasswordSource.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <termios.h>
#include <unistd.h>
#endif

namespace linkvane::cli {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

#ifndef _WIN32
// The terminal's settings from before the prompt, for a stop signal that ends the tool
// while it asks: the terminal must not be left without echo.
termios echoingTerminal{};

extern "C" void restoreEchoAndStop(int signal)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &echoingTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
#endif

// Echo of the terminal on standard input turned off while it lives; nothing when
// standard input is no terminal.
class EchoOff {
public:
    EchoOff()
    {
#ifdef _WIN32
        input_ = GetStdHandle(STD_INPUT_HANDLE);
        active_ = GetConsoleMode(input_, &saved_) && SetConsoleMode(input_, saved_ & ~ENABLE_ECHO_INPUT);
#else
        active_ = tcgetattr(STDIN_FILENO, &saved_) == 0;
        if (active_) {
            echoingTerminal = saved_;
            struct sigaction restore {};
            restore.sa_handler = restoreEchoAndStop;
            sigemptyset(&restore.sa_mask);
            for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
                sigaction(kStopSignals[i], &restore, &savedActions_[i]);
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // At once and without flushing: what is typed after the prompt is kept.
            if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) {
                restoreSignals();
                active_ = false;
            }
        }
#endif
    }
    ~EchoOff()
    {
        if (!active_)
            return;
#ifdef _WIN32
        SetConsoleMode(input_, saved_);
#else
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
        restoreSignals();
#endif
    }

    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
#ifndef _WIN32
    void restoreSignals()
    {
        for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
            sigaction(kStopSignals[i], &savedActions_[i], nullptr);
    }
#endif

    bool active_ = false;
#ifdef _WIN32
    HANDLE input_ = nullptr;
    DWORD saved_ = 0;
#else
    termios saved_{};
    struct sigaction savedActions_[std::size(kStopSignals)]{};
#endif
};

bool standardInputIsTerminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

} // namespace

PasswordResult passwordFromStream(std::FILE* stream, const std::string& source)
{
    // Unbuffered: stdio keeps no copy, and nothing after the line is read.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    WipedString line;
    // Reserved whole: a string that grows leaves its earlier copies unwiped in freed memory.
    line.text().reserve(kPasswordReadLimit);
    int byte = 0;
    while (line.text().size() < kPasswordReadLimit && (byte = std::fgetc(stream)) != EOF && byte != '\n')
        line.text().push_back(static_cast<char>(byte));
    if (std::ferror(stream))
        return PasswordFailure{"cannot read " + source + ": " + std::generic_category().message(errno)};
    if (byte == EOF && line.text().empty())
        return PasswordFailure{source + " holds no password"};
    if (line.text().starts_with(kByteOrderMark))
        line.text().erase(0, kByteOrderMark.size());
    if (!line.text().empty() && line.text().back() == '\r')
        line.text().pop_back();
    return line;
}

PasswordResult passwordFromFile(const std::string& path)
{
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    // std::strerror shares one buffer between threads; the category's text does not.
    if (!file)
        return PasswordFailure{"cannot read the password file " + path + ": " + std::generic_category().message(errno)};
    return passwordFromStream(file.get(), "the password file " + path);
}

PasswordResult passwordFromStandardInput()
{
    if (!standardInputIsTerminal())
        return passwordFromStream(stdin, "standard input");
    PasswordResult result = [] {
        // Echo goes off before the prompt shows, so no typed character is ever echoed.
        const EchoOff quiet;
        std::cerr << "Password: " << std::flush;
        return passwordFromStream(stdin, "standard input");
    }();
    // The Enter key's line end was not echoed either.
    std::cerr << std::endl;
    return result;
}

} // namespace linkvane::cli
