// The sample texture to name when the file is missing: the installed one,
// found from where the program itself lies (under whatever prefix both were
// installed to), or, for a build in a checkout, the checkout's own. Never one
// in the working folder: that is the file found missing.
#include <limits.h>
#include <stdlib.h>
#ifdef _WIN32
#include <direct.h>
#else
#include <unistd.h>
#endif

#include <string>

#include "cube.h"
#include "files.h"

namespace {

// The folder of a path, or "" if it names none.
std::string folder_of(const std::string &path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A path with its links and dots resolved, or "" if it cannot be.
std::string resolved(const std::string &path)
{
#ifdef _WIN32
    char full[_MAX_PATH];
    return _fullpath(full, path.c_str(), sizeof full) ? std::string(full) : std::string();
#else
    char full[PATH_MAX];
    return realpath(path.c_str(), full) ? std::string(full) : std::string();
#endif
}

std::string working_folder()
{
    char here[4096];
#ifdef _WIN32
    return _getcwd(here, sizeof here) ? std::string(here) : std::string();
#else
    return getcwd(here, sizeof here) ? std::string(here) : std::string();
#endif
}

bool regular_file(const std::string &path)
{
    FileLook look;
    std::uint64_t links;
    const char *why = nullptr;
    const FileHandle file = open_regular(path.c_str(), std::int64_t(1) << 40, &look, &links, &why);
    if (file == NO_FILE)
        return false;
    close_file(file);
    return true;
}

// Where the sample lies for the program at `program`: installed under its
// prefix, or in the checkout whose build folder holds it; "" if nowhere.
std::string sample_for(const std::string &program)
{
    const std::string folder = folder_of(program);  // PREFIX/INSTALL_BINDIR, or PREFIX itself where that is empty
    if (folder.empty())
        return std::string();
    const char separator = program[folder.size()];
    const std::string bindir = *INSTALL_BINDIR ? separator + std::string(INSTALL_BINDIR) : std::string();
    if (folder.size() > bindir.size() && folder.compare(folder.size() - bindir.size(), bindir.size(), bindir) == 0) {
        std::string sample = folder.substr(0, folder.size() - bindir.size()) + separator;
        if (*SAMPLE_DIR)
            sample += SAMPLE_DIR + std::string(1, separator);
        sample += TEXTURE_FILE;
        if (regular_file(sample))
            return sample;
    }
    // A build folder in a checkout: CHECKOUT/build/translucent-cube beside CHECKOUT/assets.
    const std::string checkout = folder_of(folder);
    const std::string sample = checkout + separator + "assets" + separator + TEXTURE_FILE;
    return !checkout.empty() && regular_file(sample) ? sample : std::string();
}

}  // namespace

const char *installed_sample()
{
    static std::string found;
    static bool looked = false;
    if (looked)
        return found.empty() ? nullptr : found.c_str();
    looked = true;
    const std::string sample = sample_for(program_file());
    const std::string here = resolved(working_folder()), there = resolved(folder_of(sample));
    if (!sample.empty() && !here.empty() && here != there)
        found = sample;
    return found.empty() ? nullptr : found.c_str();
}
