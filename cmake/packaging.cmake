# SPDX-License-Identifier: MIT
# Debian packages with CPack (make package): one package per install
# component, the dependencies on other packages from dpkg-shlibdeps. Meant
# for a build configured with CMAKE_INSTALL_PREFIX=/usr (make package does).
set(QUORVEL_DEBIAN_MAINTAINER "The Quorvel authors <quorvel@users.noreply.github.com>" CACHE STRING
    "Maintainer field of the Debian packages")

# Each package carries the licence as a Debian copyright file, and the
# changelog, in its own /usr/share/doc folder.
function(quorvel_debian_docs component package)
    set(dir ${PROJECT_BINARY_DIR}/debian-docs/${package})
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
    string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
    string(REGEX REPLACE "\n([^\n])" "\n \\1" licence "${licence}")
    file(WRITE ${dir}/copyright
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
        "Upstream-Name: Quorvel\n\n"
        "Files: *\nCopyright: The Quorvel authors\nLicense: MIT\n ${licence}\n")
    install(FILES ${dir}/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
        COMPONENT ${component})
    install(FILES ${PROJECT_BINARY_DIR}/debian-docs/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endfunction()

# The Debian changelog points to CHANGELOG.md, installed with the headers.
find_program(QUORVEL_GZIP gzip REQUIRED)
string(TIMESTAMP quorvel_release_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${PROJECT_BINARY_DIR}/debian-docs/changelog
    "quorvel (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
    "  * Quorvel ${PROJECT_VERSION}; the changes are in CHANGELOG.md, in\n"
    "    /usr/share/doc/libquorvel-dev/.\n\n"
    " -- ${QUORVEL_DEBIAN_MAINTAINER}  ${quorvel_release_date}\n")
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian-docs/changelog.gz
    COMMAND ${QUORVEL_GZIP} -9 -n -c ${PROJECT_BINARY_DIR}/debian-docs/changelog
        > ${PROJECT_BINARY_DIR}/debian-docs/changelog.gz
    DEPENDS ${PROJECT_BINARY_DIR}/debian-docs/changelog VERBATIM)
add_custom_target(quorvel_debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian-docs/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libquorvel-dev COMPONENT Development)

set(quorvel_summary "animated GIF player for Qt 6 Widgets")
set(quorvel_about "Quorvel plays animated GIF files in Qt 6 Widgets programs with its own\ndecoder: frame-accurate seeking, bounded memory on hostile files, and\ndecoding ahead on worker threads.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libquorvel${QUORVEL_SOVERSION})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# ldconfig through a trigger, not in maintainer scripts of our own.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/runtime/triggers
    ${PROJECT_SOURCE_DIR}/packaging/runtime/postinst ${PROJECT_SOURCE_DIR}/packaging/runtime/postrm)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "${quorvel_summary} - shared library\n${quorvel_about}\n\nThis package holds the shared library.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libquorvel-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libquorvel${QUORVEL_SOVERSION} (= ${PROJECT_VERSION}), qt6-base-dev")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "${quorvel_summary} - development files\n${quorvel_about}\n\nThis package holds the headers, the CMake package, the pkg-config and\nqmake module files and the API reference (HTML, Qt Help, tag file).")
set(CPACK_DEBIAN_DEMO_PACKAGE_NAME quorvel-demo)
set(CPACK_DEBIAN_DEMO_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_DEMO_PACKAGE_DEPENDS "libquorvel${QUORVEL_SOVERSION} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEMO_DESCRIPTION "${quorvel_summary} - demo program\n${quorvel_about}\n\nThis package holds the Demo window: it plays its example animation\nor a GIF file picked in a file dialog.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME quorvel-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "${quorvel_summary} - command-line tools\n${quorvel_about}\n\nThis package holds quorvel-frames, which writes every frame of a GIF\nas PNG with a JSON index.")
# Plugins and QML modules: a package each, named here.
# (dpkg-shlibdeps gives their dependencies; one that links libquorvel names
# its package in QUORVEL_DEBIAN_DEPENDS_<component>).
set(QUORVEL_DEBIAN_NAME_ImageFormatPlugin quorvel-imageformat-plugin)
set(QUORVEL_DEBIAN_ABOUT_ImageFormatPlugin "Qt image format plugin")
set(QUORVEL_DEBIAN_TEXT_ImageFormatPlugin "the Qt image format plugin libquorvelgif.so: QImageReader\nand QMovie read GIF with the Quorvel engine when a program adds\n/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/quorvel/plugins to its plugin path.")
set(QUORVEL_DEBIAN_NAME_DesignerPlugin quorvel-designer-plugin)
set(QUORVEL_DEBIAN_ABOUT_DesignerPlugin "Qt Designer plugin")
set(QUORVEL_DEBIAN_TEXT_DesignerPlugin "the Qt Designer plugin, which puts the Quorvel widget in\nDesigner's widget box.")
set(QUORVEL_DEBIAN_DEPENDS_DesignerPlugin "libquorvel${QUORVEL_SOVERSION} (= ${PROJECT_VERSION})")
set(QUORVEL_DEBIAN_NAME_QmlModule qml6-module-quorvel)
set(QUORVEL_DEBIAN_ABOUT_QmlModule "QML module")
set(QUORVEL_DEBIAN_TEXT_QmlModule "the QML module Quorvel (import Quorvel), whose item\nQuorvelImage plays animated GIFs in Qt Quick as AnimatedImage does.")
set(QUORVEL_DEBIAN_DEPENDS_QmlModule "libquorvel${QUORVEL_SOVERSION} (= ${PROJECT_VERSION})")

get_cmake_property(quorvel_components COMPONENTS)
list(REMOVE_ITEM quorvel_components Unspecified)
foreach(component ${quorvel_components})
    string(TOUPPER ${component} upper)
    if(NOT CPACK_DEBIAN_${upper}_PACKAGE_NAME)
        if(QUORVEL_DEBIAN_NAME_${component})
            set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${QUORVEL_DEBIAN_NAME_${component}})
        else()
            string(TOLOWER quorvel-${component} name)
            set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${name})
        endif()
        set(about ${QUORVEL_DEBIAN_ABOUT_${component}})
        if(NOT about)
            set(about ${component})
        endif()
        set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION libs)
        set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${QUORVEL_DEBIAN_DEPENDS_${component}}")
        set(text "${QUORVEL_DEBIAN_TEXT_${component}}")
        if(NOT text)
            set(text "the ${about}.")
        endif()
        set(CPACK_DEBIAN_${upper}_DESCRIPTION "${quorvel_summary} - ${about}\n${quorvel_about}\n\nThis package holds ${text}")
    endif()
    quorvel_debian_docs(${component} ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
endforeach()
set(CPACK_COMPONENTS_ALL ${quorvel_components})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR "The Quorvel authors")
set(CPACK_PACKAGE_CONTACT ${QUORVEL_DEBIAN_MAINTAINER})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds libquorvel in the build tree; the packages that link
# it depend on libquorvel's package of this very version (set above).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
# The library package says which version its programs need (shlibs) and
# runs ldconfig through a trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
include(CPack)
