// Class registration at VM start, in the fixed order of the class table;
// the aliases (Vector, Player, ...) follow once every class exists.
#include "script/script_entities.h"
#include "script/script_host.h"
#include "script/script_stores.h"
#include "script/script_values.h"

namespace {

struct ScriptClassAlias {
  const char* alias;
  const char* class_name;
};

// HashTable, XmlDocument and XmlElement are replaced by global functions of
// the same names later in the start; the classes stay under their names.
const ScriptClassAlias SCRIPT_CLASS_ALIASES[] = {
    {"Vector", "VectorClass"},       {"Player", "PlayerClass"},
    {"Vehicle", "VehicleClass"},     {"Object", "ObjectClass"},
    {"Pickup", "PickupClass"},       {"Colour", "ColourClass"},
    {"Sphere", "SphereClass"},       {"Checkpoint", "CheckpointClass"},
    {"Blip", "BlipClass"},           {"Sound", "SoundClass"},
    {"Timer", "TimerClass"},         {"HashTable", "HashTableClass"},
    {"XmlDocument", "XmlDocumentClass"}, {"XmlElement", "XmlElementClass"},
};

void script_class_aliases_add(HSQUIRRELVM v) {
  SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  for (const ScriptClassAlias& a : SCRIPT_CLASS_ALIASES) {
    sq_pushstring(v, a.class_name, -1);
    if (SQ_FAILED(sq_rawget(v, -2))) {
      sq_reseterror(v);
      continue;
    }
    sq_pushstring(v, a.alias, -1);
    sq_push(v, -2);
    sq_newslot(v, -4, SQFalse);
    sq_pop(v, 1);
  }
  sq_settop(v, top);
}

// The class order scripts see: one row per class, value classes by their
// own registration function, entity classes by their record.
struct ScriptClassRow {
  void (*value_class)(HSQUIRRELVM v);
  const ScriptEntityClass* entity_class;
};

const ScriptClassRow SCRIPT_CLASS_ORDER[] = {
    {script_vector_class_register, nullptr}, {nullptr, &SCRIPT_CLASS_PLAYER},
    {nullptr, &SCRIPT_CLASS_VEHICLE},        {nullptr, &SCRIPT_CLASS_OBJECT},
    {nullptr, &SCRIPT_CLASS_PICKUP},         {script_colour_class_register, nullptr},
    {nullptr, &SCRIPT_CLASS_SPHERE},         {nullptr, &SCRIPT_CLASS_CHECKPOINT},
    {nullptr, &SCRIPT_CLASS_BLIP},           {nullptr, &SCRIPT_CLASS_SOUND},
    {nullptr, &SCRIPT_CLASS_TIMER},          {nullptr, &SCRIPT_CLASS_HASHTABLE},
    {nullptr, &SCRIPT_CLASS_XML_DOCUMENT},   {nullptr, &SCRIPT_CLASS_XML_ELEMENT},
};

}  // namespace

void script_classes_register(HSQUIRRELVM v) {
  for (const ScriptClassRow& row : SCRIPT_CLASS_ORDER) {
    if (row.value_class)
      row.value_class(v);
    else
      script_entity_class_register(v, *row.entity_class);
  }
  script_class_aliases_add(v);
}
