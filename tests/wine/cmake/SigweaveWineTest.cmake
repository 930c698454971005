# sigweave_wine_test(): register a CTest test that runs inside the Wine tier's prefix.
#
#   sigweave_wine_test(NAME <name>
#                      COMMAND <exe-target | program.exe | script.sh | program> [args...]
#                      [NEEDS_DISPLAY]
#                      [ENV <k=v>...]
#                      [TIMEOUT <seconds>]            default 120
#                      [WORKING_DIRECTORY <dir>]      default: the current binary dir
#                      [LABELS <label>...]            "wine" is always added
#                      [PROPERTIES <prop> <value>...]) any further set_tests_properties pairs
#
# How the command runs (tests/wine/scripts/wine-run.sh does it):
#   - an executable target of this build, or anything ending in .exe, runs as `wine <exe> args...`;
#   - anything ending in .sh runs as `bash <script> args...`; the script calls "$WINE" itself (for example
#     to start two Windows processes) and has the same environment;
#   - anything else runs as given (cmake -P, python3, ...).
#   Arguments may use generator expressions, e.g. $<TARGET_FILE:winprobe> to hand a script the path of a
#   cross-built program.
#
# Every test gets, from the fixture "sigweave_wine" (set up once per ctest run, torn down at its end):
#   WINEPREFIX        a fresh prefix under <build>/wine-tier/prefix (wineboot -i, ShowCrashDialog=0)
#   WINEDEBUG=-all, WINEDLLOVERRIDES=mscoree,mshtml=
#   WINE, WINESERVER  the programs to call from scripts
#   DISPLAY           only when a Xvfb runs (see below); unset otherwise
#   SIGWEAVE_WINE_TIER_DIR  <build>/wine-tier (a scratch folder a test may write below)
# A `wineserver -p` stays up for the whole run, so a process starts in ~0.1 s.
#
# Graphics: without any NEEDS_DISPLAY test, the prefix uses Wine's null graphics driver (windows and
# messages work headless; no Direct3D). If at least one registered test says NEEDS_DISPLAY, one Xvfb is
# started before the wineserver and every test of the run sees its DISPLAY (the first Wine process fixes
# the desktop's driver, so all processes must share one choice).
#
# Every test has a time-out: wine-run.sh kills the command's whole process group a few seconds before
# CTest's own TIMEOUT, and the cleanup fixture stops the wineserver (which ends every Wine process of the
# prefix) and the Xvfb.
#
# A GoogleTest executable cross-built for Windows is registered as one test:
#   sigweave_wine_test(NAME foo_tests COMMAND foo_tests --gtest_brief=1)

set(SIGWEAVE_WINE_SCRIPTS_DIR ${CMAKE_CURRENT_LIST_DIR}/../scripts)
cmake_path(NORMAL_PATH SIGWEAVE_WINE_SCRIPTS_DIR)

set(SIGWEAVE_WINE_TIER_DIR ${CMAKE_BINARY_DIR}/wine-tier)
set(SIGWEAVE_WINE_FIXTURE sigweave_wine)
set_property(GLOBAL PROPERTY SIGWEAVE_WINE_NEEDS_DISPLAY OFF)

function(sigweave_wine_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "NEEDS_DISPLAY" "NAME;TIMEOUT;WORKING_DIRECTORY"
                        "COMMAND;ENV;LABELS;PROPERTIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "sigweave_wine_test: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_NAME OR NOT arg_COMMAND)
    message(FATAL_ERROR "sigweave_wine_test: NAME and COMMAND are required")
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  if(arg_NEEDS_DISPLAY)
    set_property(GLOBAL PROPERTY SIGWEAVE_WINE_NEEDS_DISPLAY ON)
  endif()

  list(POP_FRONT arg_COMMAND program)
  if(TARGET ${program})
    set(program $<TARGET_FILE:${program}>)
  endif()

  # The runner's own limit ends the process group before CTest gives up on the test.
  math(EXPR inner_timeout "${arg_TIMEOUT} - 5")
  if(inner_timeout LESS 5)
    set(inner_timeout ${arg_TIMEOUT})
  endif()

  add_test(NAME ${arg_NAME}
           COMMAND bash ${SIGWEAVE_WINE_SCRIPTS_DIR}/wine-run.sh ${SIGWEAVE_WINE_TIER_DIR} ${inner_timeout}
                   ${program} ${arg_COMMAND}
           WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
  set_tests_properties(${arg_NAME} PROPERTIES
    FIXTURES_REQUIRED ${SIGWEAVE_WINE_FIXTURE}
    TIMEOUT ${arg_TIMEOUT}
    LABELS "wine;${arg_LABELS}")
  if(arg_ENV)
    set_tests_properties(${arg_NAME} PROPERTIES ENVIRONMENT "${arg_ENV}")
  endif()
  if(arg_PROPERTIES)
    set_tests_properties(${arg_NAME} PROPERTIES ${arg_PROPERTIES})
  endif()
endfunction()

# Writes the tier's settings once every directory has registered its tests (NEEDS_DISPLAY is known then).
function(_sigweave_wine_write_config)
  get_property(needs_display GLOBAL PROPERTY SIGWEAVE_WINE_NEEDS_DISPLAY)
  get_property(wine GLOBAL PROPERTY SIGWEAVE_WINE_PROGRAM)
  get_property(wineserver GLOBAL PROPERTY SIGWEAVE_WINESERVER_PROGRAM)
  get_property(xvfb GLOBAL PROPERTY SIGWEAVE_XVFB_PROGRAM)
  get_property(tier_dir GLOBAL PROPERTY SIGWEAVE_WINE_TIER_DIR)
  if(needs_display)
    set(needs_display 1)
  else()
    set(needs_display 0)
  endif()
  file(MAKE_DIRECTORY ${tier_dir})
  file(WRITE ${tier_dir}/config.sh
       "# Written by CMake: the Wine tier's settings for tests/wine/scripts.\n"
       "SIGWEAVE_WINE='${wine}'\n"
       "SIGWEAVE_WINESERVER='${wineserver}'\n"
       "SIGWEAVE_XVFB='${xvfb}'\n"
       "SIGWEAVE_WINE_NEEDS_DISPLAY=${needs_display}\n")
endfunction()

function(_sigweave_wine_setup_tier)
  set(wine ${CMAKE_CROSSCOMPILING_EMULATOR})
  if(NOT wine)
    find_program(wine_found NAMES wine REQUIRED)
    set(wine ${wine_found})
  endif()
  get_filename_component(wine_dir ${wine} DIRECTORY)
  find_program(SIGWEAVE_WINESERVER NAMES wineserver HINTS ${wine_dir} /usr/lib/wine)
  if(NOT SIGWEAVE_WINESERVER)
    message(FATAL_ERROR "The Wine tier needs wineserver (apt-get install wine), or configure with "
                        "-DSIGWEAVE_TESTS=OFF")
  endif()
  find_program(SIGWEAVE_XVFB NAMES Xvfb)
  set_property(GLOBAL PROPERTY SIGWEAVE_WINE_PROGRAM ${wine})
  set_property(GLOBAL PROPERTY SIGWEAVE_WINESERVER_PROGRAM ${SIGWEAVE_WINESERVER})
  set_property(GLOBAL PROPERTY SIGWEAVE_XVFB_PROGRAM "${SIGWEAVE_XVFB}")
  set_property(GLOBAL PROPERTY SIGWEAVE_WINE_TIER_DIR ${SIGWEAVE_WINE_TIER_DIR})

  add_test(NAME wine_tier_setup
           COMMAND bash ${SIGWEAVE_WINE_SCRIPTS_DIR}/wine-fixture.sh setup ${SIGWEAVE_WINE_TIER_DIR})
  set_tests_properties(wine_tier_setup PROPERTIES FIXTURES_SETUP ${SIGWEAVE_WINE_FIXTURE} TIMEOUT 180
                                                  LABELS wine)
  add_test(NAME wine_tier_cleanup
           COMMAND bash ${SIGWEAVE_WINE_SCRIPTS_DIR}/wine-fixture.sh cleanup ${SIGWEAVE_WINE_TIER_DIR})
  set_tests_properties(wine_tier_cleanup PROPERTIES FIXTURES_CLEANUP ${SIGWEAVE_WINE_FIXTURE} TIMEOUT 60
                                                    LABELS wine)

  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _sigweave_wine_write_config)
endfunction()

_sigweave_wine_setup_tier()
