// A small ENet client for tests and tools.
#pragma once
