// Writes the fuzz seed corpus: good files of every kind and every malformed class.
#include <cctype>
#include <cstdio>
#include <string>

#include "bmp_cases.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    auto save = [dir = std::string(argv[1])](const std::string &name, const bmp::Bytes &bytes) {
        std::string file;
        // Anything but a letter or digit becomes '-', so "bad-a/b c" gives bad-a-b-c.bmp and a
        // slash opens no subfolder. Names that differ only there share one path. The cast keeps
        // isalnum defined for negative chars.
        for (char c : name)
            file += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
        bmp::save(dir + "/" + file + ".bmp", bytes);
    };
    for (const auto &good : bmp_cases::good_files())
        save("good-" + good.name, good.file);
    // The prefix keeps these apart from good files of the same name.
    for (const auto &bad : bmp_cases::bad_cases())
        save("bad-" + std::string(bad.what), bad.file);
    return 0;
}
