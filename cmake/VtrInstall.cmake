# What `cmake --install` (and `make install PREFIX=...`) puts where Debian expects it:
#   <libdir>/odbc/libvtrodbc.so                 the ODBC driver
#   sbin/vtrbroker                              the request broker
#   sbin/vtrshut, sbin/rulecheck                its control tool and rulebook checker
#   libexec/vantorel/<agent>                    the database agents
#   share/vantorel/odbcinst.ini                 driver entry for `odbcinst -i -d -f`
#   etc/vantorel/vtrbroker.ini, vantorel.ini    commented samples of the rulebook and the
#                                               driver's settings (kept when present)
#   share/doc/vantorel/                         README, the same samples as examples, and
#                                               docs/ (faces.md, faces/*.sql, ARCHITECTURE.md, settings.md)
#   lib/systemd/system/vtrbroker.service        the broker in the foreground under systemd
#   etc/pam.d/vtrbroker                         the broker's PAM service
# "etc" is /etc for the prefix /usr. Files that name installed paths are written at install
# time (cmake/VtrInstallFiles.cmake), so they follow a prefix given to `cmake --install`.
include(GNUInstallDirs)

install(TARGETS vtrodbc vtrodbcqt LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/odbc)
install(TARGETS vtrbroker RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
foreach(tool vtrshut rulecheck)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
  endif()
endforeach()
set(vtr_agents odbc_agent proxy_agent jdbc_agent)
foreach(agent ${vtr_agents})
  if(TARGET ${agent})
    install(TARGETS ${agent} RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vantorel)
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantorel)
# The documents the README links, where its links find them.
install(FILES ${PROJECT_SOURCE_DIR}/docs/faces.md ${PROJECT_SOURCE_DIR}/docs/ARCHITECTURE.md
              ${PROJECT_SOURCE_DIR}/docs/settings.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantorel/docs)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/faces/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantorel/docs/faces FILES_MATCHING PATTERN "*.sql")

install(CODE "
  set(VTR_DIST \"${PROJECT_SOURCE_DIR}/dist\")
  set(VTR_BUILD_DIR \"${PROJECT_BINARY_DIR}\")
  set(VTR_ODBCINST_IN \"${PROJECT_SOURCE_DIR}/src/odbcshell/odbcinst.ini.in\")
  set(VTR_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(VTR_SBINDIR \"${CMAKE_INSTALL_SBINDIR}\")
  set(VTR_LIBEXECDIR \"${CMAKE_INSTALL_LIBEXECDIR}\")
  set(VTR_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  set(VTR_WORK \"${CMAKE_CURRENT_BINARY_DIR}/install-files\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/VtrInstallFiles.cmake)
