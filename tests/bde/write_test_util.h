// Helpers for the writing, creation and crash tests: temporary copies of fixture tables, whole-file
// comparisons, records read back through the reading side.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PxFormat.h"
#include "PxTable.h"
#include "bde/Engine.h"

namespace wtest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline fs::path FixtureDir(const std::string& sub) { return fs::path(TOLVANE_SHARED_DIR) / "fixtures/paradox" / sub; }

#define WTEST_NEED_FIXTURE(sub)                                                                     \
  do {                                                                                              \
    if (!std::filesystem::is_directory(wtest::FixtureDir(sub)))                                     \
      GTEST_SKIP() << "fixture folder missing: " << wtest::FixtureDir(sub) << " (TOLVANE_SHARED_DIR)"; \
  } while (0)

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tolvane-ewrite-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    ::chmod(path_.c_str(), 0700);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline Bytes ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Copies every file of a fixture folder (or those named) into dir, writable.
inline void CopyFixture(const std::string& sub, const fs::path& dir, const std::vector<std::string>& only = {}) {
  for (const auto& e : fs::directory_iterator(FixtureDir(sub))) {
    const auto name = e.path().filename().string();
    if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end()) continue;
    fs::copy_file(e.path(), dir / name, fs::copy_options::overwrite_existing);
    fs::permissions(dir / name, fs::perms::owner_read | fs::perms::owner_write);
  }
}

// Byte ranges [from, to) where two files differ (the shorter one padded with nothing: the tail of the
// longer one is one range).
struct Range {
  size_t from, to;
};
inline std::vector<Range> Differences(const Bytes& a, const Bytes& b) {
  std::vector<Range> out;
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n) {
    if (a[i] == b[i]) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n && a[j] != b[j]) ++j;
    out.push_back({i, j});
    i = j;
  }
  if (a.size() != b.size()) out.push_back({n, std::max(a.size(), b.size())});
  return out;
}

// True when every differing byte lies in one of the allowed ranges.
inline ::testing::AssertionResult OnlyDiffersIn(const Bytes& before, const Bytes& after, const std::vector<Range>& allowed) {
  for (const auto& d : Differences(before, after)) {
    for (size_t k = d.from; k < d.to; ++k) {
      bool ok = false;
      for (const auto& r : allowed) ok = ok || (k >= r.from && k < r.to);
      if (!ok) return ::testing::AssertionFailure() << "unexpected change at byte 0x" << std::hex << k;
    }
  }
  return ::testing::AssertionSuccess();
}

// A record as the reading side sees it: raw bytes per field, located by block and index.
struct StoredRecord {
  uint32_t block = 0;
  uint32_t index = 0;
  Bytes bytes;
};

// Every record in chain order, read through the table layer of the reading side.
inline std::vector<StoredRecord> ReadRecords(bde::detail::TableFile& t) {
  std::vector<StoredRecord> out;
  const auto& h = t.Header();
  uint32_t n = h.firstBlock;
  size_t guard = 0;
  while (n != 0 && guard++ <= h.fileBlocks) {
    const auto info = t.ReadBlockInfo(n);
    const auto b = t.ReadBlock(n);
    for (uint32_t i = 0; i < info.records; ++i) {
      StoredRecord r;
      r.block = n;
      r.index = i;
      const size_t at = bde::px::BlockHeaderSize + i * h.recordSize;
      r.bytes.assign(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + h.recordSize));
      out.push_back(std::move(r));
    }
    n = info.header.next;
  }
  return out;
}

inline std::vector<size_t> FieldOffsets(const bde::px::Header& h) {
  std::vector<size_t> o;
  size_t at = 0;
  for (const auto& f : h.fields) {
    o.push_back(at);
    at += static_cast<size_t>(f.StoredSize());
  }
  return o;
}

inline Bytes FieldBytes(const bde::px::Header& h, const Bytes& record, size_t field) {
  const auto o = FieldOffsets(h);
  return Bytes(record.begin() + static_cast<long>(o[field]),
               record.begin() + static_cast<long>(o[field] + static_cast<size_t>(h.fields[field].StoredSize())));
}

inline bde::px::BlobDescriptor Descriptor(const bde::px::Header& h, const Bytes& record, size_t field) {
  const auto f = FieldBytes(h, record, field);
  return bde::px::ParseBlobDescriptor(f.data() + f.size() - bde::px::BlobDescriptorSize);
}

// A record buffer holding the stored bytes of a record, ready for the writer.
inline bde::RecordBuffer BufferFor(const bde::px::Header& h, const Bytes& record) {
  bde::RecordBuffer rb;
  const auto o = FieldOffsets(h);
  for (size_t i = 0; i < h.fields.size(); ++i) {
    bde::RecordBuffer::Value v;
    v.raw.assign(record.begin() + static_cast<long>(o[i]),
                 record.begin() + static_cast<long>(o[i] + static_cast<size_t>(h.fields[i].StoredSize())));
    rb.Values().push_back(std::move(v));
  }
  return rb;
}

// An all-null record for h.
inline bde::RecordBuffer EmptyBuffer(const bde::px::Header& h) { return BufferFor(h, Bytes(h.recordSize, 0)); }

// A field description list as the cursor would give it (names decoded, required flags from the .VAL).
inline std::vector<bde::FieldDesc> Descs(const bde::px::Header& h, const std::vector<bool>& required = {}) {
  std::vector<bde::FieldDesc> d;
  for (size_t i = 0; i < h.fields.size(); ++i) {
    bde::FieldDesc f;
    f.name = h.fields[i].name;
    f.size = h.fields[i].StoredSize();
    f.required = i < required.size() && required[i];
    d.push_back(f);
  }
  return d;
}

// A bottom-up 24-bit BMP file of w x h pixels filled with a pattern that depends on seed.
inline Bytes MakeBmp(int w, int h, uint8_t seed) {
  const int row = (w * 3 + 3) / 4 * 4;
  const uint32_t image = static_cast<uint32_t>(row * h);
  Bytes b(54 + image, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<uint32_t>(b.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(w));
  put32(22, static_cast<uint32_t>(h));
  b[26] = 1;
  b[28] = 24;
  put32(34, image);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        b[54 + static_cast<size_t>(y * row + x * 3 + c)] = static_cast<uint8_t>(seed + x * 7 + y * 13 + c * 50);
  return b;
}

// The stored form of a graphic value: 01 00 00 01, the picture's length, the picture.
inline Bytes GraphicValue(const Bytes& bmp) {
  Bytes v(8 + bmp.size(), 0);
  v[0] = 1;
  v[3] = 1;
  for (int i = 0; i < 4; ++i) v[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(bmp.size() >> (8 * i));
  std::copy(bmp.begin(), bmp.end(), v.begin() + 8);
  return v;
}

}  // namespace wtest
