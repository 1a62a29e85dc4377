# Installation and the Debian package: the program, its command-line twin, the helper
# that binds port 443 for them, the icon in the hicolor sizes and the desktop entry.
# Included last, once every target exists.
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
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/hicolor/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

set(CPACK_PACKAGE_NAME "quelvo-linkvane")
set(CPACK_PACKAGE_VENDOR "Quelvo")
set(CPACK_PACKAGE_CONTACT "Quelvo Linkvane maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tunnels to KNX gateways through their cloud service's relay")
set(CPACK_PACKAGE_DESCRIPTION "Quelvo Linkvane signs in to the gateway maker's cloud service, lists the account's gateways and opens tunnels to them: KNX tools reach the remote installation at 127.0.0.1:3671 and a browser reaches the gateway's web interface at 127.0.0.1:443.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcap2-bin")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_CURRENT_LIST_DIR}/debian/postinst")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
