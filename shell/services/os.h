#pragma once

#include <shell/service.h>

#include <memory>
#include <string>

namespace shell {

// The running system's OS-information record.
struct OsInfo {
    std::string eol;
    std::string os_type;
    std::string platform;
    std::string family;
    std::string version;
    std::string arch;
    std::string exe_extension;
};

// Any thread. Reads the record of the running system ("Unknown" version when
// the kernel does not tell).
OsInfo read_os_info();

// The page script that defines the record as a non-writable global.
std::string os_info_script(OsInfo const&);

std::unique_ptr<Service> make_os_service(OsInfo);

}
