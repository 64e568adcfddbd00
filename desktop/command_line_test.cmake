# The command lines' manners, with no display at all: velmo answers --help and --version on
# standard output and names an unknown option (exit status 2); velmo-call --help lists its
# commands.
# Usage: cmake -DVELMO=<velmo> -DVELMO_CALL=<velmo-call> -P command_line_test.cmake

# Runs the program with `args` and checks its exit status, standard output and standard error
# against the expected status and the two regular expressions.
function(expect status out err)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY ${ARGN}
                  RESULT_VARIABLE got_status OUTPUT_VARIABLE got_out ERROR_VARIABLE got_err TIMEOUT 30)
  if(NOT got_status STREQUAL status OR NOT got_out MATCHES "${out}" OR NOT got_err MATCHES "${err}")
    message(FATAL_ERROR "${ARGN}\nexit status ${got_status}, wanted ${status}\n"
                        "standard output:\n${got_out}\nstandard error:\n${got_err}")
  endif()
endfunction()

set(usage "^Usage: velmo \\[--automation\\]\n.*\n  -V, --version  show the version and exit\n")
expect(0 "${usage}" "^$" ${VELMO} --help)
expect(0 "${usage}" "^$" ${VELMO} -h)
expect(0 "^Velmo [0-9]+\\.[0-9]+\\.[0-9]+\n$" "^$" ${VELMO} --version)
expect(0 "^Velmo [0-9]+\\.[0-9]+\\.[0-9]+\n$" "^$" ${VELMO} --automation -V)
expect(2 "^$" "^velmo: unknown option --frobnicate\nTry velmo --help.\n$" ${VELMO} --frobnicate)
expect(0 "^Usage: velmo-call <command>.*\nCommands:\n  add_asset\n(  [a-z_]+\n)*  load_folder\n(  [a-z_]+\n)*$" "^$"
       ${VELMO_CALL} --help)
