// Runs the vantrel program as a child process that a test steers while it
// runs: input written a piece at a time through a pipe kept open, signals
// sent at a chosen moment, limits and ignored signals set before it starts.
//
//   Child c({"stdin", dir + "/out.mp3", "-silent"});
//   c.write_input(header_and_some_audio);
//   ASSERT_TRUE(poll_until([&] { return c.blocked(); }));
//   c.send(SIGINT);
//   ASSERT_TRUE(c.wait());
//   EXPECT_TRUE(WIFSIGNALED(c.status));
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vantrel::test {

struct ChildSetup {
    std::string stdin_file;            // opened as standard input; empty: a pipe
    std::vector<int> ignored_signals;  // ignored from the start, as under nohup
    int64_t file_size_limit = -1;      // bytes a file may grow to (writes past it fail)
};

class Child {
  public:
    explicit Child(const std::vector<std::string>& args, const ChildSetup& setup = {});
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();  // a child still running is killed

    // Blocking writes of standard input; with much input, the program's
    // output should go to a file, as nothing reads its pipes meanwhile.
    bool write_input(const std::vector<uint8_t>& bytes);
    void close_input();
    void send(int sig);
    // The child sleeps (blocked in a read), as its process state shows.
    bool blocked() const;
    // The child has a handler installed for `sig`.
    bool catches(int sig) const;

    // Waits for the end, collecting both outputs. False when the child has
    // not ended after `limit_ms` (a guard against a hang, not a timing): it
    // is then killed.
    bool wait(int limit_ms = 60000);
    // The same with standard output left unread, as a reader that has
    // stopped reading leaves it: only standard error is collected.
    bool wait_output_unread(int limit_ms = 60000);
    // Bytes written to standard output that nobody has read yet.
    int output_waiting() const;

    pid_t pid = -1;
    int status = 0;  // raw wait status after wait()
    std::string out, err;

  private:
    bool collect(bool read_output, int limit_ms);
    int in_ = -1, out_ = -1, err_ = -1;
};

// Calls `done` every few milliseconds until it holds; false when it still
// does not after `limit_ms`.
bool poll_until(const std::function<bool()>& done, int limit_ms = 30000);

// Names in `dir` that begin with a dot (the hidden temporary files).
std::vector<std::string> hidden_files(const std::string& dir);

}  // namespace vantrel::test
