# Squirrel 3.1, prepared by scripts/setup-deps.sh (Debian's squirrel3 source
# with its security patches and our integer-overflow mend), or any local
# Squirrel 3.1 tree the owner points QM_SQUIRREL_DIR at.
#
# Built as a static, position-independent library. SQUSEDOUBLE is public so
# that every file including squirrel.h (server, modules, tests) agrees on the
# size of a float; on 64-bit Linux squirrel.h turns on _SQ64 by itself.
set(QM_SQUIRREL_DIR "${CMAKE_SOURCE_DIR}/.deps/squirrel-3.1" CACHE PATH
    "Prepared Squirrel 3.1 source tree (scripts/setup-deps.sh makes it)")

if(NOT EXISTS "${QM_SQUIRREL_DIR}/include/squirrel.h")
  message(FATAL_ERROR
    "Squirrel 3.1 sources not found in ${QM_SQUIRREL_DIR}.\n"
    "Run scripts/setup-deps.sh first, or pass -DQM_SQUIRREL_DIR=<tree>.")
endif()

set(QM_SQUIRREL_FILES
  squirrel/sqapi.cpp squirrel/sqbaselib.cpp squirrel/sqclass.cpp
  squirrel/sqcompiler.cpp squirrel/sqdebug.cpp squirrel/sqfuncstate.cpp
  squirrel/sqlexer.cpp squirrel/sqmem.cpp squirrel/sqobject.cpp
  squirrel/sqstate.cpp squirrel/sqtable.cpp squirrel/sqvm.cpp
  sqstdlib/sqstdaux.cpp sqstdlib/sqstdblob.cpp sqstdlib/sqstdio.cpp
  sqstdlib/sqstdmath.cpp sqstdlib/sqstdrex.cpp sqstdlib/sqstdstream.cpp
  sqstdlib/sqstdstring.cpp sqstdlib/sqstdsystem.cpp)
list(TRANSFORM QM_SQUIRREL_FILES PREPEND "${QM_SQUIRREL_DIR}/")

add_library(squirrel STATIC ${QM_SQUIRREL_FILES})
# Squirrel 3.1 predates C++20 (its "type" macro collides with <compare>).
set_target_properties(squirrel PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_STANDARD 11)
target_compile_definitions(squirrel PUBLIC SQUSEDOUBLE)
target_include_directories(squirrel SYSTEM PUBLIC "${QM_SQUIRREL_DIR}/include")
target_include_directories(squirrel PRIVATE "${QM_SQUIRREL_DIR}/squirrel")
# Third-party code: keep its own warnings out of our build output. Script
# integers wrap on overflow as the language intends; -fwrapv makes that
# defined behaviour, so the sanitizer build does not stop a script that
# counts past the largest integer.
target_compile_options(squirrel PRIVATE -w -fno-strict-aliasing -fwrapv)

# Without the mend, a script dividing the smallest integer by -1 kills the
# whole server with SIGFPE.
file(STRINGS "${QM_SQUIRREL_DIR}/squirrel/sqvm.cpp" QM_SQUIRREL_MEND REGEX "SQ_INTEGER_MIN")
if(NOT QM_SQUIRREL_MEND)
  message(WARNING
    "${QM_SQUIRREL_DIR} lacks the integer-overflow mend "
    "(scripts/squirrel-integer-overflow.patch); scripts/setup-deps.sh applies it.")
endif()
# Without the call-depth limit, a script that recurses without end stalls the
# server while the VM stack grows.
file(STRINGS "${QM_SQUIRREL_DIR}/squirrel/sqvm.cpp" QM_SQUIRREL_DEPTH REGEX "SQ_MAX_CALL_DEPTH")
if(NOT QM_SQUIRREL_DEPTH)
  message(WARNING
    "${QM_SQUIRREL_DIR} lacks the call-depth mend "
    "(scripts/squirrel-call-depth.patch); scripts/setup-deps.sh applies it.")
endif()
# Without the script-safety mend, newthread(print) kills the server.
file(STRINGS "${QM_SQUIRREL_DIR}/squirrel/sqbaselib.cpp" QM_SQUIRREL_SAFETY REGEX "newthread needs a script function")
if(NOT QM_SQUIRREL_SAFETY)
  message(WARNING
    "${QM_SQUIRREL_DIR} lacks the script-safety mend "
    "(scripts/squirrel-script-safety.patch); scripts/setup-deps.sh applies it.")
endif()
