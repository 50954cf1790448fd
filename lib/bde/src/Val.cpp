#include "Val.h"

#include <fstream>
#include <iterator>

#include "bde/Errors.h"

namespace bde::detail {

namespace {
constexpr size_t kFirstRecord = 0x35;
constexpr size_t kRecordFixed = 0x1C;
constexpr size_t kLookupSize = 0x50;
}  // namespace

bool ParseValChecks(std::span<const uint8_t> b, const px::Header& table, ValChecks& out, std::string& error) {
  out.required.assign(table.fields.size(), false);
  if (b.size() < kFirstRecord) {
    error = "Die Datei ist zu kurz";
    return false;
  }
  const unsigned count = b[2];
  size_t pos = kFirstRecord;
  for (unsigned r = 0; r < count; ++r) {
    if (pos + kRecordFixed > b.size()) {
      error = "Eine Prüfung reicht über das Dateiende hinaus";
      return false;
    }
    const uint8_t* rec = b.data() + pos;
    const unsigned field = rec[0];
    if (field >= table.fields.size()) {
      error = "Eine Prüfung nennt ein Feld, das die Tabelle nicht hat";
      return false;
    }
    const size_t valueSize = static_cast<size_t>(table.fields[field].StoredSize());
    size_t len = kRecordFixed;
    if (px::GetU32(rec + 0x04) != 0) len += kLookupSize;
    for (size_t item : {size_t{0x0C}, size_t{0x10}, size_t{0x14}})
      if (px::GetU32(rec + item) != 0) len += valueSize;
    if (px::GetU32(rec + 0x18) != 0) len += rec[1];
    if (pos + len > b.size()) {
      error = "Eine Prüfung reicht über das Dateiende hinaus";
      return false;
    }
    if (rec[2] == 1) out.required[field] = true;
    pos += len;
  }
  return true;
}

ValChecks ReadValFile(const std::filesystem::path& valFile, const px::Header& table) {
  std::ifstream in(valFile, std::ios::binary);
  if (!in) ThrowEngineError(err::ReadError, msg::ReadError(valFile, errno));
  // Real files are a few hundred bytes; a huge one is no .VAL.
  constexpr std::streamsize kMax = 4 << 20;
  std::vector<uint8_t> bytes;
  bytes.resize(static_cast<size_t>(kMax));
  in.read(reinterpret_cast<char*>(bytes.data()), kMax);
  bytes.resize(static_cast<size_t>(in.gcount()));
  ValChecks checks;
  std::string error;
  if (!ParseValChecks(bytes, table, checks, error)) ThrowEngineError(err::ValCorrupt, msg::ValCorrupt(valFile, error));
  return checks;
}

}  // namespace bde::detail
