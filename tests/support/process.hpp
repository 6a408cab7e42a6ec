// Runs a program as a child process for end-to-end tests: arguments,
// environment, working folder and standard input in; standard output,
// standard error and the exit status out. No shell is involved.
#pragma once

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
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrik::testing {

struct ProcessOptions {
    std::vector<std::string> args;            // after the program name
    std::vector<std::string> environment;     // "NAME=value" each; the child sees exactly these
    std::filesystem::path working_directory;  // empty: this process's own
    std::string standard_input;
    bool output_to_terminal = false;  // standard output is a pseudo-terminal in raw mode
    bool close_output = false;        // nobody reads standard output: writes to it fail
};

struct ProcessResult {
    std::string standard_output;
    std::string standard_error;
    int status = -1;  // the exit status, or 128 + the signal that ended the child
};

namespace process_detail {

[[noreturn]] inline void fail(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

inline void set_cloexec(int fd) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) fail("fcntl");
}

// Reads what is there; false once the other side is gone. A pseudo-terminal
// reports the closed side with EIO instead of an end of file.
inline bool drain(int fd, std::string& into) {
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    return false;
}

}  // namespace process_detail

inline ProcessResult run_process(const std::filesystem::path& program, const ProcessOptions& options) {
    using namespace process_detail;
    // A child that exits without reading its input must not take the test
    // process down with it.
    ::signal(SIGPIPE, SIG_IGN);

    int input[2];
    int output[2];
    int errors[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0) fail("pipe2");
    if (options.output_to_terminal) {
        termios raw{};
        ::cfmakeraw(&raw);
        if (::openpty(&output[0], &output[1], nullptr, &raw, nullptr) != 0) fail("openpty");
        set_cloexec(output[0]);
        set_cloexec(output[1]);
    } else if (::pipe2(output, O_CLOEXEC) != 0) {
        fail("pipe2");
    }
    if (options.close_output) {
        ::close(output[0]);
        output[0] = -1;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    if (!options.working_directory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
    }
    // The child starts with every signal at its default, whatever this
    // process ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> arg_storage{program.string()};
    arg_storage.insert(arg_storage.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (std::string& a : arg_storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_storage = options.environment;
    std::vector<char*> envp;
    for (std::string& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(input[0]);
    ::close(output[1]);
    ::close(errors[1]);
    if (spawned != 0) {
        errno = spawned;
        fail("posix_spawn");
    }

    ProcessResult result;
    std::size_t written = 0;
    int input_fd = input[1];
    if (options.standard_input.empty()) {
        ::close(input_fd);
        input_fd = -1;
    }
    int output_fd = output[0];
    int errors_fd = errors[0];
    while (output_fd >= 0 || errors_fd >= 0) {
        pollfd fds[3] = {{input_fd, POLLOUT, 0}, {output_fd, POLLIN, 0}, {errors_fd, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            fail("poll");
        }
        if (input_fd >= 0 && fds[0].revents != 0) {
            const std::string& text = options.standard_input;
            const ssize_t n = ::write(input_fd, text.data() + written, text.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == text.size()) {
                ::close(input_fd);
                input_fd = -1;
            }
        }
        if (output_fd >= 0 && fds[1].revents != 0 && !drain(output_fd, result.standard_output)) {
            ::close(output_fd);
            output_fd = -1;
        }
        if (errors_fd >= 0 && fds[2].revents != 0 && !drain(errors_fd, result.standard_error)) {
            ::close(errors_fd);
            errors_fd = -1;
        }
    }
    if (input_fd >= 0) ::close(input_fd);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) fail("waitpid");
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace tavrik::testing
