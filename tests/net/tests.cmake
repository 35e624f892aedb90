include(${CMAKE_CURRENT_LIST_DIR}/encode.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/host.cmake)
