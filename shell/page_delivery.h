#pragma once

// Internal to the shell: streamed values on their way into the page.

#include <cstdint>
#include <string>

namespace shell {

// Any thread. Delivers a JSON text to channel `channel` of page `page`;
// dropped when that page is no longer the one shown.
void deliver_to_page(std::uint64_t page, std::uint64_t channel, std::string json_text);

}
