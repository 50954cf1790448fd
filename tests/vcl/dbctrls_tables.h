// Symbol tables for window tests: one alias folder "DBQZ" per test program (the engine's session keeps
// its connection for the whole run), emptied before each test; tables made with the engine's own
// table creation; pictures as the program stores them.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <bde/Create.h>
#include <bde/Engine.h>
#include <db/DB.h>
#include <graphics/Graphics.h>
#include <graphics/Streams.h>

namespace dbtest {

class AliasFolder {
 public:
  static AliasFolder& Instance() {
    static AliasFolder folder;
    return folder;
  }
  const std::filesystem::path& Path() const { return path_; }
  // Removes every table file left by an earlier test.
  void Clear() const {
    for (const auto& entry : std::filesystem::directory_iterator(path_)) std::filesystem::remove_all(entry.path());
  }
  ~AliasFolder() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  AliasFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dbctrls-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    root_ = pattern;
    path_ = root_ / "qz";
    std::filesystem::create_directory(path_);
    const std::filesystem::path config = root_ / "bde.conf";
    std::ofstream(config) << "[DBQZ]\nPATH=" << path_.string() << "\nDEFAULT DRIVER=PARADOX\n";
    ::setenv("TOLVANE_BDE_CONFIG", config.c_str(), 1);
  }
  std::filesystem::path root_, path_;
};

inline const std::filesystem::path& Folder() { return AliasFolder::Instance().Path(); }

// A picture whose every pixel tells where it lies: red = column * 6, green = row * 6, blue = 0x40.
inline std::uint32_t PatternPixel(int x, int y) {
  return 0xFF000000u | (static_cast<std::uint32_t>(x * 6 & 0xFF) << 16) | (static_cast<std::uint32_t>(y * 6 & 0xFF) << 8) |
         0x40u;
}
inline std::unique_ptr<TBitmap> PatternBitmap(int width, int height) {
  std::vector<std::uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = PatternPixel(x, y);
  return TBitmap::FromBGRA(width, height, pixels.data());
}
inline std::unique_ptr<TBitmap> SolidBitmap(int width, int height, std::uint32_t argb) {
  std::vector<std::uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height), argb);
  return TBitmap::FromBGRA(width, height, pixels.data());
}

inline std::vector<std::uint8_t> BmpBytes(const TBitmap& bitmap) {
  TMemoryStream stream;
  bitmap.SaveToStream(&stream);
  return std::vector<std::uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
}
// The bytes of a graphic field: the 8-byte graphic header, then the BMP file.
inline std::vector<std::uint8_t> GraphicFieldBytes(const TBitmap& bitmap) {
  const std::vector<std::uint8_t> bmp = BmpBytes(bitmap);
  const auto n = static_cast<std::uint32_t>(bmp.size());
  std::vector<std::uint8_t> out(8 + bmp.size());
  out[0] = 1;
  out[3] = 1;
  for (int i = 0; i < 4; ++i) out[4 + static_cast<size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  std::copy(bmp.begin(), bmp.end(), out.begin() + 8);
  return out;
}

struct Row {
  std::string name;                                  // the name field; empty: null
  std::optional<std::vector<std::uint8_t>> picture;  // the picture field's bytes; none: null
};

// A symbol table: key "Nr" (1, 2, ...), the name field, the picture field of type pictureType ('G' graphic,
// 'B' binary, or a non-BLOB type such as 'A'); pictureField empty leaves it out.
inline void MakeTable(const std::string& fileName, const std::string& nameField, const std::string& pictureField,
                      const std::vector<Row>& rows, char pictureType = 'G') {
  std::vector<bde::NewField> fields = {{"Nr", 'I', 0, false}, {nameField, 'A', 30, false}};
  if (!pictureField.empty()) fields.push_back({pictureField, pictureType, pictureType == 'A' ? 30 : 0, false});
  const std::filesystem::path file = Folder() / fileName;
  bde::CreateTable(file, fields, 1);
  if (rows.empty()) return;
  bde::TableLoader loader(file);
  std::int64_t nr = 1;
  for (const Row& r : rows) {
    std::vector<bde::LoadValue> values(pictureField.empty() ? 2 : 3);
    values[0].emplace<std::int64_t>(nr++);
    if (!r.name.empty()) values[1].emplace<std::string>(r.name);
    if (!pictureField.empty()) {
      if (pictureType == 'A')
        values[2].emplace<std::string>("kein Bild");
      else if (r.picture)
        values[2].emplace<std::vector<std::uint8_t>>(*r.picture);
    }
    loader.Append(values);
  }
  loader.Finish();
}

// The stored bytes of a field of record number `record` (0-based, key order), read with the engine alone.
inline std::vector<std::uint8_t> StoredField(const std::string& fileName, int record, const std::string& field) {
  auto cursor = bde::Session::Default().OpenDatabase("DBQZ").OpenTable(fileName, bde::OpenMode::ReadOnly);
  cursor->First();
  for (int i = 0; i < record; ++i) cursor->Next();
  bde::RecordBuffer rec = cursor->ReadCurrent();
  const int index = cursor->FieldIndex(field);
  if (rec.IsNull(index)) return {};
  return cursor->ReadBlob(rec, index);
}

// Decodes stored picture bytes the way the program reads them.
inline std::unique_ptr<TBitmap> DecodeStored(const std::vector<std::uint8_t>& bytes) {
  auto bitmap = std::make_unique<TBitmap>();
  const size_t offset = GraphicDataOffset(bytes.data(), bytes.size());
  bitmap->LoadFromBytes(bytes.data() + offset, bytes.size() - offset);
  return bitmap;
}

// A second process that opens a table through the engine and locks one of its records until it is
// ended. Forked before it touches anything but the engine.
class RecordLocker {
 public:
  RecordLocker(const std::string& fileName, int record) {
    int ready[2], hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      char ok = 0;
      try {
        static std::unique_ptr<bde::Cursor> cursor;
        cursor = bde::Session::Default().OpenDatabase("DBQZ").OpenTable(fileName);
        cursor->First();
        for (int i = 0; i < record; ++i) cursor->Next();
        cursor->LockCurrent();
        ok = 1;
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
  ~RecordLocker() {
    if (pid_ > 0) {
      ::close(hold_);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  RecordLocker(const RecordLocker&) = delete;
  RecordLocker& operator=(const RecordLocker&) = delete;
  bool Locked() const { return ok_; }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  bool ok_ = false;
};

}  // namespace dbtest
