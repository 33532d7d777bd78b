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

// Reads a chunked body as it comes, to its end, and yields its data: each chunk's size line (hexadecimal digits,
// extensions after them ignored), its data and the line end after it; after the last (empty) chunk, the trailer
// fields, read and dropped, and the empty line that ends the body. Every line ends with CR LF.
class ChunkedBody {
public:
    // Reads from `bytes` up to the end of the next piece of data, or of the body; returns how many bytes it read
    // (fewer than given once the body has ended), `data` the data among them (a view into `bytes`).
    std::size_t feed(std::string_view bytes, std::string_view &data);
    bool complete() const { return m_state == State::done; }
    // Not chunks as HTTP/1.1 writes them (a size line without a size, a size past any limit, a line that does not
    // end with CR LF, trailers past their limit): nothing more is read.
    bool broken() const { return m_state == State::broken; }
    std::uint64_t dataLength() const { return m_data; }

private:
    enum class State { size, sizeLine, sizeLf, data, dataCr, dataLf, trailer, trailerLf, done, broken };
    State m_state = State::size;
    std::uint64_t m_size = 0;     // the chunk's size as it is read, then what is left of its data
    std::uint64_t m_data = 0;     // of all chunks
    std::size_t m_digits = 0;
    std::size_t m_lineLength = 0; // of the trailer line being read
    std::size_t m_trailers = 0;   // bytes of trailer fields
};

} // namespace restgate
