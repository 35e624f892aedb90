/*
 * qm_module.h - the native module interface of the Quillmark server.
 *
 * A native module is a shared library that adds functions and classes to the
 * server's Squirrel scripts. The server loads it at run time, hands it the
 * one Squirrel VM and the address of a ModuleApiTable, pulses it once per
 * server tick and unloads it when the VM is torn down. A module never links
 * Squirrel itself: every VM operation goes through the table, so it always
 * works with exactly the Squirrel build that the server carries. This header
 * is the whole contract; it needs nothing but a C11 or C++11 compiler.
 * Modules do not include Squirrel's own squirrel.h; code that does (the
 * server) includes it before this header, which then uses its types and
 * checks that they are the 64-bit, double-precision build.
 *
 * Exports (looked up by these exact names, C linkage):
 *
 *   int SQLoad(HSQUIRRELVM vm, const ModuleApiTable* api)   required
 *       Called once right after the library is opened. Keep both pointers,
 *       register functions and classes (normally in the root table) and
 *       return 0 or more to be accepted; a negative value refuses the load,
 *       and the module must then leave nothing behind in the VM.
 *       The same library image may be loaded again after a script reload
 *       (the server keeps images mapped, see "Unloading" below), so SQLoad
 *       must re-initialise every piece of static state on every call.
 *   int SQUnload(void)   optional
 *       Called once before the VM closes, while it is still alive: release
 *       every VM object the module holds (sq_release of kept references).
 *   int SQPulse(void)    optional
 *       Called once per server tick (about every 10 ms) on the main thread.
 *       A module with threads of its own hands their results to scripts
 *       here; the table must never be called from any other thread.
 *   int SQCallback(void) optional; recorded, never called.
 *   Results of SQUnload, SQPulse and SQCallback are ignored.
 *
 * Loading: `plugins qm_db my_module` in server.conf loads modules in list
 * order when the scripts start; scripts call LoadModule("name"). A name is
 * looked for in the folders Modules/, modules/, plugins/, Plugins/ (in that
 * order, relative to the server's working folder). A name that ends in
 * ".so" or ".dll" (any letter case) counts as having an extension; ".dll" is
 * replaced by ".so", otherwise ".so" is appended, so a server.conf written
 * for Windows (`plugins qm_db qm_http`) loads unchanged. LoadModule refuses
 * names that contain '/', '\', ".." or ':'. At most 32 modules are loaded.
 *
 * The 64-bit Linux form of the interface:
 *   - A module is an ELF shared object opened with dlopen(RTLD_NOW |
 *     RTLD_LOCAL): every symbol must resolve at load time. Put the
 *     libraries a module depends on beside it and link it with
 *     -Wl,-rpath,'$ORIGIN' (RUNPATH $ORIGIN) so that it finds them.
 *   - Build modules with -fvisibility=hidden (only the exports above are
 *     visible, marked with QM_MODULE_EXPORT) and -Wl,--no-undefined (a
 *     module that calls Squirrel directly instead of through the table fails
 *     to link instead of failing at load time). The server executable does
 *     not export Squirrel's symbols, so a module that links a Squirrel copy
 *     of its own by mistake cannot replace the server's functions.
 *   - Calling convention: the platform's (System V AMD64). QM_CALL is empty
 *     here; it stays in the signatures so that module sources also build for
 *     32-bit Windows, where it is __cdecl.
 *   - Integer types follow the server's Squirrel build (64-bit integers,
 *     double floats): SQInteger and SQRESULT are 64-bit signed,
 *     SQUnsignedInteger, SQBool and SQHash 64-bit unsigned, SQFloat is a
 *     64-bit double. A SQRESULT below zero is an error (SQ_FAILED).
 *   - Slots 32 (sq_pushfloat), 45 (sq_getfloat) and 106 (sq_objtofloat)
 *     take or give a 32-bit float, typed SQFloat32 (never SQFloat): the
 *     VM's double narrowed, or widened on the way in. Slots 116
 *     (sq_pushfloat64) and 117 (sq_getfloat64) carry the full double; use
 *     them for every script float.
 *   - HSQOBJECT is 16 bytes: the object type (32 bits), 4 bytes of padding,
 *     then the 8-byte value (pointer, 64-bit integer or double). It is
 *     passed by value to sq_pushobject and by pointer everywhere else.
 *   - Callbacks (SQFUNCTION, SQRELEASEHOOK, ...) return SQInteger.
 *   - Strings are 8-bit, NUL-terminated.
 *
 * Unloading: all modules are unloaded together when the VM is torn down (at
 * shutdown, on a full script reload and before an update restart): SQUnload
 * runs while the VM is alive, and the library image is only let go after
 * the VM has closed, so release hooks of instances that scripts still hold
 * never run in unmapped code.
 *
 * Concurrency: SQLoad, SQUnload, SQPulse and every registered native
 * function run on the server's main thread, which is the only thread that
 * runs scripts; no locking is needed around table calls there.
 *
 * A minimal module (see modules/example/ for one with its build line):
 *
 *   #include <quillmark/qm_module.h>
 *   static const ModuleApiTable* api;
 *   static SQInteger hello(HSQUIRRELVM v) {
 *     api->sq_pushstring(v, "hello", -1);
 *     return 1;
 *   }
 *   QM_MODULE_EXPORT int QM_CALL SQLoad(HSQUIRRELVM v, const ModuleApiTable* table) {
 *     api = table;
 *     api->sq_pushroottable(v);
 *     api->sq_pushstring(v, "Hello", -1);
 *     api->sq_newclosure(v, hello, 0);
 *     api->sq_newslot(v, -3, SQFalse);
 *     api->sq_pop(v, 1);
 *     return 0;
 *   }
 */
#ifndef QUILLMARK_QM_MODULE_H
#define QUILLMARK_QM_MODULE_H

#include <stddef.h>
#include <stdint.h>

#if !defined(__x86_64__) && !defined(_M_X64) && !defined(__aarch64__)
#error "qm_module.h describes the 64-bit interface of the server"
#endif

/* Calling convention and export marks. */
#if defined(_WIN32)
#define QM_CALL
#define QM_EXPORT_ATTR __declspec(dllexport)
#else
#define QM_CALL
#define QM_EXPORT_ATTR __attribute__((visibility("default")))
#endif
#ifdef __cplusplus
#define QM_MODULE_EXPORT extern "C" QM_EXPORT_ATTR
#else
#define QM_MODULE_EXPORT QM_EXPORT_ATTR
#endif

#ifdef __cplusplus
#define QM_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define QM_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* A 32-bit float in the three slots that narrow the VM's doubles. */
typedef float SQFloat32;

#ifdef _SQUIRREL_H_
/* The server (or anything else that includes Squirrel's own header) uses
 * Squirrel's types; they must be the 64-bit, double-precision build. */
#ifdef SQUNICODE
#error "the module interface uses 8-bit strings"
#endif
#else
/* ---- The Squirrel types of the server's build -------------------------- */
typedef long long SQInteger;
typedef unsigned long long SQUnsignedInteger;
typedef unsigned long long SQHash;
typedef int SQInt32;
typedef unsigned int SQUnsignedInteger32;
typedef double SQFloat;
typedef SQUnsignedInteger SQBool;
typedef SQInteger SQRESULT;
typedef char SQChar;
typedef void* SQUserPointer;

#define SQTrue (1)
#define SQFalse (0)
#define SQ_OK (0)
#define SQ_ERROR (-1)
#define SQ_FAILED(res) ((res) < 0)
#define SQ_SUCCEEDED(res) ((res) >= 0)
#define _SC(a) a

#define SQ_VMSTATE_IDLE 0
#define SQ_VMSTATE_RUNNING 1
#define SQ_VMSTATE_SUSPENDED 2

#define SQOBJECT_REF_COUNTED 0x08000000
#define SQOBJECT_NUMERIC 0x04000000
#define SQOBJECT_DELEGABLE 0x02000000
#define SQOBJECT_CANBEFALSE 0x01000000
#define SQ_MATCHTYPEMASKSTRING (-99999)
#define _RT_MASK 0x00FFFFFF
#define _RAW_TYPE(type) (type & _RT_MASK)
#define _RT_NULL 0x00000001
#define _RT_INTEGER 0x00000002
#define _RT_FLOAT 0x00000004
#define _RT_BOOL 0x00000008
#define _RT_STRING 0x00000010
#define _RT_TABLE 0x00000020
#define _RT_ARRAY 0x00000040
#define _RT_USERDATA 0x00000080
#define _RT_CLOSURE 0x00000100
#define _RT_NATIVECLOSURE 0x00000200
#define _RT_GENERATOR 0x00000400
#define _RT_USERPOINTER 0x00000800
#define _RT_THREAD 0x00001000
#define _RT_FUNCPROTO 0x00002000
#define _RT_CLASS 0x00004000
#define _RT_INSTANCE 0x00008000
#define _RT_WEAKREF 0x00010000
#define _RT_OUTER 0x00020000

/* The object type codes of Squirrel 3.1. */
typedef enum tagSQObjectType {
  OT_NULL = (_RT_NULL | SQOBJECT_CANBEFALSE),
  OT_INTEGER = (_RT_INTEGER | SQOBJECT_NUMERIC | SQOBJECT_CANBEFALSE),
  OT_FLOAT = (_RT_FLOAT | SQOBJECT_NUMERIC | SQOBJECT_CANBEFALSE),
  OT_BOOL = (_RT_BOOL | SQOBJECT_CANBEFALSE),
  OT_STRING = (_RT_STRING | SQOBJECT_REF_COUNTED),
  OT_TABLE = (_RT_TABLE | SQOBJECT_REF_COUNTED | SQOBJECT_DELEGABLE),
  OT_ARRAY = (_RT_ARRAY | SQOBJECT_REF_COUNTED),
  OT_USERDATA = (_RT_USERDATA | SQOBJECT_REF_COUNTED | SQOBJECT_DELEGABLE),
  OT_CLOSURE = (_RT_CLOSURE | SQOBJECT_REF_COUNTED),
  OT_NATIVECLOSURE = (_RT_NATIVECLOSURE | SQOBJECT_REF_COUNTED),
  OT_GENERATOR = (_RT_GENERATOR | SQOBJECT_REF_COUNTED),
  OT_USERPOINTER = _RT_USERPOINTER,
  OT_THREAD = (_RT_THREAD | SQOBJECT_REF_COUNTED),
  OT_FUNCPROTO = (_RT_FUNCPROTO | SQOBJECT_REF_COUNTED),
  OT_CLASS = (_RT_CLASS | SQOBJECT_REF_COUNTED),
  OT_INSTANCE = (_RT_INSTANCE | SQOBJECT_REF_COUNTED | SQOBJECT_DELEGABLE),
  OT_WEAKREF = (_RT_WEAKREF | SQOBJECT_REF_COUNTED),
  OT_OUTER = (_RT_OUTER | SQOBJECT_REF_COUNTED)
} SQObjectType;

struct SQVM;
typedef struct SQVM* HSQUIRRELVM;

/* A VM object as the VM stores it. Treat the value as opaque: hold it with
 * sq_addref / sq_release and push it back with sq_pushobject. */
typedef union tagSQObjectValue {
  void* pRefCounted;
  SQInteger nInteger;
  SQFloat fFloat;
  SQUserPointer pUserPointer;
  SQUnsignedInteger raw;
} SQObjectValue;
typedef struct tagSQObject {
  SQObjectType _type;
  SQObjectValue _unVal;
} SQObject;
typedef SQObject HSQOBJECT;

typedef struct tagSQStackInfos {
  const SQChar* funcname;
  const SQChar* source;
  SQInteger line;
} SQStackInfos;

typedef SQInteger (*SQFUNCTION)(HSQUIRRELVM);
typedef SQInteger (*SQRELEASEHOOK)(SQUserPointer, SQInteger size);
typedef void (*SQCOMPILERERROR)(HSQUIRRELVM, const SQChar* desc, const SQChar* source, SQInteger line,
                                SQInteger column);
typedef void (*SQPRINTFUNCTION)(HSQUIRRELVM, const SQChar*, ...);
typedef SQInteger (*SQWRITEFUNC)(SQUserPointer, SQUserPointer, SQInteger);
typedef SQInteger (*SQREADFUNC)(SQUserPointer, SQUserPointer, SQInteger);
typedef SQInteger (*SQLEXREADFUNC)(SQUserPointer);

#define sq_isnumeric(o) ((o)._type & SQOBJECT_NUMERIC)
#define sq_type(o) ((o)._type)
#endif /* _SQUIRREL_H_ */

/* The layout this interface was fixed with; a mismatch would break every
 * signature silently, so it stops the build instead. */
QM_STATIC_ASSERT(sizeof(SQInteger) == 8, "SQInteger must be 64-bit");
QM_STATIC_ASSERT(sizeof(SQUnsignedInteger) == 8, "SQUnsignedInteger must be 64-bit");
QM_STATIC_ASSERT(sizeof(SQBool) == 8, "SQBool must be 64-bit");
QM_STATIC_ASSERT(sizeof(SQHash) == 8, "SQHash must be 64-bit");
QM_STATIC_ASSERT(sizeof(SQRESULT) == 8, "SQRESULT must be 64-bit");
QM_STATIC_ASSERT(sizeof(SQFloat) == 8, "SQFloat must be a double (the server's build)");
QM_STATIC_ASSERT(sizeof(SQFloat32) == 4, "SQFloat32 must be 32-bit");
QM_STATIC_ASSERT(sizeof(SQChar) == 1, "SQChar must be 8-bit");
QM_STATIC_ASSERT(sizeof(SQObjectType) == 4, "the object type must be 32-bit");
QM_STATIC_ASSERT(sizeof(HSQOBJECT) == 16, "HSQOBJECT must be 16 bytes");
QM_STATIC_ASSERT(offsetof(HSQOBJECT, _type) == 0, "HSQOBJECT type at offset 0");
QM_STATIC_ASSERT(offsetof(HSQOBJECT, _unVal) == 8, "HSQOBJECT value at offset 8");

/* ---- The module API table: 118 function pointers, in this order --------- */
typedef struct ModuleApiTable {
  /* 0-10: the VM */
  HSQUIRRELVM(QM_CALL* sq_open)(SQInteger initialstacksize);
  HSQUIRRELVM(QM_CALL* sq_newthread)(HSQUIRRELVM friendvm, SQInteger initialstacksize);
  void(QM_CALL* sq_seterrorhandler)(HSQUIRRELVM v);
  void(QM_CALL* sq_close)(HSQUIRRELVM v);
  void(QM_CALL* sq_setforeignptr)(HSQUIRRELVM v, SQUserPointer p);
  SQUserPointer(QM_CALL* sq_getforeignptr)(HSQUIRRELVM v);
  void(QM_CALL* sq_setprintfunc)(HSQUIRRELVM v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errfunc);
  SQPRINTFUNCTION(QM_CALL* sq_getprintfunc)(HSQUIRRELVM v);
  SQRESULT(QM_CALL* sq_suspendvm)(HSQUIRRELVM v);
  SQRESULT(QM_CALL* sq_wakeupvm)(HSQUIRRELVM v, SQBool resumedret, SQBool retval, SQBool raiseerror,
                                 SQBool throwerror);
  SQInteger(QM_CALL* sq_getvmstate)(HSQUIRRELVM v);
  /* 11-15: the compiler */
  SQRESULT(QM_CALL* sq_compile)(HSQUIRRELVM v, SQLEXREADFUNC read, SQUserPointer p, const SQChar* sourcename,
                                SQBool raiseerror);
  SQRESULT(QM_CALL* sq_compilebuffer)(HSQUIRRELVM v, const SQChar* s, SQInteger size, const SQChar* sourcename,
                                      SQBool raiseerror);
  void(QM_CALL* sq_enabledebuginfo)(HSQUIRRELVM v, SQBool enable);
  void(QM_CALL* sq_notifyallexceptions)(HSQUIRRELVM v, SQBool enable);
  void(QM_CALL* sq_setcompilererrorhandler)(HSQUIRRELVM v, SQCOMPILERERROR f);
  /* 16-24: the stack */
  void(QM_CALL* sq_push)(HSQUIRRELVM v, SQInteger idx);
  void(QM_CALL* sq_pop)(HSQUIRRELVM v, SQInteger nelemstopop);
  void(QM_CALL* sq_poptop)(HSQUIRRELVM v);
  void(QM_CALL* sq_remove)(HSQUIRRELVM v, SQInteger idx);
  SQInteger(QM_CALL* sq_gettop)(HSQUIRRELVM v);
  void(QM_CALL* sq_settop)(HSQUIRRELVM v, SQInteger newtop);
  SQRESULT(QM_CALL* sq_reservestack)(HSQUIRRELVM v, SQInteger nsize);
  SQInteger(QM_CALL* sq_cmp)(HSQUIRRELVM v);
  void(QM_CALL* sq_move)(HSQUIRRELVM dest, HSQUIRRELVM src, SQInteger idx);
  /* 25-36: creating objects */
  SQUserPointer(QM_CALL* sq_newuserdata)(HSQUIRRELVM v, SQUnsignedInteger size);
  void(QM_CALL* sq_newtable)(HSQUIRRELVM v);
  void(QM_CALL* sq_newarray)(HSQUIRRELVM v, SQInteger size);
  void(QM_CALL* sq_newclosure)(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars);
  SQRESULT(QM_CALL* sq_setparamscheck)(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar* typemask);
  SQRESULT(QM_CALL* sq_bindenv)(HSQUIRRELVM v, SQInteger idx);
  void(QM_CALL* sq_pushstring)(HSQUIRRELVM v, const SQChar* s, SQInteger len);
  void(QM_CALL* sq_pushfloat)(HSQUIRRELVM v, SQFloat32 f); /* 32: widened to double */
  void(QM_CALL* sq_pushinteger)(HSQUIRRELVM v, SQInteger n);
  void(QM_CALL* sq_pushbool)(HSQUIRRELVM v, SQBool b);
  void(QM_CALL* sq_pushuserpointer)(HSQUIRRELVM v, SQUserPointer p);
  void(QM_CALL* sq_pushnull)(HSQUIRRELVM v);
  /* 37-65: reading and shaping objects */
  SQObjectType(QM_CALL* sq_gettype)(HSQUIRRELVM v, SQInteger idx);
  SQInteger(QM_CALL* sq_getsize)(HSQUIRRELVM v, SQInteger idx);
  SQRESULT(QM_CALL* sq_getbase)(HSQUIRRELVM v, SQInteger idx);
  SQBool(QM_CALL* sq_instanceof)(HSQUIRRELVM v);
  SQRESULT(QM_CALL* sq_tostring)(HSQUIRRELVM v, SQInteger idx);
  void(QM_CALL* sq_tobool)(HSQUIRRELVM v, SQInteger idx, SQBool* b);
  SQRESULT(QM_CALL* sq_getstring)(HSQUIRRELVM v, SQInteger idx, const SQChar** c);
  SQRESULT(QM_CALL* sq_getinteger)(HSQUIRRELVM v, SQInteger idx, SQInteger* i);
  SQRESULT(QM_CALL* sq_getfloat)(HSQUIRRELVM v, SQInteger idx, SQFloat32* f); /* 45: narrowed */
  SQRESULT(QM_CALL* sq_getbool)(HSQUIRRELVM v, SQInteger idx, SQBool* b);
  SQRESULT(QM_CALL* sq_getthread)(HSQUIRRELVM v, SQInteger idx, HSQUIRRELVM* thread);
  SQRESULT(QM_CALL* sq_getuserpointer)(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p);
  SQRESULT(QM_CALL* sq_getuserdata)(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer* typetag);
  SQRESULT(QM_CALL* sq_settypetag)(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag);
  SQRESULT(QM_CALL* sq_gettypetag)(HSQUIRRELVM v, SQInteger idx, SQUserPointer* typetag);
  void(QM_CALL* sq_setreleasehook)(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook);
  SQChar*(QM_CALL* sq_getscratchpad)(HSQUIRRELVM v, SQInteger minsize);
  SQRESULT(QM_CALL* sq_getclosureinfo)(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger* nparams,
                                       SQUnsignedInteger* nfreevars);
  SQRESULT(QM_CALL* sq_setnativeclosurename)(HSQUIRRELVM v, SQInteger idx, const SQChar* name);
  SQRESULT(QM_CALL* sq_setinstanceup)(HSQUIRRELVM v, SQInteger idx, SQUserPointer p);
  SQRESULT(QM_CALL* sq_getinstanceup)(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer typetag);
  SQRESULT(QM_CALL* sq_setclassudsize)(HSQUIRRELVM v, SQInteger idx, SQInteger udsize);
  SQRESULT(QM_CALL* sq_newclass)(HSQUIRRELVM v, SQBool hasbase);
  SQRESULT(QM_CALL* sq_createinstance)(HSQUIRRELVM v, SQInteger idx);
  SQRESULT(QM_CALL* sq_setattributes)(HSQUIRRELVM v, SQInteger idx);
  SQRESULT(QM_CALL* sq_getattributes)(HSQUIRRELVM v, SQInteger idx);
  SQRESULT(QM_CALL* sq_getclass)(HSQUIRRELVM v, SQInteger idx);
  void(QM_CALL* sq_weakref)(HSQUIRRELVM v, SQInteger idx);
  SQRESULT(QM_CALL* sq_getdefaultdelegate)(HSQUIRRELVM v, SQObjectType t);
  /* 66-90: tables, arrays, slots */
  void(QM_CALL* sq_pushroottable)(HSQUIRRELVM v);
  void(QM_CALL* sq_pushregistrytable)(HSQUIRRELVM v);
  void(QM_CALL* sq_pushconsttable)(HSQUIRRELVM v);
  SQRESULT(QM_CALL* sq_setroottable)(HSQUIRRELVM v);
  SQRESULT(QM_CALL* sq_setconsttable)(HSQUIRRELVM v);
  SQRESULT(QM_CALL* sq_newslot)(HSQUIRRELVM v, SQInteger idx, SQBool bstatic);
  SQRESULT(QM_CALL* sq_deleteslot)(HSQUIRRELVM v, SQInteger idx, SQBool pushval);
  SQRESULT(QM_CALL* sq_set)(HSQUIRRELVM v, SQInteger idx);
  SQRESULT(QM_CALL* sq_get)(HSQUIRRELVM v, SQInteger idx);
  SQRESULT(QM_CALL* sq_rawget)(HSQUIRRELVM v, SQInteger idx);
  SQRESULT(QM_CALL* sq_rawset)(HSQUIRRELVM v, SQInteger idx);
  SQRESULT(QM_CALL* sq_rawdeleteslot)(HSQUIRRELVM v, SQInteger idx, SQBool pushval);
  SQRESULT(QM_CALL* sq_arrayappend)(HSQUIRRELVM v, SQInteger idx);
  SQRESULT(QM_CALL* sq_arraypop)(HSQUIRRELVM v, SQInteger idx, SQBool pushval);
  SQRESULT(QM_CALL* sq_arrayresize)(HSQUIRRELVM v, SQInteger idx, SQInteger newsize);
  SQRESULT(QM_CALL* sq_arrayreverse)(HSQUIRRELVM v, SQInteger idx);
  SQRESULT(QM_CALL* sq_arrayremove)(HSQUIRRELVM v, SQInteger idx, SQInteger itemidx);
  SQRESULT(QM_CALL* sq_arrayinsert)(HSQUIRRELVM v, SQInteger idx, SQInteger destpos);
  SQRESULT(QM_CALL* sq_setdelegate)(HSQUIRRELVM v, SQInteger idx);
  SQRESULT(QM_CALL* sq_getdelegate)(HSQUIRRELVM v, SQInteger idx);
  SQRESULT(QM_CALL* sq_clone)(HSQUIRRELVM v, SQInteger idx);
  SQRESULT(QM_CALL* sq_setfreevariable)(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval);
  SQRESULT(QM_CALL* sq_next)(HSQUIRRELVM v, SQInteger idx);
  SQRESULT(QM_CALL* sq_getweakrefval)(HSQUIRRELVM v, SQInteger idx);
  SQRESULT(QM_CALL* sq_clear)(HSQUIRRELVM v, SQInteger idx);
  /* 91-97: calls and errors */
  SQRESULT(QM_CALL* sq_call)(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror);
  SQRESULT(QM_CALL* sq_resume)(HSQUIRRELVM v, SQBool retval, SQBool raiseerror);
  const SQChar*(QM_CALL* sq_getlocal)(HSQUIRRELVM v, SQUnsignedInteger level, SQUnsignedInteger idx);
  const SQChar*(QM_CALL* sq_getfreevariable)(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval);
  SQRESULT(QM_CALL* sq_throwerror)(HSQUIRRELVM v, const SQChar* err);
  void(QM_CALL* sq_reseterror)(HSQUIRRELVM v);
  void(QM_CALL* sq_getlasterror)(HSQUIRRELVM v);
  /* 98-107: raw objects and references */
  SQRESULT(QM_CALL* sq_getstackobj)(HSQUIRRELVM v, SQInteger idx, HSQOBJECT* po);
  void(QM_CALL* sq_pushobject)(HSQUIRRELVM v, HSQOBJECT obj);
  void(QM_CALL* sq_addref)(HSQUIRRELVM v, HSQOBJECT* po);
  SQBool(QM_CALL* sq_release)(HSQUIRRELVM v, HSQOBJECT* po);
  void(QM_CALL* sq_resetobject)(HSQOBJECT* po);
  const SQChar*(QM_CALL* sq_objtostring)(const HSQOBJECT* o);
  SQBool(QM_CALL* sq_objtobool)(const HSQOBJECT* o);
  SQInteger(QM_CALL* sq_objtointeger)(const HSQOBJECT* o);
  SQFloat32(QM_CALL* sq_objtofloat)(const HSQOBJECT* o); /* 106: narrowed; a non-number gives 0 */
  SQRESULT(QM_CALL* sq_getobjtypetag)(const HSQOBJECT* o, SQUserPointer* typetag);
  /* 108-115: collector, serialisation, the VM's allocator, debugging */
  SQInteger(QM_CALL* sq_collectgarbage)(HSQUIRRELVM v);
  SQRESULT(QM_CALL* sq_writeclosure)(HSQUIRRELVM vm, SQWRITEFUNC writef, SQUserPointer up);
  SQRESULT(QM_CALL* sq_readclosure)(HSQUIRRELVM vm, SQREADFUNC readf, SQUserPointer up);
  void*(QM_CALL* sq_malloc)(SQUnsignedInteger size);
  void*(QM_CALL* sq_realloc)(void* p, SQUnsignedInteger oldsize, SQUnsignedInteger newsize);
  void(QM_CALL* sq_free)(void* p, SQUnsignedInteger size);
  SQRESULT(QM_CALL* sq_stackinfos)(HSQUIRRELVM v, SQInteger level, SQStackInfos* si);
  void(QM_CALL* sq_setdebughook)(HSQUIRRELVM v);
  /* 116-117: full-precision floats */
  /* 116: pushes the double unchanged. */
  void(QM_CALL* sq_pushfloat64)(HSQUIRRELVM v, double f);
  /* 117: the number at idx as a double (an integer is converted); on error
   * (not a number) *f is left untouched. */
  SQRESULT(QM_CALL* sq_getfloat64)(HSQUIRRELVM v, SQInteger idx, double* f);
} ModuleApiTable;

#define QM_MODULE_API_SLOTS 118
QM_STATIC_ASSERT(sizeof(ModuleApiTable) == QM_MODULE_API_SLOTS * sizeof(void*),
                 "ModuleApiTable must be exactly 118 function pointers (944 bytes)");
QM_STATIC_ASSERT(sizeof(ModuleApiTable) == 944, "ModuleApiTable must be 944 bytes");
QM_STATIC_ASSERT(offsetof(ModuleApiTable, sq_pushfloat) == 32 * sizeof(void*), "slot 32 is sq_pushfloat");
QM_STATIC_ASSERT(offsetof(ModuleApiTable, sq_getfloat) == 45 * sizeof(void*), "slot 45 is sq_getfloat");
QM_STATIC_ASSERT(offsetof(ModuleApiTable, sq_call) == 91 * sizeof(void*), "slot 91 is sq_call");
QM_STATIC_ASSERT(offsetof(ModuleApiTable, sq_objtofloat) == 106 * sizeof(void*), "slot 106 is sq_objtofloat");
QM_STATIC_ASSERT(offsetof(ModuleApiTable, sq_pushfloat64) == 116 * sizeof(void*), "slot 116 is sq_pushfloat64");
QM_STATIC_ASSERT(offsetof(ModuleApiTable, sq_getfloat64) == 117 * sizeof(void*), "slot 117 is sq_getfloat64");

/* The shapes of the exports, for the server's lookup. */
typedef int(QM_CALL* QmModuleLoadFunction)(HSQUIRRELVM vm, const ModuleApiTable* api);
typedef int(QM_CALL* QmModuleHookFunction)(void);

#ifdef __cplusplus
}
#endif

#endif /* QUILLMARK_QM_MODULE_H */
