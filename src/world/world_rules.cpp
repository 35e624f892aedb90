/*
 * Keeps server rules, pairs of key and value text, in the fixed table g_state.settings.rules and
 * copies them out for queries. Setting a rule overwrites the value under the same stored key or
 * takes the first free entry, and deleting zeroes the entry so it can be taken again. Queries
 * therefore list rules in table order, which need not be the order they were set in.
 */
#include "world/world_rules.h"

#include <cstring>

#include "server/text.h"
#include "session/net_query.h"
#include "world/world_state.h"

namespace {

// The key as it is stored: compared after the cut, so a key longer than the
// field finds the rule it made.
void key_cut(const char* key, char (&out)[SERVER_RULE_KEY_SIZE]) { text_copy(out, sizeof out, key); }

ServerRule* rule_find(const char* cut_key) {
  for (ServerRule& r : g_state.settings.rules)
    if (r.in_use && strcmp(r.key, cut_key) == 0) return &r;
  return nullptr;
}

// The comparison is case-sensitive. Owner and Website are refused only while their own setting is
// not empty.
bool key_reserved(const char* key) {
  if (strcmp(key, "Version") == 0) return true;
  if (strcmp(key, "Owner") == 0 && g_state.settings.owner[0]) return true;
  if (strcmp(key, "Website") == 0 && g_state.settings.website[0]) return true;
  return false;
}

}  // namespace

bool world_rule_set(const char* key, const char* value) {
  if (!key || !key[0] || key_reserved(key)) return false;
  char cut[SERVER_RULE_KEY_SIZE];
  key_cut(key, cut);
  ServerRule* rule = rule_find(cut);
  if (!rule) {
    for (ServerRule& r : g_state.settings.rules) {
      if (r.in_use) continue;
      rule = &r;
      break;
    }
    // A full table refuses new keys, but existing ones can still be changed.
    if (!rule) return false;
    memset(rule, 0, sizeof *rule);
    rule->in_use = 1;
    memcpy(rule->key, cut, sizeof rule->key);
  }
  // A null value keeps the rule with an empty text.
  text_copy(rule->value, sizeof rule->value, value ? value : "");
  return true;
}

bool world_rule_delete(const char* key) {
  if (!key) return false;
  char cut[SERVER_RULE_KEY_SIZE];
  key_cut(key, cut);
  // A key longer than the field never matches: no rule has it exactly.
  if (strlen(key) >= SERVER_RULE_KEY_SIZE) return false;
  ServerRule* rule = rule_find(cut);
  if (!rule) return false;
  memset(rule, 0, sizeof *rule);
  return true;
}

int net_query_script_rules_collect(QueryRule* out, int capacity) {
  int n = 0;
  for (const ServerRule& r : g_state.settings.rules) {
    if (!r.in_use || n >= capacity) continue;
    text_copy(out[n].key, sizeof out[n].key, r.key);
    text_copy(out[n].value, sizeof out[n].value, r.value);
    ++n;
  }
  return n;
}
