#include "src/lib/commands/commands.h"

#include "config/settings.h"
#include "src/lib/commands/file_io.h"
#include "commands/texts.h"
#include "src/lib/commands/plain_name.h"
#include "src/lib/lazy/http_proxy.h"
#include "src/lib/url/url.h"

#include <base/atomic_file.h>
#include <base/os_error.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <curl/curl.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <sys/stat.h>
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
        auto const* info = curl_version_info(CURLVERSION_NOW);
        if (char const* system_file = info ? info->cainfo : nullptr) {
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

// The body goes to a temporary file beside the target as it arrives and
// replaces the target only once the transfer is whole.
class BodyFile {
public:
    explicit BodyFile(fs::path target)
        : m_target(std::move(target))
    {
    }
    ~BodyFile() { discard(); }
    BodyFile(BodyFile const&) = delete;
    BodyFile& operator=(BodyFile const&) = delete;

    std::uint64_t size() const { return m_size; }

    void append(std::string_view data)
    {
        if (m_error || !open())
            return;
        if (auto written = base::write_all(m_fd, data); written.is_error()) {
            m_error = std::string(texts::write_failed) + written.error_text();
            return;
        }
        m_size += data.size();
    }

    // The file for an empty body, then the swap over the target.
    ErrorOr<void> commit()
    {
        if (!m_error)
            open();
        if (m_error)
            return base::Error::from(*m_error);
        int closed = ::close(m_fd);
        m_fd = -1;
        if (closed != 0)
            return base::Error::from(std::string(texts::write_failed) + base::os_error_text(errno));
        // rename replaces a link planted since the check rather than following it.
        if (::rename(m_temporary.c_str(), m_target.c_str()) != 0)
            return base::Error::from(std::string(texts::create_failed) + base::os_error_text(errno));
        m_temporary.clear();
        return {};
    }

    void discard()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        if (!m_temporary.empty())
            ::unlink(m_temporary.c_str());
        m_temporary.clear();
    }

private:
    bool open()
    {
        if (m_fd >= 0)
            return true;
        // Opening the target as a writer would (without truncating) gives the
        // same refusals: a link (O_NOFOLLOW), a folder, a read-only file.
        bool replaces_file = false;
        int probe = ::open(m_target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (probe >= 0) {
            struct stat info {};
            if (::fstat(probe, &info) == 0 && S_ISREG(info.st_mode))
                replaces_file = true;
            ::close(probe);
        } else if (errno != ENOENT) {
            m_error = std::string(texts::create_failed) + base::os_error_text(errno);
            return false;
        }

        auto created = base::create_temporary_file(m_target.parent_path(), download_temporary_prefix, replaces_file ? m_target : fs::path());
        if (created.is_error()) {
            m_error = std::string(texts::create_failed) + created.error_text();
            return false;
        }
        m_fd = created.value().fd;
        m_temporary = std::move(created.value().path);
        return true;
    }

    fs::path m_target;
    std::string m_temporary;
    int m_fd { -1 };
    std::uint64_t m_size { 0 };
    // Set once storing failed: the whole answer, prefix included.
    std::optional<std::string> m_error;
};

struct Transfer {
    BodyFile* body { nullptr };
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
    // A body that cannot be stored is still read to its end, so a transfer
    // that fails as well answers with its own error first.
    static_cast<Transfer*>(user)->body->append(std::string_view(data, size * count));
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

// One GET whose body goes to `body`; an error carries its step's prefix.
ErrorOr<void> fetch(std::string const& address, BodyFile& body)
{
    // Read as the page's own parser reads it (blanks and a line end around
    // it, tabs and newlines inside it go; a blank is escaped), so any address
    // a browser would fetch is fetched; libcurl refuses such texts unread.
    auto parsed = url::parse(address);
    if (parsed.is_error())
        return base::Error::from(std::string(texts::request_failed) + parsed.error_text());
    std::string const url = parsed.value().serialize();
    initialise_curl_once();
    std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
    if (!curl)
        return base::Error::from(std::string(texts::request_failed) + "could not create the HTTP client");

    Transfer transfer;
    transfer.body = &body;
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
    // Larger reads mean fewer callbacks and writes for a big body.
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 512L * 1024);
    if (auto const& bundle = trusted_bundle(); !bundle.empty()) {
        curl_blob blob { const_cast<char*>(bundle.data()), bundle.size(), CURL_BLOB_COPY };
        curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
    }

    apply_upper_case_http_proxy(handle, url);

    CURLcode code = curl_easy_perform(handle);
    if (transfer.status_failed) {
        char* effective = nullptr;
        curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
        std::string text = std::string(texts::http_failed) + "HTTP status " + std::to_string(transfer.status);
        if (!transfer.reason.empty())
            text += " " + transfer.reason;
        text += " for URL ";
        text += effective ? effective : url.c_str();
        return base::Error::from(std::move(text));
    }
    if (code != CURLE_OK) {
        std::string_view prefix = transfer.headers_done && fails_while_reading(code) ? texts::body_failed : texts::request_failed;
        return base::Error::from(std::string(prefix) + describe(code, detail));
    }
    return {};
}

}

ErrorOr<double> download_file_from_url(DownloadArgs const& args, ErrorOr<fs::path> const& data_dir)
{
    if (auto plain = check_plain_name(args.relative_path); plain.is_error())
        return plain.error();
    if (auto plain = check_plain_name(args.filename); plain.is_error())
        return plain.error();
    if (data_dir.is_error())
        return base::Error::from(std::string(texts::no_data_folder) + data_dir.error_text());

    fs::path folder = data_dir.value() / args.relative_path;
    std::error_code folder_error;
    fs::create_directories(folder, folder_error);
    if (folder_error)
        return base::Error::from(std::string(texts::no_cache_folder) + base::os_error_text(folder_error.value()));

    // The target is replaced only by a whole body, so a failed request
    // leaves an older file as it was.
    BodyFile body(folder / args.filename);
    if (auto fetched = fetch(args.url, body); fetched.is_error())
        return fetched.error();
    if (auto committed = body.commit(); committed.is_error())
        return committed.error();
    return static_cast<double>(body.size()) / 1048576.0;
}

}
