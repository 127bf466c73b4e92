/*
 * Runs the updater's HTTP transfers over libcurl. fetch_manifest reads a manifest as text, and
 * download_package streams a package while reporting DownloadEvents. Both build their handle with
 * new_handle, which sets the Accept header, the caller's headers, the protocol limit for the
 * address and its redirects, the timeout, the proxy and the trusted authority. A download's header
 * and body callbacks share one Download record: the header callback keeps the last response's
 * Content-Length, and the body callback checks the status on the first piece before reporting
 * anything.
 */
#include "src/lib/updater/http.h"

#include "config/settings.h"
#include "src/lib/lazy/http_proxy.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace velmora::updater {

namespace {

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using Curl = std::unique_ptr<CURL, CurlDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// ASCII case-insensitive equality, the way header names compare; "accept" matches "Accept".
bool same_name(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// headers receives the list the handle points to. error_buffer, CURL_ERROR_SIZE bytes long, is
// where curl writes its detail. The caller keeps both alive until the transfer ends.
base::ErrorOr<Curl> new_handle(std::string const& url, std::string const& user_agent, std::string_view accept, TlsTrust trust,
    RequestOptions const& options, Slist& headers, char* error_buffer)
{
    // curl_global_init must run once, before any handle, so the first handle created in the
    // process does it.
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    Curl curl(curl_easy_init());
    if (!curl)
        return base::Error::from("could not create an HTTP client");
    auto add_header = [&](std::string const& line) {
        // Appending answers the list's first node, which stays the same.
        auto* list = curl_slist_append(headers.get(), line.c_str());
        if (list && !headers)
            headers.reset(list);
    };
    // A caller's Accept header, in any case, replaces the default instead of being sent alongside
    // it.
    bool own_accept = std::any_of(options.headers.begin(), options.headers.end(), [](auto const& h) { return same_name(h.first, "Accept"); });
    if (!own_accept)
        add_header("Accept: " + std::string(accept));
    // curl puts a header of the list in place of its own of that name (User-Agent).
    for (auto const& [name, value] : options.headers)
        add_header(name + ": " + value);
    auto* handle = curl.get();
    // Cleared so that request_error can tell whether curl wrote a detail.
    error_buffer[0] = 0;
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Redirects are followed up to 10 times, under the same protocol limit as the first address.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    // A manifest names the package address: keep it to web transfers, and to
    // https unless plain http is allowed, where anyone on the way could answer
    // with a manifest of their own, or with an older signed package (the
    // signature does not name the version); redirects likewise.
    char const* protocols = options.redirects_to_http ? "http,https" : "https";
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    if (options.timeout)
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout->count()));
    if (options.proxy)
        curl_easy_setopt(handle, CURLOPT_PROXY, options.proxy->c_str());
    else
        apply_upper_case_http_proxy(handle, url);
    // When an authority is given, only it is trusted: the PEM is copied into the handle, and the
    // default bundle file and directory are cleared. An empty PEM leaves curl's default store,
    // which the download test shows does not trust the test server.
    if (!trust.authority_pem.empty()) {
        curl_blob blob { const_cast<char*>(trust.authority_pem.data()), trust.authority_pem.size(), CURL_BLOB_COPY };
        curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
        curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    }
    return curl;
}

std::string request_error(std::string const& url, CURLcode code, char const* error_buffer)
{
    // curl's detail in the buffer is preferred; the generic text for the code is the fallback.
    std::string reason = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    return "error sending request for url (" + url + "): " + reason;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// Keeps every byte; returning fewer than size*count would make curl abort the transfer.
size_t append_text_cb(char* data, size_t size, size_t count, void* user_data)
{
    static_cast<std::string*>(user_data)->append(data, size * count);
    return size * count;
}

// State shared by both download callbacks for one attempt. curl and on_event point at attempt's
// own locals, body gathers the pieces, started records that Started was sent, and refused_status
// holds a failure status seen at the first piece.
struct Download {
    CURL* curl { nullptr };
    DownloadEventCallback const* on_event { nullptr };
    std::vector<std::uint8_t> body;
    bool started { false };
    long refused_status { 0 };
    // The last response's Content-Length as sent, if it sent one.
    std::optional<std::string> content_length;
};

size_t download_header_cb(char* data, size_t size, size_t count, void* user_data)
{
    auto& download = *static_cast<Download*>(user_data);
    std::string_view line(data, size * count);
    // Each status line begins a new response, for example after a redirect, so an earlier
    // response's length is dropped.
    if (line.starts_with("HTTP/"))
        download.content_length.reset();
    constexpr std::string_view name = "content-length:";
    // Example: "Content-Length: 1000\r\n" keeps " 1000"; parse_content_length trims the space
    // later.
    if (line.size() >= name.size() && same_name(line.substr(0, name.size()), name)) {
        auto value = line.substr(name.size());
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
            value.remove_suffix(1);
        download.content_length = std::string(value);
    }
    return size * count;
}

size_t download_piece_cb(char* data, size_t size, size_t count, void* user_data)
{
    auto& download = *static_cast<Download*>(user_data);
    auto length = size * count;
    // Started is sent once, before the first Progress. If the length is unknown or not a number,
    // its content_length stays empty.
    if (!download.started) {
        // The status is known once the body begins; a failure status stops here.
        long status = 0;
        curl_easy_getinfo(download.curl, CURLINFO_RESPONSE_CODE, &status);
        if (!is_success(status)) {
            download.refused_status = status;
            // Stops curl; attempt turns the stored status into its own message.
            return CURL_WRITEFUNC_ERROR;
        }
        DownloadEvent started { DownloadEvent::Kind::Started, {}, 0 };
        if (download.content_length)
            started.content_length = parse_content_length(*download.content_length);
        download.started = true;
        (*download.on_event)(started);
    }
    download.body.insert(download.body.end(), data, data + length);
    (*download.on_event)(DownloadEvent { DownloadEvent::Kind::Progress, {}, length });
    return length;
}

std::string refused(long status)
{
    // Example: 404 gives "`Download request failed with status: 404 Not Found`".
    return "`Download request failed with status: " + status_text(status) + "`";
}

}

TlsTrust build_trust()
{
    return TlsTrust { settings::trusted_authority_pem };
}

// Any status comes back in the response for the caller to judge. Only transport failures, such as
// a refused protocol, a timeout or an untrusted certificate, are errors here.
base::ErrorOr<HttpResponse> fetch_manifest(std::string const& url, std::string const& user_agent, TlsTrust trust, RequestOptions const& options)
{
    char error_buffer[CURL_ERROR_SIZE];
    Slist headers;
    auto curl = new_handle(url, user_agent, "application/json", trust, options, headers, error_buffer);
    if (curl.is_error())
        return curl.error();
    HttpResponse response;
    curl_easy_setopt(curl.value().get(), CURLOPT_WRITEFUNCTION, append_text_cb);
    curl_easy_setopt(curl.value().get(), CURLOPT_WRITEDATA, &response.body);
    if (auto code = curl_easy_perform(curl.value().get()); code != CURLE_OK)
        return base::Error::from(request_error(url, code, error_buffer));
    curl_easy_getinfo(curl.value().get(), CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

base::ErrorOr<std::vector<std::uint8_t>> download_package(std::string const& url, std::string const& user_agent,
    DownloadEventCallback const& on_event, TlsTrust trust, RequestOptions const& options)
{
    enum class Length {
        Framing,
        Ignored,
    };
    // One transfer with its own handle, headers and error buffer. download and refusal belong to
    // the caller, so both can be read after a failure.
    auto attempt = [&](Length length, Download& download, std::string& refusal) -> base::ErrorOr<std::vector<std::uint8_t>> {
        char error_buffer[CURL_ERROR_SIZE];
        Slist headers;
        auto curl = new_handle(url, user_agent, "application/octet-stream", trust, options, headers, error_buffer);
        if (curl.is_error())
            return curl.error();
        download.curl = curl.value().get();
        download.on_event = &on_event;
        curl_easy_setopt(download.curl, CURLOPT_WRITEFUNCTION, download_piece_cb);
        curl_easy_setopt(download.curl, CURLOPT_WRITEDATA, &download);
        curl_easy_setopt(download.curl, CURLOPT_HEADERFUNCTION, download_header_cb);
        curl_easy_setopt(download.curl, CURLOPT_HEADERDATA, &download);
        if (length == Length::Ignored)
            curl_easy_setopt(download.curl, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
        auto code = curl_easy_perform(download.curl);
        // Only the detail of this code is kept, for the Content-Length test below.
        if (code == CURLE_WEIRD_SERVER_REPLY)
            refusal = error_buffer;
        // Checked before the curl code: a stop by the body callback also fails the transfer, but
        // the status is the message wanted.
        if (download.refused_status != 0)
            return base::Error::from(refused(download.refused_status));
        if (code != CURLE_OK)
            return base::Error::from(request_error(url, code, error_buffer));
        long status = 0;
        curl_easy_getinfo(download.curl, CURLINFO_RESPONSE_CODE, &status);
        // A failure status with an empty body never reached the piece callback.
        if (!is_success(status))
            return base::Error::from(refused(status));
        // Finished is sent only after a successful transfer with a 2xx status.
        on_event(DownloadEvent { DownloadEvent::Kind::Finished, {}, 0 });
        return std::move(download.body);
    };
    Download download;
    std::string refusal;
    // The first attempt lets Content-Length frame the body.
    auto result = attempt(Length::Framing, download, refusal);
    // curl refuses a Content-Length that is not a number while reading the
    // headers, before any body or header callback; such a body is delimited
    // by the connection's end instead, and the length is unknown.
    bool length_refused = result.is_error() && !download.started && refusal.find("Content-Length") != std::string::npos;
    if (!length_refused)
        return result;
    // A fresh record, so the retry starts with an empty body and sends its own Started.
    Download again;
    return attempt(Length::Ignored, again, refusal);
}

// Example: " 1000\t" gives 1000. "", "abc", "-1", "1e3" and anything over 19 digits give none, so
// a returned value always fits in 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

bool is_valid_header(std::string_view name, std::string_view value)
{
    // A token name; a value without line breaks or NUL, which would start a
    // header of the caller's choosing.
    constexpr std::string_view token_marks = "!#$%&'*+-.^_`|~";
    // Example: "X-Channel" passes, while "X Channel" fails on the space; an empty value passes.
    if (name.empty())
        return false;
    for (char c : name) {
        bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && token_marks.find(c) == std::string_view::npos)
            return false;
    }
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// ordered_json keeps "event" ahead of "data", the order the event text is expected in.
nlohmann::ordered_json download_event_json(DownloadEvent const& event)
{
    nlohmann::ordered_json json;
    switch (event.kind) {
    case DownloadEvent::Kind::Started:
        json["event"] = "Started";
        // An unknown length is sent as null rather than left out.
        json["data"]["contentLength"] = event.content_length ? nlohmann::ordered_json(*event.content_length) : nlohmann::ordered_json(nullptr);
        break;
    case DownloadEvent::Kind::Progress:
        json["event"] = "Progress";
        json["data"]["chunkLength"] = event.chunk_length;
        break;
    case DownloadEvent::Kind::Finished:
        json["event"] = "Finished";
        break;
    }
    return json;
}

std::string status_text(long status)
{
    static constexpr struct {
        long code;
        char const* reason;
    } reasons[] = {
        { 100, "Continue" }, { 101, "Switching Protocols" }, { 102, "Processing" },
        { 200, "OK" }, { 201, "Created" }, { 202, "Accepted" }, { 203, "Non Authoritative Information" },
        { 204, "No Content" }, { 205, "Reset Content" }, { 206, "Partial Content" }, { 207, "Multi-Status" },
        { 208, "Already Reported" }, { 226, "IM Used" },
        { 300, "Multiple Choices" }, { 301, "Moved Permanently" }, { 302, "Found" }, { 303, "See Other" },
        { 304, "Not Modified" }, { 305, "Use Proxy" }, { 307, "Temporary Redirect" }, { 308, "Permanent Redirect" },
        { 400, "Bad Request" }, { 401, "Unauthorized" }, { 402, "Payment Required" }, { 403, "Forbidden" },
        { 404, "Not Found" }, { 405, "Method Not Allowed" }, { 406, "Not Acceptable" },
        { 407, "Proxy Authentication Required" }, { 408, "Request Timeout" }, { 409, "Conflict" }, { 410, "Gone" },
        { 411, "Length Required" }, { 412, "Precondition Failed" }, { 413, "Payload Too Large" }, { 414, "URI Too Long" },
        { 415, "Unsupported Media Type" }, { 416, "Range Not Satisfiable" }, { 417, "Expectation Failed" },
        { 418, "I'm a teapot" }, { 421, "Misdirected Request" }, { 422, "Unprocessable Entity" }, { 423, "Locked" },
        { 424, "Failed Dependency" }, { 426, "Upgrade Required" }, { 428, "Precondition Required" },
        { 429, "Too Many Requests" }, { 431, "Request Header Fields Too Large" }, { 451, "Unavailable For Legal Reasons" },
        { 500, "Internal Server Error" }, { 501, "Not Implemented" }, { 502, "Bad Gateway" }, { 503, "Service Unavailable" },
        { 504, "Gateway Timeout" }, { 505, "HTTP Version Not Supported" }, { 506, "Variant Also Negotiates" },
        { 507, "Insufficient Storage" }, { 508, "Loop Detected" }, { 510, "Not Extended" },
        { 511, "Network Authentication Required" },
    };
    // A code not in the table gets its number alone; for example, 599 gives "599".
    for (auto const& entry : reasons) {
        if (entry.code == status)
            return std::to_string(status) + " " + entry.reason;
    }
    return std::to_string(status);
}

}
