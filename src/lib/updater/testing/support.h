#pragma once

// Fixtures shared by the updater tests: the loopback HTTPS server, and
// packages signed by the real minisign tool.

#include "src/lib/updater/check.h"
#include "src/lib/updater/http.h"

#include <gtest/gtest.h>
#include <testing/temporary_folder.h>
#include <nlohmann/json.hpp>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::updater::testing {

using Bytes = std::vector<std::uint8_t>;
using test_support::TemporaryFolder;

Bytes read_bytes(std::filesystem::path const&);
std::string read_text(std::filesystem::path const&);
void write_bytes(std::filesystem::path const&, Bytes const&);
void write_text(std::filesystem::path const&, std::string const&);

std::string base64(std::string_view);

struct ZipEntry {
    std::string name;
    Bytes content;
};
Bytes make_zip(std::vector<ZipEntry> const&);

// Runs a program to its end; answers its exit status.
int run(std::vector<std::string> const& argv);

enum class SignatureAlgorithm {
    Prehashed, // "ED", the tool's default
    Legacy,    // "Ed"
};

// Base64 of the signature file minisign writes for `file` with `key_name`
// ("test" or "other") from the key fixtures; the tool's own trusted comment
// unless one is given.
std::string sign(std::filesystem::path const& file, std::string const& key_name, SignatureAlgorithm = SignatureAlgorithm::Prehashed,
    std::optional<std::string> trusted_comment = std::nullopt);

// Base64 of a public-key fixture file, the form the configuration holds.
std::string public_key(std::string const& key_name);

TlsTrust test_trust();

class TestServer {
public:
    TestServer();
    ~TestServer();
    TestServer(TestServer const&) = delete;
    TestServer& operator=(TestServer const&) = delete;

    std::string url(std::string const& path) const;
    // Path (with query) to route: {"status","headers","body"|"bodyFile","pieces","pauseMs","contentLength"}.
    void set_routes(nlohmann::json const& routes);
    std::vector<nlohmann::json> requests() const;

private:
    TemporaryFolder m_folder;
    pid_t m_pid { -1 };
    int m_port { 0 };
};

// A fixture whose tests share one server, started once for the suite since
// starting node is slow.
class ServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new TestServer; }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    // An offer of velmora 2.5.0 whose package the server answers at `path`.
    static PendingUpdate update_for(std::string const& path, std::string signature = "");

    static inline TestServer* s_server = nullptr;
};

}
