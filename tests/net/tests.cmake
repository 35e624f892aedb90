include(${CMAKE_CURRENT_LIST_DIR}/encode.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/host.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/world.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/join.cmake)
