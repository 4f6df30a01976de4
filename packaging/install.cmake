# What `make package` and `cmake --install` put where, under the prefix: the places Linux hosts and desktops
# scan (lib/vst3, lib/lv2, lib/clap, bin, share/applications, share/icons, share/man). `make install` stages
# this tree and maps it into a home folder or a prefix (scripts/install.sh). Everything belongs to the install
# component "tolvane", so nothing of JUCE's or the test libraries' own install rules comes along; the Debian
# package adds the component "debian" (its copyright file and changelog).
set(tolvane_vst3_dir "lib/vst3")
set(tolvane_lv2_dir "lib/lv2")
# Hosts search lib/clap and its folders for .clap files; Tolvane's is in a folder of its own, with what only
# it uses beside it.
set(tolvane_clap_dir "lib/clap/Tolvane")
set(tolvane_bin_dir "bin")
set(tolvane_share_dir "share")

set(tolvane_artefacts "${CMAKE_BINARY_DIR}/Tolvane_artefacts/$<CONFIG>")

install(DIRECTORY "${tolvane_artefacts}/VST3/Tolvane.vst3" DESTINATION "${tolvane_vst3_dir}"
        USE_SOURCE_PERMISSIONS COMPONENT tolvane)
install(DIRECTORY "${tolvane_artefacts}/LV2/Tolvane.lv2" DESTINATION "${tolvane_lv2_dir}"
        USE_SOURCE_PERMISSIONS COMPONENT tolvane)
install(FILES "$<TARGET_FILE:Tolvane_CLAP>" DESTINATION "${tolvane_clap_dir}" COMPONENT tolvane)
if(TARGET juce_linux_subprocess_helper)
    install(PROGRAMS "$<TARGET_FILE_DIR:Tolvane_CLAP>/juce_linux_subprocess_helper"
            DESTINATION "${tolvane_clap_dir}" COMPONENT tolvane)
endif()
install(PROGRAMS "$<TARGET_FILE:Tolvane_Standalone>" DESTINATION "${tolvane_bin_dir}" RENAME tolvane
        COMPONENT tolvane)
if(TARGET tolvane-render)
    install(TARGETS tolvane-render RUNTIME DESTINATION "${tolvane_bin_dir}" COMPONENT tolvane)
endif()

install(FILES "${CMAKE_CURRENT_LIST_DIR}/tolvane.desktop" DESTINATION "${tolvane_share_dir}/applications"
        COMPONENT tolvane)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/tolvane.svg" DESTINATION "${tolvane_share_dir}/icons/hicolor/scalable/apps"
        COMPONENT tolvane)

# Stripped by `cmake --install --strip` and in the package, as Debian strips: symbols and the compiler's
# notes. CMake on its own would strip only what install(TARGETS) installs, and keep the notes.
install(CODE "set(tolvane_strip \"${CMAKE_STRIP}\")" COMPONENT tolvane)
install(CODE [[
    if(CMAKE_INSTALL_DO_STRIP)
        set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
        file(GLOB_RECURSE modules "${root}/lib/vst3/Tolvane.vst3/*" "${root}/lib/lv2/Tolvane.lv2/*"
             "${root}/lib/clap/Tolvane/*")
        list(FILTER modules INCLUDE REGEX "(\\.so|\\.clap|/juce_linux_subprocess_helper)$")
        foreach(binary IN LISTS modules ITEMS "${root}/bin/tolvane" "${root}/bin/tolvane-render")
            if(EXISTS "${binary}")
                execute_process(COMMAND "${tolvane_strip}" --remove-section=.comment --remove-section=.note
                                        "${binary}" COMMAND_ERROR_IS_FATAL ANY)
            endif()
        endforeach()
    endif()]] COMPONENT tolvane)

# Manual pages and the package's changelog, compressed as Debian keeps them (gzip -9, no name or time stamp).
set(tolvane_packaging_out "${CMAKE_BINARY_DIR}/packaging")
set(tolvane_compressed)
foreach(entry IN ITEMS "man/tolvane.1|tolvane.1" "man/tolvane-render.1|tolvane-render.1" "debian/changelog|changelog")
    string(REPLACE "|" ";" pair "${entry}")
    list(GET pair 0 source)
    list(GET pair 1 name)
    add_custom_command(
        OUTPUT "${tolvane_packaging_out}/${name}.gz"
        COMMAND "${CMAKE_COMMAND}" -E copy "${CMAKE_CURRENT_LIST_DIR}/${source}" "${tolvane_packaging_out}/${name}"
        COMMAND gzip -9nf "${tolvane_packaging_out}/${name}"
        DEPENDS "${CMAKE_CURRENT_LIST_DIR}/${source}"
        VERBATIM)
    list(APPEND tolvane_compressed "${tolvane_packaging_out}/${name}.gz")
endforeach()
add_custom_target(tolvane_packaging_files ALL DEPENDS ${tolvane_compressed})
install(FILES "${tolvane_packaging_out}/tolvane.1.gz" DESTINATION "${tolvane_share_dir}/man/man1" COMPONENT tolvane)
if(TARGET tolvane-render)
    install(FILES "${tolvane_packaging_out}/tolvane-render.1.gz" DESTINATION "${tolvane_share_dir}/man/man1"
            COMPONENT tolvane)
endif()

# A package built by its upstream is a native one: its one changelog is changelog.gz.
install(FILES "${CMAKE_CURRENT_LIST_DIR}/debian/copyright" "${tolvane_packaging_out}/changelog.gz"
        DESTINATION "${tolvane_share_dir}/doc/tolvane" COMPONENT debian)

# `make package`: tolvane_1.0.0_amd64.deb with the system layout under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VENDOR "KESTRIN")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Guitar-feedback effect: VST3, LV2 and CLAP plug-in, Standalone app, renderer")
set(CPACK_PACKAGE_DESCRIPTION
    "Tolvane emulates guitar feedback on a clean (DI) guitar signal: while a note\n"
    "is held it swells into a resonant feedback tone tuned to the note or its\n"
    "harmonics. Mono in, mono out, no latency.\n"
    "This package holds the VST3 (/usr/lib/vst3), LV2 (/usr/lib/lv2) and CLAP\n"
    "(/usr/lib/clap) plug-ins, the Standalone app (tolvane) and the offline\n"
    "renderer (tolvane-render).")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "KESTRIN <${tolvane_support_email}>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};Tolvane;tolvane;/" "${CMAKE_BINARY_DIR};Tolvane;debian;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kestrin.audio")
# The libraries the modules link (ALSA, FreeType, Fontconfig, libjpeg, libpng, zlib, ...) come from
# dpkg-shlibdeps; the ones JUCE opens at run time with dlopen (the web view's WebKitGTK, GTK, libsoup and
# JavaScriptCore, and the X11 libraries) are named here, as their runtime packages.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libwebkit2gtk-4.1-0, libjavascriptcoregtk-4.1-0, libsoup-3.0-0, libgtk-3-0, libglib2.0-0, libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2, libxrender1")
# The Standalone opens libjack at run time when JACK is there; without it, it plays through ALSA.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2 | pipewire-jack")
include(CPack)
