// How each mount is read and looked at: the mount table read right, local
// disks and memory told from shares and FUSE, and a mount id used again for
// another mount told afresh, a chroot's own disk, and a mount id of 0.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "mounts.h"
#include "watched_file.h"  // look_at
#include "own_mounts.h"

namespace {

// A table as /proc/self/mountinfo gives it: optional fields, a mount point
// with an escaped space, two mounts on one device, a share, a FUSE mount.
const char *const TABLE =
    "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "23 22 0:21 / /dev/shm rw,nosuid,nodev shared:2 - tmpfs tmpfs rw\n"
    "31 22 254:0 /home /srv/my\\040home rw,relatime shared:1 master:3 - ext4 /dev/vda rw\n"
    "40 22 0:45 / /mnt/share rw,relatime - cifs //server/pictures rw,vers=3.1.1\n"
    "41 22 0:46 / /mnt/ssh rw,nosuid,nodev,relatime - fuse.sshfs me@host:/ rw,user_id=0\n"
    "42 22 8:17 / /media/stick rw,nosuid,nodev,relatime - fuseblk /dev/sdb1 rw,user_id=0\n"
    "43 22 0:50 / /var/lib/box rw,relatime - overlay overlay rw,lowerdir=/a,upperdir=/b\n";

}  // namespace

TEST(MountTable, GivesTheTypeOfTheMountWithThatIdAndDevice)
{
    const struct Case {
        std::uint64_t id;
        unsigned major, minor;
        const char *type;
    } cases[] = {
        {22, 254, 0, "ext4"},  {23, 0, 21, "tmpfs"}, {31, 254, 0, "ext4"},   {40, 0, 45, "cifs"},
        {41, 0, 46, "fuse.sshfs"}, {42, 8, 17, "fuseblk"}, {43, 0, 50, "overlay"},
        {22, 0, 21, ""},  // the id of one mount, the device of another: a table that has moved on
        {99, 254, 0, ""},  // no such mount
        {2, 254, 0, ""},   // an id that is only the start of another
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " on " + std::to_string(c.major) + ":" + std::to_string(c.minor));
        EXPECT_EQ(mount_type(TABLE, c.id, c.major, c.minor), c.type);
    }
    EXPECT_EQ(mount_type("22 1 254:0 / / rw\n", 22, 254, 0), "") << "a line cut short";
    EXPECT_EQ(mount_type("", 22, 254, 0), "");
}

// A mount this process's table does not list (its root does not reach it, as
// in a chroot) is looked up in the namespace's first process's table, and
// failing that told by its device.
TEST(MountTable, AMountNotListedIsFoundInTheFirstProcesssTableOrToldByItsDevice)
{
    // What a process chrooted into /srv/chroot on the disk lists: its own mounts only.
    const char *const chrooted = "60 61 0:5 / /proc rw - proc proc rw\n"
                                 "62 61 0:6 / /dev rw - devtmpfs udev rw\n";
    const char *const none = "";
    const struct Case {
        const char *own, *first;
        std::uint64_t id;
        unsigned major, minor;
        MountKind kind;
    } cases[] = {
        {TABLE, none, 23, 0, 21, MountKind::local},      // listed: its own table says
        {TABLE, none, 40, 0, 45, MountKind::share},
        {chrooted, TABLE, 22, 254, 0, MountKind::local},  // the disk under the chroot
        {chrooted, TABLE, 23, 0, 21, MountKind::local},   // a tmpfs (or btrfs) under it: no block device
        {chrooted, TABLE, 40, 0, 45, MountKind::share},   // a chroot on a share is on a share
        {chrooted, TABLE, 42, 8, 17, MountKind::fuse},
        {chrooted, none, 22, 254, 0, MountKind::local},   // no first table to read: a block device is a disk's
        {chrooted, none, 23, 0, 21, MountKind::share},    // no block device: it may be a share
        {chrooted, TABLE, 99, 0, 77, MountKind::share},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " on " + std::to_string(c.major) + ":" + std::to_string(c.minor) +
                     (c.first == none ? ", no first table" : ""));
        EXPECT_EQ(kind_in_tables(c.own, c.first, c.id, c.major, c.minor), c.kind);
    }
}

// A mount id of 0 is no id: an emulator (qemu-user's statx) can say it gives
// one and give 0. The kind is then what the caller takes where none is given.
TEST(MountTable, AMountIdOfZeroIsNoId)
{
    for (MountKind otherwise : {MountKind::local, MountKind::share, MountKind::fuse})
        EXPECT_EQ(mount_kind(0, 254, 0, otherwise), otherwise);
}

TEST(MountTable, LocalDisksAndMemoryAreToldFromSharesAndFuse)
{
    const struct Case {
        const char *type;
        MountKind kind;
    } cases[] = {
        {"ext4", MountKind::local}, {"ext2", MountKind::local}, {"xfs", MountKind::local},
        {"btrfs", MountKind::local}, {"vfat", MountKind::local}, {"exfat", MountKind::local},
        {"ntfs3", MountKind::local}, {"tmpfs", MountKind::local},
        // FUSE, on a server or on a disk (ntfs-3g on a USB stick)
        {"fuse", MountKind::fuse}, {"fuse.sshfs", MountKind::fuse}, {"fuseblk", MountKind::fuse},
        // shares, an overlay over who knows what, a type not known, none:
        // looked at less often, and never read directly (a disk's direct
        // reads want aligned buffers)
        {"nfs", MountKind::share}, {"nfs4", MountKind::share}, {"cifs", MountKind::share},
        {"smb3", MountKind::share}, {"9p", MountKind::share}, {"overlay", MountKind::share},
        {"ceph", MountKind::share}, {"ext4x", MountKind::share}, {"fusectl", MountKind::share},
        {"iso9660", MountKind::share}, {"", MountKind::share}, {"proc", MountKind::share},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kind_of_mount(c.type), c.kind) << c.type;
}

// The mount the tests' own folder lies on, as the kernel's table gives it.
TEST(MountTable, TheRealTableGivesTheTypeOfTheFolderThatHoldsATestFile)
{
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream table;
    table << in.rdbuf();
    ASSERT_FALSE(table.str().empty()) << "no /proc/self/mountinfo";
    struct statx st{};
    ASSERT_EQ(statx(AT_FDCWD, "/proc/self/mountinfo", 0, STATX_MNT_ID, &st), 0);
    if (!(st.stx_mask & STATX_MNT_ID) || st.stx_mnt_id == 0)
        GTEST_SKIP() << "this kernel (or emulator) gives no mount ids";
    EXPECT_EQ(mount_type(table.str(), st.stx_mnt_id, st.stx_dev_major, st.stx_dev_minor), "proc");
    EXPECT_EQ(mount_kind(st.stx_mnt_id, st.stx_dev_major, st.stx_dev_minor, MountKind::local), MountKind::share);
}

namespace {

// Whether looks here give mount ids: Linux 5.8 and later do, qemu-user's do not.
bool gives_mount_ids()
{
    struct statx st{};
    return statx(AT_FDCWD, "/", 0, STATX_MNT_ID, &st) == 0 && (st.stx_mask & STATX_MNT_ID) && st.stx_mnt_id != 0;
}

// The kind of the mount that holds `path`, as a look at it tells.
MountKind kind_at(const std::string &path)
{
    struct statx st{};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &st) != 0 || !(st.stx_mask & STATX_MNT_ID))
        return MountKind::share;
    return mount_kind(st.stx_mnt_id, st.stx_dev_major, st.stx_dev_minor, MountKind::share);
}

}  // namespace

// A tmpfs unmounted and another file system mounted in its place, which the
// kernel gives the same mount id and device (seen with a proc, which is no
// local disk): it is told afresh, not the tmpfs remembered. And a look at a
// file on it is asked at most every 10 ms, where one on the tmpfs is asked
// every time. Root, in a mount namespace of the test's own.
TEST(MountTable, AMountInThePlaceOfAnotherIsToldAfreshAndASharesLooksAreSpaced)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    if (!gives_mount_ids())
        GTEST_SKIP() << "this kernel (or emulator) gives no mount ids";
    mounts_of_our_own();
    char dir[] = "/tmp/cube-mounts-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base = dir, place = base + "/place";
    ASSERT_EQ(mkdir(place.c_str(), 0755), 0);
    std::string file = place + "/texture0001.bmp";
    ASSERT_EQ(mount("cube", place.c_str(), "tmpfs", 0, "size=1m"), 0);
    ASSERT_EQ(std::system(("touch '" + file + "'").c_str()), 0);
    EXPECT_EQ(kind_at(file), MountKind::local);
    {
        SCOPED_TRACE("on the tmpfs");
        FileWatch watch;
        const char *why = nullptr;
        ASSERT_EQ(look_at(file.c_str(), watch, &why), Look::changed);
        ask_look(file.c_str(), watch);
        EXPECT_TRUE(watch.looking) << "a local file's look is asked every frame";
        while (watch.asked.in_flight)
            take_answers(1'000'000'000);
    }
    ASSERT_EQ(umount(place.c_str()), 0);
    ASSERT_EQ(mount("proc", place.c_str(), "proc", 0, nullptr), 0);
    file = place + "/version";  // a regular file
    EXPECT_EQ(kind_at(file), MountKind::share) << "the tmpfs that was there is remembered";
    if (asking_asynchronously()) {  // the plain calls give no mount id: every look is asked
        SCOPED_TRACE("on the proc");
        FileWatch watch;
        const char *why = nullptr;
        ASSERT_EQ(look_at(file.c_str(), watch, &why), Look::changed);
        ask_look(file.c_str(), watch);
        const bool asked_at_once = watch.looking;
        while (watch.asked.in_flight)
            take_answers(1'000'000'000);
        if (steady_ns() - watch.asked_at < SHARE_LOOK_EVERY_NS) {  // else the machine was too slow to tell
            EXPECT_FALSE(asked_at_once) << "a share's file is looked at again at once";
        }
        const std::int64_t since = watch.asked_at;
        while (steady_ns() - since < SHARE_LOOK_EVERY_NS)
            take_answers(1'000'000);
        ask_look(file.c_str(), watch);
        EXPECT_TRUE(watch.looking) << "no look 10 ms after the last";
        while (watch.asked.in_flight)
            take_answers(1'000'000'000);
    }
    umount(place.c_str());
    EXPECT_EQ(std::system(("rm -rf '" + base + "'").c_str()), 0);
}

namespace {

// A chroot as a package build makes one: a folder (not a mount) on a disk,
// with a proc of its own, in the test's own mount namespace (offline_main
// makes one), where no process's table lists the disk under it. Taken away
// when the test ends, however its assertions went.
struct Chroot {
    std::string tree;
    bool proc = false;
    Chroot()
    {
        char templ[] = "cube-chroot-XXXXXX";  // beside the tests, on the disk the build lies on
        if (!mkdtemp(templ))
            return;
        char *here = getcwd(nullptr, 0);
        tree = std::string(here ? here : ".") + "/" + templ;
        std::free(here);
        proc = mkdir((tree + "/proc").c_str(), 0755) == 0 &&
               mount("proc", (tree + "/proc").c_str(), "proc", 0, nullptr) == 0;
    }
    ~Chroot()
    {
        if (proc)
            umount2((tree + "/proc").c_str(), MNT_DETACH);
        if (!tree.empty()) {
            rmdir((tree + "/proc").c_str());
            rmdir(tree.c_str());
        }
    }
};

std::string table_of(const char *path)
{
    std::ifstream in(path);
    std::stringstream table;
    table << in.rdbuf();
    return table.str();
}

}  // namespace

// In a chroot the kernel's table for the process leaves out the mount that
// holds it: a chroot on a disk is still told as a disk, not a share, so that
// its files are looked at every frame.
TEST(MountTable, AChrootsOwnDiskIsToldForWhatItIs)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a chroot needs root";
    if (!gives_mount_ids())
        GTEST_SKIP() << "this kernel (or emulator) gives no mount ids";
    Chroot chroot;
    ASSERT_TRUE(chroot.proc) << "cannot make a chroot with a proc in " << chroot.tree;
    struct statx disk{};
    ASSERT_EQ(statx(AT_FDCWD, chroot.tree.c_str(), 0, STATX_MNT_ID, &disk), 0);
    if (disk.stx_dev_major == 0)
        GTEST_SKIP() << "the build folder is on no disk (major 0): a chroot there may be on a share";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 0: told local; 1: told otherwise; 2: the chroot is not one as the kernel shows them.
        if (::chroot(chroot.tree.c_str()) != 0 || chdir("/") != 0)
            _exit(2);
        struct statx st{};
        if (statx(AT_FDCWD, "/", 0, STATX_MNT_ID, &st) != 0 || st.stx_mnt_id != disk.stx_mnt_id)
            _exit(2);
        const std::string own = table_of("/proc/self/mountinfo");
        if (own.empty() || !mount_type(own, st.stx_mnt_id, st.stx_dev_major, st.stx_dev_minor).empty())
            _exit(2);  // its table lists the disk
        _exit(mount_kind(st.stx_mnt_id, st.stx_dev_major, st.stx_dev_minor, MountKind::share) == MountKind::local ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2) << "no chroot whose table leaves out its disk";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the chroot's disk is taken for a share";
}
