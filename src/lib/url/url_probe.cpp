// Reads a JSON array of texts on standard input and prints, for each, the
// parsed href or null on failure, as a JSON array in the same order.

#include "src/lib/url/url.h"

#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>

int main()
{
    std::string text { std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>() };
    auto inputs = nlohmann::json::parse(text, nullptr, false);
    if (!inputs.is_array()) {
        std::cerr << "expected a JSON array of strings\n";
        return 2;
    }
    auto answers = nlohmann::json::array();
    for (auto const& input : inputs) {
        auto url = velmora::url::parse(input.get<std::string>());
        if (url.is_error())
            answers.push_back(nullptr);
        else
            answers.push_back(url.value().serialize());
    }
    std::cout << answers.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    return 0;
}
