// The installed program, started as a user would: from its menu entry (its
// Exec, in its Path), and from a folder with no texture in it.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>  // before the X headers

#include "program_runner.h"

using namespace runner;
using namespace std::chrono_literals;

namespace {

std::string entry_file, root;  // the menu entry; what its paths lie under (a package unpacked there)

// A key of the menu entry's [Desktop Entry] group, or "".
std::string entry(const std::string &key)
{
    std::ifstream in(entry_file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return "";
}

}  // namespace

TEST(Installed, StartedFromTheMenuEntryItShowsTheSampleInAWindowOfItsOwnClass)
{
    const std::string folder = root + entry("Path");
    ASSERT_EQ(root + entry("Exec"), program_path) << "the entry starts another program";
    ASSERT_TRUE(std::ifstream(folder + "/" + TEXTURE).good()) << "no sample texture in the entry's Path, " << folder;
    Program p(nullptr, {}, true, {}, folder);
    ASSERT_NE(p.window(), 0u) << p.errors();
    EXPECT_TRUE(p.textured_within(5s)) << "the picture is not textured";
    const auto [name, window_class] = p.window_class();
    EXPECT_EQ(name, "translucent-cube");
    EXPECT_EQ(window_class, "translucent-cube");
    EXPECT_EQ(window_class, entry("StartupWMClass")) << "the desktop cannot match the window to its entry";
    p.hold_escape();
    EXPECT_EQ(p.exit_status(), 0);
    EXPECT_EQ(p.errors(), "");
}

// Started where there is no texture, it says, once, where the sample lies.
TEST(Installed, WithNoTextureItSaysWhereTheSampleLies)
{
    Program p(nullptr);
    ASSERT_NE(p.window(), 0u) << p.errors();
    std::this_thread::sleep_for(1500ms);  // a refusal is said once the name has stood a second as it is
    p.hold_escape();
    EXPECT_EQ(p.exit_status(), 0);
    const std::string said = p.errors(), sample = root + entry("Path") + "/" + TEXTURE;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("texture0001.bmp: No such file or directory"), std::string::npos) << said;
    EXPECT_NE(said.find("a sample to copy here lies in " + sample), std::string::npos) << said;
}

int main(int argc, char **argv)
{
    // The program is the entry's Exec, under ROOT.
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s DESKTOP_ENTRY [ROOT]\n", argv[0]);
        return 2;
    }
    entry_file = argv[1];
    root = argc == 3 ? argv[2] : "";
    if (!runner::set_up((root + entry("Exec")).c_str()))
        return 2;
    return RUN_ALL_TESTS();
}
