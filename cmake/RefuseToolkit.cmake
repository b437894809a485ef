# parlaro_refuse_toolkit(WHAT FILE...): stops the configuration with a plain
# message when one of the files includes a wxWidgets header, and configures
# again whenever one of them changes. For the parts that must know nothing
# of the GUI (every part below the window).
function(parlaro_refuse_toolkit what)
    foreach(file IN LISTS ARGN)
        file(STRINGS ${file} toolkit_includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]wx/")
        if(toolkit_includes)
            message(FATAL_ERROR "${file} includes wxWidgets; ${what} must not.")
        endif()
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARGN})
endfunction()
