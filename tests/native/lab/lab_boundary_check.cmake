# The display lab is the driver, Windows and the television: it includes of the product only the ports,
# the records, the byte helpers and the log (sigweave/platform/, sigweave/base/, sigweave/log/), so the
# lab never shares the product's reading of what it simulates. Run with -DLAB_DIR=<lab/display>.
file(GLOB sources "${LAB_DIR}/*.h" "${LAB_DIR}/*.cpp")
set(breaches "")
foreach(source IN LISTS sources)
  get_filename_component(name "${source}" NAME)
  file(STRINGS "${source}" includes REGEX "^#include \"sigweave/")
  foreach(line IN LISTS includes)
    if(NOT line MATCHES "^#include \"sigweave/(platform|base|log)/")
      list(APPEND breaches "${name}: ${line}")
    endif()
  endforeach()
endforeach()
if(breaches)
  list(JOIN breaches "\n  " text)
  message(FATAL_ERROR "lab/display includes product modules beyond ports and records:\n  ${text}")
endif()
