# SPDX-License-Identifier: MIT
# The demo as installed: the program with example.gif beside it in its own
# folder (it looks for the example in the folder it runs from), a link to it
# in bin/, and its desktop entry, icon and AppStream metainfo.
set(QUORVEL_DEMO_DIR lib/quorvel-demo CACHE STRING
    "Folder of the installed demo and its example.gif, relative to the prefix")
quorvel_relative_path(demo_to_libdir ${QUORVEL_DEMO_DIR} ${CMAKE_INSTALL_LIBDIR})
set_target_properties(quorvel-demo PROPERTIES INSTALL_RPATH "$ORIGIN/${demo_to_libdir}")
install(TARGETS quorvel-demo RUNTIME DESTINATION ${QUORVEL_DEMO_DIR} COMPONENT Demo)
install(FILES ${QUORVEL_EXAMPLE_GIF} DESTINATION ${QUORVEL_DEMO_DIR} COMPONENT Demo)

quorvel_relative_path(bindir_to_demo ${CMAKE_INSTALL_BINDIR} ${QUORVEL_DEMO_DIR})
set(demo_link ${CMAKE_CURRENT_BINARY_DIR}/link/quorvel-demo)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/link)
file(CREATE_LINK ${bindir_to_demo}/quorvel-demo ${demo_link} SYMBOLIC)
install(FILES ${demo_link} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Demo)

set(QUORVEL_DEMO_ID org.quorvel.Demo)
install(FILES desktop/${QUORVEL_DEMO_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT Demo)
install(FILES desktop/${QUORVEL_DEMO_ID}.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT Demo)
install(FILES desktop/${QUORVEL_DEMO_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT Demo)

find_program(QUORVEL_GZIP gzip)
set(manpage ${CMAKE_CURRENT_SOURCE_DIR}/desktop/quorvel-demo.1)
if(QUORVEL_GZIP)
    add_custom_command(OUTPUT quorvel-demo.1.gz
        COMMAND ${QUORVEL_GZIP} -9 -n -c ${manpage} > quorvel-demo.1.gz
        DEPENDS ${manpage} VERBATIM)
    add_custom_target(quorvel_demo_manpage ALL DEPENDS quorvel-demo.1.gz)
    set(manpage ${CMAKE_CURRENT_BINARY_DIR}/quorvel-demo.1.gz)
endif()
install(FILES ${manpage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Demo)
