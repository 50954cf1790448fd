// Walking the nodes of a VS_VERSIONINFO block. Internal to lib/win.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace win::detail {

// One node: WORD wLength, WORD wValueLength, WORD wType, UTF-16 key, padding, value, padding,
// children. Offsets are from the start of the block.
struct Node {
  size_t offset = 0;
  size_t length = 0;
  std::uint16_t valueLength = 0;  // in characters for text values, in bytes otherwise
  std::uint16_t type = 0;         // 1 text, 0 binary
  std::u16string key;
  size_t valueOffset = 0;
  size_t valueBytes = 0;
  size_t childrenOffset = 0;
};

inline size_t Align4(size_t v) { return (v + 3) & ~static_cast<size_t>(3); }

inline std::uint16_t Word(const std::uint8_t* p, size_t at) {
  return static_cast<std::uint16_t>(p[at] | (p[at + 1] << 8));
}

// The node at offset, which must end by limit; nullopt when it does not fit.
inline std::optional<Node> ReadNode(const std::uint8_t* block, size_t offset, size_t limit) {
  if (offset + 6 > limit) return std::nullopt;
  Node n;
  n.offset = offset;
  n.length = Word(block, offset);
  n.valueLength = Word(block, offset + 2);
  n.type = Word(block, offset + 4);
  if (n.length < 6 || offset + n.length > limit) return std::nullopt;
  const size_t end = offset + n.length;
  size_t at = offset + 6;
  for (;;) {
    if (at + 2 > end) return std::nullopt;
    const std::uint16_t c = Word(block, at);
    at += 2;
    if (c == 0) break;
    n.key.push_back(static_cast<char16_t>(c));
  }
  n.valueOffset = Align4(at);
  n.valueBytes = n.type == 1 ? static_cast<size_t>(n.valueLength) * 2 : n.valueLength;
  if (n.valueBytes > 0 && (n.valueOffset > end || n.valueBytes > end - n.valueOffset)) return std::nullopt;
  n.childrenOffset = n.valueBytes > 0 ? Align4(n.valueOffset + n.valueBytes) : n.valueOffset;
  return n;
}

// Calls f(child) for each child; false when a child does not fit.
template <typename F>
bool ForEachChild(const std::uint8_t* block, const Node& parent, F&& f) {
  const size_t end = parent.offset + parent.length;
  size_t at = parent.childrenOffset;
  while (at + 6 <= end) {
    auto child = ReadNode(block, at, end);
    if (!child) return false;
    if (!f(*child)) return true;
    at = Align4(at + child->length);
  }
  return true;
}

// The whole tree fits inside its lengths.
inline bool Validate(const std::uint8_t* block, const Node& node, int depth = 0) {
  if (depth > 8) return false;
  bool ok = true;
  const bool walked = ForEachChild(block, node, [&](const Node& child) {
    ok = Validate(block, child, depth + 1);
    return ok;
  });
  return walked && ok;
}

}  // namespace win::detail
