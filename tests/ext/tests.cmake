# Tests of src/ext: the module API table in-process, and the module host
# through the real Server with small modules built here.
include(${CMAKE_SOURCE_DIR}/cmake/qm_module.cmake)
set(QM_TEST_MODULES_DIR ${CMAKE_BINARY_DIR}/test-modules)
set(QM_TEST_MODULES tm_basic tm_refuse tm_none tm_plugin tm_needs)
foreach(m IN LISTS QM_TEST_MODULES)
  qm_add_module(${m} ${CMAKE_CURRENT_LIST_DIR}/modules/${m}.c)
  set_target_properties(${m} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${QM_TEST_MODULES_DIR})
endforeach()
# Hosted plugins, in C against the plugin header alone.
set(QM_TEST_PLUGINS tp_record tp_finder tp_refuse tp_initfail tp_api3 tp_sqhost)
foreach(m IN LISTS QM_TEST_PLUGINS)
  qm_add_module(${m} ${CMAKE_CURRENT_LIST_DIR}/plugins/${m}.c)
  set_target_properties(${m} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${QM_TEST_MODULES_DIR})
endforeach()
list(APPEND QM_TEST_MODULES ${QM_TEST_PLUGINS})
add_library(tm_dep SHARED ${CMAKE_CURRENT_LIST_DIR}/modules/tm_dep.c)
set_target_properties(tm_dep PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${QM_TEST_MODULES_DIR}/dep C_VISIBILITY_PRESET hidden)
target_link_libraries(tm_needs PRIVATE tm_dep)

list(APPEND QM_UNIT_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_module_api.cpp ${CMAKE_CURRENT_LIST_DIR}/test_plugins.cpp)
list(APPEND QM_E2E_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_modules_e2e.cpp ${CMAKE_CURRENT_LIST_DIR}/test_plugins_e2e.cpp)
