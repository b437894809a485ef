# parlaro_refuse_window(WHAT FILE...): stops the configuration with a plain
# message when one of the files includes one of the window's own headers
# (ui/..., parlaroFrm.h, parlaroApp.h), and configures again whenever one of
# them changes. For every part below the window: what the window uses may
# not lean on it in turn.
function(parlaro_refuse_window what)
    parlaro_refuse_includes("\"(ui/|parlaroFrm\\.h|parlaroApp\\.h)"
                            "includes the window's own code (<found>); ${what} is below the window and must not."
                            ${ARGN})
endfunction()

# parlaro_below_window(WHAT FILE...): both guards of a part below the window,
# no toolkit and none of the window's code.
function(parlaro_below_window what)
    parlaro_refuse_toolkit("${what}" ${ARGN})
    parlaro_refuse_window("${what}" ${ARGN})
endfunction()
