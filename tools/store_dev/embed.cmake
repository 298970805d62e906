# Writes OUTPUT, a C++ source defining store_dev::sample_fleet_json() as the
# bytes of INPUT. Run at build time: cmake -DINPUT=... -DOUTPUT=... -P embed.cmake
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <string_view>\n\n"
  "namespace store_dev {\n"
  "namespace {\n"
  "constexpr char sample_fleet[] = {\n${bytes}};\n"
  "}  // namespace\n\n"
  "std::string_view sample_fleet_json() { return {sample_fleet, sizeof(sample_fleet)}; }\n\n"
  "}  // namespace store_dev\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
