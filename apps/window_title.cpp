// The window's title as X11 window managers read it.  SDL gives the title
// to X only in the program's locale: in the C locale (a program that never
// calls setlocale) it writes the UTF-8 bytes as a Latin-1 WM_NAME, so the
// em dash shows as "â\x80\x94", and sets no _NET_WM_NAME at all; in a
// UTF-8 locale it types WM_NAME with the locale's own encoding, which
// readers of WM_NAME (xdotool among them) do not take.  Both names are
// written here as UTF8_STRING after SDL has written its own.
//
// Xlib is the one SDL has loaded already for its X11 driver: the media
// module binds no X library itself, and on any other driver (Wayland)
// nothing is done.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstring>
#include <initializer_list>

#include "apps/window_title.h"

namespace {

struct Xlib {
    decltype(&XInternAtom) intern_atom = nullptr;
    decltype(&XChangeProperty) change_property = nullptr;
    decltype(&XFlush) flush = nullptr;
};

const Xlib* xlib() {
    static const Xlib x = [] {
        Xlib x;
        void* lib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        if (!lib) return x;
        x.intern_atom = (decltype(&XInternAtom))dlsym(lib, "XInternAtom");
        x.change_property = (decltype(&XChangeProperty))dlsym(lib, "XChangeProperty");
        x.flush = (decltype(&XFlush))dlsym(lib, "XFlush");
        return x;
    }();
    return x.intern_atom && x.change_property && x.flush ? &x : nullptr;
}

}  // namespace

void set_window_title(SDL_Window* window, const char* title) {
    SDL_SetWindowTitle(window, title);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    const Xlib* x = xlib();
    if (!x) return;
    Display* d = info.info.x11.display;
    Atom utf8 = x->intern_atom(d, "UTF8_STRING", False);
    Atom net_name = x->intern_atom(d, "_NET_WM_NAME", False);
    int length = (int)std::strlen(title);
    for (Atom name : {net_name, (Atom)XA_WM_NAME})
        x->change_property(d, info.info.x11.window, name, utf8, 8, PropModeReplace, (const unsigned char*)title, length);
    x->flush(d);
}
