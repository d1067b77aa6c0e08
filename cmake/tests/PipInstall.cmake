# `pip install .` from the sources, offline, into a fresh virtual environment; the module
# is then imported from another folder, with nothing on PYTHONPATH, and loads the sample
# data. Arguments: -DPYTHON (the interpreter the module is built for) -DSOURCE_DIR -DWORK
# -DDATA -DCHECK (InstalledModule.py).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Steps.cmake)

file(REMOVE_RECURSE ${WORK})
# Debian's setuptools and wheel come from the system's packages.
run_step("Making the virtual environment" ${PYTHON} -m venv --system-site-packages ${WORK}/venv)
set(venvPython ${WORK}/venv/bin/python)
run_step("pip install" ${CMAKE_COMMAND} -E env --unset=PYTHONPATH
    ${venvPython} -m pip install --no-build-isolation --no-index --no-cache-dir ${SOURCE_DIR})
run_step("Finding the environment's packages" ${venvPython} -c "print(__import__('sysconfig').get_path('platlib'))")
string(STRIP "${STEP_OUTPUT}" packages)
# The module and its stubs, and nothing of the other packages' files.
file(GLOB stray LIST_DIRECTORIES true ${packages}/share ${packages}/include ${packages}/lib ${packages}/bin
    ${packages}/*.a)
if(stray)
    message(FATAL_ERROR "pip installed more than the module: ${stray}")
endif()
file(MAKE_DIRECTORY ${WORK}/elsewhere)
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=PYTHONPATH PYTHONDONTWRITEBYTECODE=1
        ${venvPython} ${CHECK} ${packages} ${DATA}
    WORKING_DIRECTORY ${WORK}/elsewhere RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "The installed module failed (${result}):\n${output}")
endif()
message(STATUS "${output}")
