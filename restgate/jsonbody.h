// Request bodies read as JSON within bounds: however a body is made, its parse costs time in proportion to its
// length, and what it holds is bounded before it is built.
//   - Nesting: at most `depth` arrays and objects inside one another; a deeper body is refused as its next one
//     opens. Nothing of a parsed document is then deeper than that, so every copy, comparison or dump of it (the
//     JSON library does those by recursion) stays within a few frames of the stack.
//   - Memory: what the parse takes of the heap is reckoned before it is taken, and a body whose reckoning passes
//     `memory` is refused there, before more is made. The reckoning is a bound of the heap at every moment of the
//     parse, its peak and what the document then holds (restgate_parse_bench measures both for the costliest
//     shapes): kValueBytes for each value (its place in its container, which a list holds twice over while it
//     grows and an object's members three times over while the object is made, and its own record), kContainerBytes
//     more for each array and object (the rounding of its lists), the bytes of a text or a key held outside its
//     string (TextBytes), and before the parse the library's own reading (kReadTimes for each byte of the longest
//     stretch it reads at once: it keeps what it read since the last text, number or literal began, and makes a
//     refusal's message of it) and the stack of open arrays and objects.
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

// What a value is reckoned to take beside the bytes of its text or key, and an array or an object beside that.
inline constexpr std::size_t kValueBytes = 208;
inline constexpr std::size_t kContainerBytes = 128;
// For each byte of the longest stretch the library reads at once, and beside that.
inline constexpr std::size_t kReadTimes = 48;
inline constexpr std::size_t kReadBytes = 1024;

// What a text or a key of `length` bytes takes beside its string: nothing when it is held inside the string (15
// bytes at most), else its buffer, grown by doubling, and the buffer's header.
inline constexpr std::size_t TextBytes(std::size_t length) { return length <= 15 ? 0 : 2 * length + 32; }

// The most a body can be reckoned to take (the library's reading of its longest stretch, the stack of open arrays
// and objects, a value for every two of its bytes with an array's or object's part, every byte again as a text's):
// taken before the parse, within the bound of `limits`.
std::size_t MostReckoned(std::string_view body, const JsonBodyLimits &limits = {});

enum class JsonBodyFault { none, syntax, tooDeep, tooLarge };

struct JsonBody {
    std::optional<Json> value; // nothing when the body was refused
    JsonBodyFault fault = JsonBodyFault::none;
    std::size_t reckoned = 0;  // of the memory: what the parse (or the part made before the refusal) took at most
    std::size_t held = 0;      // of that, what the document holds once the parse has ended
};

JsonBody ParseJsonBody(std::string_view text, const JsonBodyLimits &limits = {});

} // namespace restgate
