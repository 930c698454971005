// A JSON document read strictly, for the lab's JSON inputs (blob descriptions): one meaning per file, and
// time and memory in proportion to its size whatever its shape.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <span>

namespace SIGWEAVE::LAB {

// A blob description nests at most 8 levels (mapping.curves[c].pieces[p].mmr_coef[o]) and its longest
// array, ext_blocks, holds 64 records: a document beyond twice the depth or with a larger array or object
// is no description, and is refused while it is parsed, before it is built.
inline constexpr std::size_t kMaxJsonDepth = 16;
inline constexpr std::size_t kMaxJsonMembers = 64;

// Parses a JSON document strictly: a NUL byte anywhere, a duplicate key in an object, nesting deeper than
// kMaxJsonDepth, an array or object of more than kMaxJsonMembers members, or anything that is not one JSON
// value is refused (LabInputError "not JSON (...)", "a NUL byte at offset N", "duplicate key 'k' in
// <path>", "<path>: nested deeper than 16 levels ...", "<path>: more than 64 members ..."). One pass: the
// document is built as it is read, in time linear in its size.
nlohmann::json ParseJsonDocument(std::span<const uint8_t> text);

} // namespace SIGWEAVE::LAB
