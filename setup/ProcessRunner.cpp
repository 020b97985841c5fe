/*
 * Runs one program to its end with posix_spawn, wiring its standard input, output and error from
 * the command's settings and the optional capture buffers, then waits for it. Run prepares every
 * descriptor in the parent first: the output file, an in-memory file for the input text, an
 * in-memory file for standard error and a pipe for captured output. It then lists the child's file
 * actions in order, so that later duplications onto descriptors 1 and 2 override earlier ones.
 * After the spawn it drains the pipe, reaps the child and only then reads the error file back.
 */
#include "setup/ProcessRunner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/UniqueFd.h"

// Read by EnvBlock to build the child's environment from the setup program's own.
extern char** environ;

namespace {

// Per stream: ReadCapped keeps reading past this many bytes but discards the rest, so a talkative
// child never blocks on a full pipe.
constexpr std::size_t kCaptureLimit = 64 * 1024;

// File actions and attributes destroyed when they go.
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

// "NAME=value" texts whose memory is wiped when they go (they may hold
// passwords).
class EnvBlock {
 public:
  // Inherited entries whose name appears in unsetEnv or setEnv are dropped, then every setEnv pair
  // is appended, so a replaced variable appears once with its new value.
  explicit EnvBlock(const ProcessCommand& command) {
    auto changed = [&](std::string_view entry) {
      // An entry without '=' counts its whole text as the name.
      const std::string_view name = entry.substr(0, entry.find('='));
      auto same = [&](std::string_view n) { return n == name; };
      return std::any_of(command.unsetEnv.begin(), command.unsetEnv.end(), same) ||
             std::any_of(command.setEnv.begin(), command.setEnv.end(),
                         [&](const auto& kv) { return same(kv.first); });
    };
    for (char** e = environ; e && *e; ++e) {
      if (!changed(*e)) texts_.emplace_back(*e);
    }
    for (const auto& [name, value] : command.setEnv) texts_.push_back(name + "=" + value);
    // Pointers are taken only after texts_ is complete, because growing the vector could move the
    // strings they point into.
    for (std::string& t : texts_) pointers_.push_back(t.data());
    // posix_spawn needs the environment array to end with a null pointer.
    pointers_.push_back(nullptr);
  }
  ~EnvBlock() {
    for (std::string& t : texts_) std::fill(t.begin(), t.end(), '\0');
  }
  EnvBlock(const EnvBlock&) = delete;
  EnvBlock& operator=(const EnvBlock&) = delete;
  char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// Makes `file` a file in memory holding `text`, read from its start. False
// on failure.
bool MemoryFile(const char* name, const std::string& text, platform::UniqueFd& file) {
  // MFD_CLOEXEC keeps the descriptor out of the child except where a dup2 action places it on 0 or
  // 2.
  file.Reset(::memfd_create(name, MFD_CLOEXEC));
  if (file.Get() < 0) return false;
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(file.Get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  // The child's descriptor shares this file offset, so it must be rewound or the child would read
  // from the end and see nothing.
  return ::lseek(file.Get(), 0, SEEK_SET) == 0;
}

// Appends what `fd` gives until its end, keeping at most kCaptureLimit bytes.
void ReadCapped(int fd, std::string& out) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Example: with 65000 bytes kept and 4096 read, room is 536, so 536 are appended; after that
    // room is 0.
    const std::size_t room = kCaptureLimit - std::min(kCaptureLimit, out.size());
    out.append(buffer, std::min(room, static_cast<std::size_t>(n)));
  }
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // Any waitpid failure other than an interrupted call also ends up as kProcessNotStarted.
    if (errno != EINTR) return kProcessNotStarted;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Example: a child ended by signal 9 returns 137.
  if (WIFSIGNALED(status)) return kProcessSignalBase + WTERMSIG(status);
  return kProcessNotStarted;
}

}  // namespace

int SpawnProcessRunner::Run(const ProcessCommand& command, std::string* captured,
                            std::string* errors) {
  // posix_spawn does no path search, so only an absolute argv[0] is accepted.
  if (command.argv.empty() || command.argv[0].empty() || command.argv[0][0] != '/') {
    return kProcessNotStarted;
  }
  platform::UniqueFd output;
  // With kNull, or with no outputPath, the child's output and error go to /dev/null instead.
  if (command.output != OutputMode::kNull && !command.outputPath.empty()) {
    // kReplace truncates the file; kAppend adds to it.
    const int mode = command.output == OutputMode::kAppend ? O_APPEND : O_TRUNC;
    output.Reset(::open(command.outputPath.c_str(),
                        O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | mode, 0640));
    if (output.Get() < 0) return kProcessNotStarted;
  }
  platform::UniqueFd input;
  if (!command.input.empty() && !MemoryFile("zarnpc-input", command.input, input)) {
    return kProcessNotStarted;
  }
  // Standard error is kept in memory, so that the child never waits for
  // us to read it.
  platform::UniqueFd errorFile;
  // The error file starts empty and is read back only after the child has ended.
  if (errors && !MemoryFile("zarnpc-errors", "", errorFile)) return kProcessNotStarted;
  platform::UniqueFd readEnd, writeEnd;
  if (captured) {
    int fds[2];
    // O_CLOEXEC keeps both ends out of the child; the write end reaches it only through the dup2
    // onto descriptor 1.
    if (::pipe2(fds, O_CLOEXEC) != 0) return kProcessNotStarted;
    readEnd.Reset(fds[0]);
    writeEnd.Reset(fds[1]);
  }

  SpawnActions spawn;
  // The change of folder comes first, so the "/dev/null" opens below resolve the same either way.
  posix_spawn_file_actions_addchdir_np(&spawn.actions, "/");
  if (input.Get() >= 0) {
    posix_spawn_file_actions_adddup2(&spawn.actions, input.Get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (output.Get() >= 0) {
    posix_spawn_file_actions_adddup2(&spawn.actions, output.Get(), 1);
    posix_spawn_file_actions_adddup2(&spawn.actions, output.Get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&spawn.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&spawn.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // These later actions replace whatever the output file or /dev/null put on descriptors 1 and 2.
  if (captured) posix_spawn_file_actions_adddup2(&spawn.actions, writeEnd.Get(), 1);
  if (errors) posix_spawn_file_actions_adddup2(&spawn.actions, errorFile.Get(), 2);

  // A copy is needed because posix_spawn takes mutable char pointers.
  std::vector<std::string> args = command.argv;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  EnvBlock env(command);

  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], &spawn.actions, nullptr, argv.data(), env.get()) != 0) {
    return kProcessNotStarted;
  }
  if (captured) {
    // The parent's copy of the write end must close first, or the read below would never see end
    // of file once the child exits.
    writeEnd.Reset();
    captured->clear();
    ReadCapped(readEnd.Get(), *captured);
  }
  const int status = WaitFor(pid);
  if (errors) {
    errors->clear();
    // The child's writes moved the shared offset to the end, so it is rewound before reading.
    if (::lseek(errorFile.Get(), 0, SEEK_SET) == 0) ReadCapped(errorFile.Get(), *errors);
  }
  return status;
}
