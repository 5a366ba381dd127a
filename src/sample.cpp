// The installed sample texture: found from where the program itself lies, so
// that it is found under whatever prefix both were installed to.
#include <string>

#include "cube.h"
#include "files.h"

const char *installed_sample()
{
    static std::string found;
    static bool looked = false;
    if (looked)
        return found.empty() ? nullptr : found.c_str();
    looked = true;
    std::string folder = program_file();
    const std::size_t slash = folder.find_last_of("/\\");
    if (slash == std::string::npos)
        return nullptr;
    const char separator = folder[slash];
    folder.erase(slash);  // PREFIX/INSTALL_BINDIR, or PREFIX itself where that is empty
    const std::string bindir = *INSTALL_BINDIR ? separator + std::string(INSTALL_BINDIR) : std::string();
    if (folder.size() <= bindir.size() || folder.compare(folder.size() - bindir.size(), bindir.size(), bindir) != 0)
        return nullptr;  // not an installed program (a build folder)
    std::string sample = folder.substr(0, folder.size() - bindir.size()) + separator;
    if (*SAMPLE_DIR)
        sample += SAMPLE_DIR + std::string(1, separator);
    sample += TEXTURE_FILE;
    FileLook look;
    std::uint64_t links;
    const char *why = nullptr;
    const FileHandle file = open_regular(sample.c_str(), std::int64_t(1) << 40, &look, &links, &why);
    if (file == NO_FILE)
        return nullptr;
    close_file(file);
    found = sample;
    return found.c_str();
}
