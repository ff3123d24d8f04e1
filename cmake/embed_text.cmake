# Writes OUTPUT: a C++ file defining `std::string_view NAMESPACE::FUNCTION()` that returns INPUT's text.
file(READ ${INPUT} content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
file(WRITE ${OUTPUT}
"#include <string_view>\n"
"namespace ${NAMESPACE} {\n"
"namespace { const char data[] = {${bytes} 0}; }\n"
"std::string_view ${FUNCTION}() { return {data, ${byte_count}}; }\n"
"}\n")
