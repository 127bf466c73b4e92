#pragma once

// The proxy variables for libcurl transfers of the program. It lives beside
// the lazily loaded libcurl, the one way to it that the commands and the
// updater share.

#include <cstdlib>
#include <curl/curl.h>
#include <strings.h>
#include <string_view>

namespace velmora {

// libcurl reads only the lower-case http_proxy for http addresses (HTTPS_PROXY,
// ALL_PROXY and NO_PROXY it reads in both cases); a desktop program honours
// HTTP_PROXY too, as the other programs of the session do. NO_PROXY still
// applies to a proxy set here. Call before the transfer, with its first address.
inline void apply_upper_case_http_proxy(CURL* curl, std::string_view url)
{
    if (url.size() < 7 || ::strncasecmp(url.data(), "http://", 7) != 0)
        return;
    if (std::getenv("http_proxy"))
        return;
    char const* upper = std::getenv("HTTP_PROXY");
    if (upper && *upper)
        curl_easy_setopt(curl, CURLOPT_PROXY, upper);
}

}
