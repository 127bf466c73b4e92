/*
 * Checks the command decoders from the outside. A table drives every decoder with payloads that
 * lack keys, carry wrong JSON types or arrive as bytes, and compares the whole error text. A
 * second test decodes valid payloads and checks that the values come through unchanged, whatever
 * the key order and whatever extra keys are present. error_of turns each decoder's typed result
 * into a plain string, so decoders with different return types fit in one table.
 */
#include "src/lib/commands/commands.h"

#include <functional>
#include <gtest/gtest.h>

namespace velmora::commands {
namespace {

using Json = nlohmann::json;

// Runs one command's decoder and gives its error text, or "" on success.
using Decoder = std::function<std::string(Payload const&)>;

// Taking the decoder as a template parameter lets each decode_* function, whatever its ErrorOr
// type, be stored as the same Decoder. A decode that unexpectedly succeeds therefore shows up in a
// failed comparison as an empty actual text.
template<typename Decode>
Decoder error_of(Decode decode)
{
    return [decode](Payload const& payload) -> std::string {
        auto result = decode(payload);
        return result.is_error() ? result.error_text() : std::string();
    };
}

// json() wraps any JSON value, not only objects. The table's array payload shows that a non-object
// is reported as a missing key, the same as an empty object.
Payload json(Json args) { return Payload { PayloadKind::Json, std::move(args) }; }
// The args are an empty object, so a bytes case fails on the payload kind alone and not on a
// missing key.
Payload bytes() { return Payload { PayloadKind::Bytes, Json::object() }; }

// label is only streamed into the failure message, to tell the rows apart.
struct DecodeCase {
    char const* label;
    Decoder decode;
    Payload payload;
    std::string expected;
};

// Comparing whole texts pins down the shared prefix "invalid args `key` for command `name`: ". It
// also pins down the JSON type names callers see: integer, floating point, boolean, map, sequence
// and null.
TEST(Arguments, every_command_answers_the_exact_argument_error)
{
    auto read_json = error_of(decode_read_json);
    auto write_json = error_of(decode_write_json);
    auto presence = error_of(decode_update_rich_presence);
    auto read_local = error_of(decode_read_local_file);
    // The read_local_file and delete_files_async rows each use the other command's key name, so a
    // near-miss key counts as missing.
    auto delete_files = error_of(decode_delete_files_async);
    auto download = error_of(decode_download_file_from_url);

    // Within a command the rows follow the decoder's key order. Once the first key fails, later
    // keys are never looked at. For example, write_json with neither key names only filename, and
    // download with a null relativePath and an integer filename names relativePath.
    DecodeCase const cases[] = {
        { "read_json missing", read_json, json(Json::object()), "invalid args `filename` for command `read_json`: command read_json missing required key filename" },
        { "read_json number", read_json, json({ { "filename", 5 } }), "invalid args `filename` for command `read_json`: invalid type: integer `5`, expected a string" },
        { "read_json null", read_json, json({ { "filename", nullptr } }), "invalid args `filename` for command `read_json`: invalid type: null, expected a string" },
        { "read_json bytes", read_json, bytes(), "invalid args `filename` for command `read_json`: command read_json expected a value for key filename but the IPC call used a bytes payload" },
        { "read_json not an object", read_json, json(Json::array({ "a.json" })), "invalid args `filename` for command `read_json`: command read_json missing required key filename" },

        { "write_json missing both", write_json, json(Json::object()), "invalid args `filename` for command `write_json`: command write_json missing required key filename" },
        { "write_json only filename", write_json, json({ { "filename", "a.json" } }), "invalid args `data` for command `write_json`: command write_json missing required key data" },
        { "write_json data object", write_json, json({ { "filename", "a.json" }, { "data", Json::object() } }), "invalid args `data` for command `write_json`: invalid type: map, expected a string" },
        { "write_json data null", write_json, json({ { "filename", "a.json" }, { "data", nullptr } }), "invalid args `data` for command `write_json`: invalid type: null, expected a string" },
        { "write_json bytes", write_json, bytes(), "invalid args `filename` for command `write_json`: command write_json expected a value for key filename but the IPC call used a bytes payload" },

        { "presence missing", presence, json(Json::object()), "invalid args `details` for command `update_rich_presence`: command update_rich_presence missing required key details" },
        { "presence state missing", presence, json({ { "details", "d" }, { "largeImage", "i" } }), "invalid args `stateText` for command `update_rich_presence`: command update_rich_presence missing required key stateText" },
        { "presence image bool", presence, json({ { "details", "d" }, { "stateText", "s" }, { "largeImage", true } }), "invalid args `largeImage` for command `update_rich_presence`: invalid type: boolean `true`, expected a string" },
        { "presence details null", presence, json({ { "details", nullptr } }), "invalid args `details` for command `update_rich_presence`: invalid type: null, expected a string" },
        { "presence bytes", presence, bytes(), "invalid args `details` for command `update_rich_presence`: command update_rich_presence expected a value for key details but the IPC call used a bytes payload" },

        { "read_local_file missing", read_local, json({ { "paths", "x" } }), "invalid args `path` for command `read_local_file`: command read_local_file missing required key path" },
        { "read_local_file float", read_local, json({ { "path", 1.5 } }), "invalid args `path` for command `read_local_file`: invalid type: floating point `1.5`, expected a string" },
        { "read_local_file null", read_local, json({ { "path", nullptr } }), "invalid args `path` for command `read_local_file`: invalid type: null, expected a string" },
        { "read_local_file bytes", read_local, bytes(), "invalid args `path` for command `read_local_file`: command read_local_file expected a value for key path but the IPC call used a bytes payload" },

        { "delete missing", delete_files, json({ { "path", "x" } }), "invalid args `paths` for command `delete_files_async`: command delete_files_async missing required key paths" },
        { "delete a text", delete_files, json({ { "paths", "a" } }), "invalid args `paths` for command `delete_files_async`: invalid type: string \"a\", expected a sequence" },
        { "delete null", delete_files, json({ { "paths", nullptr } }), "invalid args `paths` for command `delete_files_async`: invalid type: null, expected a sequence" },
        { "delete a number inside", delete_files, json({ { "paths", Json::array({ "a", -3 }) } }), "invalid args `paths` for command `delete_files_async`: invalid type: integer `-3`, expected a string" },
        { "delete null inside", delete_files, json({ { "paths", Json::array({ nullptr }) } }), "invalid args `paths` for command `delete_files_async`: invalid type: null, expected a string" },
        { "delete bytes", delete_files, bytes(), "invalid args `paths` for command `delete_files_async`: command delete_files_async expected a value for key paths but the IPC call used a bytes payload" },

        { "download missing all", download, json(Json::object()), "invalid args `relativePath` for command `download_file_from_url`: command download_file_from_url missing required key relativePath" },
        { "download filename before url", download, json({ { "relativePath", "frags" } }), "invalid args `filename` for command `download_file_from_url`: command download_file_from_url missing required key filename" },
        { "download url missing", download, json({ { "relativePath", "frags" }, { "filename", "a.ts" } }), "invalid args `url` for command `download_file_from_url`: command download_file_from_url missing required key url" },
        { "download url list", download, json({ { "relativePath", "frags" }, { "filename", "a.ts" }, { "url", Json::array() } }), "invalid args `url` for command `download_file_from_url`: invalid type: sequence, expected a string" },
        { "download relativePath null", download, json({ { "relativePath", nullptr }, { "filename", 1 } }), "invalid args `relativePath` for command `download_file_from_url`: invalid type: null, expected a string" },
        { "download bytes", download, bytes(), "invalid args `relativePath` for command `download_file_from_url`: command download_file_from_url expected a value for key relativePath but the IPC call used a bytes payload" },
    };
    // EXPECT rather than ASSERT keeps the loop going after a mismatch, so one run reports every
    // wrong row by its label.
    for (auto const& c : cases)
        EXPECT_EQ(c.decode(c.payload), c.expected) << c.label;
}

TEST(Arguments, decoded_values_keep_their_text_and_unknown_keys_are_ignored)
{
    // The keys are given in a different order from the one the decoder reads them in, plus a key
    // it never asks for.
    auto download = decode_download_file_from_url(json({ { "url", "http://h/x" }, { "filename", "a.ts" }, { "relativePath", "frags" }, { "extra", 1 } }));
    ASSERT_FALSE(download.is_error()) << download.error_text();
    EXPECT_EQ(download.value().relative_path, "frags");
    EXPECT_EQ(download.value().filename, "a.ts");
    EXPECT_EQ(download.value().url, "http://h/x");

    // A non-ASCII filename and an empty data text are both valid strings and come through as they
    // are.
    auto write = decode_write_json(json({ { "filename", "кэш.json" }, { "data", "" } }));
    ASSERT_FALSE(write.is_error()) << write.error_text();
    EXPECT_EQ(write.value().filename, "кэш.json");
    EXPECT_EQ(write.value().data, "");

    // An empty paths list is a valid sequence, not a missing key.
    auto remove = decode_delete_files_async(json({ { "paths", Json::array() } }));
    ASSERT_FALSE(remove.is_error()) << remove.error_text();
    EXPECT_TRUE(remove.value().paths.empty());

    // Checks that the camelCase keys stateText and largeImage land in state_text and large_image.
    auto presence = decode_update_rich_presence(json({ { "details", "d" }, { "stateText", "s" }, { "largeImage", "i" } }));
    ASSERT_FALSE(presence.is_error()) << presence.error_text();
    EXPECT_EQ(presence.value().state_text, "s");
    EXPECT_EQ(presence.value().large_image, "i");
}

}
}
