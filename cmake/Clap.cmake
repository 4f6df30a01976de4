# The CLAP format. JUCE 8.0.6 has no CLAP client of its own; clap-juce-extensions wraps the same processor
# as a CLAP, the way JUCE's own clients wrap it as a VST3 or an LV2. Its sources and the CLAP headers are
# vendored under third_party/ (see the VERSION file in each). Its own CMakeLists.txt would add the CLAP
# headers from git submodules; the targets it defines are made here from the vendored copies instead, under
# the names its helper expects (clap, clap-core, clap-helpers, clap_juce_extensions, clap_juce_sources).
set(tolvane_third_party_dir "${CMAKE_CURRENT_LIST_DIR}/../third_party")
cmake_path(NORMAL_PATH tolvane_third_party_dir)

# Our fixes to the wrapper (patches/clap-juce-extensions/), applied in name order to a copy in the build folder
# that is named by a hash of the vendored sources and the patches: third_party/ stays at its pinned commit, and
# a changed patch set makes a fresh copy. A patch that no longer applies stops the configure with its name.
function(tolvane_patched_clap_juce_extensions out_dir)
    set(vendored "${tolvane_third_party_dir}/clap-juce-extensions")
    file(GLOB_RECURSE vendored_files "${vendored}/*")
    file(GLOB patches "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../patches/clap-juce-extensions/*.patch")
    list(SORT vendored_files)
    list(SORT patches)
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vendored_files} ${patches})
    set(contents "")
    foreach(file IN LISTS vendored_files patches)
        file(SHA256 "${file}" file_hash)
        string(APPEND contents "${file_hash}")
    endforeach()
    string(SHA256 hash "${contents}")
    string(SUBSTRING "${hash}" 0 10 hash)
    set(dir "${CMAKE_BINARY_DIR}/third_party/clap-juce-extensions-${hash}")
    if(NOT EXISTS "${dir}")
        file(REMOVE_RECURSE "${dir}.tmp")
        file(COPY "${vendored}/" DESTINATION "${dir}.tmp")
        foreach(patch IN LISTS patches)
            execute_process(COMMAND patch -d "${dir}.tmp" -p1 --forward --batch --fuzz=0 --quiet
                                    --no-backup-if-mismatch -i "${patch}"
                            RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
            if(failed)
                get_filename_component(name "${patch}" NAME)
                file(REMOVE_RECURSE "${dir}.tmp")
                message(FATAL_ERROR "${name} does not apply to clap-juce-extensions; the patch needs updating")
            endif()
        endforeach()
        file(RENAME "${dir}.tmp" "${dir}")
        # Copies made from an earlier patch set are never used again.
        file(GLOB earlier LIST_DIRECTORIES true "${CMAKE_BINARY_DIR}/third_party/clap-juce-extensions-*")
        list(REMOVE_ITEM earlier "${dir}")
        if(earlier)
            file(REMOVE_RECURSE ${earlier})
        endif()
    endif()
    set(${out_dir} "${dir}" PARENT_SCOPE)
endfunction()
tolvane_patched_clap_juce_extensions(tolvane_clap_juce_dir)

# Header-only: the CLAP interface and the C++ helpers around it. SYSTEM, so that our warning flags do not
# apply to code that is not ours.
add_library(clap INTERFACE)
target_include_directories(clap SYSTEM INTERFACE "${tolvane_third_party_dir}/clap/include")
add_library(clap-core ALIAS clap)
add_library(clap-helpers INTERFACE)
target_include_directories(clap-helpers SYSTEM INTERFACE "${tolvane_third_party_dir}/clap-helpers/include")
target_link_libraries(clap-helpers INTERFACE clap)

add_library(clap_juce_extensions STATIC "${tolvane_clap_juce_dir}/src/extensions/clap-juce-extensions.cpp")
target_include_directories(clap_juce_extensions PUBLIC "${tolvane_clap_juce_dir}/include")
target_compile_definitions(clap_juce_extensions PUBLIC HAS_CLAP_JUCE_EXTENSIONS=1)
target_link_libraries(clap_juce_extensions PUBLIC clap clap-helpers)
set_target_properties(clap_juce_extensions PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    CXX_VISIBILITY_PRESET hidden)

add_library(clap_juce_sources INTERFACE)
set_property(TARGET clap_juce_sources PROPERTY CXX_STANDARD ${CMAKE_CXX_STANDARD})
set_property(TARGET clap_juce_sources PROPERTY CLAP_JUCE_SOURCE_DIR "${tolvane_clap_juce_dir}")
target_sources(clap_juce_sources INTERFACE "${tolvane_clap_juce_dir}/src/wrapper/clap-juce-wrapper.cpp")
target_include_directories(clap_juce_sources INTERFACE "${tolvane_clap_juce_dir}/include")

include("${tolvane_clap_juce_dir}/cmake/ClapTargetHelpers.cmake")

# Tolvane_CLAP (Tolvane.clap) from the shared-code target, next to the other formats in
# Tolvane_artefacts/<config>/CLAP. The identifier never changes: hosts keep it in their projects.
function(tolvane_add_clap target)
    clap_juce_extensions_plugin(TARGET ${target}
        CLAP_ID "audio.kestrin.tolvane"
        CLAP_FEATURES audio-effect distortion mono
        CLAP_SUPPORT_URL "https://kestrin.audio"
        # The host sees each parameter's own range and default (seconds, decibels, the harmonic mode's item
        # index), as an LV2 host does, rather than 0..1.
        CLAP_USE_JUCE_PARAMETER_RANGES ALL
        # The factory programs as CLAP presets: plugin/clap/ exports a preset-discovery factory beside the
        # plug-in factory.
        CLAP_SUPPORTS_CUSTOM_FACTORY 1)

    # The helper links the extensions' library into the shared code too, for processors built on its C++
    # interfaces. Ours uses none, so the library goes to the CLAP alone, and the shared code (and every
    # test, tool and format built from it) compiles exactly as without the CLAP.
    foreach(property IN ITEMS LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(libraries ${target} ${property})
        if(libraries)
            list(REMOVE_ITEM libraries clap_juce_extensions)
            set_property(TARGET ${target} PROPERTY ${property} ${libraries})
        endif()
    endforeach()
    target_link_libraries(${target}_CLAP PRIVATE clap_juce_extensions)

    # The CLAP's own processor (which adds the preset-load extension) and its preset-discovery factory. The
    # CLAP's createPluginFilter is the one in plugin/clap/, so the linker takes none from the shared code's
    # archive (plugin/CreatePluginFilter.cpp, the other formats').
    set(clap_sources "${PROJECT_SOURCE_DIR}/plugin/clap/ClapPluginProcessor.cpp"
                     "${PROJECT_SOURCE_DIR}/plugin/clap/FactoryPresetDiscovery.cpp")
    target_sources(${target}_CLAP PRIVATE ${clap_sources})
    set_source_files_properties(${clap_sources} PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra;-Wshadow")
endfunction()
