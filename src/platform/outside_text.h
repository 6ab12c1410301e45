// Text that comes from outside the program (AI replies, a service's error bodies, downloaded
// documents) made safe before it reaches the terminal, a file or a commit, and secrets kept
// out of what is shown.
//
//   print(t("api_response_colon", shown_safely(reply)));       // escapes become visible
//   git_call({"commit", "-m", without_control_characters(reply)});
//   throw Error(mask_secret(message, api_key));              // the key shows as "***"
//
// The control characters are C0 (U+0000 to U+001F), DEL and C1 (U+0080 to U+009F) other
// than line feed and tab: ESC, CSI, OSC, BEL and CR among them can move the cursor, clear
// the screen, retitle the window or overwrite what the user is asked to approve.
#pragma once

#include <string>
#include <string_view>

namespace zerv::platform {

// The text for the screen: CR LF becomes LF and every other control character is written
// as a visible escape, "\x1b" for C0 and DEL, "\u009b" for C1, and so is each character that
// shows nothing (Unicode's default-ignorable code points, such as U+FE0F, U+200B and those
// that reorder the line as shown, "\u202e") or a mere blank (U+3164, U+2800). A byte that is
// not UTF-8 becomes U+FFFD.
std::string shown_safely(std::string_view text);

// The same for a text shown as one line (a quote in a message, a service's error): line
// breaks are written as escapes too, LF and CR LF as "\x0a", CR as "\x0d", U+0085, U+2028
// and U+2029 as "\u0085", "\u2028", "\u2029", so that nothing the text holds starts a
// line of its own on the screen.
std::string shown_on_one_line(std::string_view text);

// The text for keeping (a commit message, a saved note, the clipboard): CR LF becomes LF
// and every other control character is dropped. A byte that is not UTF-8 becomes U+FFFD.
std::string without_control_characters(std::string_view text);

// The text for a commit message: as without_control_characters, and without the characters
// that show nothing, a mere blank or reorder the line as shown (format characters such as
// U+202E, U+200B, U+FEFF; every default-ignorable one such as U+FE0F; the fillers U+3164 and
// U+2800; the line and paragraph separators U+2028, U+2029), so that what is committed reads
// as it was shown.
std::string without_hidden_characters(std::string_view text);

// The text without the characters that without_hidden_characters drops beside the
// control characters, which stay: for a name that must read as it is (a file name from the
// AI), where a control character is refused rather than dropped.
std::string without_invisible_characters(std::string_view text);

// `text` with every occurrence of `secret` replaced by "***", whatever form each of its
// characters takes: as it stands, JSON-escaped ("\u0073" in either case of hex digit, "\/",
// surrogate pairs for characters beyond U+FFFF) or percent-encoded (either case, a blank
// also as "+"), in any mix, and with a run of blanks, control characters or characters that
// show nothing or a mere blank (format characters such as U+200B, U+FEFF, U+00AD; every
// default-ignorable one such as U+FE0F, U+E0100, U+17B4; the fillers U+115F, U+1160, U+3164,
// U+FFA0, U+2800; also written as "\n", "\u200b" or "\x1b") between any two of them, as a
// service may echo a split key.
// Where the secret's own characters read as such escapes, the text may give it as it stands
// or as it reads. Overlapping occurrences are masked as one. Time is linear in the text and
// the secret, whatever they hold.
// Mask before cutting, squeezing or joining the text: a fragment left by those is no
// longer found. An empty secret changes nothing.
std::string mask_secret(std::string text, std::string_view secret);

// The text with the credentials of every address in it ("scheme://...") hidden: the user
// information ("https://user:token@host/" shows as "https://***@host/") and the value of
// each query parameter whose name says it is secret, holding "token", "key", "password",
// "secret", "sig", "signature" or "auth" in any letter case ("?access_token=abc&x=1" shows
// as "?access_token=***&x=1"). An address ends at a blank, a quote or an angle bracket.
std::string redact_address_credentials(std::string_view text);

// Whether `c` is C0 (below U+0020), DEL or C1 (U+0080 to U+009F), line feed and tab included.
bool is_control_code_point(char32_t c);

// Whether `text` holds such a character; a byte that is not UTF-8 counts as U+FFFD, no
// control.
bool has_control_code_point(std::string_view text);

}  // namespace zerv::platform
