# The Windows installer, build target windows_installer: quelvo-linkvane-VERSION-setup.exe
# in the build folder, made by NSIS's makensis (which runs on Linux too) from stripped
# copies of the programs built.
find_program(LINKVANE_MAKENSIS makensis)

# The licences of what the programs link in, from the build machine's Debian packages: the
# packaging's copyright file of OpenSSL, of mingw-w64's runtime and winpthreads and of GCC's
# runtime libraries, with the licence texts they name; with the window, Qt's too.
set(licence_texts
    /usr/share/doc/libssl-dev/copyright OpenSSL.txt
    /usr/share/common-licenses/Apache-2.0 Apache-2.0.txt
    /usr/share/doc/mingw-w64-common/copyright mingw-w64.txt
    /usr/share/doc/gcc-mingw-w64-base/copyright GCC-runtime.txt
    /usr/share/common-licenses/GPL-3 GPL-3.txt)
if(TARGET linkvane)
    list(APPEND licence_texts
        /usr/share/doc/qt6-base-dev/copyright Qt.txt
        /usr/share/common-licenses/LGPL-3 LGPL-3.txt)
endif()
set(licence_sources "")
set(licence_commands "")
set(licences_found ON)
while(licence_texts)
    list(POP_FRONT licence_texts source name)
    if(NOT EXISTS ${source})
        message(WARNING "No installer: ${source} is missing")
        set(licences_found OFF)
    endif()
    list(APPEND licence_sources ${source})
    list(APPEND licence_commands COMMAND ${CMAKE_COMMAND} -E copy ${source}
                                         ${PROJECT_BINARY_DIR}/windows-installer/licences/${name})
endwhile()

if(LINKVANE_MAKENSIS AND CMAKE_STRIP AND licences_found AND TARGET linkvane-cli AND TARGET linkvane-tunnel)
    set(installer ${PROJECT_BINARY_DIR}/quelvo-linkvane-${PROJECT_VERSION}-setup.exe)
    set(script ${CMAKE_CURRENT_LIST_DIR}/linkvane.nsi)
    set(copyright ${PROJECT_SOURCE_DIR}/packaging/debian/copyright)
    set(stage ${PROJECT_BINARY_DIR}/windows-installer)
    set(programs linkvane-cli linkvane-tunnel)
    set(defines -DVERSION=${PROJECT_VERSION} -DOUTFILE=${installer} -DCOPYRIGHT=${copyright}
                -DICON=${PROJECT_SOURCE_DIR}/resources/linkvane.ico -DCLI=${stage}/linkvane-cli.exe
                -DTUNNEL=${stage}/linkvane-tunnel.exe -DLICENCES=${stage}/licences)
    if(TARGET linkvane)
        list(APPEND programs linkvane)
        list(APPEND defines -DWINDOW=${stage}/linkvane.exe)
    endif()
    set(strip_commands "")
    foreach(program ${programs})
        list(APPEND strip_commands COMMAND ${CMAKE_STRIP} -o ${stage}/${program}.exe $<TARGET_FILE:${program}>)
    endforeach()
    add_custom_command(OUTPUT ${installer}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/licences
        ${strip_commands}
        ${licence_commands}
        COMMAND ${LINKVANE_MAKENSIS} -V2 ${defines} ${script}
        DEPENDS ${programs} ${script} ${copyright} ${licence_sources} VERBATIM)
    add_custom_target(windows_installer DEPENDS ${installer})
endif()
