// How text from a registry is written where it could do harm or get lost: on a
// terminal, a name or value holding control characters could move the cursor,
// retitle the window or forge a line of its own, and a line separator or a
// direction override could split a line or turn it around where it is read, so
// every printed line and every message writes them (and bytes that are not UTF-8)
// visibly as escapes; in JSON, text that is not valid UTF-8 (a lone surrogate among
// it) travels as base64 bytes so that no byte is lost.
#pragma once

#include <string>
#include <string_view>

namespace tolmark::output {

// The characters that change a reader's lines or the direction of text, or that a
// terminal takes for commands, without showing themselves: the C1 controls
// U+0080 to U+009F, the line and paragraph separators U+2028 and U+2029, and the
// bidirectional marks, embeddings, overrides and isolates (U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069).
bool isHiddenCodePoint(char32_t c);

// `text` with control characters (U+0000 to U+001F and U+007F) and bytes that are
// not UTF-8 written as \xNN (two upper-case hexadecimal digits), hidden code points
// and lone surrogates as \u{XXXX} (four upper-case hexadecimal digits), a string's odd
// last byte (registry/Text.h, OddByteBase) as \x{NN}; the rest as it is.
std::string escapeControls(std::string_view text);
// The same, appended to `out`.
void appendEscapedControls(std::string& out, std::string_view text);
// `text` as it is but for a string's odd last byte, written as \x{NN}: for displays of
// the text itself (the desktop's tree), which would show the byte as no character.
std::string showOddBytes(std::string_view text);

// A JSON string (with its quotes) of valid UTF-8 `text`; control characters and
// hidden code points as \uXXXX.
void appendJsonString(std::string& out, std::string_view text);
// Arbitrary bytes as JSON: {"text":"..."} when they are valid UTF-8, else
// {"bytes":"..."} holding them in base64 (RFC 4648, with padding).
void appendJsonData(std::string& out, std::string_view bytes);
// `bytes` in base64 with padding.
void appendBase64(std::string& out, std::string_view bytes);

} // namespace tolmark::output
