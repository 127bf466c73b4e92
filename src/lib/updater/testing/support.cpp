/*
 * Test helpers for the updater: file and base64 helpers, an in-memory zip builder, and wrappers
 * that start child processes with posix_spawn. sign and public_key run the minisign tool or read
 * key files and return base64 of the whole file, the form verify_signature takes. TestServer
 * starts a node HTTPS server, passing it paths to routes.json and requests.log in its own
 * temporary folder; set_routes and requests deal with it only through those two files.
 */
#include "src/lib/updater/testing/support.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

// posix_spawn takes the environment explicitly; passing environ gives children the test's own
// environment.
extern char** environ;

namespace velmora::updater::testing {

Bytes read_bytes(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string read_text(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_bytes(std::filesystem::path const& path, Bytes const& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(std::filesystem::path const& path, std::string const& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string base64(std::string_view data)
{
    std::string out(sodium_base64_encoded_len(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<unsigned char const*>(data.data()), data.size(), sodium_base64_VARIANT_ORIGINAL);
    // sodium_base64_encoded_len counts the terminating NUL that sodium_bin2base64 writes, so that
    // byte is dropped.
    out.resize(out.size() - 1);
    return out;
}

Bytes make_zip(std::vector<ZipEntry> const& entries)
{
    // All archive output goes into this fixed 1 MiB buffer; used records how much was written, and
    // the buffer is cut to that after closing.
    Bytes buffer(1 << 20);
    size_t used = 0;
    auto* zip = archive_write_new();
    archive_write_set_format_zip(zip);
    archive_write_open_memory(zip, buffer.data(), buffer.size(), &used);
    for (auto const& file : entries) {
        auto* entry = archive_entry_new();
        archive_entry_set_pathname(entry, file.name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(file.content.size()));
        archive_write_header(zip, entry);
        archive_write_data(zip, file.content.data(), file.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(zip);
    archive_write_free(zip);
    buffer.resize(used);
    return buffer;
}

namespace {

// Answers posix_spawn's error. Takes a copy: posix_spawn wants writable strings.
int spawn(std::vector<std::string> arguments, posix_spawn_file_actions_t const& actions, pid_t& pid)
{
    std::vector<char*> argv;
    for (auto& s : arguments)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    // posix_spawn does not search PATH, so the first argument must be a path to the program.
    return posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
}

}

int run(std::vector<std::string> const& arguments)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin and stdout go to /dev/null while stderr is inherited, so a tool's diagnostics still
    // reach the test output.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int error = spawn(arguments, actions, pid);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 covers both a failed spawn and a child ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string sign(std::filesystem::path const& file, std::string const& key_name, SignatureAlgorithm algorithm,
    std::optional<std::string> trusted_comment)
{
    // The signature is read back and deleted, so signing one package again never reads an older
    // file.
    auto signature_file = file.string() + ".minisig";
    std::vector<std::string> argv { VELMORA_MINISIGN, "-S", "-W", "-s", std::string(VELMORA_KEYS_DIR) + "/" + key_name + ".key",
        "-m", file.string(), "-x", signature_file };
    if (algorithm == SignatureAlgorithm::Legacy)
        argv.push_back("-l");
    if (trusted_comment) {
        argv.push_back("-t");
        argv.push_back(*trusted_comment);
    }
    EXPECT_EQ(run(argv), 0) << "minisign failed for " << file;
    auto text = read_text(signature_file);
    std::filesystem::remove(signature_file);
    return base64(text);
}

std::string public_key(std::string const& key_name)
{
    return base64(read_text(std::string(VELMORA_KEYS_DIR) + "/" + key_name + ".pub"));
}

TlsTrust test_trust()
{
    static std::string const authority = read_text(std::string(VELMORA_TLS_DIR) + "/ca.pem");
    return TlsTrust { authority };
}

TestServer::TestServer()
{
    // routes.json and an empty requests.log are created before the server is started with their
    // paths.
    set_routes(nlohmann::json::object());
    write_text(m_folder.path() / "requests.log", "");
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> arguments { VELMORA_NODE, VELMORA_TEST_SERVER, VELMORA_TLS_DIR,
        (m_folder.path() / "routes.json").string(), (m_folder.path() / "requests.log").string() };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    int error = spawn(arguments, actions, m_pid);
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's write end means that if the server exits before printing, fscanf sees
    // end of file and fails instead of waiting.
    close(pipe_ends[1]);
    if (error != 0) {
        close(pipe_ends[0]);
        throw std::runtime_error("could not start node");
    }
    FILE* out = fdopen(pipe_ends[0], "r");
    // The server's first output must be its port as a decimal number; url builds addresses from
    // it.
    if (!out || std::fscanf(out, "%d", &m_port) != 1) {
        if (out)
            std::fclose(out);
        throw std::runtime_error("the test server did not report its port");
    }
    std::fclose(out);
}

TestServer::~TestServer()
{
    if (m_pid > 0) {
        // The server is stopped and reaped here, before members such as the folder holding its
        // files are destroyed.
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

std::string TestServer::url(std::string const& path) const
{
    return "https://127.0.0.1:" + std::to_string(m_port) + path;
}

void TestServer::set_routes(nlohmann::json const& routes)
{
    // Written whole and renamed, so the server never reads half a file.
    auto temporary = m_folder.path() / "routes.json.new";
    write_text(temporary, routes.dump());
    std::filesystem::rename(temporary, m_folder.path() / "routes.json");
}

std::vector<nlohmann::json> TestServer::requests() const
{
    std::vector<nlohmann::json> result;
    std::istringstream lines(read_text(m_folder.path() / "requests.log"));
    for (std::string line; std::getline(lines, line);) {
        // Blank lines are skipped; any other line must be valid JSON, since nlohmann::json::parse
        // throws on malformed input.
        if (!line.empty())
            result.push_back(nlohmann::json::parse(line));
    }
    return result;
}

PendingUpdate ServerSuite::update_for(std::string const& path, std::string signature)
{
    PendingUpdate update;
    update.app_name = "velmora";
    update.version = semver::parse("2.5.0").release_value();
    // s_server is dereferenced here, so the suite's server must already exist; the signature is
    // whatever the caller made for the package at that path.
    update.package = { s_server->url(path), std::move(signature) };
    return update;
}

}
