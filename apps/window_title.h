// The window's title, set through SDL and, on X11, as UTF-8 names that
// window managers and other X clients read as they are (window_title.cpp).
#pragma once

struct SDL_Window;

void set_window_title(SDL_Window* window, const char* title);
