// Request bodies read as JSON within bounds: however a body is made, its parse costs time in proportion to its
// length, and what it holds is bounded before it is built.
//   - Nesting: at most `depth` arrays and objects inside one another; a deeper body is refused as its next one
//     opens. Nothing of a parsed document is then deeper than that, so every copy, comparison or dump of it (the
//     JSON library does those by recursion) stays within a few frames of the stack.
//   - Memory: each value is reckoned as it is made (kValueBytes for its place in its container, its own container
//     and a member's record, plus the bytes of its text or its key); a body whose reckoning passes `memory` is
//     refused there, before more is made.
//   - Time: the parse is the JSON library's own, driven without recursion; an object's members are gathered as they
//     come and their keys compared once the object has closed, by sorting them: a key given twice keeps the place of
//     its first and the value of its last, as the library's own reading does, and a body of many distinct keys costs
//     no more than one of many values.
#pragma once

#include "jsonmodel.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace restgate {

struct JsonBodyLimits {
    std::size_t depth = 64;         // arrays and objects inside one another
    std::size_t memory = 2u << 20;  // the reckoned bytes of the parsed document
};

// What a value is reckoned to take beside the bytes of its text or key.
inline constexpr std::size_t kValueBytes = 64;

// The most a body of `length` bytes can be reckoned to take: at most kValueBytes for every 2 of its bytes, its texts
// and keys counted again (the least a value takes is a digit and a comma).
inline constexpr std::size_t MostReckoned(std::size_t length) { return (kValueBytes / 2 + 1) * length + kValueBytes; }

enum class JsonBodyFault { none, syntax, tooDeep, tooLarge };

struct JsonBody {
    std::optional<Json> value; // nothing when the body was refused
    JsonBodyFault fault = JsonBodyFault::none;
    std::size_t reckoned = 0;  // of the memory: what the document (or the part made before the refusal) took
};

JsonBody ParseJsonBody(std::string_view text, const JsonBodyLimits &limits = {});

} // namespace restgate
