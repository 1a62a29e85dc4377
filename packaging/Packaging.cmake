# Installation and the Debian package: the program, its command-line twin, the helper
# that binds port 443 for them, the icon in the hicolor sizes, the desktop entry and the
# AppStream metainfo; on Debian-like systems also the manual pages, the bash completion of
# linkvane-cli, the copyright file and the changelog; for Windows the installer. Included last, once every target exists.
include(GNUInstallDirs)

foreach(program linkvane linkvane-cli)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
endforeach()
# The programs look for the helper in ../libexec beside their own folder.
if(TARGET linkvane-port-helper)
    install(TARGETS linkvane-port-helper RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/resources/linkvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/com.quelvo.linkvane.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/hicolor/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

if(UNIX AND NOT APPLE)
    # Debian wants manual pages and the changelog compressed with gzip -9n (no name or
    # time stamp in the file, so that the package builds the same every time).
    find_program(LINKVANE_GZIP gzip)
    set(packaging_dir ${CMAKE_CURRENT_LIST_DIR})
    set(compressed_dir ${PROJECT_BINARY_DIR}/packaging)
    file(MAKE_DIRECTORY ${compressed_dir})
    foreach(source man/linkvane.1 man/linkvane-cli.1 man/linkvane-port-helper.8 debian/changelog)
        get_filename_component(name ${source} NAME)
        if(source STREQUAL "debian/changelog")
            set(name changelog)  # a native package's
        endif()
        add_custom_command(OUTPUT ${compressed_dir}/${name}.gz
            COMMAND ${LINKVANE_GZIP} -9n -c ${packaging_dir}/${source} > ${compressed_dir}/${name}.gz
            DEPENDS ${packaging_dir}/${source} VERBATIM)
        list(APPEND compressed_files ${compressed_dir}/${name}.gz)
    endforeach()
    add_custom_target(linkvane_package_docs ALL DEPENDS ${compressed_files})
    install(FILES ${compressed_dir}/linkvane.1.gz ${compressed_dir}/linkvane-cli.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    if(TARGET linkvane-port-helper)
        install(FILES ${compressed_dir}/linkvane-port-helper.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
    endif()
    # Where bash-completion looks for a command's completion when it is first completed.
    if(TARGET linkvane-cli)
        install(FILES ${packaging_dir}/bash-completion/linkvane-cli
                DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
    endif()
    install(FILES ${packaging_dir}/debian/copyright ${compressed_dir}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quelvo-linkvane)
    # The units that keep one tunnel open, for the package's /usr/bin/linkvane-cli: one
    # without any capability, and one that may bind a port below 1024 (the web tunnel's
    # 443), made from the same file. Their settings file's example goes with the
    # documentation.
    if(TARGET linkvane-cli)
        set(LINKVANE_CLI_PATH /usr/${CMAKE_INSTALL_BINDIR}/linkvane-cli)
        foreach(unit linkvane-tunnel linkvane-web-tunnel)
            set(LINKVANE_UNIT ${unit})
            if(unit STREQUAL "linkvane-web-tunnel")
                set(LINKVANE_UNIT_DESCRIPTION "Quelvo Linkvane tunnel %i on a port below 1024")
                set(LINKVANE_UNIT_CAPABILITIES CAP_NET_BIND_SERVICE)
            else()
                set(LINKVANE_UNIT_DESCRIPTION "Quelvo Linkvane tunnel %i")
                set(LINKVANE_UNIT_CAPABILITIES "")
            endif()
            configure_file(${packaging_dir}/systemd/linkvane-tunnel@.service.in ${compressed_dir}/${unit}@.service
                           @ONLY)
            install(FILES ${compressed_dir}/${unit}@.service DESTINATION lib/systemd/system)
        endforeach()
        install(FILES ${packaging_dir}/systemd/tunnel.conf.example
                DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quelvo-linkvane/examples)
    endif()
endif()

if(WIN32)
    include(${CMAKE_CURRENT_LIST_DIR}/windows/Installer.cmake)
endif()

set(CPACK_PACKAGE_NAME "quelvo-linkvane")
set(CPACK_PACKAGE_VENDOR "Quelvo")
set(CPACK_PACKAGE_CONTACT "Quelvo Linkvane maintainers <linkvane@quelvo.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tunnels to KNX gateways through their cloud service's relay")
# Control file lines of the long description stay under 80 characters.
set(CPACK_PACKAGE_DESCRIPTION "Quelvo Linkvane signs in to the gateway maker's cloud service, lists the
account's gateways and opens tunnels to them through a relay server: KNX tools
reach the remote installation at 127.0.0.1:3671 and a browser reaches the
gateway's web interface at 127.0.0.1:443.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The post-install step makes the system group linkvane.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcap2-bin")
# Stripped programs. Where they are built with debug information, it goes into a package
# of its own (-dbgsym), which DebugPackage.cmake makes as Debian's tools would; a build
# without it (Release) makes no such package.
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
if(" ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}} " MATCHES " -g[^0 ]* " OR LINKVANE_SANITIZE)
    set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
    set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebugPackage.cmake)
else()
    set(CPACK_STRIP_FILES ON)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_CURRENT_LIST_DIR}/debian/postinst;${CMAKE_CURRENT_LIST_DIR}/debian/prerm"
                                       "${CMAKE_CURRENT_LIST_DIR}/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
