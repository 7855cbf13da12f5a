# Writes IN as a C++ byte array named SYMBOL into OUT (run with cmake -P). With SPAN (a qualified
# name such as formant::kUiFont) it also defines that name as a span over the bytes.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.\n#include <cstddef>\n"
  "extern const unsigned char ${SYMBOL}[];\nextern const std::size_t ${SYMBOL}_size;\n"
  "alignas(16) const unsigned char ${SYMBOL}[] = {\n${bytes}0x00};\n"
  "const std::size_t ${SYMBOL}_size = ${size};\n")
if(SPAN)
  if(NOT SPAN MATCHES "^(.*)::([A-Za-z_][A-Za-z0-9_]*)$")
    message(FATAL_ERROR "SPAN must be a qualified name such as ns::kName, not '${SPAN}'")
  endif()
  set(name ${CMAKE_MATCH_2})
  file(APPEND ${OUT} "\n#include <cstdint>\n#include <span>\n\nnamespace ${CMAKE_MATCH_1} {\n"
    "extern const std::span<const std::uint8_t> ${name};\n"
    "constinit const std::span<const std::uint8_t> ${name}{${SYMBOL}, ${size}};\n}\n")
endif()
