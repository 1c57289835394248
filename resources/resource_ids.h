#pragma once
// Resource identifiers shared by app.rc and the code that loads them.
#define KESTRANE_IDI_APP 1
