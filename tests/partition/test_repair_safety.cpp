// The repair as a careless or unlucky user runs it, on image files and loop devices: every drive
// below either holds something the repair must leave alone, and then nothing at all is written
// (the whole image compared with how it was, and no backup made), or is mended, and then every
// byte outside the sectors of the table is unchanged and the tools read the table back. And the
// undo writes nothing from a backup that is damaged, cut short, of another drive or no backup.
#include "cli/commands.h"
#include "tests/partition/partition_fixture.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

namespace {

// Image and file system sizes below are in bytes through this constant, while offsets given to
// sfdisk, put_fs and may_write count 512-byte sectors.
constexpr qint64 MiB = 1024 * 1024;

// Succeeds only on exit status 0. On failure, error receives the command line followed by the
// tool's output, so error must point somewhere valid whenever the call can fail.
bool run_ok(const QString &tool, const QStringList &args, QString *error)
{
    QByteArray out;
    if (test_run_tool(tool, args, &out) == 0)
        return true;
    *error = tool + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(": ") + QString::fromLocal8Bit(out);
    return false;
}

bool sfdisk(const QString &target, const QString &script, QString *error)
{
    // A device node cannot have a sibling file, so for a /dev/ target the script goes to the temp
    // folder under a name made unique by the process id. For an image it sits beside the image.
    const QString file = target.startsWith(QLatin1String("/dev/")) ? QDir::temp().filePath(QStringLiteral("vorn-sfdisk-%1").arg(getpid()))
                                                                  : target + QStringLiteral(".sfdisk");
    // sfdisk reads its script from standard input, hence the shell redirect. --wipe never keeps
    // signatures already on the target, which builders that lay a table under a file system or
    // header rely on. The script is removed whether or not sfdisk succeeded.
    const bool ok = test_write_file(file, script.toUtf8()) &&
                    run_ok(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sfdisk -q --wipe never '%1' < '%2'").arg(target, file)}, error);
    QFile::remove(file);
    return ok;
}

bool write_at(const QString &path, qint64 offset, const QByteArray &bytes)
{
    QFile f(path);
    // ReadWrite leaves the file's length and other bytes alone, unlike QFile's WriteOnly, which
    // truncates. A short write counts as failure.
    return f.open(QIODevice::ReadWrite) && f.seek(offset) && f.write(bytes) == bytes.size();
}

QByteArray read_at(const QString &path, qint64 offset, qint64 length)
{
    QFile f(path);
    // Yields an empty array if the file cannot be opened or seeked, and fewer than length bytes
    // near the file's end.
    return f.open(QIODevice::ReadOnly) && f.seek(offset) ? f.read(length) : QByteArray();
}

// Formats a file system of sectors 512-byte sectors with command (the file's path appended) and
// copies it into image at sector start.
bool put_fs(const QString &image, qint64 start, qint64 sectors, QStringList command, QString *error)
{
    const QString part = image + QStringLiteral(".part");
    // A leftover part file from an earlier run is removed so the sparse file starts empty.
    // Example: fat("32") over 81920 sectors formats 40 MiB and writes it at byte start * 512.
    QFile::remove(part);
    if (!test_make_sparse_file(part, sectors * 512))
        return false;
    const QString tool = command.takeFirst();
    // The tool's remaining arguments come first and the part file's path last. The whole part is
    // read into memory before it is copied in.
    const bool ok = run_ok(tool, command << part, error) && write_at(image, start * 512, test_read_file(part));
    QFile::remove(part);
    return ok;
}

// The mkfs.fat command with its FAT size, for put_fs to append the path to.
QStringList fat(const char *bits) { return {QStringLiteral("mkfs.fat"), QStringLiteral("-F"), QLatin1String(bits)}; }

QByteArray luks2_headers()
{
    // 32768 zero bytes with one header magic at offset 0 and another at 16384, which the refused
    // rows expect a signature probe to recognise.
    QByteArray b(32768, '\0');
    b.replace(0, 8, QByteArray("LUKS\xba\xbe\x00\x02", 8));
    b.replace(16384, 8, QByteArray("SKUL\xba\xbe\x00\x02", 8));
    return b;
}

// A loop device over an image, detached when it goes.
struct loop_s {
    // The device path printed by losetup, empty while nothing is attached.
    QString node;
    loop_s() = default;
    // Copying is deleted so only one object ever detaches a given device.
    loop_s(const loop_s &) = delete;
    loop_s &operator=(const loop_s &) = delete;
    bool attach(const QString &image, int sector_size, bool read_only)
    {
        // -f picks a free loop device and --show prints its path. A sector size of 0 leaves
        // losetup's default, and -r attaches it read-only.
        QStringList args{QStringLiteral("-f"), QStringLiteral("--show")};
        if (sector_size)
            args << QStringLiteral("--sector-size") << QString::number(sector_size);
        if (read_only)
            args << QStringLiteral("-r");
        QByteArray out;
        if (test_run_tool(QStringLiteral("losetup"), args << image, &out) != 0)
            return false;
        node = QString::fromUtf8(out).trimmed();
        // Output that is not a /dev/loop path counts as failure.
        return node.startsWith(QLatin1String("/dev/loop"));
    }
    void detach()
    {
        // Clearing node makes a second call, including the one from the destructor, do nothing.
        if (!node.isEmpty())
            test_run_tool(QStringLiteral("losetup"), {QStringLiteral("-d"), node});
        node.clear();
    }
    ~loop_s() { detach(); }
};

// Keeps the last 33 sectors of image while something else is written over the rest: a GPT's
// backup that survives a new file system or a new table.
struct keep_tail_s {
    QString image;
    QByteArray tail;
    // The tail is read at construction, so the object must be made before the write it guards.
    // put_back writes it at the same distance from the end, which assumes the image kept its size
    // in between. 33 sectors hold a GPT's backup header and its 32 sectors of entries.
    explicit keep_tail_s(const QString &path) : image(path), tail(read_at(path, QFileInfo(path).size() - 33 * 512, 33 * 512)) {}
    bool put_back() const { return write_at(image, QFileInfo(image).size() - 33 * 512, tail); }
};

// The partition lines of sfdisk's dump without the device name.
QByteArray sfdisk_partitions(const QString &target)
{
    QByteArray out;
    // sfdisk's exit status is ignored: a drive it cannot read gives an empty result, which fails
    // any later comparison or contains check.
    test_run_tool(QStringLiteral("sfdisk"), {QStringLiteral("-d"), target}, &out);
    QByteArrayList lines;
    for (const QByteArray &line : out.split('\n'))
        if (line.contains("start="))
            lines << line.mid(line.indexOf(':'));
    return lines.join('\n');
}

using builder = bool (*)(const QString &image, QString *error);

// Two 40960-sector (20 MiB) partitions: sectors 2048 to 43007 and 43008 to 83967.
const QString gpt_two = QStringLiteral("label: gpt\nstart=2048, size=40960, name=EFI\nstart=43008, size=40960, name=root\n");

bool ext4_over_gpt(const QString &image, QString *error)
{
    if (!test_make_sparse_file(image, 64 * MiB) || !sfdisk(image, gpt_two, error))
        return false;
    // mkfs.ext4 over the whole image overwrites the table's start. The tail saved here puts the
    // backup GPT back afterwards, so a table could be restored from under a live ext4.
    const keep_tail_s tail(image);
    return run_ok(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), image}, error) && tail.put_back();
}

bool luks_over_gpt(const QString &image, QString *error)
{
    // The LUKS headers overwrite sectors 0 to 63, taking the protective MBR and primary GPT. A
    // FAT16 inside the first partition leaves something for a search to find.
    return test_make_sparse_file(image, 64 * MiB) && sfdisk(image, gpt_two, error) &&
           write_at(image, 0, luks2_headers()) && put_fs(image, 8192, 40960, fat("16"), error);
}

bool intact_mbr(const QString &image, QString *error)
{
    // Six entries: FAT32 (type c), swap, a Linux partition carrying LUKS headers, and an extended
    // partition from 100352 to the end holding two logicals. Each entry then gets content a search
    // can match.
    if (!test_make_sparse_file(image, 128 * MiB) ||
        !sfdisk(image, QStringLiteral("label: dos\nstart=2048, size=81920, type=c\nstart=83968, size=8192, type=82\n"
                                      "start=92160, size=8192, type=83\nstart=100352, type=5\n"
                                      "start=102400, size=40960, type=e\nstart=145408, size=40960, type=83\n"),
                error))
        return false;
    return put_fs(image, 2048, 81920, fat("32"), error) &&
           put_fs(image, 83968, 8192, {QStringLiteral("mkswap")}, error) && write_at(image, 92160 * 512, luks2_headers()) &&
           put_fs(image, 102400, 40960, fat("16"), error) &&
           put_fs(image, 145408, 40960, {QStringLiteral("mkfs.ext4"), QStringLiteral("-q"), QStringLiteral("-F")}, error);
}

bool label_with_fat(const QString &image, const QString &script, QString *error)
{
    // The FAT16 at sector 8192 gives the search something to find under labels the repair must not
    // replace.
    return test_make_sparse_file(image, 64 * MiB) && sfdisk(image, script, error) &&
           put_fs(image, 8192, 40960, fat("16"), error);
}

bool sun_label(const QString &image, QString *error)
{
    // Two partitions of 60000 and 40000 sectors, placed by sfdisk.
    return label_with_fat(image, QStringLiteral("label: sun\n,60000\n,40000\n"), error);
}

bool sgi_label(const QString &image, QString *error)
{
    return label_with_fat(image, QStringLiteral("label: sgi\n,60000\n,40000\n"), error);
}

bool apple_map(const QString &image, QString *error)
{
    if (!test_make_sparse_file(image, 64 * MiB))
        return false;
    QByteArray b(3 * 512, '\0');
    // Writes the low bytes of v big-endian: be(2, 512, 2) stores 0x02 then 0x00.
    const auto be = [&b](int at, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b[at + i] = char(v >> (8 * (bytes - 1 - i)));
    };
    be(0, 0x4552, 2); // "ER": the driver descriptor
    be(2, 512, 2);
    // The block count: 64 MiB / 512 = 131072.
    be(4, 64 * MiB / 512, 4);
    const struct {
        uint32_t start, count;
        const char *name, *type;
    } entries[] = {{1, 63, "Apple", "Apple_partition_map"}, {8192, 40960, "Data", "Apple_HFS"}};
    // Blocks 1 and 2 each hold a map entry: the entry count at +4, first block at +8, block count
    // at +12, a name at +16 and a type at +48. The second entry covers the FAT16 written below.
    for (int i = 0; i < 2; ++i) {
        const int o = 512 * (i + 1);
        be(o, 0x504D, 2); // "PM"
        be(o + 4, 2, 4);
        be(o + 8, entries[i].start, 4);
        be(o + 12, entries[i].count, 4);
        b.replace(o + 16, int(qstrlen(entries[i].name)), entries[i].name);
        b.replace(o + 48, int(qstrlen(entries[i].type)), entries[i].type);
    }
    return write_at(image, 0, b) && put_fs(image, 8192, 40960, fat("16"), error);
}

bool stale_gpt_under_mbr(const QString &image, QString *error)
{
    if (!test_make_sparse_file(image, 64 * MiB) || !sfdisk(image, gpt_two, error))
        return false;
    // Saved while the GPT is whole. After the DOS label and FAT32 are written, putting it back
    // leaves a backup GPT that is older than the MBR in front.
    const keep_tail_s tail(image);
    return sfdisk(image, QStringLiteral("label: dos\nstart=2048, size=81920, type=c\n"), error) &&
           put_fs(image, 2048, 81920, fat("32"), error) && tail.put_back();
}

// A cut_to of 0 keeps the image whole. Otherwise the image is truncated to cut_to bytes after the
// dump is saved.
bool gpt(const QString &image, qint64 size, qint64 cut_to, QString *error)
{
    if (!test_make_sparse_file(image, size) || !sfdisk(image, gpt_two, error) ||
        !put_fs(image, 2048, 40960, fat("32"), error) ||
        !put_fs(image, 43008, 40960, {QStringLiteral("mkfs.ext4"), QStringLiteral("-q"), QStringLiteral("-F")}, error))
        return false;
    // The table as sfdisk reads it while it is whole, for comparing after the repair.
    return cut_to == 0 || (test_write_file(image + QStringLiteral(".table"), sfdisk_partitions(image)) &&
                           QFile::resize(image, cut_to));
}

// 128 MiB cut to 100 MiB (204800 sectors): the backup GPT is lost, but both partitions, ending at
// sector 83967, still fit, so this image is repairable.
bool gpt_cut_short(const QString &image, QString *error) { return gpt(image, 128 * MiB, 100 * MiB, error); }
bool gpt_whole(const QString &image, QString *error) { return gpt(image, 64 * MiB, 0, error); }
// 40 MiB is 81920 sectors, which ends inside the second partition (43008 to 83967), so the repair
// must refuse.
bool gpt_cut_into_a_partition(const QString &image, QString *error) { return gpt(image, 128 * MiB, 40 * MiB, error); }

// A GPT of 4096-byte sectors, made through a loop device of that sector size: partition 1 from
// 4 KiB sector 256 (1 MiB), 10240 sectors long.
bool gpt_4k(const QString &image, int wipe_primary, QString *error)
{
    if (!test_make_sparse_file(image, 64 * MiB))
        return false;
    loop_s loop;
    // Through a 4096-byte-sector loop device, sfdisk writes the GPT in 4096-byte units. The loop's
    // destructor detaches it on the early return.
    if (!loop.attach(image, 4096, false)) {
        *error = QStringLiteral("cannot attach a loop device");
        return false;
    }
    if (!sfdisk(loop.node, QStringLiteral("label: gpt\nstart=256, size=10240, name=DATA\n"), error))
        return false;
    // The device goes before the file system and the wipe are written straight into the image
    // file.
    loop.detach();
    // FAT32 at 512-byte sector 2048 is 4096-byte sector 256 (1 MiB), and 81920 = 10240 × 8
    // sectors: exactly partition 1. The wipe zeroes 4096-byte sectors 1 to 6 (primary header and
    // entries), leaving the backup at the end.
    return put_fs(image, 2048, 81920, fat("32"), error) &&
           (!wipe_primary || write_at(image, 4096, QByteArray(6 * 4096, '\0')));
}

bool gpt_4k_intact(const QString &image, QString *error) { return gpt_4k(image, false, error); }
bool gpt_4k_primary_wiped(const QString &image, QString *error) { return gpt_4k(image, true, error); }

// Partitions with sector 0 wiped: what the repair is for.
bool wiped_mbr(const QString &image, QString *error)
{
    image_part_s p{QStringLiteral("fat32"), 2048, 81920};
    // Success means build_disk_image returned the very path asked for. Any other result, empty
    // included, is failure.
    const QString made = build_disk_image(QFileInfo(image).path(), QFileInfo(image).fileName(), 64 * MiB, {p}, error);
    return made == image;
}

bool wiped_mbr_read_only(const QString &image, QString *error)
{
    // Mode 0444 for everyone, which the row expects the repair to report and refuse.
    return wiped_mbr(image, error) && QFile::setPermissions(image, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
}

// An NTFS whose boot sector claims more sectors than the image has left.
bool file_system_past_the_end(const QString &image, QString *error)
{
    image_part_s p{QStringLiteral("ntfs"), 2048, 200000};
    // 200000 sectors from 2048 end at sector 202047 (about 98.7 MiB). Cutting the image to 64 MiB
    // (131072 sectors) leaves the boot sector claiming far more than the drive holds.
    return build_disk_image(QFileInfo(image).path(), QFileInfo(image).fileName(), 128 * MiB, {p}, error) == image &&
           QFile::resize(image, 64 * MiB);
}

// Sector 0 with boot code of its own and an emptied table.
bool own_boot_code(const QString &image, QString *error)
{
    image_part_s p{QStringLiteral("fat32"), 2048, 81920};
    if (build_disk_image(QFileInfo(image).path(), QFileInfo(image).fileName(), 64 * MiB, {p}, error, QStringLiteral("dos"),
                         false) != image)
        return false;
    QByteArray s(512, '\0');
    // A nonzero pattern fills the 440 bytes of boot code so keeping it is visible. The 64-byte
    // table stays zero, and the 0x55AA signature marks the sector as an MBR.
    for (int i = 0; i < 440; ++i)
        s[i] = char(0x90 + i % 7);
    s[440] = 0x12; // disk signature
    s[510] = char(0x55);
    s[511] = char(0xAA);
    return write_at(image, 0, s);
}

// One row of repair(): the builder of the image, how it is reached, and either the refusal text or
// the sector ranges the write may touch.
struct case_s {
    builder build;
    int loop_sector_size;     // -1: the image file itself; 0 or more: a loop device (0: 512)
    bool loop_read_only;
    QString said;             // refused: what the output says; empty: written
    QList<QPair<qint64, qint64>> may_write; // 512-byte sectors; negative: counted from the end
};

} // namespace

// Lets case_s travel in a QTest data column.
Q_DECLARE_METATYPE(case_s)

class test_repair_safety : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void repair_data();
    void repair();
    void undo_refuses_what_does_not_match_data();
    void undo_refuses_what_does_not_match();
};

// Each tool the image builders and checks run must be present.
void test_repair_safety::initTestCase()
{
    VORN_REQUIRE_TOOL("sfdisk");
    VORN_REQUIRE_TOOL("sgdisk");
    VORN_REQUIRE_TOOL("mkfs.fat");
    VORN_REQUIRE_TOOL("mkfs.ext4");
    VORN_REQUIRE_TOOL("mkntfs");
    VORN_REQUIRE_TOOL("mkswap");
}

void test_repair_safety::repair_data()
{
    QTest::addColumn<case_s>("c");
    // Refused rows allow no sector to change, so they pass an empty range list.
    const QList<QPair<qint64, qint64>> none;
    // Refused: something there must stay.
    QTest::newRow("whole-disk ext4 over a GPT whose backup survives")
        << case_s{ext4_over_gpt, -1, false, QStringLiteral("signature of ext4"), none};
    QTest::newRow("whole-disk LUKS2 over a GPT") << case_s{luks_over_gpt, -1, false, QStringLiteral("signature of crypto_LUKS"), none};
    QTest::newRow("intact MBR: FAT32, swap, LUKS, extended with two logicals")
        << case_s{intact_mbr, -1, false, QStringLiteral("intact MBR (DOS) partition table"), none};
    // Loop sector size 0 attaches with the default 512-byte sectors, so the same MBR is met
    // through a block device.
    QTest::newRow("intact MBR through a loop device")
        << case_s{intact_mbr, 0, false, QStringLiteral("intact MBR (DOS) partition table"), none};
    QTest::newRow("Sun disk label") << case_s{sun_label, -1, false, QStringLiteral("intact Sun disk label"), none};
    QTest::newRow("SGI disk label") << case_s{sgi_label, -1, false, QStringLiteral("intact SGI disk label"), none};
    QTest::newRow("Apple partition map") << case_s{apple_map, -1, false, QStringLiteral("intact Apple partition map"), none};
    QTest::newRow("a current MBR over a stale backup GPT")
        << case_s{stale_gpt_under_mbr, -1, false, QStringLiteral("older than this table"), none};
    QTest::newRow("a GPT cut short inside a partition")
        << case_s{gpt_cut_into_a_partition, -1, false, QStringLiteral("smaller than its table says"), none};
    QTest::newRow("a valid GPT of 4096-byte sectors in an image")
        << case_s{gpt_4k_intact, -1, false, QStringLiteral("nothing to repair"), none};
    // The GPT is laid out in 512-byte units, but a 4096-byte device reads it in 4096-byte units.
    QTest::newRow("a GPT of 512-byte sectors on a 4096-byte device")
        << case_s{gpt_whole, 4096, false, QStringLiteral("GPT made for 512-byte sectors"), none};
    QTest::newRow("a file system past the drive's end")
        << case_s{file_system_past_the_end, -1, false, QStringLiteral("past the drive's last sector"), none};
    QTest::newRow("a chmod 444 image") << case_s{wiped_mbr_read_only, -1, false, QStringLiteral("read-only file (mode 0444)"), none};
    // Here the file is writable but the device over it is not.
    QTest::newRow("a read-only loop device") << case_s{wiped_mbr, 0, true, QStringLiteral("read-only"), none};
    // Written: only the table's sectors change.
    QTest::newRow("a GPT cut short keeps its entries, names and GUIDs")
        << case_s{gpt_cut_short, -1, false, QString(), {{0, 1}, {-33, -1}}};
    QTest::newRow("a GPT of 4096-byte sectors gets its primary back in 4096-byte sectors")
        << case_s{gpt_4k_primary_wiped, -1, false, QString(), {{0, 7 * 8 - 1}}};
    QTest::newRow("an MBR in 4096-byte sectors on a 4096-byte loop device")
        << case_s{wiped_mbr, 4096, false, QString(), {{0, 7}}};
    QTest::newRow("boot code of its own is kept") << case_s{own_boot_code, -1, false, QString(), {{0, 0}}};
}

void test_repair_safety::repair()
{
    QFETCH(case_s, c);
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("disk.img"));
    QString error;
    QVERIFY2(c.build(image, &error), qPrintable(error));
    // What a table reader sees before, at the sector size the table was made for.
    loop_s reader;
    // The two 4096-byte GPT builders are told apart by their function pointers, since their table
    // must be read through a 4096-byte reader.
    const bool four_k = c.build == gpt_4k_primary_wiped || c.build == gpt_4k_intact;
    // Only gpt() with a cut writes the .table dump, and only the gpt_cut_short branch below
    // compares against it.
    const QByteArray table_before = test_read_file(image + QStringLiteral(".table"));
    const QByteArray hash = file_hash(image);
    const qint64 sectors = QFileInfo(image).size() / 512;
    QList<QPair<qint64, qint64>> may_write;
    for (const auto &r : c.may_write)
        may_write.append({r.first < 0 ? sectors + r.first : r.first, r.second < 0 ? sectors + r.second : r.second});
    // Hashing what lies outside the allowed ranges before the run lets the written rows prove
    // nothing else was touched.
    const QByteArray outside = hash_outside(image, may_write);
    const QByteArray boot_before = read_at(image, 0, 446);

    loop_s loop;
    QString target = image;
    // loop_sector_size -1 runs on the file. 0 or more attaches a device, and a host without loop
    // devices skips the row rather than failing it.
    if (c.loop_sector_size >= 0) {
        if (!loop.attach(image, c.loop_sector_size, c.loop_read_only))
            QSKIP("no loop device can be attached here");
        target = loop.node;
    }
    const QString config = dir.filePath(QStringLiteral("config"));
    QByteArray out;
    // XDG_CONFIG_HOME points into the temporary folder, so each row's backups land in a fresh
    // VornRecovery folder and can be counted.
    const int rc = test_run_tool(test_bin_dir() + QStringLiteral("/vornrecovery-cli"),
                                 {QStringLiteral("repair"), QStringLiteral("--yes"), target}, &out, 120000,
                                 {QStringLiteral("XDG_CONFIG_HOME=") + config});
    // Read before detaching: a table written in 4096-byte sectors reads right only through the
    // 4096-byte device.
    const QByteArray table_via_loop = c.loop_sector_size > 0 ? sfdisk_partitions(target) : QByteArray();
    loop.detach();
    const QStringList backups =
        QDir(config + QStringLiteral("/VornRecovery")).entryList({QStringLiteral("partition-backup-*")}, QDir::Files);
    if (!c.said.isEmpty()) {
        QVERIFY2(out.contains(c.said.toUtf8()) && out.contains("Nothing written"), out.constData());
        // A refusal may exit as ok or as refused, as with "nothing to repair". What counts is the
        // unchanged whole-image hash and that no backup exists.
        QVERIFY2(rc == cli_ok || rc == cli_refused, out.constData());
        QCOMPARE(file_hash(image), hash);
        QVERIFY(backups.isEmpty());
        return;
    }
    QVERIFY2(rc == cli_ok && out.contains("written and verified"), out.constData());
    // Exactly one backup per written repair.
    QCOMPARE(backups.size(), 1);
    QCOMPARE(hash_outside(image, may_write), outside);
    // The cut-short GPT must pass sgdisk's check and match the dump taken while it was whole.
    if (c.build == gpt_cut_short) {
        QByteArray verify;
        QCOMPARE(test_run_tool(QStringLiteral("sgdisk"), {QStringLiteral("-v"), image}, &verify), 0);
        QVERIFY2(verify.contains("No problems found"), verify.constData());
        QCOMPARE(sfdisk_partitions(image), table_before); // places, types, GUIDs and names
    } else if (four_k) {
        // A fresh read-only 4096-byte loop device reads the mended GPT in the units it was made
        // in. Partition 1 must still start at 256 and span 10240.
        QVERIFY(reader.attach(image, 4096, true));
        QByteArray verify;
        QCOMPARE(test_run_tool(QStringLiteral("sgdisk"), {QStringLiteral("-v"), reader.node}, &verify), 0);
        QVERIFY2(verify.contains("No problems found"), verify.constData());
        QVERIFY2(sfdisk_partitions(reader.node).contains("start=         256, size=       10240"),
                 sfdisk_partitions(reader.node).constData());
    } else if (c.loop_sector_size == 4096) {
        // The MBR written through the 4096-byte device must give start 256 and 10240 sectors, the
        // FAT32's 1 MiB and 40 MiB in 4096-byte units, with type c.
        QVERIFY2(table_via_loop.contains("start=         256, size=       10240, type=c"), table_via_loop.constData());
    } else {
        QCOMPARE(read_at(image, 0, 440), boot_before.left(440)); // the old boot code
        // The rebuilt entry must match the FAT32 at 2048 over 81920 sectors and carry no active
        // flag.
        const QByteArray table = sfdisk_partitions(image);
        QVERIFY2(table.contains("start=        2048, size=       81920, type=c") && !table.contains("bootable"),
                 table.constData());
    }
}

// After a repair, --undo is tried with everything a user might hand it by mistake: each is refused
// with its reason and the drive stays as the repair left it; the right backup restores the drive
// exactly.
void test_repair_safety::undo_refuses_what_does_not_match_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("said");
    // kind names what is handed to --undo, and said is the reason expected in the output; it is
    // empty for the right backup.
    QTest::newRow("one bit flipped") << QStringLiteral("flip") << QStringLiteral("damaged or cut short");
    QTest::newRow("cut short") << QStringLiteral("cut") << QStringLiteral("damaged or cut short");
    QTest::newRow("a README") << QStringLiteral("readme") << QStringLiteral("not a partition table backup");
    QTest::newRow("an old 512-byte sector copy") << QStringLiteral("old") << QStringLiteral("old format");
    QTest::newRow("another drive's backup, same size") << QStringLiteral("other") << QStringLiteral("differs");
    QTest::newRow("the drive changed since") << QStringLiteral("changed") << QStringLiteral("no longer hold");
    QTest::newRow("the right backup") << QStringLiteral("right") << QString();
}

void test_repair_safety::undo_refuses_what_does_not_match()
{
    QFETCH(QString, kind);
    QFETCH(QString, said);
    QTemporaryDir dir;
    QString error;
    const QString image = dir.filePath(QStringLiteral("disk.img"));
    QVERIFY2(wiped_mbr(image, &error), qPrintable(error));
    // The image's hash before any repair: the right backup must bring the image back to this.
    const QByteArray original = file_hash(image);
    const QString cli = test_bin_dir() + QStringLiteral("/vornrecovery-cli");
    const QStringList env{QStringLiteral("XDG_CONFIG_HOME=") + dir.filePath(QStringLiteral("config"))};
    const QDir folder(dir.filePath(QStringLiteral("config/VornRecovery")));
    QByteArray out;
    QCOMPARE(test_run_tool(cli, {QStringLiteral("repair"), QStringLiteral("--yes"), image}, &out, 120000, env), int(cli_ok));
    // The config folder is fresh, so the single backup the repair made is the first entry.
    QString backup = folder.filePath(folder.entryList({QStringLiteral("partition-backup-*")}, QDir::Files).value(0));
    QVERIFY(QFileInfo::exists(backup));
    QByteArray data = test_read_file(backup);
    if (kind == QLatin1String("flip"))
        data[data.size() / 2] = char(data[data.size() / 2] ^ 0x10);
    else if (kind == QLatin1String("cut"))
        data.chop(100);
    else if (kind == QLatin1String("readme"))
        data = QByteArray("VornRecovery\n============\nA data recovery program.\n").leftJustified(512, ' ');
    else if (kind == QLatin1String("old"))
        data = read_at(image, 0, 512);
    if (kind == QLatin1String("other")) {
        // The same partitions on a drive of the same size, the same table written: only the file
        // system in them is another (mkfs gives each its own serial number).
        const QString other = dir.filePath(QStringLiteral("other.img"));
        QVERIFY2(wiped_mbr(other, &error), qPrintable(error));
        // The first image's backup is removed so the folder's first entry is the other drive's.
        for (const QString &f : folder.entryList({QStringLiteral("partition-backup-*")}, QDir::Files))
            QFile::remove(folder.filePath(f));
        QCOMPARE(test_run_tool(cli, {QStringLiteral("repair"), QStringLiteral("--yes"), other}, &out, 120000, env), int(cli_ok));
        backup = folder.filePath(folder.entryList({QStringLiteral("partition-backup-*")}, QDir::Files).value(0));
    } else if (kind == QLatin1String("changed")) {
        // Offset 446 + 16 is the second 16-byte partition entry, so the drive no longer matches
        // what the backup recorded.
        QVERIFY(write_at(image, 446 + 16, QByteArray(16, '\x01'))); // someone edited the table since
    } else if (kind != QLatin1String("right")) {
        // Damaged, cut, README and old-copy data go to a separate file, leaving the real backup
        // untouched.
        backup = dir.filePath(QStringLiteral("given.bin"));
        QVERIFY(test_write_file(backup, data));
    }
    // Taken after any tampering, so a refusal is checked against the drive as the repair, or the
    // later edit, left it.
    const QByteArray before = file_hash(image);
    const int rc = test_run_tool(cli, {QStringLiteral("repair"), QStringLiteral("--undo"), backup, image}, &out, 60000, env);
    if (said.isEmpty()) {
        QVERIFY2(rc == cli_ok && out.contains("written back and verified"), out.constData());
        // A restore must return the whole image to its pre-repair hash, not only sector 0.
        QCOMPARE(file_hash(image), original);
        return;
    }
    QCOMPARE(rc, int(cli_refused));
    QVERIFY2(out.contains(said.toUtf8()) && out.contains("Nothing was written"), out.constData());
    QCOMPARE(file_hash(image), before);
}

// Runs the tests without a GUI application, since they only start tools and compare files.
QTEST_GUILESS_MAIN(test_repair_safety)
#include "test_repair_safety.moc"
