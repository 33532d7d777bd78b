// The request heads restgate takes: those HTTP/1.1 allows and that the HTTP library reads as restgate does. A head
// is looked at as it came, before the library reads it; any other gets 400 and its connection ends.
#pragma once

#include <httplib.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace restgate {

// `head`: the request line and the field lines, each ending with CR LF, and the empty line that ends the head.
// False for a request line other than a method, a target and HTTP/1.1 or HTTP/1.0 with one space between them, a
// field line folded onto the next line, white space between a field's name and its colon, a name
// that is not a token, a value holding control characters (a tab aside), a line without a colon, a framing field
// (Content-Length, Transfer-Encoding) holding a '%' (which the library would decode) or nothing but blanks, and an HTTP/1.1 request
// without exactly one Host field.
bool HeadIsPlain(std::string_view head);

// A head restgate takes (HeadIsPlain) without the field lines of the names given in lower case, which the library
// then never reads; nothing when it has none of them. Ranges are not served (a server may ignore Range: the whole
// document or file comes with 200): the Range fields go before the library reads the head.
std::optional<std::string> HeadWithout(std::string_view head, std::initializer_list<std::string_view> lowerNames);

// What restgate makes of a head the library has read, before anything runs for it: a request that ends its
// connection (HTTP/1.0, whose connections restgate does not keep, or a Connection field naming close in any letter
// case) gets a reply saying "Connection: close" and announcing no keep-alive. True when the connection ends after
// the reply.
bool SettleHead(httplib::Request &req);

// Whether a field's name is `lowerName`, in any letter case.
bool FieldNameIs(std::string_view name, std::string_view lowerName);

} // namespace restgate
