/*
 * Starts the sample host as a child process and drives it: input goes out through one descriptor,
 * and what comes back gathers in two strings. Both factories fill in the same fields; on a
 * terminal in_ and outFd_ are one descriptor and errFd_ stays -1. expect and exitCode both read
 * through pump, which marks an ended output by setting its descriptor to -1. runHost strings the
 * steps together: write, close the input, wait, copy the results.
 */
#include "HostProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace apps_test {

namespace {

// The returned pointers borrow from args and program, so both must stay alive and unchanged until
// the spawn or exec. The closing null pointer is what exec needs to find the end.
std::vector<char*> argvOf(std::vector<std::string> const& args, std::string& program) {
    // A host that has already left must not end the test through its closed input.
    ::signal(SIGPIPE, SIG_IGN);
    program = TZK_HOST_PATH;
    std::vector<char*> argv{program.data()};
    for (auto const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

void check(bool ok, char const* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

int codeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

std::unique_ptr<HostProcess> HostProcess::withPipes(std::vector<std::string> const& args) {
    std::unique_ptr<HostProcess> p(new HostProcess);
    int in[2], out[2], err[2];
    check(
        ::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0,
        "pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 stay open in the host, while the O_CLOEXEC originals close at exec.
    // If the host kept in[1], it would never see its own input end.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::string program;
    auto argv = argvOf(args, program);
    int const rc = posix_spawn(&p->pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    // The host's ends are closed here as well: while this process held out[1] or err[1], pump
    // would never read an end of output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // Stored before rc is checked, so the destructor closes them when the throw below drops p.
    p->in_ = in[1];
    p->outFd_ = out[0];
    p->errFd_ = err[0];
    // posix_spawn returns its error number instead of setting errno, so check() would not fit
    // here.
    if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    return p;
}

std::unique_ptr<HostProcess> HostProcess::onTerminal(std::vector<std::string> const& args) {
    std::unique_ptr<HostProcess> p(new HostProcess);
    std::string program;
    // Built before the fork, because allocating memory is not async-signal-safe in the child.
    auto argv = argvOf(args, program);
    int master = -1;
    pid_t const pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    check(pid >= 0, "forkpty");
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        termios t;
        if (::tcgetattr(STDIN_FILENO, &t) == 0) {
            // With echo on, typed text would return as output and could satisfy an expect by
            // itself. ISIG turns \x03 into SIGINT, ICANON lets \x04 end the input, and with OPOST
            // off \n does not become \r\n.
            t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            t.c_lflag |= ISIG | ICANON;
            t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
        }
        // A blocked or ignored SIGINT would stay so across exec, and ctrlC would have no effect.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGINT, SIG_DFL);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    p->pid_ = pid;
    p->terminal_ = true;
    p->in_ = master;
    p->outFd_ = master;
    return p;
}

HostProcess::~HostProcess() {
    // exitCode_ is set after waitpid has collected the process; from then on the pid may belong to
    // another one.
    if (pid_ > 0 && exitCode_ < 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (in_ >= 0) ::close(in_);
    if (outFd_ >= 0 && outFd_ != in_) ::close(outFd_);
    if (errFd_ >= 0) ::close(errFd_);
}

void HostProcess::type(std::string const& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t const n = ::write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        check(n > 0, "write to the host");
        done += static_cast<size_t>(n);
    }
}

void HostProcess::closeInput() {
    if (terminal_) {
        type("\x04");  // the end of input on a terminal
        return;
    }
    ::close(in_);
    in_ = -1;
}

void HostProcess::ctrlC() {
    if (terminal_) {
        type("\x03");
    } else {
        ::kill(pid_, SIGINT);
    }
}

bool HostProcess::pump(std::chrono::steady_clock::time_point deadline) {
    pollfd fds[2];
    std::string* into[2];
    nfds_t n = 0;
    for (auto [fd, buffer] : {std::pair{&outFd_, &out_}, std::pair{&errFd_, &err_}}) {
        if (*fd < 0) continue;
        fds[n] = {*fd, POLLIN, 0};
        into[n++] = buffer;
    }
    if (n == 0) return false;
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The cast drops fractions: with 0.4 ms left the count is 0 and the wait is over.
    if (left.count() <= 0) return false;
    int const ready = ::poll(fds, n, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) return true;
    if (ready <= 0) return false;
    for (nfds_t i = 0; i < n; ++i) {
        if (fds[i].revents == 0) continue;
        char chunk[65536];
        ssize_t const got = ::read(fds[i].fd, chunk, sizeof chunk);
        if (got > 0) {
            into[i]->append(chunk, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // The end of this output (a terminal whose process left reads as an error).
        int& fd = into[i] == &out_ ? outFd_ : errFd_;
        // On a terminal this is also the input, which the destructor closes.
        if (fd != in_) ::close(fd);
        fd = -1;
    }
    return true;
}

bool HostProcess::expect(std::string const& text) {
    auto const deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // Searching before reading finds text that is already here. With "a>> b>> ", the first
        // expect of ">> " matches at 1 and sets consumed_ to 4, the second matches at 5 and sets
        // it to 8.
        size_t const at = out_.find(text, consumed_);
        if (at != std::string::npos) {
            consumed_ = at + text.size();
            return true;
        }
        if (!pump(deadline)) return false;
    }
}

int HostProcess::exitCode() {
    if (exitCode_ >= 0) return exitCode_;
    auto const deadline = std::chrono::steady_clock::now() + bound;
    // The output is drained before waitpid, since a host blocked on a full pipe would never exit.
    while (pump(deadline)) {
    }
    if (outFd_ >= 0 || errFd_ >= 0) return -1;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    exitCode_ = codeOf(status);
    return exitCode_;
}

HostRun runHost(std::vector<std::string> const& args, std::string const& input) {
    auto p = HostProcess::withPipes(args);
    p->type(input);
    p->closeInput();
    HostRun run;
    run.exitCode = p->exitCode();
    run.output = p->output();
    run.errors = p->errors();
    return run;
}

}  // namespace apps_test
