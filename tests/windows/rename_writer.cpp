// Replaces a file as a careful writer does on Windows: a finished copy renamed
// over it with MoveFileEx, again and again, a few ms apart, while another
// program reads it. Says how many renames failed; a failed last one is tried
// again until it is done, so that the last picture is the second.
// usage: rename_writer TARGET COUNT INTERVAL_MS FIRST SECOND
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s TARGET COUNT INTERVAL_MS FIRST SECOND\n", argv[0]);
        return 2;
    }
    const char *target = argv[1], *first = argv[4], *second = argv[5];
    const int count = std::atoi(argv[2]), interval_ms = std::atoi(argv[3]);
    const char *copy = "rename_writer.tmp";
    int failed = 0;
    DWORD error = 0;
    for (int i = 0; i < count; ++i) {
        const bool last = i == count - 1;
        if (!CopyFileA((count - 1 - i) % 2 ? first : second, copy, FALSE)) {
            std::fprintf(stderr, "rename_writer: cannot copy: error %lu\n", GetLastError());
            return 1;
        }
        bool done = MoveFileExA(copy, target, MOVEFILE_REPLACE_EXISTING);
        if (!done) {
            ++failed;
            error = GetLastError();
        }
        while (last && !done) {
            Sleep(interval_ms);
            done = MoveFileExA(copy, target, MOVEFILE_REPLACE_EXISTING);
        }
        Sleep(interval_ms);
    }
    std::printf("%d of %d renames failed", failed, count);
    if (failed)
        std::printf(" (error %lu)", error);
    std::printf("\n");
    return 0;
}
