#include "src/lib/lazy/lazy_library.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

namespace velmora::lazy {

void* symbol(char const* soname, char const* name)
{
    static std::mutex lock;
    static auto& handles = *new std::map<std::string, void*>; // kept for the whole run
    void* handle = nullptr;
    {
        std::lock_guard guard(lock);
        auto [it, added] = handles.try_emplace(soname, nullptr);
        // Local: nothing else in the program resolves against it, and a name
        // looked up here is the library's own.
        if (added)
            it->second = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        handle = it->second;
    }
    return handle ? dlsym(handle, name) : nullptr;
}

}
