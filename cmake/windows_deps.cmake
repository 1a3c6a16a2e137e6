# The third-party code of the Windows build, prepared in the build folder (never in
# the source tree) from what Debian provides for Linux:
#   - cpp-httplib's single header, from Debian's source package of the version the
#     Linux build uses (Debian's binary package is a Linux shared library). It is
#     fetched with apt through a configuration of the build's own, derived from the
#     machine's Debian sources, and kept, so a second configure downloads nothing.
#   - nlohmann-json's headers, copied into an include folder of their own: the cross
#     build must never see the build machine's /usr/include.
#   - SQLite, from Debian's source package of the version the Linux build links. That
#     source is SQLite's full tree: its one-file form (sqlite3.c) is made natively
#     (configure and make, which need tclsh), kept, and compiled with the cross
#     compiler as a static library.
#   - GoogleTest, built from Debian's source in /usr/src/googletest with the cross
#     compiler (tests/CMakeLists.txt).
# Defines the targets qm_httplib, qm_sqlite and nlohmann_json::nlohmann_json.

# Libraries of the cross toolchain are linked statically (zlib has an import library too).
set(ZLIB_USE_STATIC_LIBS ON)

set(QM_THIRD_PARTY_DIR ${PROJECT_BINARY_DIR}/third-party)

# nlohmann-json, as the build machine has it.
find_path(QM_NLOHMANN_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT QM_NLOHMANN_JSON_DIR)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev (scripts/setup-deps)")
endif()
file(COPY ${QM_NLOHMANN_JSON_DIR}/nlohmann DESTINATION ${QM_THIRD_PARTY_DIR}/nlohmann-json/include)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${QM_THIRD_PARTY_DIR}/nlohmann-json/include)

# Writes an apt configuration in `dir` whose sources are the machine's Debian sources
# turned into source-package entries (deb -> deb-src), with state and cache of its own.
function(qm_apt_source_configuration dir)
  file(REMOVE_RECURSE ${dir}/sources.list.d)
  file(MAKE_DIRECTORY ${dir}/sources.list.d ${dir}/lists/partial ${dir}/cache/archives/partial)
  file(GLOB lists /etc/apt/sources.list.d/*.list)
  if(EXISTS /etc/apt/sources.list)
    list(PREPEND lists /etc/apt/sources.list)
  endif()
  set(one_line "")
  foreach(list IN LISTS lists)
    file(STRINGS ${list} lines REGEX "^[ \t]*deb[ \t]")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*deb[ \t]" "deb-src " line "${line}")
      string(APPEND one_line "${line}\n")
    endforeach()
  endforeach()
  file(WRITE ${dir}/sources.list "${one_line}")
  # deb822 stanzas: the Types field names deb-src alone (a stanza already listing
  # deb-src would otherwise appear twice).
  file(GLOB stanzas /etc/apt/sources.list.d/*.sources)
  foreach(source IN LISTS stanzas)
    file(READ ${source} text)
    string(REGEX REPLACE "(^|\n)Types:[^\n]*" "\\1Types: deb-src" text "${text}")
    get_filename_component(name ${source} NAME)
    file(WRITE ${dir}/sources.list.d/${name} "${text}")
  endforeach()
endfunction()

# The source package of the Debian package `binary` as "source=version", the version
# the Linux build uses; just the source's name when `binary` is not installed.
function(qm_source_package_of binary source out)
  execute_process(COMMAND dpkg-query -W -f=\${source:Package}=\${source:Version} ${binary}
    OUTPUT_VARIABLE package RESULT_VARIABLE queried ERROR_QUIET)
  if(NOT queried EQUAL 0 OR package STREQUAL "")
    set(package ${source})
  endif()
  set(${out} ${package} PARENT_SCOPE)
endfunction()

# Downloads the source package `package` through an apt configuration of the build's
# own and unpacks it, Debian's patches applied, into `work`/source. What only the
# download needed is removed again.
function(qm_unpack_source_package package work)
  find_program(QM_APT_GET apt-get NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  find_program(QM_DPKG_SOURCE dpkg-source NO_CMAKE_FIND_ROOT_PATH)
  if(NOT QM_DPKG_SOURCE)
    message(FATAL_ERROR "dpkg-source not found: install dpkg-dev (scripts/setup-deps windows)")
  endif()
  message(STATUS "Fetching ${package} from Debian's source packages")
  set(apt ${work}/apt)
  qm_apt_source_configuration(${apt})
  set(apt_options
    -o Dir::Etc::sourcelist=${apt}/sources.list
    -o Dir::Etc::sourceparts=${apt}/sources.list.d
    -o Dir::State::Lists=${apt}/lists
    -o Dir::Cache=${apt}/cache
    -o Debug::NoLocking=true
    # apt's download user may not write in the build folder.
    -o APT::Sandbox::User=root)
  execute_process(COMMAND ${QM_APT_GET} ${apt_options} -qq update
    RESULT_VARIABLE updated ERROR_VARIABLE update_errors OUTPUT_QUIET)
  if(NOT updated EQUAL 0)
    message(FATAL_ERROR "apt-get update of the source packages failed:\n${update_errors}")
  endif()
  file(REMOVE_RECURSE ${work}/download ${work}/source)
  file(MAKE_DIRECTORY ${work}/download)
  execute_process(COMMAND ${QM_APT_GET} ${apt_options} -qq source --download-only ${package}
    WORKING_DIRECTORY ${work}/download RESULT_VARIABLE fetched ERROR_VARIABLE fetch_errors OUTPUT_QUIET)
  file(GLOB dsc ${work}/download/*.dsc)
  if(NOT fetched EQUAL 0 OR NOT dsc)
    message(FATAL_ERROR "apt-get source ${package} failed:\n${fetch_errors}")
  endif()
  list(GET dsc 0 dsc)
  execute_process(COMMAND ${QM_DPKG_SOURCE} --no-check -x ${dsc} ${work}/source
    RESULT_VARIABLE extracted ERROR_VARIABLE extract_errors OUTPUT_QUIET)
  if(NOT extracted EQUAL 0)
    message(FATAL_ERROR "dpkg-source -x ${dsc} failed:\n${extract_errors}")
  endif()
  # dpkg-source leaves a copy of the upstream tarball beside the folder it extracts to.
  file(GLOB tarballs ${work}/*.orig.tar.* ${work}/*.orig-*.tar.*)
  file(REMOVE_RECURSE ${work}/download ${apt}/lists ${apt}/cache ${tarballs})
endfunction()

# cpp-httplib's httplib.h, with Debian's patches applied, in QM_HTTPLIB_INCLUDE_DIR.
function(qm_fetch_httplib)
  # The version the Linux build uses, so both builds speak through the same library.
  qm_source_package_of(libcpp-httplib-dev cpp-httplib package)
  string(REGEX REPLACE "[^A-Za-z0-9.+~=-]" "_" folder_name "${package}")
  set(work ${QM_THIRD_PARTY_DIR}/httplib/${folder_name})
  set(header ${work}/include/httplib.h)
  set(QM_HTTPLIB_INCLUDE_DIR ${work}/include PARENT_SCOPE)
  if(EXISTS ${header})
    return()
  endif()
  qm_unpack_source_package(${package} ${work})
  if(NOT EXISTS ${work}/source/httplib.h)
    message(FATAL_ERROR "${package}'s source holds no httplib.h")
  endif()
  # Copied last: the header's presence is what says the fetch is done.
  file(COPY ${work}/source/httplib.h DESTINATION ${work}/include)
  file(REMOVE_RECURSE ${work}/source)
endfunction()

# SQLite's sqlite3.c and sqlite3.h, made from Debian's source, in QM_SQLITE_SOURCE_DIR.
function(qm_fetch_sqlite)
  qm_source_package_of(libsqlite3-dev sqlite3 package)
  string(REGEX REPLACE "[^A-Za-z0-9.+~=-]" "_" folder_name "${package}")
  set(work ${QM_THIRD_PARTY_DIR}/sqlite/${folder_name})
  set(QM_SQLITE_SOURCE_DIR ${work}/amalgamation PARENT_SCOPE)
  if(EXISTS ${work}/amalgamation/sqlite3.c)
    return()
  endif()
  find_program(QM_TCLSH NAMES tclsh tclsh8.6 NO_CMAKE_FIND_ROOT_PATH)
  find_program(QM_MAKE make NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  if(NOT QM_TCLSH)
    message(FATAL_ERROR "tclsh not found, which makes SQLite's sqlite3.c: install tcl (scripts/setup-deps windows)")
  endif()
  qm_unpack_source_package(${package} ${work})
  # Made with the build machine's own compiler: only the generated C text is kept.
  set(native ${work}/source/native)
  file(MAKE_DIRECTORY ${native})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env CC=cc CFLAGS=-O0 sh ${work}/source/configure --disable-tcl
    WORKING_DIRECTORY ${native} RESULT_VARIABLE configured OUTPUT_VARIABLE configure_output ERROR_VARIABLE configure_output)
  if(NOT configured EQUAL 0)
    message(FATAL_ERROR "SQLite's configure failed:\n${configure_output}")
  endif()
  execute_process(COMMAND ${QM_MAKE} -j4 sqlite3.c
    WORKING_DIRECTORY ${native} RESULT_VARIABLE made OUTPUT_VARIABLE make_output ERROR_VARIABLE make_output)
  if(NOT made EQUAL 0 OR NOT EXISTS ${native}/sqlite3.c OR NOT EXISTS ${native}/sqlite3.h)
    message(FATAL_ERROR "make sqlite3.c in SQLite's source failed:\n${make_output}")
  endif()
  # sqlite3.c last: its presence is what says the fetch is done.
  file(COPY ${native}/sqlite3.h DESTINATION ${work}/amalgamation)
  file(COPY ${native}/sqlite3.c DESTINATION ${work}/amalgamation)
  file(REMOVE_RECURSE ${work}/source)
endfunction()

qm_fetch_httplib()
add_library(qm_httplib INTERFACE)
target_include_directories(qm_httplib SYSTEM INTERFACE ${QM_HTTPLIB_INCLUDE_DIR})
target_link_libraries(qm_httplib INTERFACE ws2_32)
# The library waits in select() before each read of a socket, and reads at most its
# receive buffer's size: a buffer of 64 KiB instead of 4 KiB makes a sixteenth of the
# waits for a large answer (Wine's select is a round trip to its server).
target_compile_definitions(qm_httplib INTERFACE "CPPHTTPLIB_RECV_BUFSIZ=size_t(65536u)")

qm_fetch_sqlite()
enable_language(C)
add_library(qm_sqlite STATIC ${QM_SQLITE_SOURCE_DIR}/sqlite3.c)
target_include_directories(qm_sqlite SYSTEM PUBLIC ${QM_SQLITE_SOURCE_DIR})
# The options of Debian's own build that this program relies on or would notice:
# full-text search, threads, deleted text overwritten, the same limits.
target_compile_definitions(qm_sqlite PRIVATE
  SQLITE_THREADSAFE=1
  SQLITE_ENABLE_FTS5
  SQLITE_ENABLE_FTS3
  SQLITE_ENABLE_FTS3_PARENTHESIS
  SQLITE_ENABLE_FTS4
  SQLITE_ENABLE_MATH_FUNCTIONS
  SQLITE_ENABLE_DBSTAT_VTAB
  SQLITE_SECURE_DELETE
  SQLITE_LIKE_DOESNT_MATCH_BLOBS
  SQLITE_USE_URI=1
  SQLITE_MAX_SCHEMA_RETRY=25
  SQLITE_MAX_VARIABLE_NUMBER=250000
  SQLITE_OMIT_LOAD_EXTENSION)
