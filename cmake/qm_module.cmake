# Native script modules: shared objects the server opens at run time.
#
# qm_add_module(<name> <sources>...) builds <name>.so (no "lib" prefix, the
# name scripts and server.conf use) against the public module header only:
#   -fvisibility=hidden   only the QM_MODULE_EXPORT entry points are visible;
#   -Wl,--no-undefined    a module that calls Squirrel directly instead of
#                         through the module API table fails to link;
#   RUNPATH $ORIGIN       libraries put beside the module are found.
# Modules never link the squirrel target.
function(qm_add_module name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN")
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_compile_options(${name} PRIVATE ${QM_WARNINGS})
  target_link_options(${name} PRIVATE -Wl,--no-undefined -Wl,--enable-new-dtags)
endfunction()
