# parlaro_refuse_includes(PATTERN TOLD FILE...): stops the configuration with
# a plain message when one of the files includes a header whose quoted or
# bracketed path begins as PATTERN (a regular expression) says, and
# configures again whenever one of them changes. The message is the file's
# path and TOLD, in which <found> stands for the include lines found.
function(parlaro_refuse_includes pattern told)
    foreach(file IN LISTS ARGN)
        file(STRINGS ${file} found REGEX "^[ \t]*#[ \t]*include[ \t]*${pattern}")
        if(found)
            string(REPLACE "<found>" "${found}" message "${told}")
            message(FATAL_ERROR "${file} ${message}")
        endif()
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARGN})
endfunction()
