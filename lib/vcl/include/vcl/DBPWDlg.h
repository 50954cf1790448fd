// The table-password dialog. The dataset layer asks it when the engine refuses a table for want of
// rights (a password-protected Paradox table): OK tries the opening again with the password typed,
// "Hinzufügen" hands the typed password to the session at once and keeps the dialog open, Cancel
// gives up (the opening then ends with the engine's error).
//
// There is no login dialog: Paradox tables have no user names, so nothing ever asks for a login.
#pragma once

#include <memory>
#include <string>

#include <vcl/Dialogs.h>

class QDialog;

class TPasswordDialog {
 public:
  explicit TPasswordDialog(const TPasswordDialogRequest& Request);
  ~TPasswordDialog();
  TPasswordDialog(const TPasswordDialog&) = delete;
  TPasswordDialog& operator=(const TPasswordDialog&) = delete;

  // Runs the dialog modally; true with Password filled when the user pressed OK. The field is
  // emptied before it returns.
  bool Execute(std::string& Password);
  // The Qt dialog, for tests that press its buttons.
  QDialog* Dialog() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Asks for the password of the named table through the application's dialog service (the Qt dialog
// above by default); true with Password filled to try again.
bool PasswordDialog(const std::string& TableName, std::string& Password);

// Makes PasswordDialog the dataset layer's password prompt. The application does it at start.
void InstallPasswordDialog();
