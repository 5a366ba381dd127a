// Preloaded into the program under test: counts the OpenGL texture objects it
// holds, passing every call on to the real OpenGL, and writes the figures to
// the file named by TEXTURE_CENSUS when the process ends.
#include <dlfcn.h>

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <set>

namespace {

std::set<GLuint> &live()
{
    static std::set<GLuint> *names = new std::set<GLuint>;  // outlives every destructor
    return *names;
}
std::size_t most_live = 0;
std::size_t made = 0;

template <typename F>
F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

__attribute__((destructor)) void report()
{
    if (const char *path = std::getenv("TEXTURE_CENSUS"))
        if (FILE *f = std::fopen(path, "w")) {
            std::fprintf(f, "made %zu\nmost_live %zu\nlive_at_exit %zu\n", made, most_live, live().size());
            std::fclose(f);
        }
}

}  // namespace

extern "C" void glGenTextures(GLsizei n, GLuint *names)
{
    static auto next = real<void (*)(GLsizei, GLuint *)>("glGenTextures");
    next(n, names);
    for (GLsizei i = 0; i < n; ++i)
        live().insert(names[i]);
    made += static_cast<std::size_t>(n);
    if (live().size() > most_live)
        most_live = live().size();
}

extern "C" void glDeleteTextures(GLsizei n, const GLuint *names)
{
    static auto next = real<void (*)(GLsizei, const GLuint *)>("glDeleteTextures");
    for (GLsizei i = 0; i < n; ++i)
        live().erase(names[i]);
    next(n, names);
}
