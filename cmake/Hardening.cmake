# Debian's hardening flags, as dpkg-buildflags gives them to Debian's own
# packages: fortified libc calls, stack protector, format checks, and a
# read-only relocation table bound at start (relro, now). The build type
# keeps choosing -g and -O. Fortifying needs optimisation, so a Debug build
# goes without it; a sanitizer build goes without all of them, it is never
# packaged.
option(PARLARO_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)
if(NOT PARLARO_HARDENING OR PARLARO_SANITIZE)
    return()
endif()

find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
    message(FATAL_ERROR "dpkg-buildflags (package dpkg-dev) gives the hardening flags; "
                        "install it (scripts/install-deps.sh) or configure with -DPARLARO_HARDENING=OFF.")
endif()

function(parlaro_debian_flags kind out)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${DPKG_BUILDFLAGS} --get ${kind}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    # -g and -O are the build type's; source paths stay whole in the debug information.
    list(FILTER flags EXCLUDE REGEX "^-(g|O.*|ffile-prefix-map=.*)$")
    set(${out} ${flags} PARENT_SCOPE)
endfunction()

parlaro_debian_flags(CPPFLAGS preprocessor_flags)
parlaro_debian_flags(CXXFLAGS compiler_flags)
parlaro_debian_flags(LDFLAGS linker_flags)
foreach(flag IN LISTS preprocessor_flags)
    if(flag MATCHES "^-D_FORTIFY_SOURCE")
        add_compile_options($<$<NOT:$<CONFIG:Debug>>:${flag}>)
    else()
        add_compile_options(${flag})
    endif()
endforeach()
add_compile_options(${compiler_flags})
add_link_options(${linker_flags})
