// Until the ban list is kept, nobody is banned. The list's own file replaces
// this one and answers from banlist.xml.
#include "session/net_bans.h"

bool bans_is_address_banned(const char*) { return false; }
