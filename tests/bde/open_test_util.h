// Helpers for the session, opening and lock tests: temporary folders, small files, environment.
#pragma once

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testutil {

// A fresh folder, removed with everything in it at the end (write permission restored first).
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tolvane-esess-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (!it->is_symlink()) ::chmod(it->path().c_str(), 0700);
    ::chmod(path_.c_str(), 0700);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("write " + p.string());
}

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets (or with nullopt unsets) an environment variable for the scope, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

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

inline std::filesystem::path FixtureDir() { return std::filesystem::path(TOLVANE_SHARED_DIR) / "fixtures" / "paradox"; }

// Copies fixture files into folder (never the other way); false when the fixtures are missing.
inline bool CopyFixtures(const std::string& sub, const std::vector<std::string>& names,
                         const std::filesystem::path& folder) {
  for (const std::string& n : names) {
    const auto src = FixtureDir() / sub / n;
    if (!std::filesystem::exists(src)) return false;
    std::filesystem::copy_file(src, folder / n, std::filesystem::copy_options::overwrite_existing);
    ::chmod((folder / n).c_str(), 0644);  // the shared originals may be write-protected
  }
  return true;
}

// A second process that runs setup, reports whether it worked, then holds everything it took until it
// is told to end or is killed.
class Holder {
 public:
  explicit Holder(const std::function<bool()>& setup) {
    int ready[2], hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      char ok = 0;
      try {
        ok = setup() ? 1 : 0;
      } catch (...) {
      }
      if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
      char c;
      while (::read(hold[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    char ok = 0;
    ok_ = ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
  }
  ~Holder() { Kill(); }
  bool ok() const { return ok_; }
  // Ends the process the hard way: the kernel has to drop its locks.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(hold_);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  bool ok_ = false;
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

// Fixtures are required in CI and skipped with a clear message elsewhere.
#define TOLVANE_NEED_FIXTURES(ok)                                                                 \
  do {                                                                                            \
    if (!(ok)) {                                                                                  \
      if (std::getenv("CI") != nullptr) FAIL() << "fixtures missing in " << testutil::FixtureDir(); \
      GTEST_SKIP() << "fixtures missing in " << testutil::FixtureDir();                           \
    }                                                                                             \
  } while (0)
