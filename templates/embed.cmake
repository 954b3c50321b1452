# Compiles the files under templates/ into the program.
#
# Included from the program's CMakeLists, it adds a generated source to the
# given target; run as a script (cmake -P) it writes that source: one named
# string per file, each byte written as an escape so no content can end the
# literal early.

if(CMAKE_SCRIPT_MODE_FILE)
  file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/*)
  list(REMOVE_ITEM files embed.cmake)
  list(SORT files)
  set(entries "")
  foreach(name IN LISTS files)
    file(READ ${ROOT}/${name} hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
    string(APPEND entries "    {\"${name}\", std::string_view(\"${escaped}\", ${size})},\n")
  endforeach()
  file(WRITE ${OUT}
"// Generated from templates/ at build time; do not edit.
#include \"brintdb/project/templates.hpp\"

#include <array>
#include <utility>

namespace brintdb::templates {

std::optional<std::string_view> embedded(std::string_view name) {
    static constexpr std::pair<std::string_view, std::string_view> kFiles[] = {
${entries}    };
    for (const auto& [file, content] : kFiles) {
        if (file == name) return content;
    }
    return std::nullopt;
}

}  // namespace brintdb::templates
")
  return()
endif()

function(brintdb_embed_templates target)
  set(root ${PROJECT_SOURCE_DIR}/templates)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_templates.cpp)
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${root}/*)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DROOT=${root} -DOUT=${out} -P ${root}/embed.cmake
    DEPENDS ${inputs}
    COMMENT "Embedding templates"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
