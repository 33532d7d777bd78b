// Base64 (RFC 4648, standard alphabet, '=' padding, no line breaks): the e-mail password's stored form.
#ifndef CMDPOST_UTIL_BASE64_H
#define CMDPOST_UTIL_BASE64_H

#include <string>
#include <string_view>

/* The Base64 text of the bytes. */
std::string Base64Encode(std::string_view bytes);

#endif
