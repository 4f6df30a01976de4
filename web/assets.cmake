# Assembles the editor's page folder ${CMAKE_BINARY_DIR}/web (the page, the tweaks module, the three web
# libraries from node_modules and the generated artwork) and compiles it into the module as the named
# resources the resource provider serves. Included from the root CMakeLists.txt after juce_add_plugin.

find_program(NODE node)
if(NOT NODE)
    message(FATAL_ERROR "node is needed to generate the editor artwork (tools/make-art.mjs)")
endif()

set(tolvane_web_out "${CMAKE_BINARY_DIR}/web")
set(tolvane_node_modules "${PROJECT_SOURCE_DIR}/node_modules")

# Source -> file name in the page folder, in resource-table order (the order the provider searches).
set(tolvane_web_copied
    "${CMAKE_CURRENT_LIST_DIR}/index.html|index.html"
    "${CMAKE_CURRENT_LIST_DIR}/tweaks-panel.jsx|tweaks-panel.jsx"
    "${tolvane_node_modules}/react/umd/react.production.min.js|react.production.min.js"
    "${tolvane_node_modules}/react-dom/umd/react-dom.production.min.js|react-dom.production.min.js"
    "${tolvane_node_modules}/@babel/standalone/babel.min.js|babel.min.js")
set(tolvane_web_art bg.png bg-adv.png knob.png)

file(MAKE_DIRECTORY "${tolvane_web_out}")

set(tolvane_web_files)
foreach(entry IN LISTS tolvane_web_copied)
    string(REPLACE "|" ";" pair "${entry}")
    list(GET pair 0 source)
    list(GET pair 1 name)
    if(NOT EXISTS "${source}")
        message(FATAL_ERROR "${source} is missing; run `make setup` (npm ci installs the web libraries)")
    endif()
    add_custom_command(
        OUTPUT "${tolvane_web_out}/${name}"
        COMMAND "${CMAKE_COMMAND}" -E copy "${source}" "${tolvane_web_out}/${name}"
        DEPENDS "${source}"
        COMMENT "Copying ${name} into the page folder"
        VERBATIM)
    list(APPEND tolvane_web_files "${tolvane_web_out}/${name}")
endforeach()

set(tolvane_web_art_files)
foreach(name IN LISTS tolvane_web_art)
    list(APPEND tolvane_web_art_files "${tolvane_web_out}/${name}")
endforeach()

add_custom_command(
    OUTPUT ${tolvane_web_art_files}
    COMMAND "${NODE}" "${PROJECT_SOURCE_DIR}/tools/make-art.mjs" "${tolvane_web_out}"
    DEPENDS "${PROJECT_SOURCE_DIR}/tools/make-art.mjs"
    COMMENT "Generating the panel and knob artwork"
    VERBATIM)
list(APPEND tolvane_web_files ${tolvane_web_art_files})

# The assembled folder on its own, so the page tests can run without the C++ build.
add_custom_target(tolvane_web_page DEPENDS ${tolvane_web_files})

# Resource names come from the file names: "." becomes "_" and "-" is dropped (index_html, tweakspanel_jsx,
# react_production_min_js, reactdom_production_min_js, babel_min_js, bg_png, bgadv_png, knob_png).
juce_add_binary_data(TolvaneWebAssets
    NAMESPACE BinaryData
    HEADER_NAME BinaryData.h
    SOURCES ${tolvane_web_files})
add_dependencies(TolvaneWebAssets tolvane_web_page)
