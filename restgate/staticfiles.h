// The browser interface's static files, served from the web folder: a request path names a file under it (a path
// ending with '/' its index.html), never a place outside it. The reply's body is sent from the file itself, piece by
// piece as its client takes it, never read whole into memory.
#pragma once

#include "uniquefd.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace restgate {

struct StaticFile {
    kg::UniqueFd fd;
    std::size_t size = 0;
    std::string contentType;
};

// The file a (decoded) request path names under `webDir`; nothing when the path has a "." or ".." segment, a NUL or
// a backslash, or names no regular file there that every account may read, reached without following a link
// (neither the web folder's path nor any name below it may be one).
std::optional<StaticFile> OpenStaticFile(const std::string &webDir, std::string_view path);

// The media type of a file name, by its extension; "text/plain" for an unknown one.
std::string MediaTypeOf(std::string_view name);

} // namespace restgate
