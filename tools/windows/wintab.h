// Qt's Windows platform reads tablets through the Wintab interface, whose header Debian's
// source of Qt leaves out (its licence forbids changes); Wine's own header of that
// interface stands in, with the few names Wine's other headers would give it.
#pragma once
#include <windows.h>

#define WINELIB_NAME_AW(name) name##W
#define DECL_WINELIB_TYPE_AW(type) typedef WINELIB_NAME_AW(type) type;
#define API WINAPI
#include "wine-wintab.h"
