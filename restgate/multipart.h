// Multipart forms (multipart/form-data) as the firmware upload sends them, split here rather than by the HTTP
// library: header values are read by the HTTP/1.1 grammar, where a parameter's value is a token or a quoted string
// whose backslash escapes are undone, and white space may stand between any two of their words.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace restgate {

// One part of a form; the content is a view into the request's body, which outlives the handler.
struct HttpFormElement {
    std::string name;        // the "name" parameter of its Content-Disposition
    std::string contentType; // its Content-Type, "application/octet-stream" when it has none
    std::string_view content;

    std::string asString() const { return std::string(content); }
};
using HttpForm = std::vector<HttpFormElement>;

// The firmware form's two parts: "JsonData" and "FileData" (the last of each name); nullptr when missing.
const HttpFormElement *restJsonData(const HttpForm &form);
const HttpFormElement *restDataFile(const HttpForm &form);

// A media type ("multipart/form-data; boundary=x"): type and subtype in lower case, parameters by their names in
// lower case. Nothing when the value does not follow the grammar.
struct MediaType {
    std::string type, subtype;
    std::map<std::string, std::string> params;
};
std::optional<MediaType> ParseMediaType(std::string_view value);

// A form part's Content-Disposition: the word "form-data", then "; name=value" parameters, each value a token or a
// quoted string (escapes undone); parameter names in lower case. Nothing when the value does not follow the
// grammar, with what was expected in `error`.
std::optional<std::map<std::string, std::string>> _parseFormDataContentDisposition(std::string_view value,
                                                                                   std::string &error);

// The parts of a multipart body with this boundary, in order. Nothing, with the reason in `error`, when the body
// ends before its closing delimiter or a part's head is not well formed (no or a malformed Content-Disposition).
std::optional<HttpForm> httpGetFormData(std::string_view body, std::string_view boundary, std::string &error);

} // namespace restgate
