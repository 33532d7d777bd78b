#include "staticfiles.h"

#include "fileat.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <utility>

namespace restgate {

namespace {

// The media types of the files a browser interface is made of.
constexpr std::pair<std::string_view, std::string_view> kMediaTypes[] = {
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"txt", "text/plain"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"xml", "application/xml"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"wasm", "application/wasm"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"webp", "image/webp"},
    {"bmp", "image/bmp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
};

} // namespace

std::string MediaTypeOf(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = name.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return "text/plain";
    }
    const std::string_view ext = name.substr(dot + 1);
    for (const auto &[known, type] : kMediaTypes) {
        if (known.size() == ext.size() && strncasecmp(known.data(), ext.data(), ext.size()) == 0) {
            return std::string(type);
        }
    }
    return "text/plain";
}

std::optional<StaticFile> OpenStaticFile(const std::string &webDir, std::string_view path)
{
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos ||
        path.find('\\') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string folder = webDir;
    std::string name;
    for (std::size_t pos = 1; pos <= path.size();) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view segment = path.substr(pos, end - pos);
        if (segment == "." || segment == "..") {
            return std::nullopt;
        }
        if (!segment.empty()) {
            if (!name.empty()) {
                folder += '/';
                folder += name;
            }
            name = segment;
        }
        pos = end + 1;
    }
    if (path.back() == '/') {
        if (!name.empty()) {
            folder += '/';
            folder += name;
        }
        name = "index.html";
    }
    // The web folder and every folder below it are reached one component at a time without following a link (the
    // administrator owns the folder and could make any name in it a link to a file of root's), and the file is taken
    // only when it is a regular one, never waiting on a FIFO (fileat.h). The interface's files are for everyone: one
    // that not every account may read (a hard link to a file of root's, where the kernel lets a folder's owner make
    // one) is not served.
    const kg::UniqueFd dir = kg::OpenFolder(folder);
    StaticFile file;
    file.fd = dir ? kg::OpenReadAt(dir.get(), name) : kg::UniqueFd();
    struct stat st {};
    if (!file.fd || fstat(file.fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IROTH) == 0) {
        return std::nullopt;
    }
    file.size = static_cast<std::size_t>(st.st_size);
    file.contentType = MediaTypeOf(name);
    return file;
}

} // namespace restgate
