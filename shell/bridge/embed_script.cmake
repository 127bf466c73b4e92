# Puts the bridge's page script together: the constants of wire.h as the
# frozen object `wire`, then bridge.js, then the call that installs it with
# the run's token (the shell puts the token where "@TOKEN@" stands). Writes
# the script as it is, for its node test, and as a C++ source.
#   cmake -DWIRE=wire.h -DSCRIPT=bridge.js -DPAGE_SCRIPT=out.js -DSOURCE=out.cpp -P embed_script.cmake
file(READ "${WIRE}" wire_text)
# Values are plain text and "\n", which C++ and JavaScript write alike.
string(REGEX MATCHALL "\ninline constexpr char [a-z_]+\\[\\] = \"[^\"\\\\]*(\\\\n[^\"\\\\]*)*\"" constants "${wire_text}")
list(LENGTH constants count)
if(count EQUAL 0)
  message(FATAL_ERROR "${WIRE} holds no constants of the form inline constexpr char name[] = \"text\";")
endif()
set(object "")
foreach(constant IN LISTS constants)
  string(REGEX MATCH "char ([a-z_]+)\\[\\] = (\".*\")$" matched "${constant}")
  string(APPEND object "    ${CMAKE_MATCH_1}: ${CMAKE_MATCH_2},\n")
endforeach()

file(READ "${SCRIPT}" bridge)
set(page "(() => {\n  const wire = Object.freeze({\n${object}  });\n${bridge}  installBridge(window, \"@TOKEN@\", wire);\n})();\n")
file(WRITE "${PAGE_SCRIPT}" "${page}")
file(WRITE "${SOURCE}" "// Made by shell/bridge/embed_script.cmake from wire.h and bridge.js.\n#include <shell/bridge/script.h>\n\nnamespace shell {\n\nstd::string_view bridge_script_source()\n{\n    return R\"velmora_js(${page})velmora_js\";\n}\n\n}\n")
