// The libcurl functions the program calls, each loading libcurl on first use.
// A missing library answers as libcurl does when it cannot start.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "src/lib/lazy/lazy_library.h"

#include <cstdarg>

#define VELMORA_CURL(name) VELMORA_LAZY_FUNCTION(VELMORA_CURL_SONAME, name)

namespace {
constexpr char const* missing = "libcurl could not be loaded";
}

extern "C" {

CURLcode curl_global_init(long flags)
{
    return velmora::lazy::call_or(VELMORA_CURL(curl_global_init), CURLE_FAILED_INIT, flags);
}

CURL* curl_easy_init(void)
{
    return velmora::lazy::call_or(VELMORA_CURL(curl_easy_init), nullptr);
}

void curl_easy_cleanup(CURL* curl)
{
    velmora::lazy::call_if(VELMORA_CURL(curl_easy_cleanup), curl);
}

// These two keep libcurl's own declarations, whose last named parameter is an
// enum; clang flags va_start on it, though the enum is passed as the int it
// promotes to, exactly as libcurl itself reads it.
#if defined(__clang__)
#    pragma clang diagnostic push
#    pragma clang diagnostic ignored "-Wvarargs"
#endif

// The value's type follows from the option's number, as libcurl reads it.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...)
{
    auto* real = VELMORA_CURL(curl_easy_setopt);
    if (!real)
        return CURLE_FAILED_INIT;
    va_list values;
    va_start(values, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = real(curl, option, va_arg(values, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        result = real(curl, option, va_arg(values, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        result = real(curl, option, va_arg(values, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        result = real(curl, option, va_arg(values, curl_off_t));
    else
        result = real(curl, option, va_arg(values, void*));
    va_end(values);
    return result;
}

// Every information item is read into the place the caller points at.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...)
{
    auto* real = VELMORA_CURL(curl_easy_getinfo);
    if (!real)
        return CURLE_FAILED_INIT;
    va_list values;
    va_start(values, info);
    CURLcode result = real(curl, info, va_arg(values, void*));
    va_end(values);
    return result;
}

#if defined(__clang__)
#    pragma clang diagnostic pop
#endif

CURLcode curl_easy_perform(CURL* curl)
{
    return velmora::lazy::call_or(VELMORA_CURL(curl_easy_perform), CURLE_FAILED_INIT, curl);
}

char const* curl_easy_strerror(CURLcode code)
{
    return velmora::lazy::call_or(VELMORA_CURL(curl_easy_strerror), missing, code);
}

curl_slist* curl_slist_append(curl_slist* list, char const* text)
{
    return velmora::lazy::call_or(VELMORA_CURL(curl_slist_append), nullptr, list, text);
}

void curl_slist_free_all(curl_slist* list)
{
    velmora::lazy::call_if(VELMORA_CURL(curl_slist_free_all), list);
}

curl_version_info_data* curl_version_info(CURLversion version)
{
    return velmora::lazy::call_or(VELMORA_CURL(curl_version_info), nullptr, version);
}

CURLU* curl_url(void)
{
    return velmora::lazy::call_or(VELMORA_CURL(curl_url), nullptr);
}

void curl_url_cleanup(CURLU* url)
{
    velmora::lazy::call_if(VELMORA_CURL(curl_url_cleanup), url);
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, char const* text, unsigned int flags)
{
    return velmora::lazy::call_or(VELMORA_CURL(curl_url_set), CURLUE_OUT_OF_MEMORY, url, part, text, flags);
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** text, unsigned int flags)
{
    return velmora::lazy::call_or(VELMORA_CURL(curl_url_get), CURLUE_OUT_OF_MEMORY, url, part, text, flags);
}

char const* curl_url_strerror(CURLUcode code)
{
    return velmora::lazy::call_or(VELMORA_CURL(curl_url_strerror), missing, code);
}

void curl_free(void* pointer)
{
    velmora::lazy::call_if(VELMORA_CURL(curl_free), pointer);
}

}
