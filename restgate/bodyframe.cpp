/*
 * Decides where a request body ends and reads a chunked one as it arrives. BodyFrameOf picks
 * chunks when the head names a transfer coding, and a length otherwise. ChunkedBody::feed is a
 * byte-at-a-time state machine whose state persists between calls, so a body split anywhere across
 * reads parses the same. Each call stops right after handing out one run of data, so the caller
 * stores it before more bytes are read. Once the state is done or broken, no further bytes are
 * consumed.
 */
#include "bodyframe.h"

#include <charconv>
#include <strings.h>

namespace restgate {

namespace {

constexpr std::uint64_t kMaxChunk = 1ull << 40; // far past any body that is read
// Sixteen hex digits fill 64 bits. Because of the kMaxChunk check, m_size is at most 2^40 before
// it is multiplied, so m_size * 16 + 15 cannot overflow.
constexpr std::size_t kMaxSizeDigits = 16;
constexpr std::size_t kMaxTrailers = 64 * 1024; // trailer fields, read and dropped

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

// Several Content-Length fields pass only if they all parse to the same number: "5" and "5" give
// 5, while "5" and "6" give nothing. A head with neither field gives length 0.
std::optional<BodyFrame> BodyFrameOf(const httplib::Request &req)
{
    BodyFrame frame;
    const auto codings = req.headers.equal_range("Transfer-Encoding");
    if (codings.first != codings.second) {
        // One field naming chunked alone: anything else the library would read as a body of another length.
        if (std::next(codings.first) != codings.second || strcasecmp(codings.first->second.c_str(), "chunked") != 0) {
            return std::nullopt;
        }
        frame.chunked = true;
        return frame; // chunks decide, whatever a length says (the connection ends after such a request)
    }
    bool first = true;
    const auto lengths = req.headers.equal_range("Content-Length");
    for (auto it = lengths.first; it != lengths.second; ++it) {
        const std::string &text = it->second;
        std::size_t n = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        // The end check refuses trailing bytes, so "12 " fails. from_chars also refuses a sign or
        // leading space in an unsigned value.
        if (text.empty() || ec != std::errc() || end != text.data() + text.size() || (!first && n != frame.length)) {
            return std::nullopt;
        }
        frame.length = n;
        first = false;
    }
    return frame;
}

std::size_t ChunkedBody::feed(std::string_view bytes, std::string_view &data)
{
    data = {};
    std::size_t i = 0;
    while (i < bytes.size() && m_state != State::done && m_state != State::broken) {
        const char c = bytes[i];
        switch (m_state) {
        case State::size: {
            const int digit = HexDigit(c);
            if (digit >= 0) {
                m_size = m_size * 16 + static_cast<std::uint64_t>(digit);
                m_state = ++m_digits > kMaxSizeDigits || m_size > kMaxChunk ? State::broken : State::size;
                ++i;
                break;
            }
            // The non-digit is not consumed here; sizeLine reads it as the start of extensions or
            // the CR. A size line with no digit at all breaks the body.
            m_state = m_digits == 0 ? State::broken : State::sizeLine;
            break;
        }
        case State::sizeLine: // the size's extensions, up to the line's end
            ++i;
            if (c == '\r') {
                m_state = State::sizeLf;
            } else if (c == '\n') {
                m_state = State::broken;
            }
            break;
        case State::sizeLf:
            ++i;
            if (c != '\n') {
                m_state = State::broken;
            } else {
                m_state = m_size == 0 ? State::trailer : State::data;
                m_lineLength = 0;
            }
            break;
        case State::data: {
            // With m_size 10 and 4 bytes left, data gets 4 bytes, m_size becomes 6, and the state
            // stays data for the next call.
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(m_size, bytes.size() - i));
            data = bytes.substr(i, take);
            i += take;
            m_size -= take;
            m_data += take;
            if (m_size == 0) {
                m_state = State::dataCr;
            }
            return i; // the data before anything after it
        }
        case State::dataCr:
            ++i;
            m_state = c == '\r' ? State::dataLf : State::broken;
            break;
        case State::dataLf:
            ++i;
            m_state = c == '\n' ? State::size : State::broken;
            m_digits = 0;
            break;
        case State::trailer: // a trailer field, or the empty line that ends the body
            ++i;
            if (c == '\r') {
                m_state = State::trailerLf;
            } else if (c == '\n' || ++m_trailers > kMaxTrailers) {
                m_state = State::broken;
            } else {
                ++m_lineLength;
            }
            break;
        case State::trailerLf:
            ++i;
            if (c != '\n') {
                m_state = State::broken;
            } else {
                // "0\r\n\r\n" goes sizeLf, then trailer, then trailerLf with a line length of 0,
                // and so reaches done.
                m_state = m_lineLength == 0 ? State::done : State::trailer;
                m_lineLength = 0;
            }
            break;
        case State::done:
        case State::broken:
            break;
        }
    }
    return i;
}

} // namespace restgate
