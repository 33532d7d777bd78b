// The request heads restgate takes: those HTTP/1.1 allows and that the HTTP library reads as restgate does. A head
// is looked at as it came, before the library reads it; any other gets 400 and its connection ends.
#pragma once

#include <string_view>

namespace restgate {

// `head`: the request line and the field lines, each ending with CR LF, and the empty line that ends the head.
// False for a field line folded onto the next line, white space between a field's name and its colon, a name
// that is not a token, a value holding control characters (a tab aside), a line without a colon, a framing field
// (Content-Length, Transfer-Encoding) holding a '%' (which the library would decode), and an HTTP/1.1 request
// without exactly one Host field.
bool HeadIsPlain(std::string_view head);

} // namespace restgate
