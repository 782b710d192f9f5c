# The desktop program: the only code that includes GTK or WebKit.

# Run as a script (cmake -DINPUT=… -DOUTPUT=… -DNAME=… -P Shell.cmake), this file turns a text file
# into a C++ source defining kavrel::shell::embedded::NAME, so the program carries it inside.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" size)
  math(EXPR size "${size} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" bytes "${hex}")
  file(WRITE "${OUTPUT}.tmp"
    "// Generated from ${INPUT}; do not edit.\n"
    "#include \"shell/embedded.h\"\n"
    "namespace kavrel::shell::embedded {\n"
    "extern const std::string_view ${NAME}{\"${bytes}\", ${size}};\n"
    "}\n")
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
  return()
endif()

file(GLOB KAVREL_SHELL_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/shell/*.cpp)
if(KAVREL_SHELL_SOURCES)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  list(FILTER KAVREL_SHELL_SOURCES EXCLUDE REGEX "/main\\.cpp$")

  # Files the program carries inside: the page-side bridge and the start page.
  set(KAVREL_EMBEDDED
    "BRIDGE_JS=src/shell/bridge.js"
    "START_INDEX_HTML=src/shell/start_page/index.html"
    "START_JS=src/shell/start_page/start.js")
  set(gen_dir ${CMAKE_BINARY_DIR}/generated/shell)
  file(MAKE_DIRECTORY ${gen_dir})
  foreach(entry IN LISTS KAVREL_EMBEDDED)
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 rel)
    string(TOLOWER "${name}" lower)
    set(out ${gen_dir}/embedded_${lower}.cpp)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/${rel} -DOUTPUT=${out} -DNAME=${name}
              -P ${CMAKE_CURRENT_LIST_FILE}
      DEPENDS ${PROJECT_SOURCE_DIR}/${rel} ${CMAKE_CURRENT_LIST_FILE}
      COMMENT "Embedding ${rel}"
      VERBATIM)
    list(APPEND KAVREL_SHELL_SOURCES ${out})
  endforeach()

  add_library(kavrel_shell STATIC ${KAVREL_SHELL_SOURCES})
  target_link_libraries(kavrel_shell PUBLIC kavrel_core PkgConfig::GTK3 PkgConfig::WEBKIT ${CMAKE_DL_LIBS})
  add_executable(kavrel ${PROJECT_SOURCE_DIR}/src/shell/main.cpp)
  target_link_libraries(kavrel PRIVATE kavrel_shell)

  # The desktop smoke test's X11 helper (finds, reads, clicks and closes the program's window).
  if(BUILD_TESTING)
    pkg_check_modules(XPROBE REQUIRED IMPORTED_TARGET x11 xtst)
    add_executable(kavrel-xprobe ${PROJECT_SOURCE_DIR}/tests/desktop/xprobe.c)
    target_link_libraries(kavrel-xprobe PRIVATE PkgConfig::XPROBE)
  endif()
endif()
