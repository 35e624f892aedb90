#include "testclient/test_client.h"
