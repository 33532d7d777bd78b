// Small text helpers shared by the parsers and the handlers.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace restgate {

std::string Trim(std::string_view text);
// Lines, each trimmed, empty ones dropped.
std::vector<std::string> splitLines(std::string_view text);
// Fields separated by runs of at least `minBlanks` white-space characters.
std::vector<std::string> SplitFields(std::string_view line, std::size_t minBlanks = 1);
bool StartsWith(std::string_view text, std::string_view prefix);
// `text` without a leading `prefix`, when it has one.
std::string removePrefix(std::string_view text, std::string_view prefix);
std::string Lower(std::string_view text);
// The most bytes `text` takes once written into a JSON document as one of its texts (kg::JsonText): a quote, a
// backslash and the control characters with a short escape two each, the other control characters six, a byte past
// ASCII three (one that is not part of a UTF-8 character becomes U+FFFD), any other byte one.
std::size_t JsonTextBytes(std::string_view text);
std::optional<long> intTryParseInt(std::string_view text);
// The query parameters of a request target ("/path?a=1&b&a=2"): each name with its values in the order given, names
// and values with their percent escapes and '+' decoded; a parameter without "=" has the empty value, everything
// after the first "=" is the value, one without a name is passed over. Empty when the target has no query.
std::map<std::string, std::vector<std::string>> QueryParamsOf(std::string_view target);

} // namespace restgate
