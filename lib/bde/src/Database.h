// A connection to one alias folder and how a table name becomes a table file inside it.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Companion.h"
#include "Internal.h"
#include "bde/Config.h"
#include "bde/Engine.h"

namespace bde::detail {

// File names compared the way the original platform's file system does: ASCII letters and the
// Latin-1 letters (ä/Ä, ö/Ö, ü/Ü, ...) without regard to case, every other byte as it is.
bool SameNameNoCase(std::string_view a, std::string_view b);

// Entries of folder whose names match name without regard to case, sorted, an exact match first.
// Throws EDBEngineError (err::FolderNoAccess) when the folder cannot be listed.
std::vector<std::string> FindNoCase(const std::filesystem::path& folder, std::string_view name);
// For each of names, the entries of folder matching it without regard to case, in the folder's order;
// one look through the folder. False (and nothing found) when the folder cannot be listed.
bool FindEachNoCase(const std::filesystem::path& folder, const std::vector<std::string>& names,
                    std::vector<std::vector<std::string>>& found);

// The table file for a table name in folder. The name is a file name only: no '/', no "..", no NUL or
// control characters; ".db" (any case) or no extension for Paradox, any other extension is an unknown
// table type. Case does not matter; a symbolic link must lead to a file inside the folder. Throws
// EDBEngineError with the German message (invalid name, unknown type, ambiguous, missing).
std::filesystem::path ResolveTableFile(const std::filesystem::path& folder, const std::string& tableName);

// Why the table may not be written ("" when it may): the .db, its .mb/.px, or the folder refuse
// writing. A file or folder without any write permission bit counts as write-protected also for a
// user (such as root) whom the system would let write anyway: that is how a table is marked read-only.
std::string WriteRefusalReason(const std::filesystem::path& folder, const std::filesystem::path& dbFile);

// Everything the table layer needs to open tableName in folder: the resolved file, read-only state
// and reason, the table locks (throws when another program holds the table), the passwords.
OpenRequest PrepareOpen(const std::filesystem::path& folder, const std::string& tableName, OpenMode mode,
                        ShareMode share, std::vector<std::string> passwords);

// Passwords the user gave in this run, only in memory; wiped when the store goes away.
class PasswordStore {
 public:
  PasswordStore() = default;
  PasswordStore(const PasswordStore&) = delete;
  PasswordStore& operator=(const PasswordStore&) = delete;
  ~PasswordStore();
  void Add(const std::string& password);
  std::vector<std::string> Snapshot() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> passwords_;
};

// Checks the alias before a connection is made: Paradox driver, folder present and readable.
void CheckAlias(const AliasEntry& alias);

class ParadoxDatabase final : public Database {
 public:
  ParadoxDatabase(AliasEntry alias, const PasswordStore& passwords);
  const std::string& AliasName() const override { return alias_.name; }
  const std::filesystem::path& Folder() const override { return alias_.folder; }
  std::unique_ptr<Cursor> OpenTable(const std::string& tableName, OpenMode mode, ShareMode share) override;

 private:
  AliasEntry alias_;
  const PasswordStore& passwords_;
};

// A fresh session (Session::Default() is one of these); tests make their own.
std::unique_ptr<Session> NewSession();

}  // namespace bde::detail
