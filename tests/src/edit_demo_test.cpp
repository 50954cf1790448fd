// The road of one change on the demo database that the run script sets up: the demo tool makes the
// alias and its tables, the window replaces one symbol with a sample bitmap and saves it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "edit_road.h"

namespace edittest {
namespace {

// Made before anything opens the engine: its configuration is read once per program.
struct DemoDatabase {
  DemoDatabase() {
    ::setenv("TOLVANE_BDE_CONFIG", (root / "bde.conf").c_str(), 1);
    const fs::path tool = fs::path(TOLVANE_BINARY_DIR) / "tools" / "demo" / "tolvane-demo-setup";
    if (!fs::exists(tool)) return;
    const std::string command = "'" + tool.string() + "' --folder '" + (root / "DBQZ").string() + "' >/dev/null";
    made = std::system(command.c_str()) == 0;
  }
  tsupport::TempDir dir{"edit-demo"};
  fs::path root = dir.path();
  bool made = false;
};
const DemoDatabase& Demo() {
  static const DemoDatabase demo;
  return demo;
}
const bool g_demo = (Demo(), true);

TEST(DemoRoadTest, AnforderungGetsTheSampleStarAndKeepsEverythingElse) {
  ASSERT_TRUE(g_demo);
  if (!Demo().made) GTEST_SKIP() << "tolvane-demo-setup was not built (build the whole project first)";
  const auto before = ReadBack("a.db");
  ASSERT_GE(before.size(), 2u);
  const std::string sample = (Demo().root / "DBQZ" / "Bilder" / "Stern_36x36.bmp").string();
  const Bytes file = ReadBytes(sample);
  {
    Window w;
    w.Choose("Anforderung");
    w.Navigate(nbNext);
    const std::string name = w.form->DBText1->Caption();
    w.OpenPicture(sample);
    EXPECT_EQ(w.form->Label1->Caption(), "36x36 Pixel,  die Datei hat die passende Größe :-)");
    w.Copy();
    w.Save();
    EXPECT_TRUE(w.TakeBoxes().empty());
    EXPECT_EQ(w.form->DBText1->Caption(), name);
    EXPECT_FALSE(w.form->Button4->Enabled());
  }
  const auto after = ReadBack("a.db");
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    if (i == 1) {
      EXPECT_EQ(after[i].texts, before[i].texts);
      EXPECT_EQ(after[i].blobs.at(0), WithGraphicHeader(WrittenAnew(file)));
      EXPECT_EQ(after[i].blobs.at(0).size(), 3950u);
    } else {
      EXPECT_EQ(after[i], before[i]) << i;
    }
  }
}

}  // namespace
}  // namespace edittest
