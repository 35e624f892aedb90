// The module API table: the server's own Squirrel functions, in the slot
// order modules are compiled against. Assigning each function to its slot
// makes the compiler check every signature against Squirrel's header; the
// five slots whose float width differs from this build get small adapters.
#include <squirrel.h>

#include "ext/ext_modules.h"

namespace {

ModuleApiTable g_api;
bool g_api_filled = false;

// Slot 32: a 32-bit float argument, widened to the VM's double.
void api_pushfloat32(HSQUIRRELVM v, SQFloat32 f) { sq_pushfloat(v, static_cast<SQFloat>(f)); }

// Slot 45: the VM's double narrowed to a 32-bit float.
SQRESULT api_getfloat32(HSQUIRRELVM v, SQInteger idx, SQFloat32* f) {
  SQFloat d = 0;
  SQRESULT r = sq_getfloat(v, idx, &d);
  if (SQ_SUCCEEDED(r)) *f = static_cast<SQFloat32>(d);
  return r;
}

// Slot 106: a number narrowed to a 32-bit float; anything else gives 0.
SQFloat32 api_objtofloat32(const HSQOBJECT* o) { return static_cast<SQFloat32>(sq_objtofloat(o)); }

// Slot 116: the double as it is.
void api_pushfloat64(HSQUIRRELVM v, double f) { sq_pushfloat(v, f); }

// Slot 117: the number at idx as a double (an integer is converted); the
// output is left alone when the value is not a number.
SQRESULT api_getfloat64(HSQUIRRELVM v, SQInteger idx, double* f) {
  SQFloat d = 0;
  SQRESULT r = sq_getfloat(v, idx, &d);
  if (SQ_SUCCEEDED(r)) *f = d;
  return r;
}

}  // namespace

void ext_module_api_fill() {
  if (g_api_filled) return;
  ModuleApiTable& t = g_api;
  t.sq_open = sq_open;
  t.sq_newthread = sq_newthread;
  t.sq_seterrorhandler = sq_seterrorhandler;
  t.sq_close = sq_close;
  t.sq_setforeignptr = sq_setforeignptr;
  t.sq_getforeignptr = sq_getforeignptr;
  t.sq_setprintfunc = sq_setprintfunc;
  t.sq_getprintfunc = sq_getprintfunc;
  t.sq_suspendvm = sq_suspendvm;
  t.sq_wakeupvm = sq_wakeupvm;
  t.sq_getvmstate = sq_getvmstate;

  t.sq_compile = sq_compile;
  t.sq_compilebuffer = sq_compilebuffer;
  t.sq_enabledebuginfo = sq_enabledebuginfo;
  t.sq_notifyallexceptions = sq_notifyallexceptions;
  t.sq_setcompilererrorhandler = sq_setcompilererrorhandler;

  t.sq_push = sq_push;
  t.sq_pop = sq_pop;
  t.sq_poptop = sq_poptop;
  t.sq_remove = sq_remove;
  t.sq_gettop = sq_gettop;
  t.sq_settop = sq_settop;
  t.sq_reservestack = sq_reservestack;
  t.sq_cmp = sq_cmp;
  t.sq_move = sq_move;

  t.sq_newuserdata = sq_newuserdata;
  t.sq_newtable = sq_newtable;
  t.sq_newarray = sq_newarray;
  t.sq_newclosure = sq_newclosure;
  t.sq_setparamscheck = sq_setparamscheck;
  t.sq_bindenv = sq_bindenv;
  t.sq_pushstring = sq_pushstring;
  t.sq_pushfloat = api_pushfloat32;
  t.sq_pushinteger = sq_pushinteger;
  t.sq_pushbool = sq_pushbool;
  t.sq_pushuserpointer = sq_pushuserpointer;
  t.sq_pushnull = sq_pushnull;

  t.sq_gettype = sq_gettype;
  t.sq_getsize = sq_getsize;
  t.sq_getbase = sq_getbase;
  t.sq_instanceof = sq_instanceof;
  t.sq_tostring = sq_tostring;
  t.sq_tobool = sq_tobool;
  t.sq_getstring = sq_getstring;
  t.sq_getinteger = sq_getinteger;
  t.sq_getfloat = api_getfloat32;
  t.sq_getbool = sq_getbool;
  t.sq_getthread = sq_getthread;
  t.sq_getuserpointer = sq_getuserpointer;
  t.sq_getuserdata = sq_getuserdata;
  t.sq_settypetag = sq_settypetag;
  t.sq_gettypetag = sq_gettypetag;
  t.sq_setreleasehook = sq_setreleasehook;
  t.sq_getscratchpad = sq_getscratchpad;
  t.sq_getclosureinfo = sq_getclosureinfo;
  t.sq_setnativeclosurename = sq_setnativeclosurename;
  t.sq_setinstanceup = sq_setinstanceup;
  t.sq_getinstanceup = sq_getinstanceup;
  t.sq_setclassudsize = sq_setclassudsize;
  t.sq_newclass = sq_newclass;
  t.sq_createinstance = sq_createinstance;
  t.sq_setattributes = sq_setattributes;
  t.sq_getattributes = sq_getattributes;
  t.sq_getclass = sq_getclass;
  t.sq_weakref = sq_weakref;
  t.sq_getdefaultdelegate = sq_getdefaultdelegate;

  t.sq_pushroottable = sq_pushroottable;
  t.sq_pushregistrytable = sq_pushregistrytable;
  t.sq_pushconsttable = sq_pushconsttable;
  t.sq_setroottable = sq_setroottable;
  t.sq_setconsttable = sq_setconsttable;
  t.sq_newslot = sq_newslot;
  t.sq_deleteslot = sq_deleteslot;
  t.sq_set = sq_set;
  t.sq_get = sq_get;
  t.sq_rawget = sq_rawget;
  t.sq_rawset = sq_rawset;
  t.sq_rawdeleteslot = sq_rawdeleteslot;
  t.sq_arrayappend = sq_arrayappend;
  t.sq_arraypop = sq_arraypop;
  t.sq_arrayresize = sq_arrayresize;
  t.sq_arrayreverse = sq_arrayreverse;
  t.sq_arrayremove = sq_arrayremove;
  t.sq_arrayinsert = sq_arrayinsert;
  t.sq_setdelegate = sq_setdelegate;
  t.sq_getdelegate = sq_getdelegate;
  t.sq_clone = sq_clone;
  t.sq_setfreevariable = sq_setfreevariable;
  t.sq_next = sq_next;
  t.sq_getweakrefval = sq_getweakrefval;
  t.sq_clear = sq_clear;

  t.sq_call = sq_call;
  t.sq_resume = sq_resume;
  t.sq_getlocal = sq_getlocal;
  t.sq_getfreevariable = sq_getfreevariable;
  t.sq_throwerror = sq_throwerror;
  t.sq_reseterror = sq_reseterror;
  t.sq_getlasterror = sq_getlasterror;

  t.sq_getstackobj = sq_getstackobj;
  t.sq_pushobject = sq_pushobject;
  t.sq_addref = sq_addref;
  t.sq_release = sq_release;
  t.sq_resetobject = sq_resetobject;
  t.sq_objtostring = sq_objtostring;
  t.sq_objtobool = sq_objtobool;
  t.sq_objtointeger = sq_objtointeger;
  t.sq_objtofloat = api_objtofloat32;
  t.sq_getobjtypetag = sq_getobjtypetag;

  t.sq_collectgarbage = sq_collectgarbage;
  t.sq_writeclosure = sq_writeclosure;
  t.sq_readclosure = sq_readclosure;
  t.sq_malloc = sq_malloc;
  t.sq_realloc = sq_realloc;
  t.sq_free = sq_free;
  t.sq_stackinfos = sq_stackinfos;
  t.sq_setdebughook = sq_setdebughook;

  t.sq_pushfloat64 = api_pushfloat64;
  t.sq_getfloat64 = api_getfloat64;
  g_api_filled = true;
}

const ModuleApiTable* ext_module_api() { return &g_api; }
