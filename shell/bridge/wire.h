#pragma once

// The bridge's wire: every tag, mark, field and header name the page's
// script and the shell share. The build writes these constants into the
// page script as the object `wire` (embed_script.cmake reads each line that
// starts "inline constexpr char"; values hold plain text and \n only), so a
// name is changed here or nowhere. The grammar they make is written down in
// shell/bridge-wire.md.

namespace shell::wire {

// The script-message handler the page posts to.
inline constexpr char handler_name[] = "shell";

// A string message starts with the token's line; what follows it:
inline constexpr char batch_mark[] = "\n*"; // then "\n" name "\n" args, per call
inline constexpr char late_mark[] = "\n+";  // then the number of a late answer
inline constexpr char piece_mark[] = "\n-"; // then "<number>:<index>" of a long answer
// A call whose long texts follow it in pieces: then "<number>:<count>[,<count>...]",
// "\n" name "\n" args; and piece "<number>:<index>", "\n" and the piece.
inline constexpr char pieced_mark[] = "\n>";
inline constexpr char text_piece_mark[] = "\n=";
inline constexpr char count_separator[] = ",";
inline constexpr char line_break[] = "\n";  // between name and args, and calls
inline constexpr char number_separator[] = ":";

// An object message: a call whose long texts travel beside it.
inline constexpr char field_token[] = "t";
inline constexpr char field_command[] = "c";
inline constexpr char field_args[] = "a";
inline constexpr char field_texts[] = "s";

// Argument values that stand for something else.
inline constexpr char long_text_key[] = "__shellText";
inline constexpr char channel_key[] = "__shellChannel";

// The first character of an answer says what follows it.
inline constexpr char tag_json[] = "o";
inline constexpr char tag_text[] = "t";
inline constexpr char tag_bytes[] = "b"; // base64 in a script message
inline constexpr char tag_error[] = "e";
inline constexpr char tag_late[] = "w";   // then the number to ask for
inline constexpr char tag_pieces[] = "m"; // then "<number>:<pieces>"

// A call as a POST of the application's own scheme.
inline constexpr char call_path[] = "/__shell/call";
inline constexpr char header_token[] = "X-Shell-Token";
inline constexpr char header_command[] = "X-Shell-Command";
inline constexpr char header_body[] = "X-Shell-Body";
inline constexpr char body_bytes[] = "bytes";
inline constexpr char header_named[] = "X-Shell-Headers";
inline constexpr char header_reply[] = "X-Shell-Reply";

// The page's function that takes a channel's messages.
inline constexpr char deliver_function[] = "__shell_deliver";

}
