// Helpers for the session, opening and lock tests: runs without root's rights, fixture copies, a
// process that holds locks; the rest comes from the shared test support.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace testutil {

using tsupport::ReadText;
using tsupport::ScopedAlias;
using tsupport::ScopedEnv;
using tsupport::TempDir;
using tsupport::WriteText;


inline bool RunningAsRoot() { return ::geteuid() == 0; }

inline const std::string kCannotDropRoot = "(cannot give up root's rights here)";

// Runs fn where permission bits apply: as root in a child process that gives up root's rights first
// (user and group "nobody"), otherwise right here. fn returns "" when all went as expected, else what
// did not. Folders fn uses must be reachable for others (chmod 0755).
inline std::string RunWithoutRoot(const std::function<std::string()>& fn) {
  if (!RunningAsRoot()) return fn();
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    std::string result;
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
      result = kCannotDropRoot;
    else
      result = fn();
    if (!result.empty() && ::write(fds[1], result.data(), result.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += " (child failed)";
  return out;
}

inline std::filesystem::path FixtureDir() { return tsupport::FixturePath("paradox"); }

// Copies fixture files into folder (never the other way); false when the fixtures are missing.
inline bool CopyFixtures(const std::string& sub, const std::vector<std::string>& names,
                         const std::filesystem::path& folder) {
  return tsupport::CopyFixtureFiles("paradox/" + sub, folder, names);
}

// Takes a byte-range lock (type F_WRLCK or F_RDLCK) on a file as another program would, with fcntl
// command cmd (F_SETLK or F_OFD_SETLK); the file stays open, so the lock lasts as long as the process.
inline bool LockBytes(const std::filesystem::path& file, short type, off_t start, off_t length, int cmd = F_SETLK) {
  const int fd = ::open(file.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  return fd >= 0 && ::fcntl(fd, cmd, &fl) == 0;
}

// A second process that runs setup and holds what it took (see tsupport::HoldingProcess); at the end
// of the scope it is ended the hard way.
class Holder : public tsupport::HoldingProcess {
 public:
  using HoldingProcess::HoldingProcess;
  ~Holder() { Kill(); }
};

}  // namespace testutil

// Checks that the function (see RunWithoutRoot) reports nothing; skipped where root cannot give up its rights.
#define TOLVANE_EXPECT_WITHOUT_ROOT(...)                                                         \
  do {                                                                                           \
    const std::string result_ = testutil::RunWithoutRoot(__VA_ARGS__);                               \
    if (result_.rfind(testutil::kCannotDropRoot, 0) == 0)                                        \
      GTEST_SKIP() << "running as root without the right to change user: permission bits untested"; \
    EXPECT_EQ(result_, "");                                                                      \
  } while (0)
