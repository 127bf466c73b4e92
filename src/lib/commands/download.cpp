#include "src/lib/commands/commands.h"

#include "config/settings.h"
#include "src/lib/commands/file_io.h"
#include "src/lib/commands/plain_name.h"
#include "src/lib/commands/text.h"

#include <cerrno>
#include <curl/curl.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace velmora::commands {

namespace {

namespace fs = std::filesystem;

struct CurlCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct HeaderListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

void initialise_curl_once()
{
    // curl_global_init is not safe to race; downloads start on many threads.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Setting a CA blob replaces the system store, so a test build's authority
// is appended to the system bundle rather than used alone.
std::string const& trusted_bundle()
{
    static std::string const bundle = [] {
        std::string text;
        if (settings::trusted_authority_pem.empty())
            return text;
        if (char const* system_file = curl_version_info(CURLVERSION_NOW)->cainfo) {
            std::ifstream in(system_file, std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            text = content.str();
        }
        text += "\n";
        text += settings::trusted_authority_pem;
        return text;
    }();
    return bundle;
}

struct Transfer {
    std::string body;
    int status { 0 };
    std::string reason;
    // The current response's header block is complete: what fails from now
    // on fails while reading its body.
    bool headers_done { false };
    bool status_failed { false };
};

size_t header_cb(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    size_t length = size * count;
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        transfer.headers_done = false;
        transfer.status = 0;
        transfer.reason.clear();
        // "HTTP/1.1 404 Not Found\r\n"
        auto space = line.find(' ');
        if (space != std::string_view::npos && line.size() >= space + 4) {
            auto code = line.substr(space + 1, 3);
            if (code.find_first_not_of("0123456789") == std::string_view::npos)
                transfer.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
            auto rest = line.substr(space + 4);
            while (!rest.empty() && (rest.front() == ' '))
                rest.remove_prefix(1);
            while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n'))
                rest.remove_suffix(1);
            transfer.reason = std::string(rest);
        }
        return length;
    }
    if (line == "\r\n" || line == "\n") {
        // An interim response (100 Continue) is followed by the real one.
        if (transfer.status >= 100 && transfer.status < 200)
            return length;
        transfer.headers_done = true;
        if (transfer.status >= 400 && transfer.status <= 599) {
            // The body of a failed status is never read.
            transfer.status_failed = true;
            return 0;
        }
    }
    return length;
}

size_t write_cb(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    try {
        transfer.body.append(data, size * count);
    } catch (...) {
        return 0;
    }
    return size * count;
}

int prereq_cb(void* user, char*, char*, int, int)
{
    // A new request on the way (a followed redirect): its headers are not in yet.
    static_cast<Transfer*>(user)->headers_done = false;
    return CURL_PREREQFUNC_OK;
}

bool fails_while_reading(CURLcode code)
{
    switch (code) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_WRITE_ERROR:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_OUT_OF_MEMORY:
        return true;
    default:
        return false;
    }
}

std::string describe(CURLcode code, char const* detail)
{
    if (detail[0] != '\0')
        return detail;
    return curl_easy_strerror(code);
}

// One GET; the whole body, or the text that goes after the step's prefix.
ErrorOr<std::string> fetch(std::string const& url)
{
    // libcurl takes a C string and would fetch only the part before a NUL.
    if (url.find('\0') != std::string::npos)
        return shell::Error::from("Ошибка запроса: URL contains a NUL byte");
    initialise_curl_once();
    std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
    if (!curl)
        return shell::Error::from("Ошибка запроса: could not create the HTTP client");

    Transfer transfer;
    char detail[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, HeaderListCleanup> headers(curl_slist_append(nullptr, "Accept: */*"));

    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Only the web's own schemes, for the first request and every redirect.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, header_cb);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, prereq_cb);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &transfer);
    if (auto const& bundle = trusted_bundle(); !bundle.empty()) {
        curl_blob blob { const_cast<char*>(bundle.data()), bundle.size(), CURL_BLOB_COPY };
        curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
    }

    CURLcode code = curl_easy_perform(handle);
    if (transfer.status_failed) {
        char* effective = nullptr;
        curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
        std::string text = "Ошибка HTTP: HTTP status " + std::to_string(transfer.status);
        if (!transfer.reason.empty())
            text += " " + transfer.reason;
        text += " for URL ";
        text += effective ? effective : url.c_str();
        return shell::Error::from(std::move(text));
    }
    if (code != CURLE_OK) {
        char const* prefix = transfer.headers_done && fails_while_reading(code) ? "Ошибка чтения тела: " : "Ошибка запроса: ";
        return shell::Error::from(prefix + describe(code, detail));
    }
    return std::move(transfer.body);
}

}

ErrorOr<double> download_file_from_url(DownloadArgs const& args, ErrorOr<fs::path> const& data_dir)
{
    if (auto plain = check_plain_name(args.relative_path); plain.is_error())
        return plain.error();
    if (auto plain = check_plain_name(args.filename); plain.is_error())
        return plain.error();
    if (data_dir.is_error())
        return shell::Error::from("Не удалось получить путь к AppData: " + data_dir.error_text());

    fs::path folder = data_dir.value() / args.relative_path;
    std::error_code folder_error;
    fs::create_directories(folder, folder_error);
    if (folder_error)
        return shell::Error::from("Не удалось создать папку cache: " + os_error_text(folder_error.value()));

    // Nothing touches the file before the whole body is in, so a failed
    // request leaves an older file as it was.
    auto body = fetch(args.url);
    if (body.is_error())
        return body.error();

    fs::path target = folder / args.filename;
    // No following a link planted in the folder out of it.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return shell::Error::from("Не удалось создать файл: " + os_error_text(errno));
    auto written = write_all(fd, body.value());
    int closed = ::close(fd);
    if (written.is_error())
        return shell::Error::from("Ошибка при записи файла: " + written.error_text());
    if (closed != 0)
        return shell::Error::from("Ошибка при записи файла: " + os_error_text(errno));
    return static_cast<double>(body.value().size()) / 1048576.0;
}

}
