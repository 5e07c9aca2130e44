// SPDX-License-Identifier: Apache-2.0
// A private Xvfb for one test: started with -noreset on a display number
// of its own (-displayfd), stopped, resumed or killed by the test, and
// always ended with it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace screen_test {

// Runs argv, its standard output gathered; the exit status, or -1 when it
// could not be started.
inline int run_command(const std::vector<std::string>& args, std::string* out) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return -1;
  }
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    if (out) out->append(buffer, static_cast<size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PrivateXServer {
 public:
  // `prefix` runs the server (e.g. under unshare); it must exec Xvfb with
  // the arguments it is given, so that the PID is the server's.
  //
  // By default the server takes the lowest free display number. A test
  // that kills its server passes `number`: the first free one from there
  // is taken instead, away from the low numbers the other tests' servers
  // take, so that no server started meanwhile inherits the dead one's
  // number and the grabs that follow reach it.
  explicit PrivateXServer(const std::string& geometry, const std::vector<std::string>& extra = {},
                          const std::vector<std::string>& prefix = {}, int number = -1) {
    for (int attempt = 0; attempt < (number >= 0 ? 20 : 1) && display_.empty(); ++attempt) {
      start(geometry, extra, prefix, number >= 0 ? number + attempt : -1);
    }
  }

  ~PrivateXServer() { end(); }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  // Empty when the server did not start.
  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }

  void signal(int number) const {
    if (pid_ > 0) ::kill(pid_, number);
  }

  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  void start(const std::string& geometry, const std::vector<std::string>& extra,
             const std::vector<std::string>& prefix, int number) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = prefix;
    if (prefix.empty()) args.push_back("Xvfb");
    if (number >= 0) args.push_back(":" + std::to_string(number));
    for (const char* a : {"-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0"}) args.push_back(a);
    args.push_back(geometry);
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
      pid_ = -1;
      ::close(pipe_fds[0]);
      return;
    }
    // The server writes its display number once it accepts connections.
    std::string written;
    for (;;) {
      pollfd p{pipe_fds[0], POLLIN, 0};
      if (::poll(&p, 1, 15000) <= 0) break;
      char c = 0;
      if (::read(pipe_fds[0], &c, 1) != 1 || c == '\n') break;
      written += c;
    }
    ::close(pipe_fds[0]);
    if (!written.empty()) {
      display_ = ":" + written;
    } else {
      end();  // the number was taken, or the server failed
    }
  }

  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace screen_test
