/*
 * Checks and renderings of text that comes from outside the unit's own code: a host's initiator name, a tape
 * cartridge's attributes, a line of the audit or event log, a value a user stored. Shared by cmdpost and restgate.
 */
#ifndef TEXTCHECK_H
#define TEXTCHECK_H

#include <cstddef>
#include <string>
#include <string_view>

namespace kg {

/* Outside text for a terminal: every control character shown in caret notation, so that no text can move the
 * cursor, clear the screen or retitle the window. C0 controls and DEL as "^@".."^_" and "^?" (ESC is "^["), C1
 * controls, whether UTF-8 encoded or a byte 0x80-0x9F outside any UTF-8 character, as "M-^@".."M-^_". Tabs
 * stay; CR and LF stay only when bKeepLineEnds is set. Other bytes, also those that are not UTF-8, pass unchanged. */
std::string VisibleText(std::string_view text, bool bKeepLineEnds = false);

/* A line of outside text as a file or log hands it over: its own line end ("\r\n" or "\n") stays, everything before
 * it is shown as VisibleText shows it. */
std::string VisibleLine(std::string_view line);

/* Text as XML character data that every parser takes: & < > " ' as entity references, tabs, CR and LF as they
 * are, the other control characters in caret notation as VisibleText shows them, and every byte that is not part
 * of a UTF-8 character (and the non-characters U+FFFE, U+FFFF) as the replacement character "&#xFFFD;". */
std::string XmlText(std::string_view text);

/* Text as well-formed UTF-8, the one way outside text is written into a JSON document: every byte that is not part
 * of a UTF-8 character (a Latin-1 letter, a cut or overlong sequence, a surrogate, a value above U+10FFFF) becomes
 * the replacement character U+FFFD, each such byte one; everything else passes unchanged. */
std::string Utf8Text(std::string_view text);
/* Whether the text is well-formed UTF-8 as it stands (Utf8Text would leave it unchanged). */
bool IsUtf8(std::string_view text);

/* The e-mail notification values, the same for the command line and the REST service, so that whatever one
 * stores the other can show and send back. All are shorter than kMaxEmailText characters. */
inline constexpr std::size_t kMaxEmailText = 50;
/* local@domain: the local part of letters, digits and . _ % + -; the domain a DNS name of letters, digits and
 * hyphens in dot-separated labels of 1 to 63 characters, no label starting or ending with a hyphen. */
bool EmailAddressValid(std::string_view value);
/* A login name for the mail server: one word of printable characters, no blank, ';', ',' or '"'. */
bool EmailUserNameValid(std::string_view value);
/* A DNS name as the e-mail address's domain must be (at most 253 characters). */
bool DnsNameValid(std::string_view value);

} // namespace kg
#endif
