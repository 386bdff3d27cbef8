// The FAT reader on crafted boot sectors and directories: mount checks, FAT type thresholds,
// the partition binding, 8.3 and long names, directory ends, file data reads.

#include "engines/fat/fat_names.h"
#include "engines/fat/fat_orphans.h"
#include "engines/fat/fat_volume.h"
#include "engines/fat/sector_layer.h"
#include "tests/fat/fat_fixture.h"
#include "tests/support/test_tools.h"

#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>
#include <mutex>
#include <vector>

namespace {

// Drive number that every helper and test attaches its image to. Each test attaches a fresh source
// here before mounting, so no test depends on what an earlier test left on the drive.
constexpr int test_drive = 5;

// A boot sector with 512-byte sectors, one sector per cluster, one reserved sector and one FAT
// large enough for clusters entries of 32 bits.
QByteArray boot_sector(uint32_t clusters, uint16_t root_entries, bool fat32_label)
{
    // All 512 bytes start at zero, so every boot-sector field this function does not write reads
    // as zero.
    QByteArray s(512, '\0');
    auto *p = reinterpret_cast<uchar *>(s.data());
    // FAT size in sectors, rounded up, always sized for 4-byte entries plus the two reserved
    // entries, so it is large enough for any FAT type. For 4084 clusters: (4086 × 4 + 511) / 512 =
    // 16855 / 512 = 32 sectors.
    const uint32_t fat_size = ((clusters + 2) * 4 + 511) / 512;
    // Total sectors: one reserved sector, the FAT, the fixed root (16 entries of 32 bytes per
    // 512-byte sector), then one sector per cluster. For 4084 clusters and 16 root entries: 1 + 32
    // + 1 + 4084 = 4118.
    const uint32_t total = 1 + fat_size + root_entries / 16 + clusters;
    qToLittleEndian<quint16>(512, p + 11);
    p[13] = 1;
    qToLittleEndian<quint16>(1, p + 14);
    p[16] = 1;
    qToLittleEndian<quint16>(root_entries, p + 17);
    // A total that fits 16 bits goes in the 16-bit field at offset 19; otherwise it goes in the
    // 32-bit field at offset 32. For 65524 clusters the FAT is (65526 × 4 + 511) / 512 = 512
    // sectors, so the total is 1 + 512 + 1 + 65524 = 66038 and takes the 32-bit field.
    if (total < 65536)
        qToLittleEndian<quint16>(static_cast<quint16>(total), p + 19);
    else
        qToLittleEndian<quint32>(total, p + 32);
    // FAT32 layout: a 32-bit FAT size at 36, root directory cluster 2 at 44, and the type string
    // at 82. The FAT16 branch writes a 16-bit FAT size at 22 and the type string at 54 instead.
    if (fat32_label) {
        qToLittleEndian<quint32>(fat_size, p + 36);
        qToLittleEndian<quint32>(2, p + 44);
        memcpy(p + 82, "FAT32   ", 8);
    } else {
        qToLittleEndian<quint16>(static_cast<quint16>(fat_size), p + 22);
        memcpy(p + 54, "FAT16   ", 8);
    }
    // Boot signature in the last two bytes; the "no 55 AA" row clears them to show a mount fails
    // without it.
    p[510] = 0x55;
    p[511] = 0xAA;
    return s;
}

// Attaches disk as the test drive, binds vol to the given partition number and start sector, and
// returns the result of the real mount. Nonzero means the boot sector was rejected.
int mount(fat_volume_s &vol, QByteArray disk, int32_t partition = 0, uint64_t start = 0)
{
    sector_layer_attach(test_drive, std::make_unique<memory_source_c>(std::move(disk)));
    fat_binding_s b;
    b.drive = test_drive;
    b.partition_number = partition;
    b.start_sector = start;
    // f_mount only records the binding; the boot sector is read and checked by fat_mount_if_needed
    // on the next line.
    f_mount(vol, b);
    return fat_mount_if_needed(vol);
}

// Serves reads from another source and records each (offset, length).
class recording_source_c final : public source_c {
public:
    // Takes ownership of the inner source and forwards every call to it.
    explicit recording_source_c(std::unique_ptr<source_c> inner) : inner_(std::move(inner)) {}
    int64_t read_at(uint64_t pos, void *buf, size_t len) const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reads.emplace_back(pos, len);
        return inner_->read_at(pos, buf, len);
    }
    uint64_t size() const override { return inner_->size(); }
    QString description() const override { return inner_->description(); }
    // Each entry is (byte offset, requested length). It is in the order the reads were made and is
    // public so tests can clear and inspect it.
    mutable std::vector<std::pair<uint64_t, size_t>> reads;

private:
    std::unique_ptr<source_c> inner_;
    mutable std::mutex mutex_;
};

// Places source behind a recorder as the test drive and binds vol to it; the recorder.
recording_source_c *attach_recorded(fat_volume_s &vol, std::unique_ptr<source_c> source)
{
    auto recording = std::make_unique<recording_source_c>(std::move(source));
    recording_source_c *rec = recording.get();
    sector_layer_attach(test_drive, std::move(recording));
    fat_binding_s b;
    b.drive = test_drive;
    f_mount(vol, b);
    return rec;
}

// Formats one listing entry as short name|long name|attributes, with attributes in hex without
// prefix. A live file written with 0x20 therefore reads "20", and the deleted rows expect "60",
// meaning the reader sets 0x40 on entries it finds deleted.
QString describe(const fat_info_s &info)
{
    return QString::fromUtf16(info.short_name) + QLatin1Char('|') + QString::fromUtf16(info.long_name) +
           QLatin1Char('|') + QString::number(info.attributes, 16);
}

} // namespace

// Each test copies the shared floppy image into a fat_patch_s, edits the copy, and mounts it
// through the helpers above. The image is never modified.
class test_fat_reader : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    // Filled once in initTestCase and only read afterwards.
    QByteArray floppy; // an empty FAT12 volume from mkfs.fat

private Q_SLOTS:
    void initTestCase()
    {
        // Skips the whole test case when the mkfs.fat tool is not installed.
        VORN_REQUIRE_TOOL("mkfs.fat");
        const QString img = tmp.filePath(QStringLiteral("floppy.img"));
        // A 1440 KiB FAT12 image, so its size must come back as 1440 × 1024 = 1474560 bytes.
        QVERIFY(fat_make_image(img, 12, 1440));
        floppy = test_read_file(img);
        QCOMPARE(floppy.size(), 1440 * 1024);
    }
    // Releases every drive attached during the tests.
    void cleanupTestCase() { shutdown_sector_layer(); }

    void mount_checks_data()
    {
        // Each row gives one boot sector, the expected mount result, and the fat_type the volume
        // must end with. A failing mount leaves fat_type at 0.
        QTest::addColumn<QByteArray>("sector");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("type");
        // The type follows the cluster count alone: 4084 is FAT12 and 4085 is FAT16 (even though
        // the string says "FAT16" in both), 65524 is still FAT16, and 65525 is FAT32.
        QTest::newRow("4084 clusters: FAT12") << boot_sector(4084, 16, false) << 0 << int(fat_12);
        QTest::newRow("4085 clusters: FAT16") << boot_sector(4085, 16, false) << 0 << int(fat_16);
        QTest::newRow("65524 clusters: FAT16") << boot_sector(65524, 16, false) << 0 << int(fat_16);
        QTest::newRow("65525 clusters: FAT32") << boot_sector(65525, 0, true) << 0 << int(fat_32);
        // A FAT32 boot sector must not declare fixed root entries, and a FAT16 one must declare
        // some.
        QTest::newRow("FAT32 with a fixed root") << boot_sector(65526, 16, true) << 13 << 0;
        QTest::newRow("FAT16 without a root") << boot_sector(5000, 0, false) << 13 << 0;
        // s is taken by value, so good stays unmodified for every later row.
        auto patched = [](QByteArray s, int offset, QByteArray bytes) { return s.replace(offset, bytes.size(), bytes); };
        const QByteArray good = boot_sector(5000, 16, false);
        // The little-endian sector size 0x1000 (4096) is accepted. 256, 8192 and the
        // non-power-of-two 1536 are rejected.
        QTest::newRow("4096-byte sectors") << patched(good, 11, QByteArray("\x00\x10", 2)) << 0 << int(fat_16);
        QTest::newRow("256-byte sectors") << patched(good, 11, QByteArray("\x00\x01", 2)) << 13 << 0;
        QTest::newRow("8192-byte sectors") << patched(good, 11, QByteArray("\x00\x20", 2)) << 13 << 0;
        QTest::newRow("1536-byte sectors") << patched(good, 11, QByteArray("\x00\x06", 2)) << 13 << 0;
        QTest::newRow("zeroed") << QByteArray(512, '\0') << 13 << 0;
        QTest::newRow("no 55 AA") << patched(good, 510, QByteArray(2, '\0')) << 13 << 0;
        QTest::newRow("no FAT name") << patched(good, 54, "NTFS    ") << 13 << 0;
        QTest::newRow("three FATs") << patched(good, 16, "\x03") << 13 << 0;
        QTest::newRow("3 sectors per cluster") << patched(good, 13, "\x03") << 13 << 0;
        QTest::newRow("no sectors per cluster") << patched(good, 13, QByteArray(1, '\0')) << 13 << 0;
        // 0x11 is 17 root entries, which do not fill whole 512-byte sectors.
        QTest::newRow("root entries not a multiple of 16") << patched(good, 17, QByteArray("\x11\x00", 2)) << 13 << 0;
        QTest::newRow("no reserved sectors") << patched(good, 14, QByteArray(2, '\0')) << 13 << 0;
        // good has 5000 clusters, which at 2 bytes per FAT16 entry need (5002 × 2) / 512, rounded
        // up to 20 sectors. One sector holds only 256 entries.
        QTest::newRow("FAT too small") << patched(good, 22, QByteArray("\x01\x00", 2)) << 13 << 0;
        // good's system area is 1 reserved + 40 FAT + 1 root = 42 sectors, so a total of 2 leaves
        // no data region.
        QTest::newRow("total below the system area") << patched(good, 19, QByteArray("\x02\x00", 2)) << 13 << 0;
    }
    void mount_checks()
    {
        QFETCH(QByteArray, sector);
        QFETCH(int, result);
        QFETCH(int, type);
        fat_volume_s vol;
        QCOMPARE(mount(vol, sector), result);
        QCOMPARE(int(vol.fat_type), type);
    }

    // Which sector holds the boot sector: sector 0, or the binding's start sector.
    void binding_data()
    {
        QTest::addColumn<QString>("sector0");
        QTest::addColumn<int>("partition");
        QTest::addColumn<int>("result");
        // fat_entries is clusters + 2 for entries 0 and 1, so 5002 means the boot sector at 2048
        // was used and 3002 means sector 0 was used.
        QTest::addColumn<int>("clusters"); // tells the two boot sectors apart
        // Only the bare-FAT row without a partition number reads sector 0. A partition number, a
        // sector 0 that carries just the signature, or a zeroed sector 0 sends the mount to the
        // start sector.
        QTest::newRow("partition table, partition 1") << "mbr" << 1 << 0 << 5000;
        QTest::newRow("partition table, no number") << "mbr" << 0 << 0 << 5000;
        QTest::newRow("bare FAT, no number: sector 0") << "fat" << 0 << 0 << 3000;
        QTest::newRow("bare FAT, partition 2: start sector") << "fat" << 2 << 0 << 5000;
        QTest::newRow("zeroed sector 0, partition 1") << "zero" << 1 << 0 << 5000;
    }
    void binding()
    {
        QFETCH(QString, sector0);
        QFETCH(int, partition);
        QFETCH(int, result);
        QFETCH(int, clusters);
        // 2049 sectors: sector 0 varies by row and sector 2048 holds the boot sector. The volume
        // that boot sector describes is not present, yet every row expects the mount to succeed.
        QByteArray disk(2049 * 512, '\0');
        if (sector0 == QLatin1String("mbr")) {
            disk[510] = char(0x55);
            disk[511] = char(0xAA);
        } else if (sector0 == QLatin1String("fat")) {
            disk.replace(0, 512, boot_sector(3000, 16, false));
        }
        // Written in every row, so both candidate boot sectors exist whenever sector 0 is a FAT
        // one.
        disk.replace(2048 * 512, 512, boot_sector(5000, 16, false));
        fat_volume_s vol;
        QCOMPARE(mount(vol, disk, partition, 2048), result);
        QCOMPARE(int(vol.fat_entries), clusters + 2);
    }

    void short_names_data()
    {
        QTest::addColumn<int>("code_page");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("case_flags");
        QTest::addColumn<QString>("name");
        // The character the reader must produce for the byte pair E5 4F under code page 936. It is
        // used by the 0x05 row.
        const QString gbk_e54f(QChar(0x9319));
        QTest::newRow("plain") << 936 << QByteArray("README  TXT") << 0 << "README.TXT";
        QTest::newRow("no extension") << 936 << QByteArray("FOO        ") << 0 << "FOO";
        QTest::newRow("lower-case name") << 936 << QByteArray("README  TXT") << 0x08 << "readme.TXT";
        QTest::newRow("lower-case extension") << 936 << QByteArray("README  TXT") << 0x10 << "README.txt";
        // A first byte of 0xE5 marks a deleted entry and shows as '?'. The second row shows it can
        // instead pair with a following non-ASCII byte under 936.
        QTest::newRow("deleted mark keeps an ASCII second character") << 936 << QByteArray("\xE5OO     TXT") << 0 << "?OO.TXT";
        QTest::newRow("deleted mark absorbs a non-ASCII trail byte") << 936 << QByteArray("\xE5\xA1O     TXT") << 0 << QString(QChar(0x6FC9)) + "O.TXT";
        // A first byte of 0x05 is read as 0xE5, so a name that really begins with that byte is not
        // taken for deleted.
        QTest::newRow("0x05 stands for 0xE5") << 936 << QByteArray("\x05OO     TXT") << 0 << gbk_e54f + "O.TXT";
        QTest::newRow("code page 936 pairs") << 936 << QByteArray("\xD6\xD0\xCE\xC4    TXT") << 0 << QString::fromUtf8("中文.TXT");
        // The 8-byte name and 3-byte extension are decoded separately, so a lead byte at the end
        // of the name never takes its trail byte from the extension.
        QTest::newRow("pair not joined across the dot") << 936 << QByteArray("ABCDEFG\xD6\xD0\xCE\xC4") << 0 << "ABCDEFG?." + QString(QChar(0x5F62)) + "?";
        QTest::newRow("lead byte without trail") << 936 << QByteArray("\xD6 FOO   TXT") << 0 << "?.TXT";
        QTest::newRow("unmapped pair") << 936 << QByteArray("\xAA\xA1      TXT") << 0 << "?.TXT";
        QTest::newRow("single byte 0x80") << 936 << QByteArray("\x80       TXT") << 0 << QString(QChar(0x20AC)) + ".TXT";
        // The OEM code page of the chosen language.
        QTest::newRow("950 Big5") << 950 << QByteArray("\xA4\xA4\xA4\xE5    TXT") << 0 << QString::fromUtf8("中文.TXT");
        QTest::newRow("932 Shift-JIS") << 932 << QByteArray("\x93\xFA\x96\x7B    TXT") << 0 << QString::fromUtf8("日本.TXT");
        QTest::newRow("932 half-width katakana") << 932 << QByteArray("\xB1\xB2      TXT") << 0 << QString::fromUtf8("ｱｲ.TXT");
        QTest::newRow("850 Western") << 850 << QByteArray("\x90T\x90     TXT") << 0 << QString::fromUtf8("ÉTÉ.TXT");
        QTest::newRow("850 and 437 differ: 850") << 850 << QByteArray("\x9B       TXT") << 0 << QString::fromUtf8("ø.TXT");
        QTest::newRow("850 and 437 differ: 437") << 437 << QByteArray("\x9B       TXT") << 0 << QString::fromUtf8("¢.TXT");
        QTest::newRow("720 Arabic") << 720 << QByteArray("\x9F\xA0      TXT") << 0 << QString::fromUtf8("اب.TXT");
        QTest::newRow("720 undefined byte") << 720 << QByteArray("\x80       TXT") << 0 << "?.TXT";
        // An unknown code page number decodes as 936.
        QTest::newRow("unknown code page: 936") << 1234 << QByteArray("\xD6\xD0\xCE\xC4    TXT") << 0 << QString::fromUtf8("中文.TXT");
    }
    void short_names()
    {
        QFETCH(int, code_page);
        QFETCH(QByteArray, bytes);
        QFETCH(int, case_flags);
        QFETCH(QString, name);
        // The last argument is the case byte: 0x08 lowers the name part and 0x10 the extension, as
        // the two case rows show.
        QByteArray entry = fat_short_entry(bytes, 0x20, 0, 0, 0, 0, static_cast<uint8_t>(case_flags));
        // 8 name characters + dot + 3 extension characters + terminator = 13.
        char16_t out[13];
        // The code page is global reader state. It is restored to 936 before the compare, because
        // a failing QCOMPARE returns early and would otherwise leave the changed page for the
        // following tests.
        fat_set_code_page(code_page);
        fat_decode_short_name(reinterpret_cast<const uint8_t *>(entry.constData()), out);
        fat_set_code_page(936);
        QCOMPARE(QString::fromUtf16(out), name);
    }

    void code_page_of_language_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("code_page");
        // The empty language falls back to 936, the same page the short-name test restores.
        const QList<QPair<const char *, int>> table{{"简体中文", 936}, {"繁體中文", 950}, {"日本語", 932},
                                                    {"العربية", 720}, {"English", 437}, {"Deutsch", 850},
                                                    {"Français", 850}, {"Español", 850}, {"Italiano", 850},
                                                    {"Português", 850}, {"Nederlands", 850}, {"", 936}};
        for (const auto &[language, code_page] : table)
            QTest::newRow(language) << QString::fromUtf8(language) << code_page;
    }
    void code_page_of_language()
    {
        QFETCH(QString, language);
        QFETCH(int, code_page);
        QCOMPARE(fat_code_page_for_language(language), code_page);
    }

    // Long names belong to the short entry that follows them only when every piece is there, in
    // order, with the right checksum.
    void long_names_data()
    {
        QTest::addColumn<QByteArray>("entries");
        QTest::addColumn<QStringList>("listing");
        const QByteArray sfn("ALONGF~1BIN");
        // "A long file name.bin" has 20 characters, so it needs two 13-character pieces: 64 bytes,
        // with the higher-numbered piece stored first.
        const QByteArray lfn = fat_long_entries(QStringLiteral("A long file name.bin"), sfn);
        // The third argument is the first cluster, as the later tests check through
        // info.first_cluster.
        const QByteArray file = fat_short_entry(sfn, 0x20, 5, 10);
        QTest::newRow("complete") << lfn + file << QStringList{"ALONGF~1.BIN|A long file name.bin|20"};
        QTest::newRow("checksum of another name")
            << lfn + fat_short_entry("OTHER   BIN", 0x20, 5, 10) << QStringList{"OTHER.BIN||20"};
        // mid(32) drops the first stored slot, piece 2, leaving only piece 1. The name is then
        // incomplete and the short entry lists alone.
        QTest::newRow("piece missing") << lfn.mid(32) + file << QStringList{"ALONGF~1.BIN||20"};
        // Deletion overwrites the first byte of every slot: pieces count from the short entry back,
        // and the checksum restores the short name's first character.
        auto deleted = [](QByteArray bytes) {
            // bytes is a copy; byte 0 of each 32-byte slot becomes 0xE5. This wipes the piece
            // sequence numbers and the short name's first character alike.
            for (int i = 0; i < bytes.size(); i += 32)
                bytes[i] = char(0xE5);
            return bytes;
        };
        QTest::newRow("deleted") << deleted(lfn + file) << QStringList{"ALONGF~1.BIN|A long file name.bin|60"};
        const QByteArray other = fat_long_entries(QStringLiteral("Other name.txt"), "OTHERN~1TXT");
        // Two deleted names in a row: each short entry claims only the pieces just before it, so
        // the second does not take the first name's pieces.
        QTest::newRow("deleted after another deleted name")
            << deleted(other + fat_short_entry("OTHERN~1TXT", 0x20, 4, 1) + lfn + file)
            << QStringList{"OTHERN~1.TXT|Other name.txt|60", "ALONGF~1.BIN|A long file name.bin|60"};
        // A checksum mismatch gives no long name and no way to restore the first character, which
        // then shows as '#'.
        QTest::newRow("deleted, pieces of another name") << deleted(other + file) << QStringList{"#LONGF~1.BIN||60"};
        QTest::newRow("deleted, piece 1 lost") << deleted(lfn.left(32) + file) << QStringList{"#LONGF~1.BIN||60"};
        QByteArray padding = lfn;
        // Piece 2 holds "ame.bin" (7 characters), a 0x0000 terminator, then five 0xFFFF
        // characters. Byte 30 is the low byte of its 13th character, part of that padding.
        padding[30] = 'x'; // after the terminator only 0xFFFF may follow
        QTest::newRow("deleted, bad padding") << deleted(padding + file) << QStringList{"#LONGF~1.BIN||60"};
        const QByteArray sfn13("THIRTE~1TXT");
        // "Thirteen char" fills one piece exactly, so it has no terminator or padding and must
        // still be accepted. The deleted short entry before it does not pass for a piece either.
        QTest::newRow("deleted, name fills its last piece")
            << deleted(fat_short_entry("X       TXT", 0x20, 4, 1) + fat_long_entries(QStringLiteral("Thirteen char"), sfn13) +
                       fat_short_entry(sfn13, 0x20, 5, 1))
            << QStringList{"#.TXT||60", "THIRTE~1.TXT|Thirteen char|60"};
        const QString accented = QString::fromUtf8("été à la mer.jpg");
        QTest::newRow("deleted, non-ASCII first character")
            << deleted(fat_long_entries(accented, "_TEALA~1JPG") + fat_short_entry("_TEALA~1JPG", 0x20, 5, 1))
            << QStringList{"_TEALA~1.JPG|" + accented + "|60"};
        QTest::newRow("label between pieces and entry")
            << lfn + fat_short_entry("LABEL      ", 0x08, 0, 0) + file << QStringList{"ALONGF~1.BIN||20"};
        // 255 characters plus the terminator need 20 pieces. 260 characters also fill exactly 20
        // pieces, with no room for a terminator, and exceed the 255 limit, so that name is
        // dropped.
        const QString longest(255, QChar('x'));
        QTest::newRow("255 characters")
            << fat_long_entries(longest, sfn) + file << QStringList{"ALONGF~1.BIN|" + longest + "|20"};
        QTest::newRow("260 characters do not fit")
            << fat_long_entries(QString(260, QChar('x')), sfn) + file << QStringList{"ALONGF~1.BIN||20"};
        QTest::newRow("dot entries skipped")
            << fat_short_entry(".          ", 0x10, 9, 0) + fat_short_entry("..         ", 0x10, 0, 0) + file
            << QStringList{"ALONGF~1.BIN||20"};
        // A slot whose first byte is 0 ends the directory, so the entry after it is never listed.
        QTest::newRow("ends at a zero slot")
            << file + QByteArray(32, '\0') + fat_short_entry("HIDDEN  TXT", 0x20, 6, 1)
            << QStringList{"ALONGF~1.BIN||20"};
    }
    void long_names()
    {
        QFETCH(QByteArray, entries);
        QFETCH(QStringList, listing);
        fat_patch_s img(floppy);
        // The entries go into the copy's root directory from slot 0 on, replacing what the fresh
        // image had there.
        img.put(img.root_slot(0), entries);
        fat_volume_s vol;
        QCOMPARE(mount(vol, img.bytes), 0);
        fat_dir_s dir;
        QCOMPARE(f_opendir(vol, dir, u"/"), 0);
        QStringList got;
        fat_info_s info;
        // Listing stops at an error or at an entry with an empty short name, which marks the end.
        while (f_readdir(dir, &info) == 0 && info.short_name[0])
            got << describe(info);
        QCOMPARE(got, listing);
    }

    // A directory whose cluster chain loops ends instead of repeating forever; one whose chain
    // breaks still delivers the last entry of the cluster it could read.
    void directory_chains_data()
    {
        QTest::addColumn<uint32_t>("next_of_second");
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("final_result");
        // 0xFFF is the FAT12 end mark. The image has only 2880 sectors, so cluster 0xFF0 (4080)
        // cannot exist and ends the chain just as quietly (result 0). A loop or a cleared entry
        // also stops after 48 entries but returns 2.
        QTest::newRow("end of chain") << uint32_t(0xFFF) << 48 << 0;
        QTest::newRow("loop back to the first cluster") << uint32_t(100) << 48 << 2;
        QTest::newRow("loop onto itself") << uint32_t(101) << 48 << 2;
        QTest::newRow("cleared (deleted directory)") << uint32_t(0) << 48 << 2;
        QTest::newRow("beyond the last cluster") << uint32_t(0xFF0) << 48 << 0;
    }
    void directory_chains()
    {
        QFETCH(uint32_t, next_of_second);
        QFETCH(int, entries);
        QFETCH(int, final_result);
        // Clusters 100 -> 101 -> 102 -> next_of_second, 16 deleted files in each.
        fat_patch_s img(floppy);
        // The chain is 100 → 101 → 102, and the row sets the next cluster of 102.
        img.set_fat(100, 101);
        img.set_fat(101, 102);
        img.set_fat(102, next_of_second);
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 16; ++i)
                img.put(img.cluster_offset(100 + c) + i * 32,
                        fat_short_entry(QByteArray("\xE5") + QByteArray::number(c * 16 + i).leftJustified(10, ' '),
                                        0x20, 200 + c * 16 + i, 1));
        fat_volume_s vol;
        QCOMPARE(mount(vol, img.bytes), 0);
        fat_dir_s dir;
        QCOMPARE(f_opendir(vol, dir, u"/"), 0);
        // Redirects the opened root to cluster 100, so the listing follows that chain instead of
        // the root.
        QCOMPARE(fat_dir_open_cluster(dir, 100), 0);
        int count = 0;
        int r = 0;
        fat_info_s info;
        // r keeps the last result, which is how the chain rows tell a normal end (0) from a broken
        // one (2).
        while ((r = f_readdir(dir, &info)) == 0 && info.short_name[0]) {
            QCOMPARE(info.first_cluster, uint32_t(200 + count));
            ++count;
        }
        QCOMPARE(count, entries);
        QCOMPARE(r, final_result);
    }

    // A deleted directory's chain is gone: it ends at its first cluster unless the clusters that
    // carry it on are given (found by the scan among the free ones). 100 and 102 hold 16 entries
    // each, 103 one more; a live file owns 101. With skip, the entries of the first cluster only
    // lend their long names: a name that runs across the cluster end comes back whole.
    void deleted_directory_clusters_data()
    {
        QTest::addColumn<QList<uint32_t>>("planned");
        QTest::addColumn<int>("skip");
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("first");
        QTest::newRow("no plan: the first cluster") << QList<uint32_t>{} << 0 << 16 << 200;
        QTest::newRow("one cluster on") << QList<uint32_t>{102} << 0 << 32 << 200;
        QTest::newRow("two clusters on") << QList<uint32_t>{102, 103} << 0 << 33 << 200;
        QTest::newRow("a plan that loops back") << QList<uint32_t>{102, 100} << 0 << 32 << 200;
        QTest::newRow("a plan beyond the volume") << QList<uint32_t>{0xFFF0} << 0 << 16 << 200;
        QTest::newRow("first cluster skipped") << QList<uint32_t>{102, 103} << 16 << 17 << 216;
    }
    void deleted_directory_clusters()
    {
        QFETCH(QList<uint32_t>, planned);
        QFETCH(int, skip);
        QFETCH(int, entries);
        QFETCH(int, first);
        fat_patch_s img(floppy);
        // Cluster 101 is marked used and filled with entries whose first cluster is 999. A listing
        // that strayed into it would break the 200 + count check below.
        img.set_fat(101, 0xFFF);
        img.put(img.cluster_offset(101), fat_short_entry("\xE5LIVE   TXT", 0x20, 999, 1).repeated(16));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 16; ++i)
                img.put(img.cluster_offset(100 + 2 * c) + i * 32,
                        fat_short_entry(QByteArray("\xE5") + QByteArray::number(c * 16 + i).leftJustified(10, ' '),
                                        0x20, 200 + c * 16 + i, 1));
        // Cluster 103 holds one entry, whose first cluster 232 continues the numbering of 100 and
        // 102.
        img.put(img.cluster_offset(103), fat_short_entry("\xE5MORE   TXT", 0x20, 232, 1));
        fat_volume_s vol;
        QCOMPARE(mount(vol, img.bytes), 0);
        fat_dir_s dir;
        QCOMPARE(f_opendir(vol, dir, u"/"), 0);
        // These fields are set after f_opendir prepares the root and before the cluster is opened.
        // planned lists the clusters read after 100, and skip_slots counts the leading slots that
        // are not listed.
        dir.deleted_dir = true;
        dir.planned.assign(planned.begin(), planned.end());
        dir.skip_slots = static_cast<uint16_t>(skip);
        // With {102, 100} the plan returns to 100, so reading stops after 32 entries. 0xFFF0 lies
        // outside the volume, leaving only 100's 16.
        QCOMPARE(fat_dir_open_cluster(dir, 100), 0);
        int count = 0;
        fat_info_s info;
        while (f_readdir(dir, &info) == 0 && info.short_name[0]) {
            QCOMPARE(info.first_cluster, uint32_t(first + count));
            ++count;
        }
        QCOMPARE(count, entries);
    }

    // Which folder end a found directory cluster carries on. Ends: A's last cluster 100 (last
    // file at 150), B's 120 (last file at 160); both open unless the row says otherwise.
    void place_clusters_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QList<uint32_t>>("clusters");
        QTest::addColumn<QList<int>>("placed");
        QTest::newRow("only A fits by order") << "B closed" << QList<uint32_t>{170} << QList<int>{0};
        QTest::newRow("both fit: left unplaced") << "" << QList<uint32_t>{170} << QList<int>{-1};
        QTest::newRow("a long name runs on from B") << "B name" << QList<uint32_t>{170} << QList<int>{1};
        QTest::newRow("before B's last file, after A's") << "" << QList<uint32_t>{155} << QList<int>{0};
        QTest::newRow("a folder's first cluster") << "dot" << QList<uint32_t>{170} << QList<int>{-1};
        QTest::newRow("two clusters of A in turn") << "B closed" << QList<uint32_t>{170, 190} << QList<int>{0, 0};
        QTest::newRow("A's first cluster taken: its end unknown") << "A unknown, B closed" << QList<uint32_t>{170} << QList<int>{0};
        QTest::newRow("before every end") << "" << QList<uint32_t>{90} << QList<int>{-1};
    }
    void place_clusters()
    {
        QFETCH(QString, change);
        QFETCH(QList<uint32_t>, clusters);
        QFETCH(QList<int>, placed);
        // Two folder ends: A (key 10) ends at cluster 100 with last file 150, and B (key 20) ends
        // at 120 with last file 160.
        std::vector<fat_folder_end_s> ends(2);
        ends[0].key = 10;
        ends[0].last.cluster = 100;
        ends[0].last.last_file = 150;
        ends[1].key = 20;
        ends[1].last.cluster = 120;
        ends[1].last.last_file = 160;
        for (fat_folder_end_s &e : ends)
            e.last.readable = e.last.open = true;
        if (change.contains("B closed"))
            ends[1].last.open = false;
        if (change.contains("A unknown"))
            ends[0].unknown = true;
        std::vector<fat_cluster_summary_s> found;
        for (uint32_t c : clusters) {
            fat_cluster_summary_s f;
            f.cluster = c;
            f.readable = f.open = f.has_short = true;
            // A found cluster c holds files c + 5 to c + 9.
            f.first_file = c + 5;
            f.last_file = c + 9;
            f.has_dot = change == "dot";
            found.push_back(f);
        }
        // The rows show a found cluster joins an end only if its number lies past that end's last
        // file. It is left at -1 when two open ends fit, when it starts a folder (dot entries), or
        // when it precedes every end. A long-name tail settles the choice between ends.
        if (change == "B name") {
            // The name's last two pieces close B's cluster; its short entry opens the new one.
            const uint8_t name[11] = {'L', 'O', 'N', 'G', 'N', 'A', '~', '1', 'T', 'X', 'T'};
            ends[1].last.tail_pieces = 2;
            ends[1].last.tail_sum = fat_short_name_checksum(name);
            std::copy(name, name + 11, found[0].first_short);
            // The short entry is deleted, but its checksum was taken over the name with 'L'. The
            // match relies on the first character being restored.
            found[0].first_short[0] = 0xE5;
        }
        std::vector<int> got;
        // got holds, for each found cluster, the index of the end it continues, or -1. In the
        // two-cluster row, 190 also goes to A once 170 has carried A on.
        fat_place_clusters(ends, found, got);
        QCOMPARE(QList<int>(got.begin(), got.end()), placed);
    }

    // A deleted long name whose pieces begin at the end of one cluster and end in the next comes
    // back whole when the next cluster is read after the first.
    void long_name_across_clusters()
    {
        fat_patch_s img(floppy);
        // The length is given as 11 because the string holds a non-ASCII byte.
        const QByteArray name11("\xE5ONGNA~1TXT", 11);
        const QString name = QStringLiteral("Longname across two clusters.txt");
        // 32 characters plus the terminator need 3 pieces, stored as pieces 3, 2, 1.
        QByteArray pieces = fat_long_entries(name, QByteArray("LONGNA~1TXT"));
        for (int i = 0; i < pieces.size(); i += 32)
            pieces[i] = char(0xE5);
        QVERIFY(pieces.size() == 3 * 32);
        QByteArray first;
        for (int i = 0; i < 14; ++i)
            first += fat_short_entry(QByteArray("\xE5") + QByteArray::number(i).leftJustified(10, ' '), 0x20, 200 + i, 1);
        // 14 entries (448 bytes) and pieces 3 and 2 (64 bytes) fill exactly one 512-byte cluster.
        // Piece 1 and the short entry open cluster 105.
        first += pieces.left(64);
        img.put(img.cluster_offset(100), first);
        img.put(img.cluster_offset(105), pieces.mid(64) + fat_short_entry(name11, 0x20, 300, 1));
        fat_volume_s vol;
        QCOMPARE(mount(vol, img.bytes), 0);
        fat_dir_s dir;
        QCOMPARE(f_opendir(vol, dir, u"/"), 0);
        dir.deleted_dir = true;
        dir.planned = {105};
        // All 16 slots of cluster 100 are skipped, yet the pieces in it still join with piece 1 in
        // 105 to give the whole name.
        dir.skip_slots = 16;
        QCOMPARE(fat_dir_open_cluster(dir, 100), 0);
        fat_info_s info;
        QCOMPARE(f_readdir(dir, &info), 0);
        QCOMPARE(info.first_cluster, uint32_t(300));
        QCOMPARE(QString::fromUtf16(info.long_name), name);
        QCOMPARE(f_readdir(dir, &info), 0);
        QCOMPARE(info.short_name[0], char16_t(0));
    }

    void open_cluster_out_of_range()
    {
        fat_volume_s vol;
        QCOMPARE(mount(vol, floppy), 0);
        fat_dir_s dir;
        QCOMPARE(f_opendir(vol, dir, u"/"), 0);
        // Valid clusters run from 2 to fat_entries − 1, so 1 and fat_entries both return 2.
        QCOMPARE(fat_dir_open_cluster(dir, 1), 2);
        fat_info_s info;
        QCOMPARE(f_readdir(dir, &info), 0);
        // A failed open must leave the directory empty, not still pointing at the root.
        QCOMPARE(info.short_name[0], u'\0'); // nothing, and not the root's entries
        QCOMPARE(fat_dir_open_cluster(dir, vol.fat_entries), 2);
    }

    // Clusters k to k + 3 hold "A" to "D"; the FAT says k -> k + 5 -> end, and a live file owns
    // k + 1. A deleted file is read over the following clusters, all of them or only the free
    // ones; a live one by its chain.
    void file_clusters_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("result");
        const QByteArray a(512, 'A'), b(512, 'B'), c(512, 'C'), d(512, 'D');
        QTest::newRow("contiguous") << int(fat_read_contiguous) << a + b + c << 0;
        QTest::newRow("free clusters: the live file's is skipped") << int(fat_read_free) << a + c + d << 0;
        QTest::newRow("chain, too short") << int(fat_read_chain) << a + QByteArray(512, 'X') << 2;
    }
    void file_clusters()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, expected);
        QFETCH(int, result);
        fat_patch_s img(floppy);
        // A to D fill 300–303 and X fills 305. The FAT reads 300 → 305 → end, 301 is marked used,
        // and 302 and 303 stay free.
        const uint32_t k = 300;
        for (int i = 0; i < 4; ++i)
            img.put(img.cluster_offset(k + i), QByteArray(512, char('A' + i)));
        img.put(img.cluster_offset(k + 5), QByteArray(512, 'X'));
        img.set_fat(k, k + 5);
        img.set_fat(k + 5, 0xFFF);
        img.set_fat(k + 1, 0xFFF);
        fat_volume_s vol;
        QCOMPARE(mount(vol, img.bytes), 0);
        fat_file_s file;
        // A 1536-byte file (three clusters) starting at 300. Contiguous reads 300–302 (A B C).
        // Free skips the used 301 (A C D). Chain reaches only 300 and 305 (A X) and returns 2.
        fat_file_setup(file, vol, k, 3 * 512);
        QByteArray got;
        int r = 0;
        for (;;) {
            // 700 bytes per call makes reads start and end inside sectors.
            char buf[700]; // not a multiple of the sector size
            uint32_t n = 0;
            r = f_read(file, buf, sizeof buf, n, fat_read_mode_e(mode));
            // Data is appended before the result is checked, so a partial read on error still
            // counts.
            got.append(buf, n);
            if (r != 0 || n == 0)
                break;
        }
        QCOMPARE(r, result);
        QCOMPARE(got, expected);
    }

    // A deleted file whose recorded size runs past the last cluster goes on at cluster 2, where
    // the allocator went on, in both readings of deleted data.
    void file_past_the_end_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("contiguous") << int(fat_read_contiguous);
        QTest::newRow("skipping live clusters") << int(fat_read_free);
    }
    void file_past_the_end()
    {
        QFETCH(int, mode);
        fat_patch_s img(floppy);
        // With N data clusters numbered from 2, the last one is N + 1. That is why vol.fat_entries
        // − 1 must equal it.
        const uint32_t last = img.g.fat_size ? uint32_t((img.bytes.size() - img.g.data_offset) / img.g.cluster_bytes + 1) : 0;
        img.put(img.cluster_offset(last), QByteArray(512, 'L'));
        img.put(img.cluster_offset(2), QByteArray(512, 'A'));
        img.put(img.cluster_offset(3), QByteArray(512, 'B'));
        img.set_fat(3, 0xFFF); // a live file's: skipped by the second reading
        img.put(img.cluster_offset(4), QByteArray(512, 'C'));
        fat_volume_s vol;
        QCOMPARE(mount(vol, img.bytes), 0);
        QCOMPARE(vol.fat_entries - 1, last);
        fat_file_s file;
        // Starting at the last cluster, the three sectors are L, then the read goes on at cluster
        // 2 (A). Contiguous then takes 3 (B), while free skips the used 3 and takes 4 (C).
        fat_file_setup(file, vol, last, 3 * 512);
        char buf[4096];
        uint32_t n = 0;
        QCOMPARE(f_read(file, buf, sizeof buf, n, fat_read_mode_e(mode)), 0);
        QCOMPARE(n, 3 * 512u);
        const QByteArray second = mode == fat_read_contiguous ? QByteArray(512, 'B') : QByteArray(512, 'C');
        QCOMPARE(QByteArray(buf, int(n)), QByteArray(512, 'L') + QByteArray(512, 'A') + second);
    }

    // 4096-byte requests on 64-sector clusters are served as direct reads of 8 sectors.
    void direct_multi_sector_reads()
    {
        const QString img = tmp.filePath(QStringLiteral("big_clusters.img"));
        // A 160 MiB FAT16 image with 64 sectors (32768 bytes) per cluster.
        QVERIFY(fat_make_image(img, 16, 160 * 1024, {QStringLiteral("-s"), QStringLiteral("64")}));
        auto file_source = file_source_c::open(img);
        QVERIFY(file_source);
        fat_volume_s vol;
        recording_source_c *rec = attach_recorded(vol, std::move(file_source));
        QCOMPARE(fat_mount_if_needed(vol), 0);
        QCOMPARE(int(vol.cluster_size), 64);
        fat_file_s file;
        fat_file_setup(file, vol, 10, 3 * 32768);
        // The log is cleared so the mount's own reads are not counted.
        rec->reads.clear();
        char buf[4096];
        uint32_t n = 0;
        int requests = 0;
        while (f_read(file, buf, sizeof buf, n, fat_read_contiguous) == 0 && n) {
            QCOMPARE(n, 4096u);
            ++requests;
        }
        // 3 × 32768 / 4096 = 24 calls. Exactly 24 logged reads of 4096 bytes each means every call
        // reads straight through, with no cluster-sized buffering.
        QCOMPARE(requests, 24);
        QCOMPARE(rec->reads.size(), size_t(24));
        for (const auto &read : rec->reads)
            QCOMPARE(read.second, size_t(4096));
    }

    // Clusters that follow each other on the disk are read in one request, whatever the mode
    // says comes next; a jump or a cluster a live file owns starts a new request.
    void following_clusters_in_one_read_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QList<int>>("clusters"); // the file's clusters, after k
        QTest::addColumn<int>("requests");        // data reads expected
        // run is clusters 0–19, jump is 0–9 then 15–24, and free is 0–10 without the used 5. The
        // contiguous row reads 5 as well, so its 20 sectors come in one request.
        QList<int> run, jump, free;
        for (int i = 0; i < 20; ++i)
            run << i;
        for (int i = 0; i < 20; ++i)
            jump << (i < 10 ? i : i + 5);
        for (int i = 0; i < 11; ++i)
            if (i != 5)
                free << i;
        QTest::newRow("deleted, contiguous") << int(fat_read_contiguous) << run << 1;
        QTest::newRow("chain with a jump") << int(fat_read_chain) << jump << 2;
        QTest::newRow("free clusters around a live one") << int(fat_read_free) << free << 2;
    }
    void following_clusters_in_one_read()
    {
        QFETCH(int, mode);
        QFETCH(QList<int>, clusters);
        QFETCH(int, requests);
        fat_patch_s img(floppy);
        const uint32_t k = 300;
        for (int i = 0; i < 30; ++i)
            img.put(img.cluster_offset(k + i), QByteArray(512, char('a' + i)));
        img.set_fat(k + 5, 0xFFF); // a live file's cluster
        if (mode == fat_read_chain)
            for (int i = 0; i < clusters.size(); ++i)
                img.set_fat(k + clusters[i], i + 1 < clusters.size() ? k + clusters[i + 1] : 0xFFF);
        QByteArray want;
        for (int c : clusters)
            want += QByteArray(512, char('a' + c));
        fat_volume_s vol;
        recording_source_c *rec = attach_recorded(vol, std::make_unique<memory_source_c>(img.bytes));
        QCOMPARE(fat_mount_if_needed(vol), 0);
        fat_file_s file;
        fat_file_setup(file, vol, k, uint32_t(want.size()));
        rec->reads.clear();
        QByteArray got(65536, '\0');
        uint32_t n = 0;
        QCOMPARE(f_read(file, got.data(), uint32_t(got.size()), n, fat_read_mode_e(mode)), 0);
        QCOMPARE(got.left(n), want);
        // Only reads at or past cluster k's offset count as data reads. This leaves out FAT and
        // directory reads, which lie before it.
        const auto data_reads = std::count_if(rec->reads.begin(), rec->reads.end(), [&](const auto &read) {
            return read.first >= uint64_t(img.cluster_offset(k));
        });
        QCOMPARE(int(data_reads), requests);
    }

    // The boot sector may claim more sectors than the volume's range holds: reads stop at the
    // range's end rather than run into what lies behind it.
    void reads_stay_inside_the_range()
    {
        QByteArray disk(2048 * 512, '\0');
        disk[510] = char(0x55);
        disk[511] = char(0xAA);
        // The floppy starts at sector 2048 and claims 2880 sectors, but the binding allows only
        // 1000 of them.
        disk += floppy;
        auto recording = std::make_unique<recording_source_c>(std::make_unique<memory_source_c>(disk));
        recording_source_c *rec = recording.get();
        sector_layer_attach(test_drive, std::move(recording));
        fat_binding_s b;
        b.drive = test_drive;
        b.partition_number = 1;
        b.start_sector = 2048;
        b.sector_limit = 1000;
        fat_volume_s vol;
        f_mount(vol, b);
        QCOMPARE(fat_mount_if_needed(vol), 0);
        // Byte offset of the range's end: 3048 × 512.
        const uint64_t end = (2048 + 1000) * 512;
        // With one sector per cluster, cluster c starts at data_start + c − 2. This gives the
        // first cluster at or past sector 3048.
        const uint32_t first_outside = static_cast<uint32_t>(2048 + 1000 - vol.data_start + 2);
        fat_file_s file;
        fat_file_setup(file, vol, first_outside - 9, 20 * 512);
        QByteArray buf(20 * 512, '\0');
        uint32_t n = 0;
        // The file starts 9 clusters before the limit and asks for 20 sectors. Only those 9 are
        // delivered, and the result is 1.
        QCOMPARE(f_read(file, buf.data(), 20 * 512, n, fat_read_contiguous), 1);
        QCOMPARE(n, 9u * 512);
        for (const auto &read : rec->reads)
            QVERIFY(read.first + read.second <= end);
    }
};

// Builds main without a GUI application. The moc include below provides the Q_OBJECT code for the
// class defined in this file.
QTEST_GUILESS_MAIN(test_fat_reader)
#include "test_fat_reader.moc"
