# What `cmake --install` puts under the prefix, and the Debian package cpack builds from it:
# the programs, the demo bank (found by the installed engine as ../share/veldrun/FactoryBank
# from its own folder), a man page and a bash completion per program (written by the
# programs themselves from the text of their --help), the examples and the systemd user unit.
include(GNUInstallDirs)
# Installing (and packaging) takes what is built, without first building every test and
# benchmark: `programs` builds what it installs.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(VELDRUN_INSTALLED_PROGRAMS veldrun-sampler veldrun-send veldrun-render veldrun-analyze)
install(TARGETS ${VELDRUN_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/FactoryBank DESTINATION ${CMAKE_INSTALL_DATADIR}/veldrun)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/examples/demo-session.sh ${CMAKE_SOURCE_DIR}/examples/client.py
        DESTINATION ${CMAKE_INSTALL_DATADIR}/veldrun/examples)
install(FILES ${CMAKE_SOURCE_DIR}/examples/demo-session.txt
        DESTINATION ${CMAKE_INSTALL_DATADIR}/veldrun/examples)

# Man pages and completions: each program prints them from its option table.
set(VELDRUN_DOC_FILES "")
foreach(program ${VELDRUN_INSTALLED_PROGRAMS})
  set(man ${CMAKE_BINARY_DIR}/man/${program}.1)
  set(completion ${CMAKE_BINARY_DIR}/completions/${program})
  add_custom_command(
    OUTPUT ${man} ${completion}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man ${CMAKE_BINARY_DIR}/completions
    COMMAND sh -c "VELDRUN_HELP_FORMAT=man \"$0\" --help > \"$1\"" $<TARGET_FILE:${program}> ${man}
    COMMAND sh -c "VELDRUN_HELP_FORMAT=bash-completion \"$0\" --help > \"$1\"" $<TARGET_FILE:${program}> ${completion}
    DEPENDS ${program}
    VERBATIM
    COMMENT "Writing the man page and completion of ${program}")
  list(APPEND VELDRUN_DOC_FILES ${man} ${completion})
  install(FILES ${man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endforeach()
add_custom_target(veldrun_docs ALL DEPENDS ${VELDRUN_DOC_FILES})
add_dependencies(programs veldrun_docs)

# The user unit, starting the engine where this prefix puts it. The prefix is only known
# at install time (cmake --install --prefix), so the line is written then.
install(CODE "
  file(READ \"${CMAKE_SOURCE_DIR}/contrib/veldrun-sampler.service\" unit)
  string(REPLACE \"ExecStart=%h/.local/bin/veldrun-sampler\"
         \"ExecStart=\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/veldrun-sampler\" unit \"\${unit}\")
  file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/user/veldrun-sampler.service\" \"\${unit}\")
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/user/veldrun-sampler.service\")
")

# cpack -G DEB: the package's dependencies are read from the programs' libraries.
set(CPACK_PACKAGE_NAME "veldrun-sampler")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "headless real-time sampler sound engine driven over a socket")
set(CPACK_PACKAGE_CONTACT "Veldrun Sampler developers <veldrun@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, socat")
include(CPack)
