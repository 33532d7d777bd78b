// Checks of the values written to attributes, and the parsing they share.
#ifndef KGSIM_CONFIGFS_CHECKS_H
#define KGSIM_CONFIGFS_CHECKS_H

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tree.h"

namespace kgsim::configfs {

// A plain decimal number (no sign, no blanks), as the attributes' parsers take it.
std::optional<std::uint64_t> Decimal(std::string_view text);

// A number as the kernel's kstrtoull reads it with base 0: decimal, "0x" hexadecimal or "0" octal, an optional '+'.
// KernelUnsigned answers as kstrtoull does: 0, -EINVAL for what is no number, -ERANGE for one beyond 64 bits.
int KernelUnsigned(std::string_view text, std::uint64_t &value);
std::optional<std::uint64_t> KernelNumber(std::string_view text);

StoreFn Range(std::uint64_t min, std::uint64_t max);
StoreFn Flag(); // 0 or 1
StoreFn MaxLength(std::size_t max);
// A comma-separated list whose every item is one of the allowed words (digest and authentication methods).
StoreFn WordList(std::vector<std::string_view> allowed);
StoreFn OneOf(std::vector<std::string_view> allowed);
StoreFn YesNo();

// "key=value" items separated by ',' or line ends; wellFormed is false when an item has no '='.
std::vector<std::pair<std::string_view, std::string_view>> KeyValues(std::string_view text, bool &wellFormed);

} // namespace kgsim::configfs

#endif
