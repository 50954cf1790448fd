// One temporary alias "DBQZ" per test process (the engine reads its configuration once), holding the
// tables the tests create under names of their own.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bde/Create.h"
#include "graphics/Graphics.h"

namespace dbtest {

class AliasFolder {
 public:
  static AliasFolder& Get() {
    static AliasFolder folder;
    return folder;
  }
  const std::filesystem::path& Path() const { return path_; }
  // A table name not used before in this run ("<stem>7.db").
  std::string NewName(const std::string& stem) { return stem + std::to_string(++counter_) + ".db"; }
  std::filesystem::path File(const std::string& tableName) const { return path_ / tableName; }

 private:
  AliasFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tolvane-db-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
    std::ofstream(path_ / "bde.conf") << "[DBQZ]\nPATH=" << path_.string() << "\nDEFAULT DRIVER=PARADOX\n";
    ::setenv("TOLVANE_BDE_CONFIG", (path_ / "bde.conf").c_str(), 1);
  }
  ~AliasFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::filesystem::path path_;
  int counter_ = 0;
};

// A symbol table as the window uses them: a name field (the key) and a picture field.
inline std::string MakeSymbolTable(char pictureType, const std::vector<std::string>& names,
                                   const std::vector<std::vector<uint8_t>>& pictures = {},
                                   bool nameRequired = false, const std::string& password = {}) {
  auto& alias = AliasFolder::Get();
  std::string name = alias.NewName(pictureType == 'G' ? "g" : "b");
  bde::CreateOptions options;
  options.password = password;
  bde::CreateTable(alias.File(name), {{"Name", 'A', 20, nameRequired}, {"Bild", pictureType, 0, false}}, 1, options);
  if (!names.empty()) {
    bde::TableLoader loader(alias.File(name), password);
    for (size_t i = 0; i < names.size(); ++i) {
      bde::LoadValue picture = std::monostate{};
      if (i < pictures.size() && !pictures[i].empty()) picture = pictures[i];
      loader.Append({names[i], picture});
    }
    loader.Finish();
  }
  return name;
}

// A 36x36 24-bit bitmap with a pattern, so that its bytes are not all alike.
inline std::unique_ptr<TBitmap> Symbol(int width = 36, int height = 36) {
  std::vector<uint32_t> px(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
  return TBitmap::FromBGRA(width, height, px.data());
}

inline std::vector<uint8_t> BmpBytes(const TBitmap& bitmap) {
  TMemoryStream s;
  bitmap.SaveToStream(&s);
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

inline std::vector<uint8_t> WithHeader(const std::vector<uint8_t>& bmp) {
  uint32_t n = static_cast<uint32_t>(bmp.size());
  std::vector<uint8_t> out(8 + bmp.size());
  const uint8_t header[8] = {1, 0, 0, 1, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                             static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)};
  std::copy(header, header + 8, out.begin());
  std::copy(bmp.begin(), bmp.end(), out.begin() + 8);
  return out;
}

}  // namespace dbtest
