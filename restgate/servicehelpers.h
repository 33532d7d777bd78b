// Small helpers shared by the handler files of the service.
#pragma once

#include "jsonmodel.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace restgate {

// The non-empty segments of a path, as views into it.
inline std::vector<std::string_view> SegmentViews(std::string_view path)
{
    std::vector<std::string_view> segs;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        auto seg = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        if (!seg.empty()) {
            segs.push_back(seg);
        }
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    return segs;
}

// The same segments as texts of their own.
inline std::vector<std::string> Segments(std::string_view path)
{
    auto views = SegmentViews(path);
    return {views.begin(), views.end()};
}

// A request's body read as JSON within the bounds of jsonbody.h, its memory taken from the body pool as its
// address's and held with the body until the request ends: nothing for a body that is not JSON, is past the
// bounds, or whose memory its address may not take (each gets the route's error), or whose client has gone.
std::optional<Json> ParseBody(std::string_view body);

inline bool FileExists(const char *path)
{
    struct stat st{};
    return stat(path, &st) == 0;
}


} // namespace restgate
