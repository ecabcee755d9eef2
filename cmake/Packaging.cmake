# The Debian package, made by `cpack` in the build folder:
# stirgram_<version>_<arch>.deb with everything `cmake --install` lays out
# under /usr. Its dependencies come from the binaries (dpkg-shlibdeps).

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME stirgram)
set(CPACK_PACKAGE_CONTACT "Stirgram maintainers <maintainers@users.noreply.c-seed-a530a391.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn video recordings into motion maps")
set(CPACK_PACKAGE_DESCRIPTION
    "Stirgram turns each video into one still picture: the scene's background,
dimmed to grey, with every place where something moved tinted from blue to
red by how often it moved there. One look at the map shows where in a long
recording something happened, and how often.

The package holds the desktop program stirgram and the command-line tool
stirgram-batch, which makes the same maps for whole folders without a
display.")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# Folders as Debian wants them whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

include(CPack)
