// Contracts between the parts of the engine: the session opens a table file through the Paradox
// table layer, handing it the locks it took and the passwords the user gave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bde/Engine.h"

namespace bde::detail {

// Locks of one open table, held through POSIX open-file-description locks so that they are released
// when the process dies. Made by the session (Locks.cpp), owned by the cursor.
class TableLocks {
 public:
  virtual ~TableLocks() = default;
  // Takes this process's write lock on one record; false when another process holds it.
  // recordId identifies the record within the table (see ParadoxCursor: block number and slot).
  virtual bool TryLockRecord(uint64_t recordId) = 0;
  virtual void UnlockRecord(uint64_t recordId) = 0;
  // True while this process holds a write lock on the table (no other process has it open for writing
  // a record the caller wants); used around structural changes such as the first insert.
  virtual bool TryLockTableForWrite() = 0;
  virtual void UnlockTableForWrite() = 0;
};

// Acquires the table-level lock: shared for a shared open (fails when another process holds the table
// exclusively), exclusive for an exclusive open (fails while anyone else has it open). Throws
// EDBEngineError with the German message on refusal.
std::unique_ptr<TableLocks> AcquireTableLocks(const std::filesystem::path& dbFile, ShareMode share);

// When a program of the original platform holds its lock files in the folder (PDOXUSRS.LCK,
// PARADOX.LCK locked by another process), tables there are opened read-only. Returns the German reason
// or "" when the folder is free. Never creates, changes or deletes those files.
std::string ForeignLockReason(const std::filesystem::path& folder);
// The same for the lock files already found in folder: the entries matching PDOXUSRS.LCK, then those
// matching PARADOX.LCK (see kForeignLockNames).
inline constexpr const char* kForeignLockNames[] = {"PDOXUSRS.LCK", "PARADOX.LCK"};
std::string ForeignLockReason(const std::filesystem::path& folder, std::vector<std::vector<std::string>> found);

// Cipher of password-protected tables (PxCrypt.cpp).
// Key stored in the header for a password (0 never is a valid key).
uint32_t PasswordKey(const std::string& password);
// .DB/.PX block number (1-based) of blockSize bytes, whole block in place.
void DecryptDbBlock(uint8_t* block, size_t blockSize, uint32_t key, uint32_t blockNumber);
void EncryptDbBlock(uint8_t* block, size_t blockSize, uint32_t key, uint32_t blockNumber);
// .MB: every 256-byte piece of the file alike, independent of position; size a multiple of 256.
void DecryptMbBytes(uint8_t* data, size_t size, uint32_t key);
void EncryptMbBytes(uint8_t* data, size_t size, uint32_t key);

struct OpenRequest {
  std::filesystem::path dbFile;            // resolved, inside the alias folder
  bool readOnly = false;                   // the file or folder may not be written, or foreign locks
  std::string readOnlyReason;              // German message for a refused edit
  std::unique_ptr<TableLocks> locks;       // may be null in tests that open a file directly
  std::vector<std::string> passwords;      // the session's passwords, tried against an encrypted header
  // The .mb and .val beside dbFile when the session has looked for them already (else the table does).
  bool companionsKnown = false;
  std::optional<std::filesystem::path> mbFile;
  std::optional<std::filesystem::path> valFile;
};

// Opens the Paradox table (.db with its .mb/.px/.val beside it) and places the cursor on the first
// record. Throws EDBEngineError: damaged file, unsupported version, insufficient rights (encrypted
// table without the right password: code err::CatSecurity << 8 | 0x09).
std::unique_ptr<Cursor> OpenParadoxTable(OpenRequest request);

}  // namespace bde::detail
