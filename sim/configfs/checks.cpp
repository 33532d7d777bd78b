/*
 * Checks and parsers for values written to the simulated configfs attributes. Decimal and
 * KernelUnsigned read numbers. The StoreFn makers answer lambdas that get the tree, the node and
 * the written text, and answer 0 or -EINVAL. They capture their bounds or word lists by value, so
 * the checks outlive the calls that made them.
 */
#include "checks.h"

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace kgsim::configfs {

std::optional<std::uint64_t> Decimal(std::string_view text) {
    std::uint64_t value = 0;
    // At most 19 digits, leading zeros included, so a 20-digit value is refused even when it fits
    // in 64 bits. from_chars takes no sign for an unsigned type.
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

int KernelUnsigned(std::string_view text, std::uint64_t &value) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    int base = 10;
    // "0x" alone has size 2, so it goes to the octal branch: "x" is left and gives -EINVAL. A lone
    // "0" stays decimal and gives 0, while "010" is read as octal 8.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == '0') {
        base = 8;
        text.remove_prefix(1);
    }
    if (text.empty())
        return -EINVAL;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The end is checked before the error. Text without digits leaves end at its start, which
    // gives -EINVAL. On overflow, from_chars still passes all the digits, so the end matches and
    // -ERANGE is answered. A trailing newline gives -EINVAL.
    if (end != text.data() + text.size())
        return -EINVAL;
    return ec == std::errc() ? 0 : ec == std::errc::result_out_of_range ? -ERANGE : -EINVAL;
}

std::optional<std::uint64_t> KernelNumber(std::string_view text) {
    std::uint64_t value = 0;
    return KernelUnsigned(text, value) == 0 ? std::optional(value) : std::nullopt;
}

StoreFn Range(std::uint64_t min, std::uint64_t max) {
    return [min, max](Tree &, Node &, std::string &value) {
        // Decimal refuses "0x10", "+1" and "1\n" even when their number lies within min..max.
        const auto n = Decimal(value);
        return n && *n >= min && *n <= max ? 0 : -EINVAL;
    };
}

StoreFn Flag() { return Range(0, 1); }

StoreFn MaxLength(std::size_t max) {
    return [max](Tree &, Node &, std::string &value) { return value.size() <= max ? 0 : -EINVAL; };
}

StoreFn WordList(std::vector<std::string_view> allowed) {
    return [allowed = std::move(allowed)](Tree &, Node &, std::string &value) {
        std::string_view rest = value;
        // Every item is checked, so an empty value, "a,,b" or a trailing comma passes only if the
        // empty word is allowed.
        while (true) {
            const auto comma = rest.find(',');
            const auto word = rest.substr(0, comma);
            if (std::find(allowed.begin(), allowed.end(), word) == allowed.end())
                return -EINVAL;
            if (comma == std::string_view::npos)
                return 0;
            rest.remove_prefix(comma + 1);
        }
    };
}

StoreFn OneOf(std::vector<std::string_view> allowed) {
    return [allowed = std::move(allowed)](Tree &, Node &, std::string &value) {
        return std::find(allowed.begin(), allowed.end(), value) != allowed.end() ? 0 : -EINVAL;
    };
}

StoreFn YesNo() { return OneOf({"Yes", "No"}); }

std::vector<std::pair<std::string_view, std::string_view>> KeyValues(std::string_view text, bool &wellFormed) {
    std::vector<std::pair<std::string_view, std::string_view>> out;
    wellFormed = true;
    while (!text.empty()) {
        const auto end = text.find_first_of(",\n");
        const auto item = text.substr(0, end);
        // Empty items from ",," or a final line end are passed over. The value is everything after
        // the first '='. The views point into text, which must outlive the result.
        if (!item.empty()) {
            const auto eq = item.find('=');
            if (eq == std::string_view::npos)
                wellFormed = false;
            else
                out.emplace_back(item.substr(0, eq), item.substr(eq + 1));
        }
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return out;
}

} // namespace kgsim::configfs
