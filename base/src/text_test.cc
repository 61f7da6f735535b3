/*
 * Table-driven tests for the UTF-8 text helpers. Most tables pair an input with the exact expected
 * output. A failure message shows the input through HexEncode, so invalid bytes in the input are
 * still readable. Every table mixes valid text with malformed byte sequences and checks that each
 * malformed byte is handled one at a time: escaped, kept as it is or counted as one rune,
 * depending on the helper.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "testkit/text.h"

namespace base {
namespace {

// Octal escapes keep the byte sequences exact; printable text is written as
// it is.
struct Case {
  // A string_view, so inputs with an embedded NUL can be given with an explicit length; a bare
  // literal would end at the first NUL.
  std::string_view in;
  std::string_view want;
};

TEST(Quote, EscapesWhatIsNotPrintable) {
  const Case cases[] = {
      {"", "\"\""},
      {"hello, world", "\"hello, world\""},
      {"a\"b\\c'd", "\"a\\\"b\\\\c'd\""},
      {"\007\010\014\012\015\011\013", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string_view("\000\001\033\037\177", 5), "\"\\x00\\x01\\x1b\\x1f\\x7f\""},
      {"中文 测试，全角：（）", "\"中文 测试，全角：（）\""},
      {"\302\240|\302\205|\302\200|\302\237", "\"\\u00a0|\\u0085|\\u0080|\\u009f\""},
      {"\342\200\250\342\200\251\343\200\200\341\232\200\342\200\200\342\200\212\342\200\257\342\201\237",
       "\"\\u2028\\u2029\\u3000\\u1680\\u2000\\u200a\\u202f\\u205f\""},
      {"\342\200\213\342\200\216\342\200\256\342\201\246\357\273\277\302\255",
       "\"\\u200b\\u200e\\u202e\\u2066\\ufeff\\u00ad\""},
      {"😀🇨🇳", "\"😀🇨🇳\""},
      {"\363\240\200\201\363\240\201\201", "\"\\U000e0001\\U000e0041\""},
      {"\356\200\200\357\243\277\363\260\200\200\364\217\277\275", "\"\\ue000\\uf8ff\\U000f0000\\U0010fffd\""},
      {"\357\267\220\357\277\276\357\277\277\360\237\277\277", "\"\\ufdd0\\ufffe\\uffff\\U0001ffff\""},
      {"\377", "\"\\xff\""},
      {"a\303", "\"a\\xc3\""},
      {"\355\240\200", "\"\\xed\\xa0\\x80\""},          // an encoded surrogate
      {"\364\220\200\200", "\"\\xf4\\x90\\x80\\x80\""},  // above U+10FFFF
      {"\300\200", "\"\\xc0\\x80\""},                    // overlong
      {"\357\277\275", "\"\357\277\275\""},              // U+FFFD itself is printable
      {"é🙂ü", "\"é🙂ü\""},
      {"\200abc", "\"\\x80abc\""},
      {"tab\011here", "\"tab\\there\""},
      {"𠀀𪛖", "\"𠀀𪛖\""},
      {"\330\200\330\234\333\235\334\217\341\240\216", "\"\\u0600\\u061c\\u06dd\\u070f\\u180e\""},
  };
  for (const Case& c : cases) {
    // The hex form of the input makes a failing case identifiable even when its raw bytes would be
    // garbled in the log.
    EXPECT_EQ(Quote(c.in), c.want) << "input " << HexEncode(c.in);
  }
}

// Unlike Quote, TerminalSafe leaves quotes and backslashes alone. It escapes only ASCII controls,
// the C1 range, the bidirectional controls and invalid bytes.
TEST(TerminalSafe, EscapesControlsAndInvalidBytesOnly) {
  const Case cases[] = {
      {"", ""},
      {"ok", "ok"},
      {"a\"b\\c'd 中文，全角（）😀", "a\"b\\c'd 中文，全角（）😀"},
      {"line one\nline two\n", "line one\nline two\n"},
      {"\033]0;title\007\033[2J", "\\x1b]0;title\\a\\x1b[2J"},
      {std::string_view("a\000b", 3), "a\\x00b"},
      {"\010\014\015\011\013\037\177", "\\b\\f\\r\\t\\v\\x1f\\x7f"},
      {"\302\200|\302\205|\302\233|\302\237|\302\240", "\\u0080|\\u0085|\\u009b|\\u009f|\302\240"},
      {"\377x\303", "\\xffx\\xc3"},
      {"\355\240\200", "\\xed\\xa0\\x80"},  // an encoded surrogate
      {"\300\233", "\\xc0\\x9b"},              // an overlong ESC
      // Every bidirectional control, and the format characters beside them that stay.
      {"\330\234|\342\200\216\342\200\217|\342\200\252\342\200\253\342\200\254\342\200\255\342\200\256",
       "\\u061c|\\u200e\\u200f|\\u202a\\u202b\\u202c\\u202d\\u202e"},
      {"\342\201\246\342\201\247\342\201\250\342\201\251", "\\u2066\\u2067\\u2068\\u2069"},
      {"\342\200\215\342\200\251\342\201\245\342\201\252\357\273\277",
       "\342\200\215\342\200\251\342\201\245\342\201\252\357\273\277"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TerminalSafe(c.in), c.want) << "input " << HexEncode(c.in);
    // On one line, the line feeds are escaped too, and nothing else differs.
    std::string line(c.want);
    // Each line feed becomes the two characters backslash and n, so the search resumes two places
    // on; it never finds the line feed it just replaced.
    for (size_t at = 0; (at = line.find('\n', at)) != std::string::npos; at += 2) line.replace(at, 1, "\\n");
    // The two functions differ only in how they treat a line feed, so the one-line result must
    // equal the multi-line one with its line feeds escaped.
    EXPECT_EQ(TerminalSafeLine(c.in), line) << "input " << HexEncode(c.in);
  }
}

// Both ends are checked rune by rune. Invalid bytes and a lone continuation byte stop the trim
// rather than being taken as part of a space rune.
TEST(TrimSpace, RemovesUnicodeWhiteSpaceOnly) {
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {" \011\012\013\014\015 x y \015\012", "x y"},
      {"\343\200\200全角\343\200\200", "全角"},
      {"\302\205a\302\240", "a"},
      {"\341\232\200\342\200\200\342\200\212\342\200\250\342\200\251\342\200\257\342\201\237x\342\201\237", "x"},
      {"\342\200\213x\342\200\213", "\342\200\213x\342\200\213"},  // zero-width space is not white space
      {"\377x \377", "\377x \377"},
      {"  \377  ", "\377"},
      {"\302 ", "\302"},
      {"a\302\240", "a"},
      {"\240x", "\240x"},   // a lone continuation byte
      {"x\205", "x\205"},   // the byte 0x85, not U+0085
      {" \343\200 ", "\343\200"},
      {"\357\273\277x\357\273\277", "\357\273\277x\357\273\277"},  // U+FEFF stays
      {"\302\240\302\240", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimSpace(c.in), c.want) << "input " << HexEncode(c.in);
  }
}

// DecodeRune gives size 1 for any malformed sequence, so RuneCount counts each byte of one as a
// rune. For example, a truncated three-byte lead-plus-continuation pair counts as 2, and with a
// leading "a" the input gives 3.
TEST(RuneCount, CountsInvalidBytesOneEach) {
  const struct {
    std::string_view in;
    size_t want;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"中文", 2},
      {"\377\376", 2},
      {"a\344\270", 3},
      {"\355\240\200", 3},
      {"😀", 1},
      {"\300\200", 2},
      {"\364\220\200\200", 4},
      {"é\200", 2},
      {"\360\237\230", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RuneCount(c.in), c.want) << "input " << HexEncode(c.in);
  }
  // Two hundred one-byte runes followed by two hundred three-byte runes: 800 bytes in all, but 400
  // runes.
  std::string mixed(200, 'a');
  for (int i = 0; i < 200; ++i) mixed += "中";
  EXPECT_EQ(RuneCount(mixed), 400u);
}

// Valid sequences at each length boundary decode to their value and byte count. Overlong,
// surrogate, too-large and truncated forms give U+FFFD with size 1.
TEST(DecodeRune, GivesRuneAndLengthOrReplacement) {
  const struct {
    std::string_view in;
    char32_t rune;
    size_t size;
  } cases[] = {
      {"A", U'A', 1},
      {"\302\200", 0x80, 2},
      {"\337\277", 0x7FF, 2},
      {"\340\240\200", 0x800, 3},
      {"\355\237\277", 0xD7FF, 3},
      {"\356\200\200", 0xE000, 3},
      {"\357\277\277", 0xFFFF, 3},
      {"\360\220\200\200", 0x10000, 4},
      {"\364\217\277\277", 0x10FFFF, 4},
      {"\357\277\275", 0xFFFD, 3},
      {"\300\200", 0xFFFD, 1},          // overlong two-byte form
      {"\340\237\277", 0xFFFD, 1},      // overlong three-byte form
      {"\360\217\277\277", 0xFFFD, 1},  // overlong four-byte form
      {"\355\240\200", 0xFFFD, 1},      // surrogate
      {"\364\220\200\200", 0xFFFD, 1},  // above U+10FFFF
      {"\370\210\200\200\200", 0xFFFD, 1},
      {"\200", 0xFFFD, 1},
      {"\342\202", 0xFFFD, 1},  // truncated
      {"\342\202A", 0xFFFD, 1},
  };
  for (const auto& c : cases) {
    const DecodedRune d = DecodeRune(c.in, 0);
    EXPECT_EQ(d.rune, c.rune) << "input " << HexEncode(c.in);
    EXPECT_EQ(d.size, c.size) << "input " << HexEncode(c.in);
  }
  // Decoding starts at the given index and does not read past the end.
  EXPECT_EQ(DecodeRune("ab\344\270\255", 2).rune, U'中');
  // The view has length 3, so the three-byte lead at index 1 has only one byte after it; decoding
  // reports size 1 without reading the byte past the view.
  EXPECT_EQ(DecodeRune(std::string_view("x\344\270\255", 3), 1).size, 1u);
}

// Round-trips every code point except the surrogates through AppendRune and DecodeRune, checking
// both the value and the byte length.
TEST(AppendRune, EncodesEveryScalarValueSoThatItDecodesBack) {
  std::string all;
  for (char32_t r = 0; r <= 0x10FFFF; ++r) {
    if (r >= 0xD800 && r <= 0xDFFF) continue;
    std::string one;
    AppendRune(one, r);
    const DecodedRune d = DecodeRune(one, 0);
    ASSERT_EQ(d.rune, r);
    ASSERT_EQ(d.size, one.size());
    all += one;
  }
  EXPECT_TRUE(testkit::ValidUtf8(all));
  // 0x110000 code points minus the 0x800 surrogates from 0xD800 through 0xDFFF.
  EXPECT_EQ(RuneCount(all), 0x110000u - 0x800u);
  // Values that are not scalar values become U+FFFD.
  for (char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    std::string s;
    AppendRune(s, bad);
    // The three bytes expected here are the UTF-8 encoding of U+FFFD.
    EXPECT_EQ(s, "\357\277\275");
  }
}

TEST(AsciiHelpers, CaseAndHex) {
  EXPECT_EQ(ToLowerAscii("WARNING Info 中文 ÄÖ"), "warning info 中文 ÄÖ");
  EXPECT_TRUE(EqualFoldAscii("Message_ID", "message_id"));
  EXPECT_TRUE(EqualFoldAscii("", ""));
  EXPECT_FALSE(EqualFoldAscii("message_id", "message_i"));
  EXPECT_FALSE(EqualFoldAscii("Ä", "ä"));  // only ASCII letters fold
  EXPECT_FALSE(EqualFoldAscii("[", "{"));  // 0x5B and 0x7B differ by 0x20 but are not letters
  EXPECT_EQ(HexEncode(""), "");
  EXPECT_EQ(HexEncode(std::string_view("\000\017\020\177\200\377", 6)), "000f107f80ff");
  std::string out = "x";
  AppendHex(out, 0x1b, 2);
  AppendHex(out, 0xfedcba9876543210, 16);
  // Three digits take the shifts 8, 4 and 0, so 0x12345 yields "345" and the higher digits are
  // dropped.
  AppendHex(out, 0x12345, 3);  // the low digits only
  // The result is "x", then "1b", then the sixteen digits, then "345", in call order.
  EXPECT_EQ(out, "x1bfedcba9876543210345");
  const std::string_view digits = "0123456789abcdefABCDEF";
  for (size_t i = 0; i < digits.size(); ++i) {
    // Indexes 0 to 15 are the digits 0-9 and a-f with their own values. Indexes 16 to 21 are A-F,
    // whose values 10 to 15 equal the index minus 6.
    EXPECT_EQ(HexDigitValue(digits[i]), i < 16 ? static_cast<int>(i) : static_cast<int>(i) - 6) << digits[i];
  }
  // The view has length 10, so the NUL byte is among the characters checked.
  for (char c : std::string_view("gG/:@`\x00\xff x", 10)) EXPECT_EQ(HexDigitValue(c), -1) << c;
}

TEST(ReplaceAll, ReplacesEveryOccurrenceOnce) {
  struct ReplaceCase {
    std::string_view s, from, to, want;
  } cases[] = {
      {"", "{p}", "x", ""},
      {"{p}", "{p}", "8080", "8080"},
      {"a{p}b{p}c", "{p}", "-", "a-b-c"},
      {"{p}{p}", "{p}", "{p}{p}", "{p}{p}{p}{p}"},  // replacements are not rescanned
      {"aaa", "a", "", ""},
      {"aaaa", "aa", "b", "bb"},  // no overlaps
      {"line\nnext", "\n", "\n    \t", "line\n    \tnext"},
      {"no match", "{p}", "x", "no match"},
  };
  // The search resumes after each inserted replacement, so text put in is never matched again and
  // matches never overlap.
  for (const ReplaceCase& c : cases) EXPECT_EQ(ReplaceAll(c.s, c.from, c.to), c.want) << c.s;
}

}  // namespace
}  // namespace base

// This test sits outside the base namespace, so each call is qualified.
TEST(ToLowerUnicode, LettersOfEveryScriptAndInvalidBytes) {
  EXPECT_EQ(base::ToLowerUnicode(" HTTP "), " http ");
  EXPECT_EQ(base::ToLowerUnicode("ÄÖÜ ΣΑ Ж ＨＴＴＰ"), "äöü σα ж ｈｔｔｐ");
  // The literal is split so that B is not read as part of the \xff escape. The invalid byte is
  // copied through unchanged while the letters around it are lowered.
  EXPECT_EQ(base::ToLowerUnicode("A\xff" "B"), "a\xff" "b");
  EXPECT_EQ(base::ToLowerUnicode("检查"), "检查");
}

namespace base {
namespace {

TEST(SplitFields, SplitsAtRunsOfUnicodeWhiteSpace) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(SplitFields(""), V{});
  EXPECT_EQ(SplitFields(" \t\r\n\u3000"), V{});
  EXPECT_EQ(SplitFields("a"), V{"a"});
  EXPECT_EQ(SplitFields("  a  b\t\tc\n"), (V{"a", "b", "c"}));
  // No-break space, em space and U+0085 all count as white space, so each one splits the text.
  EXPECT_EQ(SplitFields("a\u00a0b\u2003c\u0085d"), (V{"a", "b", "c", "d"}));
  // Neither the invalid byte nor the zero-width space is white space, so each stays inside its
  // field.
  EXPECT_EQ(SplitFields("a\xff b\u200bc"), (V{"a\xff", "b\u200bc"}));  // neither is a space
}

}  // namespace
}  // namespace base
