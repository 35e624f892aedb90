include(${CMAKE_CURRENT_LIST_DIR}/console.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/lifecycle.cmake)
