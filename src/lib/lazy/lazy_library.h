#pragma once

// Libraries the start does not need (HTTP, archives) are loaded when first
// used, so their loading and start-up code stay off the program's start.

namespace velmora::lazy {

// Any thread. The address of `name` in the library `soname`, which is loaded
// on the first call; null when the library or the name is missing.
void* symbol(char const* soname, char const* name);

}
