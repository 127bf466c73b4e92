#pragma once

// Libraries the start does not need (HTTP, archives) are loaded when first
// used, so their loading and start-up code stay off the program's start.

#include <type_traits>

namespace velmora::lazy {

// Any thread. The address of `name` in the library `soname`, which is loaded
// on the first call; null when the library or the name is missing.
void* symbol(char const* soname, char const* name);

// The function `name` of library `soname`, typed as its declaration, looked
// up once per function.
#define VELMORA_LAZY_FUNCTION(soname, name) ([] {                                                   \
    static auto* const real = reinterpret_cast<decltype(&::name)>(velmora::lazy::symbol(soname, #name)); \
    return real;                                                                                  \
}())

// Calls the loaded function, or answers `missing` when it was not found.
template<typename Result, typename... Parameters, typename... Arguments>
Result call_or(Result (*real)(Parameters...), std::type_identity_t<Result> missing, Arguments... arguments)
{
    return real ? real(arguments...) : missing;
}

template<typename... Parameters, typename... Arguments>
void call_if(void (*real)(Parameters...), Arguments... arguments)
{
    if (real)
        real(arguments...);
}

}
