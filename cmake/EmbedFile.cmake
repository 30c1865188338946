# Turns a text file into a C++ source defining tolmark::registry::sampleRegistryText().
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.\n#include <string_view>\nnamespace tolmark::registry {\nnamespace {\nconst unsigned char data[] = {\n${bytes}0};\n}\nstd::string_view sampleRegistryText() {\n    return {reinterpret_cast<const char*>(data), ${byte_count}};\n}\n}\n")
