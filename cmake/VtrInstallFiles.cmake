# Install-time half of cmake/VtrInstall.cmake: writes the files that name installed paths
# for the prefix of this install (CMAKE_INSTALL_PREFIX here is the one `--prefix` gave) and
# installs them; file(INSTALL) adds DESTDIR.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr")
  set(etc "/etc")
else()
  set(etc "${prefix}/etc")
endif()
set(VTR_DRIVER "${prefix}/${VTR_LIBDIR}/odbc/libvtrodbc.so")
set(VTR_BROKER "${prefix}/${VTR_SBINDIR}/vtrbroker")
set(VTR_AGENT_DIR "${prefix}/${VTR_LIBEXECDIR}/vantorel")
set(VTR_RULEBOOK "${etc}/vantorel/vtrbroker.ini")
set(VTR_SETTINGS "${etc}/vantorel/vantorel.ini")
set(VTR_DOC_DIR "${prefix}/${VTR_DATADIR}/doc/vantorel")
file(MAKE_DIRECTORY "${VTR_WORK}")

# vtr_install_text(<template> <name> <destination folder> [KEEP])
# The template with @VARS@ filled in, installed as <name>; KEEP leaves a file already
# installed there alone (a configuration the administrator may have changed).
function(vtr_install_text template name destination)
  configure_file("${template}" "${VTR_WORK}/${name}" @ONLY)
  if(ARGN STREQUAL "KEEP" AND EXISTS "$ENV{DESTDIR}${destination}/${name}")
    message(STATUS "Keeping: $ENV{DESTDIR}${destination}/${name}")
    return()
  endif()
  file(INSTALL "${VTR_WORK}/${name}" DESTINATION "${destination}"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

# The driver entries name the installed library, the entry [Vantorel] the installed settings
# file.
set(VTR_ODBC_DRIVER "${VTR_DRIVER}")
set(VTR_ODBC_CONFIG_LINE "ConfigFile=${VTR_SETTINGS}")
configure_file("${VTR_ODBCINST_IN}" "${VTR_WORK}/odbcinst.ini.in" @ONLY)
vtr_install_text("${VTR_WORK}/odbcinst.ini.in" odbcinst.ini "${prefix}/${VTR_DATADIR}/vantorel")

vtr_install_text("${VTR_DIST}/vtrbroker.ini.in" vtrbroker.ini "${etc}/vantorel" KEEP)
vtr_install_text("${VTR_DIST}/vantorel.ini.in" vantorel.ini "${etc}/vantorel" KEEP)
vtr_install_text("${VTR_DIST}/vtrbroker.ini.in" vtrbroker.ini "${VTR_DOC_DIR}/examples")
vtr_install_text("${VTR_DIST}/vantorel.ini.in" vantorel.ini "${VTR_DOC_DIR}/examples")
vtr_install_text("${VTR_DIST}/vtrbroker.service.in" vtrbroker.service
                 "${prefix}/lib/systemd/system")
vtr_install_text("${VTR_DIST}/pam.d/vtrbroker" vtrbroker "${etc}/pam.d" KEEP)
