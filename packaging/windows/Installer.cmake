# The Windows installer, build target windows_installer: quelvo-linkvane-VERSION-setup.exe
# in the build folder, made by NSIS's makensis (which runs on Linux too) from stripped
# copies of the programs built.
find_program(LINKVANE_MAKENSIS makensis)
if(LINKVANE_MAKENSIS AND CMAKE_STRIP AND TARGET linkvane-cli AND TARGET linkvane-tunnel)
    set(installer ${PROJECT_BINARY_DIR}/quelvo-linkvane-${PROJECT_VERSION}-setup.exe)
    set(script ${CMAKE_CURRENT_LIST_DIR}/linkvane.nsi)
    set(copyright ${PROJECT_SOURCE_DIR}/packaging/debian/copyright)
    set(stage ${PROJECT_BINARY_DIR}/windows-installer)
    set(programs linkvane-cli linkvane-tunnel)
    set(defines -DVERSION=${PROJECT_VERSION} -DOUTFILE=${installer} -DCOPYRIGHT=${copyright}
                -DICON=${PROJECT_SOURCE_DIR}/resources/linkvane.ico -DCLI=${stage}/linkvane-cli.exe
                -DTUNNEL=${stage}/linkvane-tunnel.exe)
    if(TARGET linkvane)
        list(APPEND programs linkvane)
        list(APPEND defines -DWINDOW=${stage}/linkvane.exe)
    endif()
    set(strip_commands "")
    foreach(program ${programs})
        list(APPEND strip_commands COMMAND ${CMAKE_STRIP} -o ${stage}/${program}.exe $<TARGET_FILE:${program}>)
    endforeach()
    add_custom_command(OUTPUT ${installer}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
        ${strip_commands}
        COMMAND ${LINKVANE_MAKENSIS} -V2 ${defines} ${script}
        DEPENDS ${programs} ${script} ${copyright} VERBATIM)
    add_custom_target(windows_installer DEPENDS ${installer})
endif()
