#pragma once
// Xlib for the X11 back end. Xlib defines `Status` as a macro, which
// would replace parlavo::Status after it: the macro is dropped here (Xlib's
// own functions are declared by then and keep returning int).

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#undef Status
