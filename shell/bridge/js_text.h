#pragma once

// The UTF-8 text of a string the page sent.

#include <jsc/jsc.h>

#include <string>

namespace shell {

// Main thread only (the value's context is the UI process's). NUL characters
// are kept, and a lone surrogate arrives as U+FFFD: the engine's own
// conversion ends the text at the first one.
std::string js_text(JSCValue* string);

}
