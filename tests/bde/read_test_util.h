// Helpers for the reading tests: fixture paths, temporary copies to damage, opening a table file
// directly (without alias and session).
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Internal.h"
#include "bde/Engine.h"

namespace rtest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline fs::path Fixture(const std::string& rel) { return fs::path(TOLVANE_SHARED_DIR) / "fixtures/paradox" / rel; }

#define RTEST_NEED(rel)                                                                             \
  do {                                                                                              \
    if (!std::filesystem::exists(rtest::Fixture(rel)))                                              \
      GTEST_SKIP() << "fixture missing: " << rtest::Fixture(rel) << " (set TOLVANE_SHARED_DIR)";     \
  } while (0)

inline Bytes ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  if (!out) throw std::runtime_error("write " + p.string());
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tolvane-eread-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& n) const { return path_ / n; }
  // Copies every file of a fixture folder whose name starts with stem (any case), writable.
  fs::path CopyTable(const std::string& folder, const std::string& dbName) {
    const std::string stem = fs::path(dbName).stem().string();
    for (const auto& e : fs::directory_iterator(Fixture(folder))) {
      if (fs::path(e.path()).stem().string() != stem) continue;
      const fs::path to = path_ / e.path().filename();
      WriteAll(to, ReadAll(e.path()));
    }
    return path_ / dbName;
  }

 private:
  fs::path path_;
};

inline std::unique_ptr<bde::Cursor> Open(const fs::path& db, bool readOnly = true,
                                         std::unique_ptr<bde::detail::TableLocks> locks = nullptr,
                                         std::vector<std::string> passwords = {}) {
  bde::detail::OpenRequest r;
  r.dbFile = db;
  r.readOnly = readOnly;
  r.readOnlyReason = readOnly ? "Die Tabelle ist nur zum Lesen geöffnet." : "";
  r.locks = std::move(locks);
  r.passwords = std::move(passwords);
  return bde::detail::OpenParadoxTable(std::move(r));
}

// Runs f and returns the engine error code it throws (0 if it throws none).
template <typename F>
uint16_t ErrorCodeOf(F&& f, std::string* message = nullptr) {
  try {
    f();
  } catch (const bde::EDBEngineError& e) {
    if (message) *message = e.what();
    return e.ErrorCode();
  }
  return 0;
}

inline std::string Hex(const Bytes& b, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < b.size() && i < n; ++i) {
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

}  // namespace rtest
