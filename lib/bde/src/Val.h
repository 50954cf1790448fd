// The validity checks of a table (.VAL beside the .db): which fields are required. Paradox 3 files and
// later ones share the check records (from offset 0x35, one per checked field); later ones add a
// footer repeating the table's structure, which is not needed here since the .db's header is at hand.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "PxFormat.h"

namespace bde::detail {

struct ValChecks {
  std::vector<bool> required;  // one entry per field of the table
};

// Parses the bytes of a .VAL for a table with the given header. Returns false and a German reason
// when the check records do not fit the file or the table.
bool ParseValChecks(std::span<const uint8_t> bytes, const px::Header& table, ValChecks& out, std::string& error);

// Reads the .VAL file; throws EDBEngineError (err::ValCorrupt) when it is damaged.
ValChecks ReadValFile(const std::filesystem::path& valFile, const px::Header& table);

}  // namespace bde::detail
