#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace apps_test {

// A run of the sample host as a separate process, driven as a person or a script would: its
// standard input written to, its output read. Every wait is bounded and only fails slow.
class HostProcess {
  public:
    // How long a wait for output or for the end of the process may take before it fails.
    static constexpr std::chrono::seconds bound{120};

    // Standard input, output and errors are three pipes.
    static std::unique_ptr<HostProcess> withPipes(std::vector<std::string> const& args);
    // Standard input, output and errors are one pseudo-terminal, which echoes nothing and
    // leaves line ends as they are; the interrupt character typed there sends SIGINT.
    static std::unique_ptr<HostProcess> onTerminal(std::vector<std::string> const& args);

    // Kills a process that still runs.
    ~HostProcess();
    HostProcess(HostProcess const&) = delete;
    HostProcess& operator=(HostProcess const&) = delete;

    void type(std::string const& text);
    void closeInput();
    // Ctrl-C: on a terminal its interrupt character typed, else SIGINT sent to the process.
    void ctrlC();

    // Waits until the output, past what earlier expects consumed, holds text; consumes the
    // output up to its end. False when the bound passes first or the output ends.
    bool expect(std::string const& text);
    // Waits for the process to end, reading all its output; the exit code (128 + the signal
    // for a process that a signal ended), -1 when the bound passed.
    int exitCode();

    std::string const& output() const { return out_; }
    std::string const& errors() const { return err_; }

  private:
    HostProcess() = default;
    // Reads what is ready on the output descriptors, waiting until the deadline; false when
    // both have ended or the deadline passed with nothing read.
    bool pump(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    bool terminal_ = false;
    int in_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
    size_t consumed_ = 0;
    int exitCode_ = -1;
};

struct HostRun {
    int exitCode = -1;
    std::string output;
    std::string errors;
};

// Runs the sample host with these arguments and this standard input, to its end.
HostRun runHost(std::vector<std::string> const& args, std::string const& input = "");

}  // namespace apps_test
