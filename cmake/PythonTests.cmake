# ionmbe_python_test(MODULE LABELS label... [MAY_SKIP] [TIMEOUT seconds] [RESOURCE_LOCK name...])
#
# Registers the unittest module MODULE.py of the current source directory as
# the CTest test python.MODULE, run by Debian's interpreter (Psi4 is built for
# it) in that directory, with $IONMBE set to the ionmbe just built,
# $IONMBE_VERSION to the project's version, and on $PYTHONPATH the tools'
# package (python/) and the tests' support package (tests/support/), which
# the tests import by name. MAY_SKIP:
# the module skips when something it needs is missing (root, a package), and
# CTest then shows it as skipped, not passed. For example:
#   ionmbe_python_test(test_report LABELS unit)
set(IONMBE_PYTHON /usr/bin/python3 CACHE FILEPATH "The Python interpreter of the tools and their tests")

function(ionmbe_python_test module)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "MAY_SKIP" "TIMEOUT" "LABELS;RESOURCE_LOCK")
  if(NOT ARG_LABELS)
    message(FATAL_ERROR "ionmbe_python_test(${module}): give its LABELS (unit, psi4, slurm, ...)")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME python.${module}
           COMMAND ${IONMBE_PYTHON} -m unittest -v ${module}
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(python.${module} PROPERTIES
    LABELS "${ARG_LABELS}"
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "IONMBE=$<TARGET_FILE:ionmbe>;IONMBE_VERSION=${PROJECT_VERSION};PYTHONDONTWRITEBYTECODE=1;\
PYTHONPATH=${PROJECT_SOURCE_DIR}/python:${PROJECT_SOURCE_DIR}/tests/support")
  if(ARG_MAY_SKIP)
    set_tests_properties(python.${module} PROPERTIES SKIP_REGULAR_EXPRESSION "OK \\(skipped=[0-9]+\\)")
  endif()
  if(ARG_RESOURCE_LOCK)
    set_tests_properties(python.${module} PROPERTIES RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
endfunction()
