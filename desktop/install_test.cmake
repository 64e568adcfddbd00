# Installs the build into a fresh prefix and checks what a desktop needs to
# start the program from its menu: the program, a desktop entry that passes
# desktop-file-validate and names that program and an installed icon.
# Usage: cmake -DBUILD=<build dir> -DPREFIX=<empty dir> -P install_test.cmake

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

set(entry ${PREFIX}/share/applications/app.velmo.desktop.desktop)
foreach(path ${PREFIX}/bin/velmo ${entry})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

execute_process(COMMAND desktop-file-validate ${entry} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate: ${status} ${out}")
endif()

file(STRINGS ${entry} exec REGEX "^Exec=")
file(STRINGS ${entry} icon REGEX "^Icon=")
if(NOT exec STREQUAL "Exec=velmo")
  message(FATAL_ERROR "the entry starts ${exec}, not the installed velmo")
endif()
string(REPLACE "Icon=" "" icon "${icon}")
foreach(size 32 48 128 256)
  set(png ${PREFIX}/share/icons/hicolor/${size}x${size}/apps/${icon}.png)
  if(NOT EXISTS ${png})
    message(FATAL_ERROR "no ${size}px icon: ${png}")
  endif()
endforeach()
message(STATUS "installed: ${PREFIX}")
