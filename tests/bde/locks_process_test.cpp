// Table and record locks between processes, and lock files of other Paradox programs.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Database.h"
#include "Locks.h"
#include "bde/Errors.h"
#include "open_test_util.h"

using ::testing::HasSubstr;
using testutil::Holder;
using testutil::TempDir;

namespace {

uint16_t AcquireError(const std::filesystem::path& file, bde::ShareMode share, std::string* message = nullptr) {
  return tsupport::EngineErrorOf([&] { bde::detail::AcquireTableLocks(file, share); }, message);
}

class Locks : public ::testing::Test {
 protected:
  void SetUp() override {
    file = dir / "c.db";
    testutil::WriteText(file, std::string(4096, 'x'));
  }
  TempDir dir;
  std::filesystem::path file;
};

TEST_F(Locks, RecordLockOfAnotherProcessRefusesAndDiesWithIt) {
  Holder other([&] {
    static std::unique_ptr<bde::detail::TableLocks> held;
    held = bde::detail::AcquireTableLocks(file, bde::ShareMode::Shared);
    return held->TryLockRecord(7);
  });
  ASSERT_TRUE(other.ok());
  auto mine = bde::detail::AcquireTableLocks(file, bde::ShareMode::Shared);
  EXPECT_FALSE(mine->TryLockRecord(7));
  EXPECT_TRUE(mine->TryLockRecord(8));
  other.Kill();
  EXPECT_TRUE(mine->TryLockRecord(7));
}

TEST_F(Locks, RecordLocksAreReleasedByUnlockAndClose) {
  auto a = bde::detail::AcquireTableLocks(file, bde::ShareMode::Shared);
  auto b = bde::detail::AcquireTableLocks(file, bde::ShareMode::Shared);
  ASSERT_TRUE(a->TryLockRecord(1));
  EXPECT_TRUE(a->TryLockRecord(1));  // again by its holder: still held, no conflict
  // Another descriptor of the same file opened and closed in this process (as the table layer does)
  // leaves the lock in place.
  ::close(::open(file.c_str(), O_RDONLY));
  EXPECT_FALSE(b->TryLockRecord(1));
  a->UnlockRecord(1);
  EXPECT_TRUE(b->TryLockRecord(1));
  EXPECT_FALSE(a->TryLockRecord(1));
  b.reset();  // closing the table drops its locks
  EXPECT_TRUE(a->TryLockRecord(1));
}

TEST_F(Locks, ExclusiveAndSharedOpensExcludeEachOther) {
  {
    Holder shared([&] {
      static std::unique_ptr<bde::detail::TableLocks> held;
      held = bde::detail::AcquireTableLocks(file, bde::ShareMode::Shared);
      return true;
    });
    ASSERT_TRUE(shared.ok());
    std::string m;
    EXPECT_EQ(AcquireError(file, bde::ShareMode::Exclusive, &m), bde::err::TableInUse);
    EXPECT_EQ(m, "Die Tabelle wird von einem anderen Programm verwendet und kann nicht exklusiv geöffnet werden.\n"
                 "Tabelle: " + file.string());
    EXPECT_EQ(AcquireError(file, bde::ShareMode::Shared), 0);  // shared beside shared
    shared.Kill();
    EXPECT_EQ(AcquireError(file, bde::ShareMode::Exclusive), 0);
  }
  Holder exclusive([&] {
    static std::unique_ptr<bde::detail::TableLocks> held;
    held = bde::detail::AcquireTableLocks(file, bde::ShareMode::Exclusive);
    return true;
  });
  ASSERT_TRUE(exclusive.ok());
  std::string m;
  EXPECT_EQ(AcquireError(file, bde::ShareMode::Shared, &m), bde::err::TableLocked);
  EXPECT_EQ(m, "Die Tabelle ist von einem anderen Programm exklusiv gesperrt.\nTabelle: " + file.string());
  EXPECT_EQ(AcquireError(file, bde::ShareMode::Exclusive), bde::err::TableLocked);
  exclusive.Kill();
  EXPECT_EQ(AcquireError(file, bde::ShareMode::Shared), 0);
}

TEST_F(Locks, StructureLockIsHeldAgainstOtherWriters) {
  Holder other([&] {
    static std::unique_ptr<bde::detail::TableLocks> held;
    held = bde::detail::AcquireTableLocks(file, bde::ShareMode::Shared);
    return held->TryLockTableForWrite();
  });
  ASSERT_TRUE(other.ok());
  auto mine = bde::detail::AcquireTableLocks(file, bde::ShareMode::Shared);
  EXPECT_FALSE(mine->TryLockTableForWrite());
  EXPECT_TRUE(mine->TryLockRecord(3));  // records are not touched by it
  other.Kill();
  EXPECT_TRUE(mine->TryLockTableForWrite());
  mine->UnlockTableForWrite();
}

// Programs that lock byte ranges of the table file itself (as Windows programs do through a file
// server) lock real offsets; the engine's locks lie far above them.
TEST_F(Locks, LocksOnTheFilesOwnBytesDoNotInterfere) {
  Holder other([&] { return testutil::LockBytes(file, F_WRLCK, 0, off_t{1} << 40); });
  ASSERT_TRUE(other.ok());
  auto mine = bde::detail::AcquireTableLocks(file, bde::ShareMode::Exclusive);
  EXPECT_TRUE(mine->TryLockRecord(0));
  EXPECT_TRUE(mine->TryLockRecord(bde::detail::kMaxRecordId - 1));
  EXPECT_THROW(mine->TryLockRecord(bde::detail::kMaxRecordId), bde::EDBEngineError);
}

TEST_F(Locks, FileThatCannotBeWrittenTakesNoWriteLocks) {
  ::chmod(dir.path().c_str(), 0755);
  if (!testutil::RunningAsRoot()) ::chmod(file.c_str(), 0444);
  const auto f = file;
  TOLVANE_EXPECT_WITHOUT_ROOT([f]() -> std::string {
              auto locks = bde::detail::AcquireTableLocks(f, bde::ShareMode::Shared);  // reading is fine
              try {
                locks->TryLockRecord(1);
                return "record lock taken";
              } catch (const bde::EDBEngineError& e) {
                if (e.ErrorCode() != bde::err::TableReadOnly) return std::string("code ") + e.what();
              }
              if (AcquireError(f, bde::ShareMode::Exclusive) != bde::err::TableReadOnly) return "exclusive open";
              return "";
            });
}

class ForeignLocks : public ::testing::Test {
 protected:
  TempDir dir;
};

bool LockClassic(const std::filesystem::path& p, short type) { return testutil::LockBytes(p, type, 0x100, 1); }

TEST_F(ForeignLocks, HeldLockFileMakesTablesReadOnlyAndIsNeverChanged) {
  const auto lck = dir / "PDOXUSRS.LCK";
  testutil::WriteText(lck, std::string("NET-Verweis\0\0", 13));
  testutil::WriteText(dir / "c.db", "c");
  struct stat before {};
  ::stat(lck.c_str(), &before);

  // Left over from an earlier run, locked by nobody: the folder is free.
  EXPECT_EQ(bde::detail::ForeignLockReason(dir.path()), "");
  {
    Holder paradox([&] { return LockClassic(lck, F_RDLCK); });
    ASSERT_TRUE(paradox.ok());
    const std::string reason = bde::detail::ForeignLockReason(dir.path());
    EXPECT_EQ(reason,
              "Die Tabelle kann nur gelesen werden: ein anderes Paradox-Programm arbeitet in diesem Verzeichnis.\n"
              "Sperrdatei: " + lck.string());
    auto req = bde::detail::PrepareOpen(dir.path(), "c.db", bde::OpenMode::ReadWrite, bde::ShareMode::Shared, {});
    EXPECT_TRUE(req.readOnly);
    EXPECT_EQ(req.readOnlyReason, reason);
  }
  EXPECT_EQ(bde::detail::ForeignLockReason(dir.path()), "");

  struct stat after {};
  ::stat(lck.c_str(), &after);
  EXPECT_EQ(testutil::ReadText(lck), std::string("NET-Verweis\0\0", 13));
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);  // nothing created
}

TEST_F(ForeignLocks, EitherLockFileInAnyCaseWithAnyKindOfLock) {
  const auto lck = dir / "paradox.lck";
  testutil::WriteText(lck, "");
  Holder paradox([&] { return testutil::LockBytes(lck, F_WRLCK, 0, 0, F_OFD_SETLK); });
  ASSERT_TRUE(paradox.ok());
  EXPECT_THAT(bde::detail::ForeignLockReason(dir.path()), HasSubstr("Sperrdatei: " + lck.string()));
  paradox.Kill();
  EXPECT_EQ(bde::detail::ForeignLockReason(dir.path()), "");
  // A folder without lock files, or with unrelated ones, is free.
  std::filesystem::remove(lck);
  testutil::WriteText(dir / "OTHER.LCK", "");
  EXPECT_EQ(bde::detail::ForeignLockReason(dir.path()), "");
}

}  // namespace
