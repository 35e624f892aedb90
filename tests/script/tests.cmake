# Tests of src/script.
list(APPEND QM_UNIT_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_squirrel_build.cpp)
