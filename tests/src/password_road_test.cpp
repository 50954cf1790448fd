// A password-protected table in the window: the table-password dialog asked at the opening, OK and
// "Hinzufügen" opening it, Cancel ending with the engine's error and the table closed; the password
// never in a box, on standard output or error, or in a file in the clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <bde/Errors.h>

#include "edit_road.h"

namespace edittest {
namespace {

// Each test its own password: the session keeps every password given for the rest of the run.
class PasswordRoadTest : public testing::Test {
 protected:
  void SetUp() override {
    Folders::Instance().Clear();
    MakeStandardTables();
    DropTable(Table("Anforderung"));
    password_ = std::string("Tolvane") + testing::UnitTest::GetInstance()->current_test_info()->name();
    password_.resize(std::min<size_t>(password_.size(), 15));
    MakeTable(Table("Anforderung"), StandardRows(4), {.nameRequired = false, .password = password_});
  }

  // The engine's message for the table, with the closing full stop of the default error box.
  std::string RefusalBox() const {
    return bde::msg::InsufficientRights(Folders::Instance().Alias() / "a.db") + ".";
  }

  // No box, no output and no file holds the password in the clear.
  void ExpectPasswordNowhere(const std::vector<std::string>& boxes, const std::string& output) const {
    for (const std::string& b : boxes) EXPECT_EQ(b.find(password_), std::string::npos) << b;
    EXPECT_EQ(output.find(password_), std::string::npos);
    for (const auto& [name, bytes] : Snapshot()) {
      EXPECT_EQ(std::search(bytes.begin(), bytes.end(), password_.begin(), password_.end()), bytes.end()) << name;
    }
    const Bytes config = ReadBytes(Folders::Instance().Alias().parent_path() / "bde.conf");
    EXPECT_EQ(std::search(config.begin(), config.end(), password_.begin(), password_.end()), config.end());
  }

  std::string password_;
};

TEST_F(PasswordRoadTest, OkWithThePasswordOpensTheTableAndTheRoadWorksOnIt) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::vector<std::string> boxes;
  const Bytes file = MakeBmp({.seed = 31});
  {
    Window w;
    w.dialogs.passwords = {{"", std::string("falsch")}, {"", password_}};
    w.Choose("Anforderung");
    // A wrong password is asked again, the right one opens.
    EXPECT_EQ(w.dialogs.passwordTables, (std::vector<std::string>{"a.db", "a.db"}));
    boxes = w.TakeBoxes();
    EXPECT_TRUE(boxes.empty());
    ASSERT_TRUE(w.form->Table1->Active());
    EXPECT_EQ(w.form->DBText1->Caption(), "Wert 1");
    EXPECT_TRUE(w.form->DBImage1->Visible());

    w.OpenPicture(BitmapFile("symbol.bmp", file));
    w.Copy();
    w.Save();
    EXPECT_TRUE(w.TakeBoxes().empty());

    // The session keeps it: the next opening asks nothing.
    w.Choose("Charakter");
    w.Choose("Anforderung");
    EXPECT_EQ(w.dialogs.passwordTables.size(), 2u);
    EXPECT_TRUE(w.form->Table1->Active());
  }
  const std::string output = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  // Stored encrypted, and read back with the password.
  EXPECT_EQ(ReadBack("a.db").at(0).blobs.at(0), WithGraphicHeader(WrittenAnew(file)));
  ExpectPasswordNowhere(boxes, output);
}

TEST_F(PasswordRoadTest, HinzufuegenHandsThePasswordToTheSessionBeforeOk) {
  Window w;
  w.dialogs.passwords = {{password_, std::string()}};
  w.Choose("Anforderung");
  EXPECT_EQ(w.dialogs.passwordTables.size(), 1u);
  EXPECT_TRUE(w.TakeBoxes().empty());
  EXPECT_TRUE(w.form->Table1->Active());
  EXPECT_EQ(w.form->DBText1->Caption(), "Wert 1");
}

TEST_F(PasswordRoadTest, CancelEndsWithTheEnginesErrorAndTheTableClosed) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::vector<std::string> boxes;
  {
    Window w;
    w.OpenPicture(BitmapFile("symbol.bmp", BmpFile{}));
    w.dialogs.passwords = {{"", std::nullopt}};
    w.Choose("Anforderung");
    EXPECT_EQ(w.dialogs.passwordTables, std::vector<std::string>{"a.db"});
    ASSERT_EQ(w.dialogs.boxes.size(), 1u);
    EXPECT_EQ(w.dialogs.boxes[0].Text, RefusalBox());
    EXPECT_EQ(w.dialogs.boxes[0].Caption, TestApplication().Title());
    EXPECT_EQ(w.dialogs.boxes[0].Icon, TBoxIcon::Stop);
    boxes = w.TakeBoxes();
    EXPECT_FALSE(w.form->Table1->Active());
    EXPECT_EQ(w.form->Table1->TableName(), "a.db");
    EXPECT_FALSE(w.form->DBImage1->Visible());

    w.Copy();
    const std::vector<std::string> copyBox = w.TakeBoxes();
    EXPECT_EQ(copyBox, std::vector<std::string>{"Es wurde noch keine Symboltabelle zugewiesen."});
    boxes.insert(boxes.end(), copyBox.begin(), copyBox.end());
    EXPECT_TRUE(w.form->ComboBox1->Focused());

    // "Speichern" and "Verwerfen" on the closed table only disable "Speichern".
    w.Save();
    w.Discard();
    EXPECT_TRUE(w.TakeBoxes().empty());

    // Asked again at the next opening; now given, the table opens.
    w.dialogs.passwords = {{"", password_}};
    w.Choose("Anforderung");
    EXPECT_EQ(w.dialogs.passwordTables.size(), 2u);
    EXPECT_TRUE(w.form->Table1->Active());
  }
  const std::string output = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  ExpectPasswordNowhere(boxes, output);
}

}  // namespace
}  // namespace edittest
