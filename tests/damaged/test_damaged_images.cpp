// Damaged and hostile images through the command-line program: each case breaks one structure of
// a real FAT, NTFS or partitioned image (bit flips at fixed seeds, zeroed sectors, truncation,
// cross-linked and looping structures), then scans, recovers, deep-scans and searches it. Every
// run must end in time with status 0 or 1, without a sanitizer report, and recovered files must
// stay inside the output folder.

#include "tests/damaged/hostile_images.h"
#include "tests/exfat/exfat_fixture.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

// One row of the damage table: image names one of the images built by hostile_build_images, action
// picks the branch taken in damaged_image, and region and param are read only by the actions that
// use them.
struct damage_case_s {
    const char *image;
    const char *action; // intact, flip, zero, truncate, field, or a structural damage
    const char *region; // the structure, or the field
    qint64 param;       // flip: seed; truncate: per mille of the size kept; field: its value
};

// Each entry becomes one data row of damaged_image, named from all four fields, such as "fat12
// flip boot 1". Every image has one "intact" row, which also checks the harness. The "field" rows
// pass param unchanged to hostile_set_field, so -1 arrives as a negative qint64.
const damage_case_s cases[] = {
    {"fat12", "intact", "", 0},
    {"fat12", "flip", "boot", 1},
    {"fat12", "flip", "boot", 2},
    {"fat12", "flip", "fat", 3},
    {"fat12", "flip", "root", 4},
    {"fat12", "flip", "subdir", 5},
    {"fat12", "zero", "boot", 0},
    {"fat12", "zero", "fat", 0},
    {"fat12", "truncate", "", 100},
    {"fat12", "truncate", "", 1},
    {"fat12", "crosslink", "", 0},
    {"fat12", "dir_self", "", 0},
    {"fat12", "dir_parent_loop", "", 0},
    {"fat12", "chain_loop", "", 0},
    {"fat16", "intact", "", 0},
    {"fat16", "flip", "boot", 6},
    {"fat16", "flip", "fat", 7},
    {"fat16", "flip", "root", 8},
    {"fat16", "zero", "subdir", 0},
    {"fat16", "truncate", "", 300},
    {"fat16", "crosslink", "", 0},
    {"fat16", "dir_self", "", 0},
    {"fat32", "intact", "", 0},
    {"fat32", "flip", "boot", 9},
    {"fat32", "flip", "boot", 10},
    {"fat32", "flip", "fat", 11},
    {"fat32", "flip", "root", 12},
    {"fat32", "zero", "root", 0},
    {"fat32", "truncate", "", 250},
    {"fat32", "dir_self", "", 0},
    {"fat32", "dir_parent_loop", "", 0},
    {"fat32", "chain_loop", "", 0},
    {"ntfs", "intact", "", 0},
    {"ntfs", "flip", "boot", 13},
    {"ntfs", "flip", "boot", 14},
    {"ntfs", "flip", "mft", 15},
    {"ntfs", "flip", "mft_runlist", 16},
    {"ntfs", "flip", "mft_runlist", 17},
    {"ntfs", "flip", "file_runlist", 18},
    {"ntfs", "flip", "file_runlist", 19},
    {"ntfs", "flip", "root_record", 20},
    {"ntfs", "zero", "boot", 0},
    {"ntfs", "zero", "mft", 0},
    {"ntfs", "truncate", "", 600},
    {"ntfs", "truncate", "", 200},
    {"ntfs", "mft_parent_cycle", "", 0},
    {"ntfs", "mft_self_parent", "", 0},
    {"ntfs", "runlist_beyond_end", "", 0},
    {"ntfs", "runlist_huge", "", 0},
    {"ntfs", "resident_overflow", "", 0},
    {"ntfs", "name_overflow", "", 0},
    {"disk", "intact", "", 0},
    {"disk", "flip", "table", 21},
    {"disk", "flip", "table", 22},
    {"disk", "flip", "ebr", 23},
    {"disk", "zero", "boot", 0},
    {"disk", "truncate", "", 500},
    {"disk", "ebr_loop", "", 0},
    {"disk", "part_beyond_end", "", 0},
    {"disk", "part_overlap", "", 0},
    {"disk", "crosslink", "", 0},
    // Boot-sector fields and entries at the edges of their ranges.
    {"fat12", "field", "bps", 0},
    {"fat12", "field", "bps", 4096},
    {"fat12", "field", "spc", 0},
    {"fat12", "field", "spc", 255},
    {"fat12", "field", "fats", 0},
    {"fat12", "field", "reserved", 0},
    {"fat12", "field", "root_entries", 0xFFFF},
    {"fat16", "field", "fat_size16", 0},
    {"fat16", "field", "a_size", 0xFFFFFFFF},
    {"fat16", "field", "a_cluster", 0xFFFF},
    {"fat16", "field", "a_cluster", 1},
    {"fat32", "field", "root_cluster", 0},
    {"fat32", "field", "root_cluster", 1},
    {"fat32", "field", "root_cluster", 0x0FFFFFFF},
    {"fat32", "field", "fat_size32", 0xFFFFFFFF},
    {"fat32", "field", "total32", 0xFFFFFFFF},
    {"fat32", "field", "a_cluster", 0x0FFFFFF7},
    {"fat32", "field", "a_size", 0x7FFFFFFF},
    {"ntfs", "field", "bps", 0},
    {"ntfs", "field", "bps", 0x8000},
    {"ntfs", "field", "spc", 0},
    {"ntfs", "field", "spc", 0xF4},
    {"ntfs", "field", "total", -1},
    {"ntfs", "field", "mft_lcn", -1},
    {"ntfs", "field", "mft_lcn", 0x7FFFFFFFFFFFLL},
    {"ntfs", "field", "record_size", 0},
    {"ntfs", "field", "record_size", 0xE1},
    {"ntfs", "field", "record_size", 0x7F},
    {"disk", "field", "spc", 0},
};

// Paths below dir that are neither the image nor inside one of the output folders.
QStringList strays(const QString &dir, const QStringList &allowed)
{
    QStringList out;
    // Hidden and system entries are included and subfolders are walked, so a file written anywhere
    // below dir is found.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Paths are made relative to dir so that they can be compared with short allowed names
        // such as "out".
        const QString rel = QDir(dir).relativeFilePath(it.next());
        bool ok = false;
        // An entry passes if it equals an allowed name or lies below it. The added '/' keeps "out"
        // from letting "output/x" through, while "out/x" passes.
        for (const QString &a : allowed)
            ok = ok || rel == a || rel.startsWith(a + QLatin1Char('/'));
        if (!ok)
            out << rel;
    }
    // An empty list means nothing was written outside the image and the allowed folders.
    return out;
}

// Damage to the exFAT test image, by name: offsets come from its boot sector and from a scan.
struct exfat_damage_s {
    // Refers to the caller's buffer, which apply changes in place, so the buffer must outlive this
    // object.
    QByteArray &b;
    exfat_recovery_c scan;
    QList<found_row_s> rows;

    // The scan runs in the constructor, before apply changes anything, so the offsets taken from
    // rows describe the undamaged layout.
    explicit exfat_damage_s(QByteArray &image) : b(image)
    {
        exfat_scan_bytes(scan, image);
        rows = scan.found_rows();
    }
    // Reads a little-endian 32-bit value at a byte offset into the image.
    uint32_t u32(qint64 at) const { return qFromLittleEndian<quint32>(b.constData() + at); }
    void put32(qint64 at, uint32_t v) { qToLittleEndian<quint32>(v, b.data() + at); }
    // Byte 108 holds the sector size as a power of two: the value 9 gives 1 << 9 = 512 bytes.
    qint64 sector() const { return qint64(1) << uchar(b[108]); }
    // Byte 109 is a further shift on the sector size: with 512-byte sectors, the value 3 gives
    // 4096-byte clusters.
    qint64 cluster_bytes() const { return sector() << uchar(b[109]); }
    // The FAT's start is stored in sectors at offset 80 and is turned into bytes here.
    qint64 fat() const { return u32(80) * sector(); }
    uint32_t root() const { return u32(96); }
    // Cluster numbers start at 2, so c - 2 counts clusters from the start of the heap, whose
    // sector is read at offset 88. With the heap at sector 2048, 512-byte sectors and 4096-byte
    // clusters, cluster 5 lies at 2048·512 + 3·4096 = 1060864.
    qint64 cluster(uint32_t c) const { return u32(88) * sector() + qint64(c - 2) * cluster_bytes(); }
    // The stream extension of the set of a found row.
    qint64 stream(const char *path) const
    {
        // When the path is not among the scanned rows, the result is -1.
        const found_row_s *row = exfat_row(rows, QString::fromUtf8(path));
        // The stream extension is the entry right after the row's own 32-byte entry.
        return row ? exfat_entry_offset(row->id) + 32 : -1;
    }
    // The first cluster of the file or folder is stored 20 bytes into its stream extension.
    uint32_t first_cluster(const char *path) const { return u32(stream(path) + 20); }
    // Eight bits are chosen by a generator with a fixed seed, so every run damages the same bits.
    // A bit drawn twice is flipped back.
    void flip(qint64 at, qint64 length, quint32 seed)
    {
        QRandomGenerator rng(seed);
        for (int i = 0; i < 8; ++i) {
            // The bit index covers the whole range: a length of 512 gives indexes 0 to 4095.
            const qint64 bit = qint64(rng.bounded(quint32(length * 8)));
            b[at + bit / 8] = char(uchar(b[at + bit / 8]) ^ (1u << (bit % 8)));
        }
    }
    // Returns false for an unknown name, which fails the test with "no such damage". A "truncate
    // N" keeps N percent plus 5 bytes: "truncate 50" of a 1048576-byte image keeps 524293 bytes.
    bool apply(const QString &damage)
    {
        // The size of one boot region. The backup region starts right after it, so "flip both boot
        // sectors" damages the first sector of each region.
        const qint64 region = 12 * sector();
        if (damage == QLatin1String("intact"))
            return true;
        if (damage == QLatin1String("flip main boot"))
            flip(0, 512, 31);
        else if (damage == QLatin1String("flip both boot sectors")) {
            flip(0, 512, 32);
            flip(region, 512, 33);
        } else if (damage == QLatin1String("zero main region"))
            b.replace(0, region, QByteArray(region, '\0'));
        else if (damage == QLatin1String("flip fat"))
            flip(fat(), 1024, 34);
        else if (damage == QLatin1String("zero fat"))
            b.replace(fat(), 4096, QByteArray(4096, '\0'));
        else if (damage == QLatin1String("flip root"))
            flip(cluster(root()), 1024, 35);
        else if (damage == QLatin1String("flip deleted folder"))
            flip(cluster(first_cluster("/Old stuff")), 512, 36);
        else if (damage == QLatin1String("root chain loop"))
            put32(fat() + 4 * root(), root());
        else if (damage == QLatin1String("folder is the root"))
            put32(stream("/Old stuff") + 20, root());
        else if (damage == QLatin1String("folder is its parent"))
            put32(stream("/Old stuff/2019") + 20, first_cluster("/Old stuff"));
        else if (damage == QLatin1String("huge lengths")) {
            for (int at : {8, 24}) // valid length and data length of a deleted file and folder
                for (const char *path : {"/docs/report 9.txt", "/Old stuff/2020"}) {
                    // The low and high halves are written separately, so the 64-bit length becomes
                    // 0xFFFFFFFFFFFFFFF0.
                    put32(stream(path) + at, 0xFFFFFFF0u);
                    put32(stream(path) + at + 4, 0xFFFFFFFFu);
                }
        } else if (damage == QLatin1String("last cluster"))
            put32(stream("/music/A rather long name for song number 9 (extended mix).flac") + 20, u32(92) + 1);
        else if (damage == QLatin1String("cluster count"))
            put32(92, 0xFFFFFFF0u);
        else if (damage.startsWith(QLatin1String("truncate ")))
            b.truncate(b.size() * damage.mid(9).toInt() / 100 + 5);
        else
            return false;
        // Reached by every named damage except "intact", which returns earlier without touching
        // the bytes.
        return true;
    }
};

} // namespace

// Builds the images once, then runs the command-line program against damaged copies, each case in
// its own folder below tmp.
class test_damaged_images : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    // The built images by name. Their volume_args are passed to the scan and recover runs.
    QHash<QString, hostile_image_s> images;
    // Untouched bytes of each image, read once. Each row starts from a fresh copy, so damage never
    // carries over from one row to the next.
    QHash<QString, QByteArray> pristine;
    // Numbers the case folders. It is shared by damaged_image and damaged_exfat, so their folders
    // never collide.
    int serial = 0;

    // A failed QVERIFY2 returns only from this helper. The test is marked failed, but the caller
    // goes on with its next run.
    void check_run(const QString &what, const cli_run_s &run)
    {
        QVERIFY2(run.finished, qPrintable(what + QStringLiteral(": did not finish in time")));
        QVERIFY2(!run.crashed, qPrintable(what + QStringLiteral(": crashed\n") + QString::fromUtf8(run.err.right(3000))));
        // The sanitizer report is looked for in both output streams, since a report may land in
        // either.
        const QByteArray report = hostile_sanitizer_report(run.err + run.out);
        QVERIFY2(report.isEmpty(), qPrintable(what + QStringLiteral(": ") + QString::fromUtf8(report)));
        // 0 or 1 listed or wrote something, 2 refused the source with a reason: never a crash.
        QVERIFY2(run.exit_code >= 0 && run.exit_code <= 2,
                 qPrintable(what + QStringLiteral(": status %1\n").arg(run.exit_code) + QString::fromUtf8(run.err.right(2000))));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Every case runs the program, so the test fails at once when the program is missing.
        QVERIFY(QFileInfo(test_bin_dir() + QStringLiteral("/vornrecovery-cli")).isExecutable());
        QString error;
        const QList<hostile_image_s> built = hostile_build_images(tmp.path(), &error);
        // Skips only when a needed tool is not installed; any other build failure fails the test.
        if (built.isEmpty() && error.contains(QLatin1String("not installed")))
            QSKIP(qPrintable(error));
        QVERIFY2(!built.isEmpty(), qPrintable(error));
        for (const hostile_image_s &img : built) {
            images.insert(img.name, img);
            // The pristine copy is read right after the build, before any case changes a file.
            pristine.insert(img.name, test_read_file(img.path));
        }
    }

    void damaged_image_data()
    {
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("region");
        QTest::addColumn<qint64>("param");
        for (const damage_case_s &c : cases)
            QTest::addRow("%s %s %s %lld", c.image, c.action, c.region, c.param)
                << QString::fromLatin1(c.image) << QString::fromLatin1(c.action) << QString::fromLatin1(c.region) << c.param;
    }
    void damaged_image()
    {
        QFETCH(QString, image);
        QFETCH(QString, action);
        QFETCH(QString, region);
        QFETCH(qint64, param);
        QByteArray bytes = pristine.value(image);
        QVERIFY(!bytes.isEmpty());
        if (action == QLatin1String("flip")) {
            const QByteArray before = bytes;
            hostile_flip_bits(bytes, image, region, quint32(param), 8);
            // The bytes are compared because the flip leaves them unchanged when the region is not
            // found.
            QVERIFY2(bytes != before, "the region was not found");
        } else if (action == QLatin1String("zero")) {
            const hostile_region_s r = hostile_region(bytes, image, region);
            QVERIFY(r.length > 0);
            bytes.replace(r.offset, r.length, QByteArray(r.length, '\0'));
        } else if (action == QLatin1String("truncate")) {
            // Keeps param per mille rounded down to whole 512-byte sectors, then adds param % 7
            // bytes so the cut can fall inside a sector, keeping at least 1 byte. For 1048576
            // bytes and 300: 314572 rounds to 314368, plus 6, gives 314374.
            bytes.truncate(qMax<qsizetype>(1, (bytes.size() * param / 1000 & ~qsizetype(511)) + param % 7));
        } else if (action == QLatin1String("field")) {
            QVERIFY2(hostile_set_field(bytes, image, region, param), "no such field");
        } else if (action != QLatin1String("intact")) {
            QVERIFY2(hostile_structural(bytes, image, action), "no such structure in this image");
        }

        // Guards every damage path against a case that silently tests the sound image.
        if (action != QLatin1String("intact"))
            QVERIFY2(bytes != pristine.value(image), "the damage changed nothing");
        // Each case writes into its own folder, so strays sees only that case's output.
        const QString dir = tmp.filePath(QStringLiteral("case%1").arg(++serial));
        QVERIFY(QDir().mkpath(dir));
        const QString path = dir + QStringLiteral("/image.img");
        QVERIFY(test_write_file(path, bytes));
        // Only the plain scan and recover receive these arguments; the deep runs and the partition
        // listing get the path alone.
        const QStringList vol = images.value(image).volume_args;

        const cli_run_s scan = hostile_run_cli(QStringList{"scan", "--json"} + vol + QStringList{path});
        check_run(QStringLiteral("scan --json"), scan);
        const cli_run_s recover = hostile_run_cli(QStringList{"recover"} + vol + QStringList{path, "--out", dir + "/out"});
        check_run(QStringLiteral("recover"), recover);
        const cli_run_s deep = hostile_run_cli({"scan", "--deep", path});
        check_run(QStringLiteral("scan --deep"), deep);
        check_run(QStringLiteral("recover --deep"), hostile_run_cli({"recover", "--deep", path, "--out", dir + "/deep"}));
        check_run(QStringLiteral("partitions"), hostile_run_cli({"partitions", "--json", path}));
        // Only the image and the two output folders may exist after the runs.
        const QStringList outside = strays(dir, {QStringLiteral("image.img"), QStringLiteral("out"), QStringLiteral("deep")});
        QVERIFY2(outside.isEmpty(), qPrintable(outside.join(QLatin1Char(' '))));

        // Intact rows also prove that the image and the program work, so damaged runs that end in
        // status 0 or 1 mean something.
        if (action == QLatin1String("intact")) {
            // The harness itself: the sound image scans and gives back its deleted file.
            // (1: a listed file is not whole, which the made-up contents may be)
            QVERIFY2(scan.exit_code <= 1 && recover.exit_code <= 1 && scan.exit_code >= 0, recover.err.constData());
            // The name to find depends on the image: NTFS images hold "gone.bin", the FAT-based
            // ones "NE.TXT".
            QVERIFY2(scan.out.contains(image == QLatin1String("ntfs") ? "gone.bin" : "NE.TXT"), scan.out.constData());
            // The deep scan of the sound image must end with status 0 and list a ".pdf".
            QVERIFY2(deep.exit_code == 0 && deep.out.contains(".pdf"), deep.out.constData());
        }
    }

    // The exFAT image with one structure broken: scan and recover end in time, without a
    // sanitizer report, and write nothing outside their folder.
    void damaged_exfat_data()
    {
        QTest::addColumn<QString>("damage");
        // Each name must match a branch of exfat_damage_s::apply, or the row fails.
        for (const char *d : {"intact", "flip main boot", "flip both boot sectors", "zero main region", "flip fat",
                              "zero fat", "flip root", "flip deleted folder", "root chain loop", "folder is the root",
                              "folder is its parent", "huge lengths", "last cluster", "cluster count", "truncate 50",
                              "truncate 3"})
            QTest::newRow(d) << QString::fromLatin1(d);
    }
    void damaged_exfat()
    {
        QFETCH(QString, damage);
        // The exFAT images are shared. An empty folder means they could not be made, and why_not
        // gives the reason for skipping.
        const exfat_images_s &exfat = exfat_images();
        if (exfat.folder.isEmpty())
            QSKIP(qPrintable(exfat.why_not));
        QByteArray bytes = test_read_file(exfat.main);
        // A temporary object scans the intact bytes and then damages them in place.
        QVERIFY2(exfat_damage_s(bytes).apply(damage), "no such damage");
        const QString dir = tmp.filePath(QStringLiteral("case%1").arg(++serial));
        QVERIFY(QDir().mkpath(dir));
        const QString path = dir + QStringLiteral("/image.img");
        QVERIFY(test_write_file(path, bytes));
        // Unlike damaged_image, no volume arguments are passed; the image is the volume itself.
        const cli_run_s scan = hostile_run_cli({"scan", "--json", path});
        check_run(QStringLiteral("scan --json"), scan);
        check_run(QStringLiteral("recover"), hostile_run_cli({"recover", "--deleted-only", path, "--out", dir + "/out"}));
        // Only the image and "out" may exist in the case folder.
        const QStringList outside = strays(dir, {QStringLiteral("image.img"), QStringLiteral("out")});
        QVERIFY2(outside.isEmpty(), qPrintable(outside.join(QLatin1Char(' '))));
        // blkid does not know the volume without its main boot region; the backup still serves.
        if (damage == QLatin1String("intact") || damage == QLatin1String("zero main region"))
            QVERIFY2((scan.exit_code == 0 || scan.exit_code == 1) && scan.out.contains("DSC0001.NEF"), scan.err.constData());
    }

    // A source that exists but cannot be read as a device is an error, not an empty result.
    void unreadable_source_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("deep scan") << QStringList{"scan", "--deep", "SRC"};
        QTest::newRow("deep recover") << QStringList{"recover", "--deep", "SRC", "--out", "OUT"};
    }
    void unreadable_source()
    {
        QFETCH(QStringList, args);
        // A directory exists but cannot be opened as a device, so it serves as the unreadable
        // source.
        const QString folder = tmp.filePath(QStringLiteral("a folder"));
        QVERIFY(QDir().mkpath(folder));
        args.replaceInStrings(QStringLiteral("SRC"), folder);
        // The folder to write into lies on another file system than the source, which is refused.
        QTemporaryDir out(QStringLiteral("/dev/shm/vorn-out-XXXXXX"));
        QVERIFY(out.isValid());
        args.replaceInStrings(QStringLiteral("OUT"), out.filePath(QStringLiteral("out")));
        const cli_run_s run = hostile_run_cli(args);
        check_run(args.first(), run);
        // Status 2 is the refusal; check_run accepts 0 to 2, so it is checked again here.
        QCOMPARE(run.exit_code, 2);
        QVERIFY2(run.err.contains("cannot read"), run.err.constData());
    }
};

// Runs the test object without a GUI application.
QTEST_GUILESS_MAIN(test_damaged_images)
#include "test_damaged_images.moc"
