// Preloaded into the program under test: every frame takes 100 ms more, each
// buffer swap waiting that long before it is passed on to the real OpenGL, so
// that a key pressed and let go between two samples of the keys lies within
// one frame.
#include <dlfcn.h>

#include <chrono>
#include <thread>

#include <GL/glx.h>

extern "C" void glXSwapBuffers(Display *display, GLXDrawable drawable)
{
    using Real = void (*)(Display *, GLXDrawable);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "glXSwapBuffers"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    real(display, drawable);
}
