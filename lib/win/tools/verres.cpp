// Build step: turns the VERSIONINFO statement of a resource script into a C++ source that places the
// binary version block in the program file's version section.
//   tolvane-verres <script.rc> <out.cpp>
#include <fstream>
#include <iostream>
#include <sstream>

#include "win/VersionResource.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tolvane-verres <script.rc> <out.cpp>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << argv[1] << ": cannot be read\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::uint8_t> block;
  try {
    block = win::BuildVersionInfo(win::ParseVersionScript(text.str()));
  } catch (const std::exception& e) {
    std::cerr << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
  std::ostringstream out;
  out << "// Generated from " << argv[1] << " by tolvane-verres; do not edit.\n"
      << "alignas(4) __attribute__((section(\"" << kVersionSectionName << "\"), used))\n"
      << "extern const unsigned char tolvane_version_info[] = {";
  for (size_t i = 0; i < block.size(); ++i) {
    out << (i % 16 == 0 ? "\n  " : " ") << static_cast<int>(block[i]) << ",";
  }
  out << "\n};\n";
  std::ofstream o(argv[2], std::ios::binary | std::ios::trunc);
  o << out.str();
  return o ? 0 : 1;
}
