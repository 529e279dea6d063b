# Shared build settings and helpers.

if(WIN32)
  set(LORVEX_PLATFORM windows)
  set(LORVEX_OTHER_PLATFORM posix)
else()
  set(LORVEX_PLATFORM posix)
  set(LORVEX_OTHER_PLATFORM windows)
endif()

# Windows: every system library but kernel32 and the C runtime, linked for
# loading on first use instead of at program start, each from the system
# folder only (see common/platform/startup_windows.cpp). At start, Windows
# looks for an imported library that is not among its KnownDLLs (WinHTTP,
# BCrypt, version, mswsock) beside the program first, in the folder a download
# runs from; a library loaded from the system folder brings its own imports
# from there too, so the known ones go the same way (under Wine, user32 itself
# imports version.dll). Link lorvex_system_libraries, never these libraries
# by name; tests/e2e/windows_test.py checks the program's import table.
add_library(lorvex_system_libraries INTERFACE)
if(WIN32)
  set(delay_loaded)
  foreach(library winhttp bcrypt version mswsock advapi32 ole32 shell32 user32 ws2_32)
    find_library(lorvex_import_${library} NAMES lib${library}.a ${library} REQUIRED)
    set(out ${CMAKE_BINARY_DIR}/delay-load/lib${library}-delay.a)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/delay-load
      COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DDLLTOOL=${CMAKE_DLLTOOL} -DIMPORT_LIBRARY=${lorvex_import_${library}}
              -DDLL=${library}.dll -DOUT=${out} -P ${CMAKE_CURRENT_LIST_DIR}/DelayLoad.cmake
      DEPENDS ${lorvex_import_${library}} ${CMAKE_CURRENT_LIST_DIR}/DelayLoad.cmake
      COMMENT "Import library of ${library}.dll for loading on first use" VERBATIM)
    list(APPEND delay_loaded ${out})
  endforeach()
  add_custom_target(lorvex_delay_load_libraries DEPENDS ${delay_loaded})
  add_dependencies(lorvex_system_libraries lorvex_delay_load_libraries)
  target_link_libraries(lorvex_system_libraries INTERFACE ${delay_loaded})
endif()

# Boost is used header-only. The Windows build must not see /usr/include, so it
# gets a folder that holds only boost/.
add_library(lorvex_boost INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(boost_only ${CMAKE_BINARY_DIR}/boost-only)
  file(MAKE_DIRECTORY ${boost_only})
  if(NOT EXISTS ${boost_only}/boost)
    file(CREATE_LINK /usr/include/boost ${boost_only}/boost SYMBOLIC)
  endif()
  target_include_directories(lorvex_boost SYSTEM INTERFACE ${boost_only})
endif()
target_compile_definitions(lorvex_boost INTERFACE
  BOOST_ALL_NO_LIB BOOST_JSON_NO_LIB BOOST_URL_NO_LIB BOOST_ASIO_NO_DEPRECATED
  $<$<BOOL:${WIN32}>:_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX>)
if(WIN32)
  target_link_libraries(lorvex_boost INTERFACE lorvex_system_libraries)
endif()

add_library(lorvex_warnings INTERFACE)
# A dropped Result (an error nobody looked at) is a build error, not a warning.
target_compile_options(lorvex_warnings INTERFACE -Wall -Wextra -Werror=unused-result)
if(WIN32)
  target_compile_definitions(lorvex_warnings INTERFACE UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00)
  # A self-contained executable: no MinGW runtime DLLs beside it.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

# Sources of a folder for this platform: *.cpp without the other platform's
# files. New files are picked up without editing any CMakeLists.
function(lorvex_sources out)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
    foreach(f IN LISTS found)
      if(NOT f MATCHES "_${LORVEX_OTHER_PLATFORM}\\.cpp$")
        list(APPEND result ${f})
      endif()
    endforeach()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Turns every file below `dir` into a byte array inside the executable.
# Produces a .cpp that defines `symbol` as a span of EmbeddedFile (see
# common/embedded.hpp) with paths relative to `dir`.
function(lorvex_embed target symbol dir)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/*)
  list(SORT files)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${symbol}_embedded.cpp)
  set(inputs)
  foreach(f IN LISTS files)
    list(APPEND inputs ${dir}/${f})
  endforeach()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DSYMBOL=${symbol} -DDIR=${dir} -DOUT=${out}
            -P ${PROJECT_SOURCE_DIR}/cmake/Embed.cmake
    DEPENDS ${inputs} ${PROJECT_SOURCE_DIR}/cmake/Embed.cmake
    COMMENT "Embedding ${dir}" VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
