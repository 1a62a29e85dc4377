#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace linkvane::test {

// Work done in a child process that runs as another user of the machine (the test must run
// as root, which may take any user number, named in the password file or not), talking to
// the test through two pipes: one byte at a time, each way. The work runs in the child of a
// process with threads: it uses plain system calls only, and its result is its exit status.
class OtherUserProcess {
public:
    // Gets the descriptors to write to the test and to read from it.
    using Work = std::function<int(int toTest, int fromTest)>;

    OtherUserProcess(uid_t user, const Work& work);
    // Kills the child if it still runs, and reaps it.
    ~OtherUserProcess();

    OtherUserProcess(const OtherUserProcess&) = delete;
    OtherUserProcess& operator=(const OtherUserProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // The next byte the child wrote, within patience.
    std::optional<char> read(std::chrono::milliseconds patience);
    void write(char byte);
    // The child's exit status, once it has ended within patience.
    std::optional<int> exitStatus(std::chrono::milliseconds patience);

    // Within the work: the next byte from the test (0 when it has gone); one to the test.
    static char await(int fromTest);
    static void tell(int toTest, char byte);

private:
    pid_t pid_ = -1;
    int fromChild_ = -1;
    int toChild_ = -1;
};

} // namespace linkvane::test
