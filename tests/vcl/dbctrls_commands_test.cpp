// The picture control's own commands (clipboard, reset, load), the modified mark, writing on focus loss,
// and the failures that reach the window's error box.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QMimeData>
#include <QTest>

#include "dbctrls_form.h"

using namespace dbtest;

namespace {

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    AliasFolder::Instance().Clear();
    QApplication::clipboard()->clear();
  }

  // Two records with 36x36 pictures in solid colours, then a record with an empty field. The first
  // picture is stored without graphic header, so that any write of the field shows in its bytes.
  static void MakeSymbols(const std::string& file = "a.db") {
    MakeTable(file, "Anforderung", "Bild",
              {{"rot", BmpBytes(*SolidBitmap(36, 36, 0xFFFF0000u))},
               {"blau", GraphicFieldBytes(*SolidBitmap(36, 36, 0xFF0000FFu))},
               {"leer", std::nullopt}});
  }
  static void Key(DBForm& f, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(f.image->Widget(), static_cast<Qt::Key>(key), mods);
  }
  static QImage PatternImage(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) image.setPixel(x, y, PatternPixel(x, y));
    return image;
  }
  static std::uint32_t PixelOf(const TPicture* p, int x, int y) {
    const auto* b = dynamic_cast<const TBitmap*>(p->Graphic());
    return b->ToBGRA()[static_cast<size_t>(y) * static_cast<size_t>(b->Width()) + static_cast<size_t>(x)];
  }
};

TEST_F(Commands, EachKeyOfEachCommand) {
  enum Command { Copy, Cut, Paste };
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    Command command;
  };
  const std::vector<Case> cases = {
      {Qt::Key_C, Qt::ControlModifier, Copy},     {Qt::Key_Insert, Qt::ControlModifier, Copy},
      {Qt::Key_X, Qt::ControlModifier, Cut},      {Qt::Key_Delete, Qt::ShiftModifier, Cut},
      {Qt::Key_V, Qt::ControlModifier, Paste},    {Qt::Key_Insert, Qt::ShiftModifier, Paste},
  };
  MakeSymbols();
  for (const Case& c : cases) {
    SCOPED_TRACE("key " + QKeySequence(c.key | static_cast<int>(c.mods)).toString().toStdString());
    QApplication::clipboard()->setImage(PatternImage(20, 10));
    DBForm f;
    f.Open("a.db", "Anforderung", "Bild");
    f.Show();
    f.image->SetFocus();
    Key(f, c.key, c.mods);
    const QImage clip = QApplication::clipboard()->image();
    switch (c.command) {
      case Copy:
        EXPECT_EQ(f.table->State(), dsBrowse);
        ASSERT_EQ(clip.size(), QSize(36, 36));
        EXPECT_EQ(clip.pixel(5, 5), 0xFFFF0000u);
        EXPECT_EQ(f.image->Picture()->Width(), 36);
        break;
      case Cut:
        EXPECT_EQ(f.table->State(), dsEdit);
        ASSERT_EQ(clip.size(), QSize(36, 36));
        EXPECT_EQ(clip.pixel(5, 5), 0xFFFF0000u);
        EXPECT_EQ(f.image->Picture()->Graphic(), nullptr);
        break;
      case Paste:
        EXPECT_EQ(f.table->State(), dsEdit);
        ASSERT_EQ(f.image->Picture()->Width(), 20);
        EXPECT_EQ(f.image->Picture()->Height(), 10);
        EXPECT_EQ(PixelOf(f.image->Picture(), 7, 3), PatternPixel(7, 3));
        break;
    }
  }
}

TEST_F(Commands, PastedBitmapIsStoredAtItsOwnSize) {
  MakeSymbols();
  QApplication::clipboard()->setImage(PatternImage(100, 100));
  DBForm f;
  f.Open("a.db", "Anforderung", "Bild");
  f.Show();
  f.image->SetFocus();
  Key(f, Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(f.table->State(), dsEdit);
  f.navigator->BtnClick(nbNext);
  EXPECT_EQ(f.table->State(), dsBrowse);
  const std::unique_ptr<TBitmap> stored = DecodeStored(StoredField("a.db", 0, "Bild"));
  EXPECT_EQ(stored->Width(), 100);
  EXPECT_EQ(stored->Height(), 100);
  EXPECT_EQ(stored->ToBGRA()[99 * 100 + 42], PatternPixel(42, 99));
}

TEST_F(Commands, CutThenMoveEmptiesTheField) {
  MakeSymbols();
  DBForm f;
  f.Open("a.db", "Anforderung", "Bild");
  f.Show();
  f.image->SetFocus();
  Key(f, Qt::Key_X, Qt::ControlModifier);
  f.navigator->BtnClick(nbNext);
  EXPECT_EQ(f.table->State(), dsBrowse);
  EXPECT_TRUE(StoredField("a.db", 0, "Bild").empty());
  EXPECT_EQ(StoredField("a.db", 1, "Bild"), GraphicFieldBytes(*SolidBitmap(36, 36, 0xFF0000FFu)));
}

// Esc reads the field again: the change is forgotten, and the next move finds nothing changed.
TEST_F(Commands, EscForgetsTheChangeAndTheMoveCancels) {
  MakeSymbols();
  const std::vector<std::uint8_t> before = StoredField("a.db", 0, "Bild");
  QApplication::clipboard()->setImage(PatternImage(36, 36));
  DBForm f;
  f.Open("a.db", "Anforderung", "Bild");
  f.Show();
  f.image->SetFocus();
  Key(f, Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(PixelOf(f.image->Picture(), 3, 3), PatternPixel(3, 3));
  Key(f, Qt::Key_Escape);
  EXPECT_EQ(f.table->State(), dsEdit);  // the record keeps its state
  EXPECT_EQ(PixelOf(f.image->Picture(), 3, 3), 0xFFFF0000u);
  f.navigator->BtnClick(nbNext);
  EXPECT_EQ(f.table->State(), dsBrowse);
  EXPECT_EQ(f.table->Modified(), false);
  EXPECT_EQ(StoredField("a.db", 0, "Bild"), before);
  // Also a post after Esc leaves the field as it was.
  f.navigator->BtnClick(nbPrior);
  f.table->Edit();
  f.image->Picture()->Assign(PatternBitmap(36, 36).get());
  Key(f, Qt::Key_Escape);
  f.table->Post();
  EXPECT_EQ(StoredField("a.db", 0, "Bild"), before);
}

TEST_F(Commands, EnterDoubleClickAndCopyChangeNothing) {
  MakeSymbols();
  DBForm f;
  f.Open("a.db", "Anforderung", "Bild");
  f.Show();
  f.image->SetFocus();
  f.table->Edit();
  f.image->Picture()->Assign(PatternBitmap(30, 30).get());
  Key(f, Qt::Key_Return);
  QTest::mouseDClick(f.image->Widget(), Qt::LeftButton);
  Key(f, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(f.image->Picture()->Width(), 30);  // still the assigned picture, still to be written
  EXPECT_EQ(QApplication::clipboard()->image().size(), QSize(30, 30));
  f.table->Post();
  EXPECT_EQ(DecodeStored(StoredField("a.db", 0, "Bild"))->Width(), 30);
}

// An assigned picture is a copy and starts no edit; it is written only after the field was read.
TEST_F(Commands, AssignedPictureIsACopyWithoutAnEdit) {
  MakeSymbols();
  const std::vector<std::uint8_t> before = StoredField("a.db", 0, "Bild");
  DBForm f;
  f.Open("a.db", "Anforderung", "Bild");
  TPicture source;
  source.Assign(PatternBitmap(36, 36).get());
  f.image->SetPicture(&source);
  EXPECT_EQ(f.table->State(), dsBrowse);
  source.Assign(SolidBitmap(10, 10, 0xFF00FF00u).get());
  EXPECT_EQ(f.image->Picture()->Width(), 36);
  // The edit reads the field again: a picture assigned before it is dropped.
  f.table->Edit();
  EXPECT_EQ(PixelOf(f.image->Picture(), 0, 0), 0xFFFF0000u);
  f.table->Post();
  EXPECT_EQ(StoredField("a.db", 0, "Bild"), before);
}

TEST_F(Commands, LeavingTheControlWritesTheFieldWithoutPosting) {
  MakeSymbols();
  const std::vector<std::uint8_t> before = StoredField("a.db", 0, "Bild");
  DBForm f;
  f.Open("a.db", "Anforderung", "Bild");
  f.Show();
  f.image->SetFocus();
  f.table->Edit();
  f.image->Picture()->Assign(PatternBitmap(36, 36).get());
  f.button->SetFocus();
  ProcessEvents();
  EXPECT_EQ(f.table->State(), dsEdit);
  EXPECT_TRUE(f.table->Modified());
  auto* field = dynamic_cast<TBlobField*>(f.image->Field());
  EXPECT_EQ(field->AsBytes(), GraphicFieldBytes(*PatternBitmap(36, 36)));
  EXPECT_EQ(StoredField("a.db", 0, "Bild"), before);
  f.table->Cancel();
  EXPECT_EQ(StoredField("a.db", 0, "Bild"), before);
  EXPECT_EQ(PixelOf(f.image->Picture(), 0, 0), 0xFFFF0000u);
}

TEST_F(Commands, FailedWriteOnLeavingPutsTheFocusBack) {
  MakeSymbols();
  ScopedDialogs boxes;
  DBForm f;
  f.Open("a.db", "Anforderung", "Bild");
  f.Show();
  f.image->SetFocus();
  f.table->Edit();
  f.image->Picture()->Assign(PatternBitmap(36, 36).get());
  f.image->Field()->SetReadOnly(true);
  bool focusedAtBox = false;
  boxes.dialogs.onBox = [&](const TMessageBoxRequest&) { focusedAtBox = f.image->Focused(); };
  f.button->SetFocus();
  ProcessEvents();
  ASSERT_EQ(boxes.dialogs.boxes.size(), 1u);
  EXPECT_EQ(boxes.dialogs.boxes[0].Text, "Feld 'Bild' kann nicht verändert werden.");
  EXPECT_TRUE(focusedAtBox);
  EXPECT_TRUE(f.image->Focused());
  EXPECT_EQ(f.table->State(), dsEdit);
}

TEST_F(Commands, FieldNotFoundNamesTheControl) {
  MakeTable("a.db", "Anforderung", "Symbol", {{"rot", std::nullopt}});
  DBForm f;
  try {
    f.Open("a.db", "Anforderung", "Bild");
    FAIL() << "no failure";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "DBImage1: Das Feld 'Bild' wurde nicht gefunden");
  }
  EXPECT_TRUE(f.table->Active());
  EXPECT_EQ(f.image->Field(), nullptr);
  EXPECT_EQ(f.text->Caption(), "rot");
}

// A record another process is editing: cut and paste ask for the edit, get the engine's refusal, and
// change nothing.
TEST_F(Commands, RecordLockedElsewhereRefusesCutAndPaste) {
  MakeSymbols();
  DBForm f;
  f.Open("a.db", "Anforderung", "Bild");
  RecordLocker other("a.db", 0);
  ASSERT_TRUE(other.Locked());
  ScopedDialogs boxes;
  f.Show();
  f.image->SetFocus();
  QApplication::clipboard()->setImage(PatternImage(36, 36));
  for (int key : {Qt::Key_X, Qt::Key_V}) {
    Key(f, key, Qt::ControlModifier);
    EXPECT_EQ(f.table->State(), dsBrowse);
    EXPECT_EQ(PixelOf(f.image->Picture(), 0, 0), 0xFFFF0000u);
  }
  ASSERT_EQ(boxes.dialogs.boxes.size(), 2u);
  for (const auto& box : boxes.dialogs.boxes) {
    EXPECT_EQ(box.Text.rfind("Der Datensatz ist von einem anderen Benutzer gesperrt.", 0), 0u) << box.Text;
    EXPECT_EQ(box.Icon, TBoxIcon::Stop);
  }
  EXPECT_EQ(QApplication::clipboard()->image().pixel(1, 1), PatternPixel(1, 1));  // the cut copied nothing
  // The next record is free.
  f.navigator->BtnClick(nbNext);
  Key(f, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(f.table->State(), dsEdit);
}

// A table opened read-only refuses the edit: cut and paste do nothing, without a message.
TEST_F(Commands, ReadOnlyTableIgnoresCutAndPaste) {
  MakeSymbols();
  ScopedDialogs boxes;
  DBForm f;
  f.table->SetReadOnly(true);
  f.Open("a.db", "Anforderung", "Bild");
  f.Show();
  f.image->SetFocus();
  QApplication::clipboard()->setImage(PatternImage(36, 36));
  Key(f, Qt::Key_X, Qt::ControlModifier);
  Key(f, Qt::Key_V, Qt::ControlModifier);
  EXPECT_TRUE(boxes.dialogs.boxes.empty());
  EXPECT_EQ(f.table->State(), dsBrowse);
  EXPECT_EQ(PixelOf(f.image->Picture(), 0, 0), 0xFFFF0000u);
  EXPECT_EQ(QApplication::clipboard()->image().pixel(1, 1), PatternPixel(1, 1));
}

// The first paste on a record whose picture cannot be read ends with the box once the record is in
// edit state; the second works.
TEST_F(Commands, UnreadablePictureFailsTheFirstPasteOnly) {
  MakeTable("a.db", "Anforderung", "Bild", {{"kaputt", std::vector<std::uint8_t>(40, 'x')}});
  DBForm f;
  EXPECT_THROW(f.Open("a.db", "Anforderung", "Bild"), EInvalidGraphic);
  ScopedDialogs boxes;
  f.Show();
  f.image->SetFocus();
  QApplication::clipboard()->setImage(PatternImage(36, 36));
  Key(f, Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(boxes.dialogs.boxes.size(), 1u);
  EXPECT_EQ(boxes.dialogs.boxes[0].Text, "Bitmap ist ungültig.");
  EXPECT_EQ(f.table->State(), dsEdit);
  EXPECT_TRUE(f.image->Picture()->Graphic()->Empty());
  Key(f, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(boxes.dialogs.boxes.size(), 1u);
  EXPECT_EQ(f.image->Picture()->Width(), 36);
  f.table->Post();
  EXPECT_EQ(DecodeStored(StoredField("a.db", 0, "Bild"))->Width(), 36);
}

// Paste into a table without records makes a record that holds only the picture.
TEST_F(Commands, PasteIntoAnEmptyTableInsertsARecord) {
  MakeTable("a.db", "Anforderung", "Bild", {});
  DBForm f;
  f.Open("a.db", "Anforderung", "Bild");
  f.Show();
  f.image->SetFocus();
  QApplication::clipboard()->setImage(PatternImage(36, 36));
  Key(f, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(f.table->State(), dsInsert);
  f.table->Post();
  EXPECT_EQ(f.table->RecordCount(), 1);
  EXPECT_EQ(DecodeStored(StoredField("a.db", 0, "Bild"))->Width(), 36);
  EXPECT_EQ(f.text->Caption(), "");
}

}  // namespace
