// Where a request body ends, read from its head the way the HTTP library reads the body afterwards: a length
// (Content-Length, 0 without one: a request without either has no body) or chunks (Transfer-Encoding: chunked),
// whose end is found in the body itself. The listeners wait for the whole body by it before the request runs.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace restgate {

struct BodyFrame {
    bool chunked = false;
    std::size_t length = 0; // without chunks
};

// Nothing when the head does not say plainly where its body ends: Content-Length fields that differ or are not a
// decimal number, or a transfer coding other than chunked alone. Such a request gets 400.
std::optional<BodyFrame> BodyFrameOf(const httplib::Request &req);

// Follows a chunked body as it comes, to its end: the chunk sizes (hexadecimal, extensions after them ignored),
// each chunk's data and the line after it, and the line after the last (empty) chunk.
class ChunkedEnd {
public:
    // Takes the next bytes of the body; returns how many of them belong to it (fewer once its end has come).
    std::size_t feed(std::string_view bytes);
    bool complete() const { return m_state == State::done; }
    // Not chunks the library can read (a size line without a size, a size past any limit): nothing more is
    // waited for, and the library refuses the request.
    bool broken() const { return m_state == State::broken; }

private:
    enum class State { size, sizeLine, data, dataLine, lastLine, done, broken };
    State m_state = State::size;
    std::uint64_t m_size = 0; // the chunk's size as it is read, then what is left of its data
    bool m_digits = false;
};

} // namespace restgate
