# Run by cpack once it has made the packages. CPack's -dbgsym package lists its files in
# md5sums by their paths in the build tree and has no documentation folder; it is made
# again as Debian's own tools make one: md5sums by the paths in the package, the debug
# files not executable, and /usr/share/doc/NAME-dbgsym a link to the folder of the
# package it depends on (that very version), whose copyright and changelog it shares.
find_program(LINKVANE_DPKG_DEB dpkg-deb REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "-dbgsym_[^/]*\\.ddeb$")
        continue()
    endif()
    set(root "${CPACK_TOPLEVEL_DIRECTORY}/dbgsym-remade")
    file(REMOVE_RECURSE "${root}")
    execute_process(COMMAND ${LINKVANE_DPKG_DEB} --raw-extract "${package}" "${root}" COMMAND_ERROR_IS_FATAL ANY)
    file(GLOB_RECURSE debug_files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/usr/*")
    list(SORT debug_files)
    set(sums "")
    foreach(path IN LISTS debug_files)
        file(MD5 "${root}/${path}" sum)
        string(APPEND sums "${sum}  ${path}\n")
        file(CHMOD "${root}/${path}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endforeach()
    file(WRITE "${root}/DEBIAN/md5sums" "${sums}")
    file(MAKE_DIRECTORY "${root}/usr/share/doc")
    file(CREATE_LINK "${CPACK_PACKAGE_NAME}" "${root}/usr/share/doc/${CPACK_PACKAGE_NAME}-dbgsym" SYMBOLIC)
    execute_process(COMMAND ${LINKVANE_DPKG_DEB} --root-owner-group --build "${root}" "${package}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${root}")
endforeach()
