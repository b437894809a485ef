# parlaro_refuse_toolkit(WHAT FILE...): stops the configuration with a plain
# message when one of the files includes a wxWidgets header, and configures
# again whenever one of them changes. For the parts that must know nothing
# of the GUI (every part below the window).
include(${CMAKE_CURRENT_LIST_DIR}/RefuseIncludes.cmake)

function(parlaro_refuse_toolkit what)
    parlaro_refuse_includes("[<\"]wx/" "includes wxWidgets; ${what} must not." ${ARGN})
endfunction()
