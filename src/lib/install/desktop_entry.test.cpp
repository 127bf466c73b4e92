/*
 * Round trips through desktop_entry_for and program_of_entry: each install path is written into
 * the packed entry's Exec line, compared with the line the cmake script writes, and read back
 * unchanged; entries without a usable program give nullopt.
 */
#include "src/lib/install/desktop_entry.h"

#include <gtest/gtest.h>

namespace velmora::install {

namespace {

constexpr std::string_view source = "[Desktop Entry]\nType=Application\nName=velmora\nExec=velmora %u\nIcon=velmora\n";

}

TEST(DesktopEntry, NamesTheProgramByItsFullPathAndReadsItBack)
{
    struct Case {
        std::string program;
        std::string exec; // the line as cmake/install_desktop_entry.cmake writes it
    };
    // A plain path stays bare and % doubles even unquoted; a blank forces quotes; in the last case
    // $, ` and " each get two backslashes while a backslash becomes four.
    std::vector<Case> cases {
        { "/home/u/.local/bin/velmora", R"(Exec=/home/u/.local/bin/velmora %u)" },
        { "/home/u/100%/bin/velmora", R"(Exec=/home/u/100%%/bin/velmora %u)" },
        { "/home/a tester/.local/bin/velmora", R"(Exec="/home/a tester/.local/bin/velmora" %u)" },
        { R"(/h/$x`"y\%z/bin/velmora)", R"(Exec="/h/\\$x\\`\\"y\\\\%%z/bin/velmora" %u)" },
    };
    for (auto const& c : cases) {
        auto entry = desktop_entry_for(source, c.program);
        // The newlines on both sides make the whole line match, not just a prefix of it.
        EXPECT_NE(entry.find("\n" + c.exec + "\n"), std::string::npos) << entry;
        EXPECT_EQ(entry.find("Exec=velmora"), std::string::npos);
        EXPECT_EQ(program_of_entry(entry), c.program);
    }
}

TEST(DesktopEntry, AnEntryWithoutAProgramNamesNone)
{
    for (std::string_view entry : { "[Desktop Entry]\nName=velmora\n", "Exec=\n", "Exec=\"/unclosed %u\n", "Exec=\"\" %u\n" })
        EXPECT_EQ(program_of_entry(entry), std::nullopt) << entry;
    EXPECT_EQ(program_of_entry("Exec=/usr/bin/velmora %u"), "/usr/bin/velmora");
}

}
