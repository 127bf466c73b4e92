#include <shell/bridge/js_text.h>

namespace shell {

namespace {

// `toWellFormed` of the context the value lives in: the one the UI process
// keeps for script messages, where no page script runs. Made once per context.
JSCValue* well_formed_function(JSCContext* context)
{
    static JSCValue* s_function = nullptr;
    if (s_function && jsc_value_get_context(s_function) == context)
        return s_function;
    g_clear_object(&s_function);
    s_function = jsc_context_evaluate(context, "(text) => text.toWellFormed()", -1);
    return s_function;
}

std::string utf8(JSCValue* string)
{
    g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(string);
    if (!bytes)
        return {};
    gsize size = 0;
    auto const* data = static_cast<char const*>(g_bytes_get_data(bytes, &size));
    return std::string(data ? data : "", size);
}

}

std::string js_text(JSCValue* string)
{
    if (!jsc_value_is_string(string))
        return utf8(string);
    auto* context = jsc_value_get_context(string);
    auto* function = well_formed_function(context);
    g_autoptr(JSCValue) mended = function ? jsc_value_function_call(function, JSC_TYPE_VALUE, string, G_TYPE_NONE) : nullptr;
    if (jsc_context_get_exception(context))
        jsc_context_clear_exception(context);
    return utf8(mended && jsc_value_is_string(mended) ? mended : string);
}

}
