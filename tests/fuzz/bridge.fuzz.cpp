// The bridge's decoding of a call's arguments: any text a page could send,
// with lone surrogate escapes mended and nesting bounded; and the splitting
// of a batch of calls, which must cover the text and nothing outside it.
#include <shell/bridge/decode.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string text(reinterpret_cast<char const*>(data), size);
    std::string mended = text;
    shell::mend_lone_surrogate_escapes(mended);
    // Mending works in place: the length never changes.
    if (mended.size() != text.size())
        std::abort();
    std::string_view whole = text;
    size_t covered = 0;
    for (auto const& call : shell::split_batch(whole)) {
        if (call.name.data() < whole.data() || call.name.data() + call.name.size() > whole.data() + whole.size())
            std::abort();
        if (call.args.data() && call.args.data() + call.args.size() > whole.data() + whole.size())
            std::abort();
        covered += call.name.size() + call.args.size();
    }
    if (covered > whole.size())
        std::abort();
    (void)shell::parse_call_json(std::move(text));
    return 0;
}
