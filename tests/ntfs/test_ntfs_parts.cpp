// The NTFS reader's stages on small hand-made buffers: boot sector, record fixups, attribute
// walk, runlist decoding and LZNT1.

#include "engines/ntfs/attributes.h"
#include "engines/ntfs/boot_sector.h"
#include "engines/ntfs/cluster_map.h"
#include "engines/ntfs/lznt1.h"
#include "engines/ntfs/mft_record.h"
#include "engines/ntfs/ntfs_layout.h"
#include "engines/ntfs/runlist.h"

#include <QTest>

#include <cstring>

using namespace ntfs;

namespace {

// Builds a 512-byte NTFS boot sector with fields at the standard offsets: bytes per sector at 0x0B
// (little-endian), sectors per cluster at 0x0D, total sectors at 0x28, the MFT cluster at 0x30,
// the mirror cluster at 0x38, clusters per record at 0x40, and 0x55AA at 510. Negative values of
// cpr, and of spc given as bytes such as 0xF4, are stored as their signed byte.
QByteArray boot_sector(uint16_t bps, uint8_t spc, int8_t cpr, uint64_t sectors, uint64_t mft)
{
    QByteArray s(512, 0);
    auto *p = reinterpret_cast<uint8_t *>(s.data());
    std::memcpy(p + 3, "NTFS    ", 8);
    p[0x0B] = uint8_t(bps);
    p[0x0C] = uint8_t(bps >> 8);
    p[0x0D] = spc;
    std::memcpy(p + 0x28, &sectors, 8);
    std::memcpy(p + 0x30, &mft, 8);
    const uint64_t mirr = 2;
    std::memcpy(p + 0x38, &mirr, 8);
    p[0x40] = uint8_t(cpr);
    p[510] = 0x55;
    p[511] = 0xAA;
    return s;
}

void put16(QByteArray &b, int off, uint16_t v) { std::memcpy(b.data() + off, &v, 2); }
void put32(QByteArray &b, int off, uint32_t v) { std::memcpy(b.data() + off, &v, 4); }

// A 1024-byte record with fixups applied as on disk, one resident attribute of attr_length bytes
// (a $FILE_NAME of value_length bytes) and an end marker.
QByteArray record(uint32_t attr_length, uint32_t value_length, uint16_t usn = 0x0007)
{
    QByteArray r(1024, 0);
    std::memcpy(r.data(), "FILE", 4);
    // The update sequence array starts at 0x30 and holds 3 words: the USN, then one saved word for
    // each of the two 512-byte strides of the 1024-byte record.
    put16(r, 0x04, 0x30);
    put16(r, 0x06, 3);
    // First attribute at 0x38, flags 0x0001 (in use), 0x200 bytes in use, 1024 bytes allocated.
    put16(r, 0x14, 0x38);
    put16(r, 0x16, 0x0001);
    put32(r, 0x18, 0x200);
    put32(r, 0x1C, 1024);
    // Attribute header at 0x38: type, length at +4, value length at +0x10, value offset 0x18 at
    // +0x14, so the value starts at 0x50.
    put32(r, 0x38, attr_file_name);
    put32(r, 0x3C, attr_length);
    put32(r, 0x38 + 0x10, value_length);
    put16(r, 0x38 + 0x14, 0x18);
    // The end marker is written only when it lands in the first 0x100 bytes after the header, e.g.
    // at 0x98 for length 0x60; for lengths 0 and 0x10000 nothing follows the attribute but zeros.
    if (attr_length >= 0x18 && attr_length < 0x100)
        put32(r, 0x38 + int(attr_length), attr_end);
    // Fixups: the last word of each 512-byte stride moves into the array, the USN replaces it.
    put16(r, 0x30, usn);
    // For i = 1 and 2, the word at 510 and then the word at 1022 go into the array at 0x32 and
    // 0x34, and the USN takes their place; load_record has to reverse this.
    for (int i = 1; i <= 2; ++i) {
        std::memcpy(r.data() + 0x30 + 2 * i, r.data() + 512 * i - 2, 2);
        put16(r, 512 * i - 2, usn);
    }
    return r;
}

} // namespace

class test_ntfs_parts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void boot_data()
    {
        QTest::addColumn<QByteArray>("sector");
        QTest::addColumn<int>("result");
        QTest::addColumn<uint>("record_size");
        QTest::addColumn<uint>("cluster_size");
        const uint64_t big = 100000;
        // 512 * 8 gives 4096-byte clusters; -10 means 2^10 = 1024-byte records.
        QTest::newRow("usual") << boot_sector(512, 8, -10, big, 4) << int(boot_ok) << 1024u << 4096u;
        // A positive count is in clusters: 2 * 512 = 1024-byte records.
        QTest::newRow("records of two clusters") << boot_sector(512, 1, 2, big, 4) << int(boot_ok) << 1024u << 512u;
        QTest::newRow("4k sectors, 4k records") << boot_sector(4096, 1, -12, big, 4) << int(boot_ok) << 4096u << 4096u;
        // 0xF4 read as a signed byte is -12, a shift: 2^12 sectors * 512 = 2097152 bytes.
        // Sixty-four times the sectors keeps the volume above 1500 clusters, so the MFT at cluster
        // 4 stays inside it.
        QTest::newRow("cluster as negative shift") << boot_sector(512, 0xF4, -10, big * 64, 4) << int(boot_ok) << 1024u << 2097152u;
        QTest::newRow("0 sectors per cluster") << boot_sector(512, 0, -10, big, 4) << int(boot_geometry) << 0u << 0u;
        QTest::newRow("3 sectors per cluster") << boot_sector(512, 3, -10, big, 4) << int(boot_geometry) << 0u << 0u;
        // 127 clusters of 128 * 512 bytes make a record of about 8 MiB.
        QTest::newRow("huge record size (clusters)") << boot_sector(512, 128, 127, big, 4) << int(boot_geometry) << 0u << 0u;
        QTest::newRow("huge record size (shift)") << boot_sector(512, 8, -31, big, 4) << int(boot_geometry) << 0u << 0u;
        QTest::newRow("record size 0") << boot_sector(512, 8, 0, big, 4) << int(boot_geometry) << 0u << 0u;
        QTest::newRow("bytes per sector 0") << boot_sector(0, 8, -10, big, 4) << int(boot_geometry) << 0u << 0u;
        QTest::newRow("no sectors") << boot_sector(512, 8, -10, 0, 4) << int(boot_geometry) << 0u << 0u;
        // 2^60 sectors of 512 bytes make 2^69 bytes.
        QTest::newRow("volume beyond 2^62 bytes") << boot_sector(512, 8, -10, uint64_t(1) << 60, 4) << int(boot_geometry) << 0u << 0u;
        // 100000 sectors at 8 per cluster are 12500 clusters, so MFT cluster 100000 lies outside
        // the volume.
        QTest::newRow("MFT beyond the volume") << boot_sector(512, 8, -10, big, big) << int(boot_location) << 0u << 0u;
        // Same sector as "usual" with only the OEM id changed.
        QByteArray fat = boot_sector(512, 8, -10, big, 4);
        std::memcpy(fat.data() + 3, "MSDOS5.0", 8);
        QTest::newRow("not NTFS") << fat << int(boot_not_ntfs) << 0u << 0u;
    }
    void boot()
    {
        QFETCH(QByteArray, sector);
        QFETCH(int, result);
        QFETCH(uint, record_size);
        QFETCH(uint, cluster_size);
        geometry_s g;
        QCOMPARE(parse_boot_sector(reinterpret_cast<const uint8_t *>(sector.constData()), 0, g), result);
        // Geometry is compared only on success.
        if (result == boot_ok) {
            QCOMPARE(g.record_size, record_size);
            QCOMPARE(g.cluster_size, cluster_size);
        }
    }

    void fixups_data()
    {
        QTest::addColumn<QByteArray>("rec");
        QTest::addColumn<int>("result");
        QByteArray good = record(0x60, 0x42);
        // Changing the saved word proves that load_record writes the array's words back into the
        // stride ends, rather than leaving the sector as it was.
        put16(good, 0x30 + 2, 0xBEEF); // the saved word comes back at offset 510
        QTest::newRow("good") << good << int(record_ok);
        QByteArray torn = record(0x60, 0x42);
        // The low byte at 1022 no longer matches the USN 0x0007, so the second stride fails its
        // check.
        torn[1022] = 0x55; // the second stride was written by another update
        QTest::newRow("torn second sector") << torn << int(record_bad_fixup);
        QByteArray count = record(0x60, 0x42);
        // A 1024-byte record with 512-byte strides needs 1024/512 + 1 = 3 entries, not 9.
        put16(count, 0x06, 9);
        QTest::newRow("update sequence too long") << count << int(record_bad_header);
        QByteArray usa = record(0x60, 0x42);
        // Three words starting at 1020 end at 1026, past the 1024-byte record.
        put16(usa, 0x04, 1020);
        QTest::newRow("update sequence beyond the record") << usa << int(record_bad_header);
        QByteArray in_use = record(0x60, 0x42);
        put32(in_use, 0x18, 5000);
        QTest::newRow("bytes in use beyond the record") << in_use << int(record_bad_header);
        QByteArray baad = record(0x60, 0x42);
        std::memcpy(baad.data(), "BAAD", 4);
        QTest::newRow("BAAD") << baad << int(record_no_magic);
        QTest::newRow("zeros") << QByteArray(1024, 0) << int(record_no_magic);
    }
    void fixups()
    {
        QFETCH(QByteArray, rec);
        QFETCH(int, result);
        record_header_s h;
        auto *p = reinterpret_cast<uint8_t *>(rec.data());
        // load_record applies the fixups in place on p.
        QCOMPARE(load_record(p, 1024, h), result);
        if (result == record_ok) {
            QCOMPARE(uint16_t(p[510] | p[511] << 8), uint16_t(0xBEEF));
            // Offset 1022 held 0 before record() moved its word into the array.
            QCOMPARE(uint16_t(p[1022] | p[1023] << 8), uint16_t(0));
        }
    }

    void attribute_walk_data()
    {
        QTest::addColumn<uint>("attr_length");
        QTest::addColumn<uint>("value_length");
        QTest::addColumn<bool>("walked");
        QTest::addColumn<bool>("name_parsed");
        // 0x60 bytes hold the 0x18-byte header and the 0x42-byte value (ending at 0x5A); the end
        // marker sits at 0x98.
        QTest::newRow("good") << 0x60u << 0x42u << true << true;
        QTest::newRow("length 0") << 0u << 0x42u << false << false;
        QTest::newRow("length not a multiple of 8") << 0x61u << 0x42u << false << false;
        // 0x10000 exceeds the 0x200 bytes in use.
        QTest::newRow("length beyond bytes in use") << 0x10000u << 0x42u << false << false;
        // The value at 0x18 with 0x400 bytes runs far past the 0x60-byte attribute.
        QTest::newRow("value beyond the attribute") << 0x60u << 0x400u << false << false;
        // The attribute is still walked, but 0x20 value bytes are too few for parse_file_name.
        QTest::newRow("value too short for a name") << 0x60u << 0x20u << true << false;
    }
    void attribute_walk()
    {
        QFETCH(uint, attr_length);
        QFETCH(uint, value_length);
        QFETCH(bool, walked);
        QFETCH(bool, name_parsed);
        QByteArray rec = record(attr_length, value_length);
        auto *p = reinterpret_cast<uint8_t *>(rec.data());
        record_header_s h;
        // Each row's record loads cleanly, so any rejection in the walk comes from the attribute
        // itself.
        QCOMPARE(load_record(p, 1024, h), int(record_ok));
        attribute_walker_c walker(p, h);
        attribute_s a;
        int count = 0;
        bool parsed = false;
        while (walker.next(a)) {
            ++count;
            file_name_s fn;
            parsed = parse_file_name(a, fn);
            // Any value the walker hands out must lie within the record's bytes in use.
            QVERIFY(a.value >= p && a.value + a.value_length <= p + h.bytes_in_use);
        }
        QCOMPARE(count, walked ? 1 : 0);
        QCOMPARE(parsed, name_parsed);
    }

    void runlists_data()
    {
        QTest::addColumn<QByteArray>("pairs");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("runs"); // "vcn:lcn:length ..." with lcn -1 for sparse
        // Header 0x21: the low nibble gives 1 length byte and the high nibble 2 offset bytes, so
        // the length is 0x18 = 24 and the LCN is 0x5634 = 22068.
        QTest::newRow("one run") << QByteArray::fromHex("21 18 34 56 00") << int(runlist_ok) << "0:22068:24";
        // The second offset byte 0xF0 is signed, -16: 64 - 16 = 48.
        QTest::newRow("negative delta") << QByteArray::fromHex("11 10 40 11 08 f0 00") << int(runlist_ok)
                                        << "0:64:16 16:48:8";
        // Header 0x01 has no offset bytes, which makes a sparse run of 16. The next delta 0x10
        // adds to 32, the last real LCN, giving 48 at VCN 4 + 16 = 20.
        QTest::newRow("sparse between") << QByteArray::fromHex("11 04 20 01 10 11 04 10 00") << int(runlist_ok)
                                        << "0:32:4 4:-1:16 20:48:4";
        // 0x31 asks for 1 length byte and 3 offset bytes, but only 2 bytes follow.
        QTest::newRow("cut off inside a pair") << QByteArray::fromHex("31 20 00") << int(runlist_truncated) << "";
        // The run read before the data ran out is kept in out.
        QTest::newRow("no end marker") << QByteArray::fromHex("11 04 20") << int(runlist_truncated) << "0:32:4";
        QTest::newRow("zero length") << QByteArray::fromHex("11 00 20 00") << int(runlist_malformed) << "";
        // Length byte 0xF0 is negative when read as signed.
        QTest::newRow("negative length") << QByteArray::fromHex("11 f0 20 00") << int(runlist_malformed) << "";
        // 32 plus the signed delta 0xC0 (-64) gives -32; the first run stays in out.
        QTest::newRow("before cluster 0") << QByteArray::fromHex("11 04 20 11 04 c0 00") << int(runlist_malformed)
                                          << "0:32:4";
        // A low nibble of 9 asks for more length bytes than a 64-bit length holds.
        QTest::newRow("nine length bytes") << QByteArray::fromHex("19 01 01 01 01 01 01 01 01 01 00")
                                           << int(runlist_malformed) << "";
    }
    void runlists()
    {
        QFETCH(QByteArray, pairs);
        QFETCH(int, result);
        QFETCH(QString, runs);
        std::vector<run_s> out;
        QCOMPARE(decode_runlist(reinterpret_cast<const uint8_t *>(pairs.constData()), size_t(pairs.size()), 0, out), result);
        QStringList got;
        for (const run_s &r : out)
            got << QStringLiteral("%1:%2:%3").arg(r.vcn).arg(r.lcn).arg(r.length);
        QCOMPARE(got.join(QLatin1Char(' ')), runs);
    }

    void runs_inside_volume()
    {
        // Runs are {vcn, lcn, length} against a 15-cluster volume: clusters 10..14 fit, and the
        // sparse run's length is not checked.
        QVERIFY(runs_inside({{0, 10, 5}, {5, -1, 1000000}}, 15));
        // 10 + 6 = 16 clusters, one past the end.
        QVERIFY(!runs_inside({{0, 10, 6}}, 15));
        QVERIFY(!runs_inside({{0, 15, 1}}, 15));
    }

    void lznt1_data()
    {
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<int>("covered");
        QTest::addColumn<QByteArray>("expected");
        // "abc" then a back reference 3 back, 9 long: the overlap repeats the pattern.
        QTest::newRow("back reference") << QByteArray::fromHex("05b0 08 616263 0620") << 12 << QByteArray("abcabcabcabc");
        // A 7-byte chunk: header, flag 0, four literals; the 0000 header ends the chunks.
        QTest::newRow("literals") << QByteArray::fromHex("04b0 00 61626364 0000") << 4 << QByteArray("abcd");
        // 0x3FFF lacks 0x8000, so the chunk is stored: 0xFFF + 3 = 4098 bytes including the
        // header, that is 4096 raw bytes, followed by a compressed chunk giving "xy".
        QByteArray raw = QByteArray::fromHex("ff3f") + QByteArray(4096, 'r');
        QTest::newRow("stored chunk then a compressed one")
            << raw + QByteArray::fromHex("02b0 00 7879") << 4098 << QByteArray(4096, 'r') + "xy";
        // Flag 1 makes the first token a reference, with no byte before it to copy.
        QTest::newRow("reference before the chunk start") << QByteArray::fromHex("02b0 01 0010") << -1 << QByteArray();
        // After one literal, token 0x7000 asks for offset 7 + 1 = 8, more than the 1 byte written.
        QTest::newRow("reference too far back") << QByteArray::fromHex("03b0 02 61 0070") << -1 << QByteArray();
        // Header 0xB0FF claims 0xFFF + 3 = 4098 bytes, but the input has 4.
        QTest::newRow("chunk longer than the input") << QByteArray::fromHex("ffb0 00 61") << -1 << QByteArray();
        QTest::newRow("empty") << QByteArray() << 0 << QByteArray();
    }
    void lznt1()
    {
        QFETCH(QByteArray, in);
        QFETCH(int, covered);
        QFETCH(QByteArray, expected);
        QByteArray out(16384, 0);
        const int64_t n = lznt1_decompress(reinterpret_cast<const uint8_t *>(in.constData()), size_t(in.size()),
                                           reinterpret_cast<uint8_t *>(out.data()), size_t(out.size()));
        // covered is -1 where decoding must fail.
        QCOMPARE(n, int64_t(covered));
        // Output is compared only when bytes came out.
        if (n > 0)
            QCOMPARE(out.left(n), expected);
    }

    // Whether any cluster of a deleted file's runs is in use: bits on both sides of byte and
    // word edges, runs beyond the bitmap, sparse runs, and live runs that touch the file's.
    void cluster_map_data()
    {
        QTest::addColumn<QList<int>>("set_bits");  // clusters marked in the bitmap (200 clusters)
        QTest::addColumn<QList<int>>("live");      // live runs: first, length, ...
        QTest::addColumn<QList<int>>("runs");      // the file's runs: lcn (-1 sparse), length, ...
        QTest::addColumn<bool>("taken");
        QTest::newRow("all free") << QList<int>{} << QList<int>{} << QList<int>{3, 150} << false;
        QTest::newRow("bit just before the run") << QList<int>{63} << QList<int>{} << QList<int>{64, 64} << false;
        QTest::newRow("bit just after the run") << QList<int>{128} << QList<int>{} << QList<int>{64, 64} << false;
        QTest::newRow("first cluster in use") << QList<int>{64} << QList<int>{} << QList<int>{64, 64} << true;
        QTest::newRow("last cluster in use") << QList<int>{127} << QList<int>{} << QList<int>{64, 64} << true;
        // Bit 100 lies deep inside the run of clusters 5..194, away from both of its ends.
        QTest::newRow("in a whole word") << QList<int>{100} << QList<int>{} << QList<int>{5, 190} << true;
        // Clusters 9..12 start and end inside byte 1 of the bitmap.
        QTest::newRow("odd start and end") << QList<int>{12} << QList<int>{} << QList<int>{9, 4} << true;
        QTest::newRow("second run") << QList<int>{150} << QList<int>{} << QList<int>{10, 5, 149, 3} << true;
        // A sparse run holds no clusters, so the bitmap is not consulted for it.
        QTest::newRow("sparse run over a used cluster") << QList<int>{40} << QList<int>{} << QList<int>{-1, 100} << false;
        // Clusters 200 and up lie past the 200-cluster bitmap and count as free.
        QTest::newRow("beyond the bitmap") << QList<int>{199} << QList<int>{} << QList<int>{200, 1000} << false;
        QTest::newRow("live run overlaps") << QList<int>{} << QList<int>{500, 10} << QList<int>{505, 2} << true;
        // Clusters 490..499 end just before the file's 500.
        QTest::newRow("live run ends where the file starts") << QList<int>{} << QList<int>{490, 10} << QList<int>{500, 2} << false;
        // Neither live run overlaps 500..501: 20..24 lies before it and 502..504 after it.
        QTest::newRow("live run starts after the file") << QList<int>{} << QList<int>{20, 5, 502, 3} << QList<int>{500, 2} << false;
        // Cluster 355 falls inside the live run 340..359.
        QTest::newRow("overlapping live runs merged") << QList<int>{} << QList<int>{300, 50, 310, 5, 340, 20} << QList<int>{355, 1} << true;
    }
    void cluster_map()
    {
        QFETCH(QList<int>, set_bits);
        QFETCH(QList<int>, live);
        QFETCH(QList<int>, runs);
        QFETCH(bool, taken);
        // 25 bytes give 200 bits, one per cluster.
        std::vector<uint8_t> bits(25, 0);
        // Cluster c is bit c % 8 of byte c / 8, least significant bit first.
        for (int c : set_bits)
            bits[size_t(c / 8)] |= uint8_t(1u << (c % 8));
        ntfs::cluster_map_c map;
        map.set_bitmap(bits, 200);
        QVERIFY(map.has_bitmap());
        // Turns flat (lcn, length) pairs into runs with VCN 0; an odd trailing value is dropped.
        auto to_runs = [](const QList<int> &pairs) {
            std::vector<ntfs::run_s> out;
            for (qsizetype i = 0; i + 1 < pairs.size(); i += 2)
                out.push_back({0, pairs[i], uint64_t(pairs[i + 1])});
            return out;
        };
        map.add_live(to_runs(live));
        QCOMPARE(map.any_taken(to_runs(runs)), taken);
        // A bitmap shorter than the volume is not used.
        map.set_bitmap(std::vector<uint8_t>(24, 0xFF), 200);
        QVERIFY(!map.has_bitmap());
    }
};

QTEST_GUILESS_MAIN(test_ntfs_parts)
#include "test_ntfs_parts.moc"
