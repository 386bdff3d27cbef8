// The sector 0 the repair writes: CHS addresses, the four entries, what is kept from the old
// sector, the refusals, and the embedded boot program.
#include "partition/repair_backup.h"
#include "partition/mbr_table.h"

#include <QTemporaryDir>
#include <QtTest>
#include <cstring>

namespace {

partition_item_s part(const char *fs, int type, uint64_t start, uint64_t sectors)
{
    // The record holds its last sector, start + sectors - 1. refused_data builds one by hand where
    // that sum would overflow.
    return {QString::fromLatin1(fs), type, start, start + sectors - 1};
}

QByteArray entry(const uint8_t *sector, int i)
{
    // The 16 bytes of entry i (0 to 3) of a 512-byte sector.
    return QByteArray(reinterpret_cast<const char *>(sector + mbr_entry_offset + i * mbr_entry_size), mbr_entry_size);
}

QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray b;
    for (int v : list)
        b.append(static_cast<char>(v));
    return b;
}

// An old sector 0 full of leftovers: none of it may survive except the disk signature area.
void fill_old(uint8_t *sector)
{
    // Byte i is 0x80 + 7 * i modulo 256, so neighbouring bytes always differ. refused compares
    // every byte, so any write made before refusing shows.
    for (int i = 0; i < 512; ++i)
        sector[i] = static_cast<uint8_t>(0x80 + i * 7);
}

} // namespace

class test_mbr_table : public QObject {
    Q_OBJECT
private slots:
    void chs_data();
    void chs();
    void two_partitions();
    void boot_code_and_flags_data();
    void boot_code_and_flags();
    void more_than_four();
    void refused_data();
    void refused();
    void boot_program();
    void backup_name_data();
    void backup_name();
    void backup_file_data();
    void backup_file();
};

void test_mbr_table::chs_data()
{
    QTest::addColumn<quint64>("sector");
    QTest::addColumn<uint>("heads");
    QTest::addColumn<uint>("spt");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("sector 0") << quint64(0) << 255u << 63u << bytes({0, 1, 0});
    // Each triple is head, then sector (1-based, bits 0-5) with cylinder bits 8-9 in bits 6-7,
    // then the cylinder's low eight bits. For 2048 with 255 heads and 63 sectors: cylinder 2048 /
    // 16065 = 0, head 2048 / 63 = 32, sector 2048 % 63 + 1 = 33.
    QTest::newRow("sector 2048") << quint64(2048) << 255u << 63u << bytes({32, 33, 0});
    // 206847 = 12 * 16065 + 14067, and 14067 = 223 * 63 + 18, giving head 223, sector 19 and
    // cylinder 12.
    QTest::newRow("end of 100 MiB at 2048") << quint64(206847) << 255u << 63u << bytes({223, 19, 12});
    // Cylinder 1000 is 0x3E8. Its bits 8-9, value 3, become 0xC0, which with sector 1 gives 0xC1;
    // then 0xE8 follows.
    QTest::newRow("cylinder 1000 uses bits 8-9") << quint64(1000 * 255 * 63) << 255u << 63u << bytes({0, 0xC1, 0xE8});
    // 2000 modulo 1024 is 976 = 0x3D0, and the sector is 5 + 1 = 6, giving 0xC6 and 0xD0. The
    // cylinder wraps rather than staying at 1023.
    QTest::newRow("cylinder 2000 is kept modulo 1024") << quint64(2000 * 255 * 63 + 5) << 255u << 63u << bytes({0, 0xC6, 0xD0});
    // 3000000000 = 186741 * 16065 + 5835, giving head 92 and sector 40. The cylinder is 186741
    // modulo 1024 = 373 = 0x175, so the bytes are 0x40 | 40 = 104 and 0x75 = 117.
    QTest::newRow("above 2^31 stays in range") << quint64(3000000000u) << 255u << 63u << bytes({92, 104, 117});
    // With 16 heads a cylinder is 1008 sectors: 5000 = 4 * 1008 + 968, and 968 = 15 * 63 + 23, so
    // head 15 and sector 24.
    QTest::newRow("16 heads, 63 sectors") << quint64(5000) << 16u << 63u << bytes({15, 24, 4});
    QTest::newRow("no geometry is taken as 255 x 63") << quint64(2048) << 0u << 0u << bytes({32, 33, 0});
}

void test_mbr_table::chs()
{
    QFETCH(quint64, sector);
    QFETCH(uint, heads);
    QFETCH(uint, spt);
    QFETCH(QByteArray, expected);
    const auto chs = lba_to_chs(sector, heads, spt);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(chs.data()), 3), expected);
}

void test_mbr_table::two_partitions()
{
    // Only bytes 440 to 445 are non-zero, each i modulo 256. With no boot code in the old sector,
    // the build writes its boot program.
    uint8_t old[512] = {};
    for (int i = 440; i < 446; ++i)
        old[i] = static_cast<uint8_t>(i); // disk signature and the two bytes after it
    uint8_t sector[512];
    std::memcpy(sector, old, sizeof sector);
    const QList<partition_item_s> found{part("NTFS", 7, 2048, 204800), part("FAT32", 12, 206848, 409600)};
    // Default options on a sector without boot code give the boot program and an active first
    // entry, as the 0x80 flag of entry 0 shows below.
    QCOMPARE(build_mbr(sector, found, 255, 63), int(mbr_ok));

    QCOMPARE(std::memcmp(sector, mbr_boot_code(), mbr_boot_code_size), 0);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(sector + 440), 6), QByteArray(reinterpret_cast<char *>(old + 440), 6));
    // Flag 0x80, start CHS of 2048, type 7, end CHS of 206847, then little-endian LBA 0x800 = 2048
    // and count 0x32000 = 204800.
    QCOMPARE(entry(sector, 0), bytes({0x80, 32, 33, 0, 7, 223, 19, 12, 0x00, 0x08, 0, 0, 0x00, 0x20, 0x03, 0}));
    const auto s2 = lba_to_chs(206848, 255, 63);
    const auto e2 = lba_to_chs(206848 + 409600 - 1, 255, 63);
    // Not active; start 0x32800 = 206848 and count 0x64000 = 409600.
    QCOMPARE(entry(sector, 1), bytes({0x00, s2[0], s2[1], s2[2], 12, e2[0], e2[1], e2[2], 0x00, 0x28, 0x03, 0,
                                      0x00, 0x40, 0x06, 0}));
    QCOMPARE(entry(sector, 2), QByteArray(16, '\0'));
    QCOMPARE(entry(sector, 3), QByteArray(16, '\0'));
    QCOMPARE(sector[510], uint8_t(0x55));
    QCOMPARE(sector[511], uint8_t(0xAA));
}

// Boot code and the active flag stay as the drive had them unless the user asks; an empty sector
// gets the boot program and an active first entry so that it boots.
void test_mbr_table::boot_code_and_flags_data()
{
    QTest::addColumn<bool>("old_code");     // the old sector holds boot code of its own
    QTest::addColumn<quint32>("old_active"); // start sector of an old active entry, 0 for none
    QTest::addColumn<bool>("ask_code");
    QTest::addColumn<int>("ask_active");
    QTest::addColumn<bool>("template_written");
    QTest::addColumn<int>("active");
    QTest::newRow("empty sector: boot program, entry 1 active") << false << 0u << false << 0 << true << 1;
    QTest::newRow("own boot code kept, no flag made up") << true << 0u << false << 0 << false << 0;
    QTest::newRow("old active flag follows its partition") << true << 206848u << false << 0 << false << 2;
    // The old sector has no boot code but is signed and holds an entry at 999. The boot program is
    // still written, yet no entry is made active, unlike the first row.
    QTest::newRow("old flag of a partition not found is dropped") << false << 999u << false << 0 << true << 0;
    QTest::newRow("boot program asked for") << true << 0u << true << 0 << true << 1;
    // The request moves the flag from the partition at 2048, which the old sector marked active,
    // to entry 2.
    QTest::newRow("active entry asked for") << true << 2048u << false << 2 << false << 2;
}

void test_mbr_table::boot_code_and_flags()
{
    QFETCH(bool, old_code);
    QFETCH(quint32, old_active);
    QFETCH(bool, ask_code);
    QFETCH(int, ask_active);
    QFETCH(bool, template_written);
    QFETCH(int, active);
    uint8_t sector[512] = {};
    if (old_code)
        for (int i = 0; i < mbr_boot_code_size; ++i)
            sector[i] = static_cast<uint8_t>(0x90 + i);
    const QByteArray old_boot(reinterpret_cast<const char *>(sector), mbr_boot_code_size);
    if (old_active) {
        // The old active entry sits in the third slot, while a found partition lands in the slot
        // of its place in found. The flag must follow the start sector, not the slot.
        uint8_t *e = sector + mbr_entry_offset + 2 * mbr_entry_size; // in another slot than it lands
        e[0] = 0x80;
        e[4] = 0x07;
        std::memcpy(e + 8, &old_active, 4);
        sector[510] = 0x55;
        sector[511] = 0xAA;
    }
    const QList<partition_item_s> found{part("NTFS", 7, 2048, 204800), part("FAT32", 12, 206848, 409600)};
    mbr_result_s result;
    // ask_active is a 1-based entry number, 0 asking for none. result.active reports the active
    // entry the same way.
    QCOMPARE(build_mbr(sector, found, 255, 63, {ask_code, ask_active}, &result), int(mbr_ok));
    QCOMPARE(result.boot_code_written, template_written);
    QCOMPARE(result.active, active);
    const QByteArray boot(reinterpret_cast<const char *>(sector), mbr_boot_code_size);
    QCOMPARE(boot, template_written ? QByteArray(reinterpret_cast<const char *>(mbr_boot_code()), mbr_boot_code_size)
                                    : old_boot);
    // Only the expected entry carries 0x80; every other boot flag must be 0.
    for (int i = 0; i < mbr_entry_count; ++i)
        QCOMPARE(sector[mbr_entry_offset + i * mbr_entry_size], uint8_t(i + 1 == active ? 0x80 : 0x00));
}

void test_mbr_table::more_than_four()
{
    uint8_t sector[512] = {};
    QList<partition_item_s> found;
    // Five partitions of 10000 sectors from 2048, plus a sixth whose start 2^40 cannot fit 32
    // bits. The build still succeeds and the four entries hold the first four starts.
    for (int i = 0; i < 5; ++i)
        found << part("NTFS", 7, 2048 + uint64_t(i) * 10000, 10000);
    found << part("NTFS", 7, uint64_t{1} << 40, 100); // a fifth record the table cannot hold anyway
    QCOMPARE(build_mbr(sector, found, 255, 63), int(mbr_ok));
    for (int i = 0; i < 4; ++i) {
        uint32_t start = 0;
        std::memcpy(&start, sector + mbr_entry_offset + i * mbr_entry_size + 8, 4);
        QCOMPARE(start, uint32_t(2048 + i * 10000));
    }
}

void test_mbr_table::refused_data()
{
    QTest::addColumn<QList<partition_item_s>>("found");
    QTest::addColumn<int>("expected");
    QTest::newRow("nothing found") << QList<partition_item_s>{} << int(mbr_no_partitions);
    // The second record's start 2^32 is one past the 32-bit range, and it is among the four that
    // would be written.
    QTest::newRow("start beyond 32 bits")
        << QList<partition_item_s>{part("NTFS", 7, 2048, 100), part("NTFS", 7, uint64_t{1} << 32, 100)}
        << int(mbr_beyond_32_bits);
    // A count of 2^32 sectors is one more than 32 bits hold.
    QTest::newRow("count beyond 32 bits")
        << QList<partition_item_s>{part("NTFS", 7, 2048, uint64_t{1} << 32)} << int(mbr_beyond_32_bits);
    // Built by hand because part() would overflow computing the end. Start 5 to end 2^64 - 1 is a
    // count far past 32 bits.
    QTest::newRow("end clamped at 2^64 - 1")
        << QList<partition_item_s>{{QStringLiteral("NTFS"), 7, 5, UINT64_MAX}} << int(mbr_beyond_32_bits);
}

void test_mbr_table::refused()
{
    QFETCH(QList<partition_item_s>, found);
    QFETCH(int, expected);
    uint8_t old[512];
    fill_old(old);
    uint8_t sector[512];
    std::memcpy(sector, old, sizeof sector);
    QCOMPARE(build_mbr(sector, found, 255, 63), expected);
    // Every byte of the old sector must be as it was: a refusal writes nothing.
    QCOMPARE(std::memcmp(sector, old, sizeof sector), 0);
}

void test_mbr_table::boot_program()
{
    const QByteArray code(reinterpret_cast<const char *>(mbr_boot_code()), mbr_boot_code_size);
    // The boot program must carry these three messages as text.
    for (const char *text : {"Invalid partition table", "Error loading operating system", "Missing operating system"})
        QVERIFY2(code.contains(text), text);
    QCOMPARE(uint8_t(code[0]), uint8_t(0xFA)); // starts with code (cli), not data
}

void test_mbr_table::backup_name_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("expected");
    // The device node gives its last name, sdb. The time follows as year-month-day,
    // hour-minute-second and three-digit milliseconds.
    QTest::newRow("block device") << QStringLiteral("/dev/sdb") << QStringLiteral("partition-backup-sdb-20260102-030405-006.bin");
    // For a file, the name is "drive" followed by the file name alone. é and * each become '_',
    // dots are kept, and the folder with its space is dropped.
    QTest::newRow("image with odd characters")
        << QStringLiteral("/tmp/my disk/..x\u00e9*.img") << QStringLiteral("partition-backup-drive..x__.img-20260102-030405-006.bin");
}

void test_mbr_table::backup_name()
{
    QFETCH(QString, node);
    QFETCH(QString, expected);
    const QDateTime when(QDate(2026, 1, 2), QTime(3, 4, 5, 6));
    QCOMPARE(repair_backup_name(node, when), expected);
}

// A saved backup reads back range by range with its drive's identity; anything changed, cut short,
// padded, of the old format or not a backup at all is refused with its own reason (undo would
// write garbage to a drive).
void test_mbr_table::backup_file_data()
{
    QTest::addColumn<int>("cut");         // bytes taken off the end of a good file
    QTest::addColumn<int>("flip");        // byte whose lowest bit is flipped, -1 for none
    QTest::addColumn<QByteArray>("whole"); // replaces the file when not empty
    QTest::addColumn<int>("expected");
    QTest::newRow("whole") << 0 << -1 << QByteArray() << int(backup_ok);
    // Byte 300 lies in the saved sector data; a single flipped bit must be caught.
    QTest::newRow("one bit flipped in the saved sectors") << 0 << 300 << QByteArray() << int(backup_damaged);
    QTest::newRow("one bit flipped in the drive size") << 0 << 12 << QByteArray() << int(backup_damaged);
    QTest::newRow("cut short") << 100 << -1 << QByteArray() << int(backup_damaged);
    // The saved ranges hold 512 + 16384 + 512 = 17408 bytes, so cutting 17000 removes most of
    // them.
    QTest::newRow("header only") << 17000 << -1 << QByteArray() << int(backup_damaged);
    // A cut of -1 appends one byte, 'x', to a good file.
    QTest::newRow("trailing bytes") << -1 << -1 << QByteArray() << int(backup_damaged);
    // A bare 512-byte copy of sector 0, signed or all zeros, is recognised as the old format
    // rather than as damage.
    QTest::newRow("old 512-byte sector copy") << 0 << -1 << QByteArray(510, 'z') + "\x55\xaa" << int(backup_old_format);
    QTest::newRow("old copy of a wiped sector 0") << 0 << -1 << QByteArray(512, '\0') << int(backup_old_format);
    // The saved tag followed by version 1 is the old format, while version 9 below is reported as
    // newer.
    QTest::newRow("old format version 1")
        << 0 << -1 << QByteArray("VORNPTBK\x01\0\0\0\x01\0\0\0", 16) + QByteArray(520, '\0') << int(backup_old_format);
    QTest::newRow("a README") << 0 << -1 << QByteArray(512, 'R').prepend("# README\n") << int(backup_not_backup);
    QTest::newRow("a newer version") << 0 << -1 << QByteArray("VORNPTBK\x09\0\0\0", 12) << int(backup_newer);
}

void test_mbr_table::backup_file()
{
    QFETCH(int, cut);
    QFETCH(int, flip);
    QFETCH(QByteArray, whole);
    QFETCH(int, expected);
    QTemporaryDir dir;
    repair_backup_s saved;
    // A 2 GiB drive with 4096-byte sectors, a serial, node /dev/sdz and one witness. The three
    // ranges at offsets 0, 512 and 1 GiB test data lying far apart.
    saved.drive = {2ull << 30, 4096, QStringLiteral("WD-123"), QStringLiteral("/dev/sdz"),
                   {{1ull << 29, 4096, QByteArray(32, 'w')}}};
    saved.ranges = {{0, QByteArray(512, 'a')}, {512, QByteArray(16384, 'b')}, {1 << 30, QByteArray(512, 'c')}};
    saved.written_sha256 = QByteArray(32, 'h');
    QString path;
    QCOMPARE(save_repair_backup(dir.path(), saved, &path), 0);
    // The file name comes from the node, as backup_name checks.
    QVERIFY(path.contains(QLatin1String("partition-backup-sdz-")));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray data = f.readAll();
    f.close();
    // whole replaces the saved file before cut and flip apply. The rows that use it keep cut 0 and
    // flip -1.
    if (!whole.isEmpty())
        data = whole;
    // A negative cut appends one byte. Otherwise that many bytes come off the end, never going
    // below an empty file.
    data = cut < 0 ? data + "x" : data.left(std::max<qsizetype>(0, data.size() - cut));
    if (flip >= 0)
        data[flip] = char(data[flip] ^ 1);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
    f.close();
    repair_backup_s back;
    QCOMPARE(load_repair_backup(path, back), expected);
    // On any refusal no range may come back, and backup_read_text must give a message for that
    // code.
    if (expected != backup_ok) {
        QVERIFY(back.ranges.isEmpty());
        QVERIFY(!backup_read_text(expected, path).isEmpty());
        return;
    }
    // Re-encoding the loaded backup must give the very bytes on disk, so loading loses no field
    // that encoding writes.
    QCOMPARE(encode_repair_backup(back), data);
    QCOMPARE(back.drive.size_bytes, saved.drive.size_bytes);
    QCOMPARE(back.drive.sector_size, saved.drive.sector_size);
    QCOMPARE(back.drive.serial, saved.drive.serial);
    QCOMPARE(back.drive.witnesses.size(), 1);
    QCOMPARE(back.drive.witnesses[0].sha256, saved.drive.witnesses[0].sha256);
    QCOMPARE(back.written_sha256, saved.written_sha256);
    QCOMPARE(back.ranges.size(), saved.ranges.size());
    for (qsizetype i = 0; i < saved.ranges.size(); ++i) {
        QCOMPARE(back.ranges[i].offset, saved.ranges[i].offset);
        QCOMPARE(back.ranges[i].bytes, saved.ranges[i].bytes);
    }
}

QTEST_GUILESS_MAIN(test_mbr_table)
#include "test_mbr_table.moc"
