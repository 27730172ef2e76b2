#include "libpal/os/posix/os_fs_type.h"

#include "libpal/env/log2_entry.h"

namespace {

struct fs_type_row {
    uint32_t magic;
    const char *name;
};

constexpr fs_type_row s_fs_types[] = {
    {0x0000002f, "QNX4"},     {0x00000187, "AUTOFS"},    {0x0000137f, "MINIX"},      {0x0000138f, "MINIX"},
    {0x00001cd1, "DEVPTS"},   {0x00002468, "MINIX2"},    {0x00002478, "MINIX2"},     {0x00003434, "NILFS"},
    {0x00004d44, "MSDOS"},    {0x00004d5a, "MINIX3"},    {0x0000517b, "SMB"},        {0x0000564c, "NCP"},
    {0x00006969, "NFS"},      {0x000072b6, "JFFS2"},     {0x00009660, "ISOFS"},      {0x00009fa0, "PROC"},
    {0x00009fa1, "OPENPROM"}, {0x00009fa2, "USBDEVICE"}, {0x0000adf5, "ADFS"},       {0x0000adff, "AFFS"},
    {0x0000ef53, "EXT4"},     {0x0000f15f, "ECRYPTFS"},  {0x0027e0eb, "CGROUP"},     {0x00414a53, "EFS"},
    {0x00c0ffee, "HOSTFS"},   {0x01021994, "TMPFS"},     {0x01021997, "V9FS"},       {0x07655821, "RDTGROUP"},
    {0x09041934, "ANON"},     {0x0bad1dea, "FUTEXFS"},   {0x11307854, "MTD"},        {0x13661366, "BALLOON"},
    {0x15013346, "UDF"},      {0x2011bab0, "exfat"},     {0x28cd3d45, "CRAMFS"},     {0x2fc12fc1, "ZFS"},
    {0x42494e4d, "BINFMTFS"}, {0x43415d53, "SMACK"},     {0x453dcd28, "CRAMFS"},     {0x50495045, "PIPEFS"},
    {0x52654973, "REISERFS"}, {0x5346414f, "AFS"},       {0x5346544e, "ntfs"},       {0x534f434b, "SOCKFS"},
    {0x564f4654, "vfat"},     {0x57ac6e9d, "STACK"},     {0x58295829, "ZSMALLOC"},   {0x5a3c69f0, "AAFS"},
    {0x6165676c, "PSTOREFS"}, {0x62646576, "BDEVFS"},    {0x62656572, "SYSFS"},      {0x63677270, "CGROUP2"},
    {0x64626720, "DEBUGFS"},  {0x64646178, "DAXFS"},     {0x65735546, "VMHGFS-FUSE"}, {0x68191122, "QNX6"},
    {0x6b414653, "AFS"},      {0x6e736673, "NSFS"},      {0x73636673, "SECURITYFS"}, {0x73717368, "SQUASHFS"},
    {0x73727279, "BTRFS"},    {0x73757245, "CODA"},      {0x7461636f, "OCFS2"},      {0x74726163, "TRACEFS"},
    {0x794c7630, "OVERLAYFS"}, {0x858458f6, "RAMFS"},    {0x9123683e, "BTRFS"},      {0x958458f6, "HUGETLBFS"},
    {0xabba1974, "XENFS"},    {0xcafe4a11, "BPF"},       {0xde5e81e4, "EFIVARFS"},   {0xf2f52010, "F2FS"},
    {0xf97cff8c, "SELINUX"},  {0xf995e849, "HPFS"},
};

static_assert(sizeof s_fs_types / sizeof s_fs_types[0] == 74, "one row per known file system");

}  // namespace

const char *os_fs_type(uint32_t magic)
{
    for (const auto &row : s_fs_types) {
        if (row.magic == magic)
            return row.name;
    }
    LOG2(LOG2_VERB, "pal", "unkown fs_type=0x%x\n", magic);
    return "UNKOWN";
}
