// A VM with one native module loaded the way the server loads it (the
// server's module API table, the image kept mapped), for the module
// benchmarks. Any failure aborts: a benchmark has nobody to report to.
#pragma once
#include <dlfcn.h>
#include <squirrel.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ext/ext_modules.h"

struct BenchModuleVm {
  HSQUIRRELVM v = nullptr;
  QmModuleHookFunction pulse = nullptr;
  QmModuleHookFunction unload = nullptr;

  explicit BenchModuleVm(const char* module_path) {
    ext_module_api_fill();
    v = sq_open(1024);
    void* lib = dlopen(module_path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!lib) {
      fprintf(stderr, "%s\n", dlerror());
      abort();
    }
    auto load = reinterpret_cast<QmModuleLoadFunction>(dlsym(lib, "SQLoad"));
    pulse = reinterpret_cast<QmModuleHookFunction>(dlsym(lib, "SQPulse"));
    unload = reinterpret_cast<QmModuleHookFunction>(dlsym(lib, "SQUnload"));
    load(v, ext_module_api());
  }
  ~BenchModuleVm() {
    unload();
    sq_close(v);
  }
  BenchModuleVm(const BenchModuleVm&) = delete;
  BenchModuleVm& operator=(const BenchModuleVm&) = delete;

  // Compiles source and runs it; the script defines globals.
  void run(const std::string& source) {
    sq_pushroottable(v);
    if (SQ_FAILED(sq_compilebuffer(v, source.c_str(), static_cast<SQInteger>(source.size()), "bench", SQTrue))) abort();
    sq_push(v, -2);
    if (SQ_FAILED(sq_call(v, 1, SQFalse, SQTrue))) abort();
    sq_settop(v, 0);
  }
  // Calls a global function without arguments.
  void call(const char* function) {
    sq_pushroottable(v);
    sq_pushstring(v, function, -1);
    sq_get(v, -2);
    sq_pushroottable(v);
    if (SQ_FAILED(sq_call(v, 1, SQFalse, SQTrue))) abort();
    sq_settop(v, 0);
  }
  // An integer global, -1 when it is missing.
  SQInteger global(const char* name) {
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    SQInteger n = -1;
    if (SQ_SUCCEEDED(sq_get(v, -2))) sq_getinteger(v, -1, &n);
    sq_settop(v, 0);
    return n;
  }
};
