// UTF-8 text helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Removes Unicode white space (ASCII space and controls \t\n\v\f\r, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000)
// from both ends. Bytes that are not valid UTF-8 are not white space.
std::string_view TrimSpace(std::string_view s);

// Whether r is Unicode white space (the set that TrimSpace removes).
bool IsSpaceRune(char32_t r);

// The pieces of `s` between runs of Unicode white space; none for a text
// that is empty or all white space.
std::vector<std::string_view> SplitFields(std::string_view s);

// Number of code points; each byte that is not valid UTF-8 counts as one.
size_t RuneCount(std::string_view s);

// Decodes the code point at s[i]. Returns the code point and its length in
// bytes; an invalid or truncated sequence gives {0xFFFD, 1}. i < s.size().
struct DecodedRune {
  char32_t rune;
  size_t size;
};
DecodedRune DecodeRune(std::string_view s, size_t i);
void AppendRune(std::string& out, char32_t r);

// The text in double quotes, with backslash escapes for the quote, the
// backslash, control and other non-printable characters and invalid bytes
// (\a \b \f \n \r \t \v, \xNN, \uNNNN, \UNNNNNNNN), as "%q" prints it.
// Printable are letters, marks, numbers, punctuation, symbols and the ASCII
// space; not printable are controls, other spaces, line and paragraph
// separators, format characters, private use and noncharacters. Code
// points not assigned to any character are written as they are.
std::string Quote(std::string_view s);

// Text that someone else chose (a server's reply, a certificate's subject),
// made safe to show on a terminal: every C0 control other than the line
// feed, DEL, every C1 control (U+0080..U+009F), every bidirectional control
// (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) and every byte
// that is not valid UTF-8 is written as a visible backslash escape in the
// manner of Quote, without the surrounding quotes: \a \b \f \r \t \v for
// those controls, \xNN for the other C0 controls and DEL (\x1b, \x00,
// \x7f), \uNNNN for the C1 and bidirectional controls (\u0085, \u202e) and
// \xNN for an invalid byte (\xff).
// Everything else, backslashes and valid non-ASCII text included, is kept as
// it is, so ordinary text passes unchanged; the result is for reading, not
// for decoding back.
std::string TerminalSafe(std::string_view s);
// TerminalSafe for text that must stay on one line (a name inside a line of
// output): the line feed is escaped too, as \n.
std::string TerminalSafeLine(std::string_view s);

// ASCII case mapping; other bytes unchanged.
std::string ToLowerAscii(std::string_view s);
bool EqualFoldAscii(std::string_view a, std::string_view b);
// Lower-cases every letter that Unicode maps to a single lower-case letter
// ("ÄB" -> "äb"); bytes that are not valid UTF-8 stay as they are.
std::string ToLowerUnicode(std::string_view s);

// Lowercase hexadecimal, two digits per byte, high half first.
std::string HexEncode(std::string_view bytes);
// Appends the low `digits` hexadecimal digits of v, lowercase, most
// significant first (AppendHex(out, 0x1b, 2) appends "1b").
void AppendHex(std::string& out, uint64_t v, int digits);
// The same in uppercase, as percent-encoding writes it ("%1B").
void AppendHexUpper(std::string& out, uint64_t v, int digits);
// The value of one hexadecimal digit of either case, or -1 for another byte.
int HexDigitValue(char c);

// `s` with every occurrence of `from` replaced by `to`, left to right and
// without overlaps; replaced text is not searched again. `from` must not be
// empty.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

}  // namespace base
