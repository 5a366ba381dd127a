// The installed sample texture: found from where the program itself lies, so
// that it is found under whatever prefix both were installed to.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cube.h"

const char *installed_sample()
{
    static std::string found;
    static bool looked = false;
    if (looked)
        return found.empty() ? nullptr : found.c_str();
    looked = true;
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return nullptr;
    std::string folder(exe, static_cast<std::size_t>(n));
    folder.erase(folder.rfind('/'));  // PREFIX/INSTALL_BINDIR
    const std::string bindir = std::string("/") + INSTALL_BINDIR;
    if (folder.size() <= bindir.size() || folder.compare(folder.size() - bindir.size(), bindir.size(), bindir) != 0)
        return nullptr;  // not an installed program (a build folder)
    const std::string sample =
        folder.substr(0, folder.size() - bindir.size()) + "/" + SAMPLE_DIR + "/" + TEXTURE_FILE;
    struct stat st{};
    if (stat(sample.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    found = sample;
    return found.c_str();
}
