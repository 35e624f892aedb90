// Room on the VM stack for natives. The library's own reserve grows the
// stack without moving the captured locals (outer variables) of the running
// closures along with it, so a native that reserved room while a script
// with captured locals was on the call stack left those pointing at freed
// memory. This reserve grows the stack the way the VM does when it enters a
// frame: resize, then relocate the outers.
#include "script/script_stack.h"

#include "sqpcheader.h"
#include "sqvm.h"

SQRESULT script_stack_reserve(HSQUIRRELVM v, SQInteger slots) {
  if (slots < 0) return SQ_ERROR;
  if (static_cast<SQUnsignedInteger>(v->_top + slots) <= v->_stack.size()) return SQ_OK;
  if (v->_nmetamethodscall) return sq_throwerror(v, "cannot resize stack while in a metamethod");
  v->_stack.resize(static_cast<SQUnsignedInteger>(v->_top + slots));
  v->RelocateOuters();
  return SQ_OK;
}
