# Quillmere as a Windows program: its icon and version resource, no console window,
# the compiler settings MSVC needs, and a per-user installer made with NSIS.
# Included by the top-level CMakeLists.txt once the quillmere target exists.

if(MSVC)
  # What the mingw toolchain file sets for the cross build: Windows 10's API and the
  # wide Win32 functions; sources and literals are UTF-8.
  target_compile_definitions(quillmere_options INTERFACE
    _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX)
  target_compile_options(quillmere_options INTERFACE /utf-8 /permissive- /Zc:__cplusplus)
endif()

enable_language(RC)
set(QM_RC_ICON ${PROJECT_SOURCE_DIR}/static/app_icon.ico)
set(QM_RC_MANIFEST ${PROJECT_BINARY_DIR}/quillmere.manifest)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/quillmere.manifest.in ${QM_RC_MANIFEST} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/quillmere.rc.in ${PROJECT_BINARY_DIR}/quillmere.rc @ONLY)
# A library of its own, so that the compiler options of the program's own targets
# never reach the resource compiler.
add_library(quillmere_resource OBJECT ${PROJECT_BINARY_DIR}/quillmere.rc)
set_source_files_properties(${PROJECT_BINARY_DIR}/quillmere.rc PROPERTIES OBJECT_DEPENDS "${QM_RC_ICON};${QM_RC_MANIFEST}")
target_link_libraries(quillmere PRIVATE quillmere_resource)

# A program of the GUI subsystem: Windows opens no console window for it. Its
# diagnostics go to a log in its data folder instead (platform/diagnostics.h).
set_target_properties(quillmere PROPERTIES WIN32_EXECUTABLE ON)
if(MSVC)
  # The GUI subsystem's default entry is WinMain; the program has main.
  target_link_options(quillmere PRIVATE /ENTRY:mainCRTStartup)
  # The manifest is the resource's own (quillmere.rc): the linker makes none besides.
  target_link_options(quillmere PRIVATE /MANIFEST:NO)
endif()

# The installer: quillmere_installer writes Quillmere-<version>-setup.exe into the build
# folder, from the program stripped of its debugging information.
find_program(QM_MAKENSIS makensis)
if(NOT QM_MAKENSIS)
  message(STATUS "No makensis (Debian's nsis): no installer")
  return()
endif()
set(QM_INSTALLER ${PROJECT_BINARY_DIR}/Quillmere-${PROJECT_VERSION}-setup.exe)
set(QM_PACKAGED_EXECUTABLE ${PROJECT_BINARY_DIR}/packaging/quillmere.exe)
if(CMAKE_STRIP)
  set(qm_package_executable ${CMAKE_STRIP} --strip-all -o ${QM_PACKAGED_EXECUTABLE} $<TARGET_FILE:quillmere>)
else()
  set(qm_package_executable ${CMAKE_COMMAND} -E copy $<TARGET_FILE:quillmere> ${QM_PACKAGED_EXECUTABLE})
endif()
# The installer packs the build's copies of templates/ and static/, which hold PDF.js and
# the generated modules too.
list(TRANSFORM QM_RESOURCES PREPEND ${PROJECT_BINARY_DIR}/ OUTPUT_VARIABLE qm_installed_resources)
list(APPEND qm_installed_resources ${QM_PDFJS_COPY}/pdf.min.mjs ${QM_FOLD_MODULE} ${QM_LIMITS_MODULE})
add_custom_command(
  OUTPUT ${QM_INSTALLER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND ${qm_package_executable}
  COMMAND ${QM_MAKENSIS} -V2 -INPUTCHARSET UTF8
    -DQM_VERSION=${PROJECT_VERSION}
    -DQM_EXECUTABLE=${QM_PACKAGED_EXECUTABLE}
    -DQM_RESOURCES=${PROJECT_BINARY_DIR}
    -DQM_ICON=${QM_RC_ICON}
    -DQM_OUTFILE=${QM_INSTALLER}
    ${PROJECT_SOURCE_DIR}/packaging/windows/quillmere.nsi
  DEPENDS quillmere $<TARGET_FILE:quillmere> ${PROJECT_SOURCE_DIR}/packaging/windows/quillmere.nsi
    ${qm_installed_resources}
  COMMENT "Making ${QM_INSTALLER}"
  VERBATIM)
add_custom_target(quillmere_installer DEPENDS ${QM_INSTALLER})
