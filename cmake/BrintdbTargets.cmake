# Shared helpers for declaring the project's targets, so every library and
# test gets the same warnings, sanitizers and registration.

set(BRINTDB_WARNINGS -Wall -Wextra)

function(brintdb_apply_flags target)
  target_compile_options(${target} PRIVATE ${BRINTDB_WARNINGS})
  if(BRINTDB_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(BRINTDB_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Adds every immediate subdirectory of DIR that has a CMakeLists.txt, in
# name order, so a new library needs no edit of a shared file.
function(brintdb_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir}
       ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# brintdb_library(NAME SOURCES ... [DEPS ...] [PROGRAM_LINKED])
# Declares a static library `brintdb_<NAME>` whose public headers live under
# the project's `lib/` folder (included as <NAME/...> or <codegen/...>).
# Libraries declared with LINK_INTO_CLI are linked into the `brintdb` program.
function(brintdb_library name)
  cmake_parse_arguments(ARG "LINK_INTO_CLI" "" "SOURCES;DEPS" ${ARGN})
  set(target brintdb_${name})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/lib)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  brintdb_apply_flags(${target})
  if(ARG_LINK_INTO_CLI)
    set_property(GLOBAL APPEND PROPERTY BRINTDB_CLI_LIBRARIES ${target})
  endif()
endfunction()

# brintdb_unit_test(NAME SOURCES ... [DEPS ...] [PROPERTIES ...])
# A GoogleTest executable whose cases are registered with ctest one by one;
# PROPERTIES are set on every case.
function(brintdb_unit_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  set(target test_${name})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  brintdb_apply_flags(${target})
  if(ARG_PROPERTIES)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${ARG_PROPERTIES})
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
