// The engine's alias configuration: a small text file, one section per alias.
//
//   ; comment (also # ...), whole lines only
//   [DBQZ]
//   PATH=/srv/daten/qz
//   DEFAULT DRIVER=PARADOX
//
// Keys and alias names are compared without regard to case; blanks around names, keys and values are
// dropped. PATH is required and absolute; DEFAULT DRIVER may be left out (PARADOX). Other keys are
// ignored. The file is looked up in this order, the first one found is used:
//   1. $TOLVANE_BDE_CONFIG (when set, only this file is considered)
//   2. ${XDG_CONFIG_HOME:-$HOME/.config}/tolvane/bde.conf
//   3. /etc/tolvane/bde.conf
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bde {

struct AliasEntry {
  std::string name;              // as written in the section header
  std::filesystem::path folder;  // PATH
  std::string driver;            // DEFAULT DRIVER, upper case ("PARADOX" when not given)
  int line = 0;                  // line of the section header
};

struct EngineConfig {
  std::filesystem::path file;  // where it was read from
  std::vector<AliasEntry> aliases;
  // Case-insensitive lookup; nullptr when the alias is not configured.
  const AliasEntry* Find(std::string_view alias) const;
};

// The places looked at, in order (only the environment variable's file when that is set).
std::vector<std::filesystem::path> ConfigSearchPaths();

// The file a new configuration is written to: $TOLVANE_BDE_CONFIG when set, else the XDG one.
std::filesystem::path AliasConfigPath();

// Reads the configuration from the search paths. Throws EDBEngineError: with the engine-start message
// (err::NoConfigFile, err::ConfigUnreadable) when none can be read, err::ConfigDamaged when it is
// damaged (with the line number).
EngineConfig LoadEngineConfig();
// Reads one given file the same way.
EngineConfig LoadEngineConfigFile(const std::filesystem::path& file);
// Parses configuration text; file only names it in messages. Throws err::ConfigDamaged.
EngineConfig ParseEngineConfig(std::string_view text, const std::filesystem::path& file);

enum class WriteAliasResult {
  Created,      // a new configuration file holding the alias
  Appended,     // the alias section was added at the end of an existing file
  AliasExists,  // the alias is configured already: nothing was changed
};

// Adds an alias for the Paradox driver to the configuration file (created with its folder when missing).
// An existing alias, and every existing line of the file, stay exactly as they are. Throws
// EDBEngineError when the existing file is damaged or the file cannot be written, or when alias or
// folder cannot be written in this format (line breaks, brackets, a relative folder).
WriteAliasResult WriteAliasConfig(const std::filesystem::path& configFile, const std::string& alias,
                                  const std::filesystem::path& folder);

}  // namespace bde
