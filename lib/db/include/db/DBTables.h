// TTable: a dataset over one table of an engine alias. No Qt.
#pragma once

#include <functional>
#include <string>

#include "db/DB.h"

enum TTableType { ttDefault, ttParadox, ttDBase, ttASCII };

// Asked when the engine refuses a table for want of rights (a password-protected table). Gets the
// table name, returns true with Password filled to try again, false to give up. Unset: no prompt.
using TPasswordPrompt = std::function<bool(const std::string& TableName, std::string& Password)>;
void SetPasswordPrompt(TPasswordPrompt Prompt);
const TPasswordPrompt& PasswordPrompt();

class TTable : public TDataSet {
 public:
  explicit TTable(TComponent* AOwner);
  ~TTable() override;
  std::string ClassName() const override { return "TTable"; }

  // The alias. Cannot change while open.
  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const std::string& Value);
  // Setting the present value (compared exactly) changes nothing; another name cannot be set while open.
  const std::string& TableName() const { return tableName_; }
  void SetTableName(const std::string& Value);
  // ttDefault: the type follows from the name's extension (".DB", any case, or none: Paradox).
  TTableType TableType() const { return tableType_; }
  void SetTableType(TTableType Value);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool Value);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool Value);

  // The type the table is opened with.
  TTableType EffectiveTableType() const;

 protected:
  std::unique_ptr<bde::Cursor> CreateCursor() override;

 private:
  std::string databaseName_;
  std::string tableName_;
  TTableType tableType_ = ttDefault;
  bool readOnly_ = false;
  bool exclusive_ = false;
};
