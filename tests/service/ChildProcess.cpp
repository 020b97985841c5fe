/*
 * Runs a test's child program through posix_spawnp, with its standard output and error both
 * written into one pipe whose read end this process keeps. ReadSome polls that pipe with a long
 * limit and appends whatever arrives to output_, reporting data, end or silence.
 * WaitForOutputAfter and Finish loop over ReadSome. Finish then reaps the child, and kills it
 * first if it went silent. The destructor kills and reaps any child that Finish has not reaped.
 */
#include "tests/service/ChildProcess.h"

#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// A bound on waiting for output, far above any normal start.
constexpr int kQuietLimitMs = 30000;

// Returns pointers into the strings' own buffers plus the closing null that argv and envp need, so
// `texts` must stay alive and unresized while the pointers are used.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& extraEnv) {
  std::vector<std::string> args = argv;
  std::vector<std::string> env = extraEnv;
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  // An explicitly empty mask keeps signals blocked in this process from staying blocked in the
  // child, so Signal can reach it.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argp = Pointers(args), envp = Pointers(env);
  // On failure pid_ is -1, so Started is false and Finish, Signal and the destructor leave the
  // child alone; the pipe then simply reads as ended.
  if (::posix_spawnp(&pid_, argp[0], &actions, &attributes, argp.data(), envp.data()) != 0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipeFds[1]);
  // The write end is closed in this process just above, so read reports end once the child's
  // copies close instead of waiting out the quiet limit.
  out_ = pipeFds[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
}

ChildProcess::Read ChildProcess::ReadSome() {
  pollfd fd{out_, POLLIN, 0};
  // A timeout (0) and a poll error (-1) both count as quiet.
  if (::poll(&fd, 1, kQuietLimitMs) <= 0) return Read::kQuiet;
  char buffer[4096];
  const ssize_t n = ::read(out_, buffer, sizeof buffer);
  // End of file and a read error both end the output.
  if (n <= 0) return Read::kEnd;
  output_.append(buffer, static_cast<size_t>(n));
  return Read::kData;
}

bool ChildProcess::WaitForOutputAfter(std::size_t from, const std::string& text) {
  while (output_.find(text, from) == std::string::npos) {
    if (ReadSome() != Read::kData) return false;
  }
  return true;
}

int ChildProcess::Finish() {
  Read read = Read::kData;
  while (read == Read::kData) read = ReadSome();
  if (pid_ <= 0) return -1;
  // Killing a silent child first keeps the blocking waitpid below from hanging.
  if (read == Read::kQuiet) ::kill(pid_, SIGKILL);  // it hangs
  int status = 0;
  const pid_t reaped = ::waitpid(pid_, &status, 0);
  pid_ = -1;
  // A child ended by a signal, including that SIGKILL, gives -1.
  return reaped > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ChildProcess::Signal(int signal) const {
  if (pid_ > 0) ::kill(pid_, signal);
}

int RunToEnd(const std::vector<std::string>& argv, std::string& output) {
  ChildProcess child(argv, {});
  const int status = child.Finish();
  output = child.Output();
  return status;
}
