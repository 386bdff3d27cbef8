// The XFS quick scan on volumes made by mkfs.xfs and written by the kernel driver: the live tree
// byte for byte over folders of every format, fragmented, sparse and preallocated files; removed
// files and folders back at their paths through the log's copies, exact or not whole; without the
// log, names alone; reused blocks flagged; damaged superblocks refused; damaged metadata that must
// not hang or crash the scan.

#include "disk/volume_item.h"
#include "engines/engine_factory.h"
#include "engines/xfs/xfs_layout.h"
#include "engines/xfs/xfs_recovery.h"
#include "platform/source.h"
#include "tests/support/test_tools.h"

#include <QCryptographicHash>
#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <unistd.h>

namespace {

// Builds XFS images by running make-images.sh as root with mkfs.xfs options for each case, reads
// the script's tab-separated listing of live, removed, folder and reused paths with their MD5
// sums, then scans each image with xfs_recovery_c and checks found_rows() and the bytes from
// recover_file() against that listing. Images are built once per case and kept in a static
// temporary folder; IMAGE_OR_SKIP skips a test with the reason when tools or root are missing.
// Other tests blank the log's byte range, corrupt superblock fields, scramble the first MiB and
// drive the engine thread through stop and pause.
struct image_case_s {
    const char *name;
    // Passed after the script's fixed arguments; an empty list builds with the mkfs.xfs defaults.
    QStringList options; // for mkfs.xfs
};

// Each entry becomes one data row for the tests that use add_image_rows, and its index is the key
// image_of caches the built image under; index 0 is the image the single-image tests use.
const image_case_s image_cases[] = {
    {"v5", {}},
    // Folder blocks of eight file-system blocks; 1 KiB blocks hold few extents per map block.
    {"v5-1k-dir8k", {QStringLiteral("-b"), QStringLiteral("size=1024"), QStringLiteral("-n"), QStringLiteral("size=8192")}},
    // 1 KiB inodes with 32-bit timestamps, inode chunks without holes.
    {"v5-1k-inodes", {QStringLiteral("-i"), QStringLiteral("size=1024,sparse=0"), QStringLiteral("-m"), QStringLiteral("bigtime=0")}},
    // Without checksums: the old headers, 256-byte inodes and no file types in v4 folders.
    {"v4", {QStringLiteral("-m"), QStringLiteral("crc=0"), QStringLiteral("-n"), QStringLiteral("ftype=0")}},
};

// What build learned from the script: the image path and the listing it wrote, keyed by absolute
// path inside the volume.
struct xfs_image_s {
    QString path; // empty when it could not be built
    QHash<QString, QString> live_md5;
    // Removed files with the MD5 of the bytes they held before removal.
    QHash<QString, QString> deleted_md5;
    QStringList deleted_folders;
    // Paths of removed files whose blocks were taken afterwards, from the listing's two-field
    // reused lines.
    QStringList reused;
    // Reason to skip, set only when path stays empty.
    QString why_not;
};

// Checks tools and root first, then runs the script with the output folder, the image name and a
// 320M size followed by the mkfs options, allowing five minutes. It then parses name.tsv line by
// line; lines with the wrong field count or an unknown tag are ignored, so the empty line after a
// trailing newline does no harm.
xfs_image_s build(const QString &name, const QStringList &options)
{
    xfs_image_s image;
    for (const char *tool : {"mkfs.xfs", "xfs_io", "mount"})
        if (!test_have_tool(QString::fromLatin1(tool))) {
            image.why_not = QStringLiteral("'%1' is not installed").arg(QLatin1String(tool));
            return image;
        }
    if (geteuid() != 0) {
        image.why_not = QStringLiteral("loop devices and mounts need root");
        return image;
    }
    // Static so the images outlive each call and every test; all images share this one folder and
    // are told apart by name.
    static QTemporaryDir dir;
    QByteArray output;
    QStringList args{test_source_dir() + QStringLiteral("/tests/xfs/make-images.sh"), dir.path(), name, QStringLiteral("320M")};
    args += options;
    if (test_run_tool(QStringLiteral("bash"), args, &output, 300000) != 0) {
        qWarning("make-images.sh failed: %s", output.constData());
        image.why_not = QStringLiteral("make-images.sh failed (mkfs.xfs or the kernel may not take %1)").arg(name);
        return image;
    }
    image.path = dir.filePath(name + QStringLiteral(".img"));
    for (const QByteArray &line : test_read_file(dir.filePath(name + QStringLiteral(".tsv"))).split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() == 3 && f[0] == "live")
            image.live_md5.insert(QString::fromUtf8(f[1]), QString::fromLatin1(f[2]));
        else if (f.size() == 3 && f[0] == "deleted")
            image.deleted_md5.insert(QString::fromUtf8(f[1]), QString::fromLatin1(f[2]));
        else if (f.size() == 2 && f[0] == "dir")
            image.deleted_folders.append(QString::fromUtf8(f[1]));
        else if (f.size() == 2 && f[0] == "reused")
            image.reused.append(QString::fromUtf8(f[1]));
    }
    return image;
}

// Builds each case at most once per process; a failed build is cached too, with its empty path and
// reason. The returned reference stays valid because QMap does not move existing nodes on insert.
const xfs_image_s &image_of(int which)
{
    static QMap<int, xfs_image_s> images;
    auto it = images.find(which);
    if (it == images.end())
        it = images.insert(which, build(QString::fromLatin1(image_cases[which].name), image_cases[which].options));
    return it.value();
}

void add_image_rows()
{
    QTest::addColumn<int>("which");
    for (int i = 0; i < int(std::size(image_cases)); ++i)
        QTest::newRow(image_cases[i].name) << i;
}

// Linear search returning the first row with exactly that path, or nullptr; the pointer points
// into rows and is valid only while that list lives.
const found_row_s *row_at(const QList<found_row_s> &rows, const QString &path)
{
    for (const found_row_s &row : rows)
        if (row.path == path)
            return &row;
    return nullptr;
}

// Recovers the file into a temporary folder and hashes what was written. The result code is passed
// back for the caller to check; any result other than 0 or recover_partial gives an empty string,
// which never equals a listed hex digest. The folder and file are removed when dir goes out of
// scope after hashing.
QString recovered_md5(xfs_recovery_c &engine, int64_t id, int32_t *result)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out"));
    *result = engine.recover_file(id, out);
    if (*result != 0 && *result != recover_partial)
        return QString();
    return QString::fromLatin1(QCryptographicHash::hash(test_read_file(out), QCryptographicHash::Md5).toHex());
}

// The volume's first bytes, where AG 0's headers, trees and first inodes lie.
QByteArray image_head(const QString &path, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(bytes);
}

// A volume whose log reads as zeros (overwritten, or on another device).
class no_log_source_c final : public source_c {
public:
    // from and to are byte offsets bounding the range to blank, to exclusive.
    no_log_source_c(std::unique_ptr<source_c> base, uint64_t from, uint64_t to) : base_(std::move(base)), from_(from), to_(to) {}
    int64_t read_at(uint64_t pos, void *buf, size_t len) const override
    {
        // Reads normally, then zeroes only the part actually read that overlaps [from_, to_). For
        // pos 100, got 50, from_ 120, to_ 200: a is 120 and b is 150, so 30 bytes are cleared
        // starting 20 bytes into buf. Failed or empty reads pass through untouched.
        const int64_t got = base_->read_at(pos, buf, len);
        if (got > 0) {
            const uint64_t a = std::max(pos, from_), b = std::min(pos + uint64_t(got), to_);
            if (a < b)
                std::memset(static_cast<char *>(buf) + (a - pos), 0, size_t(b - a));
        }
        return got;
    }
    uint64_t size() const override { return base_->size(); }
    QString description() const override { return base_->description(); }

private:
    std::unique_ptr<source_c> base_;
    uint64_t from_, to_;
};

// Declares var for the case and ends the test as skipped with the build's reason when no image was
// made.
#define IMAGE_OR_SKIP(var, which)                                                                 \
    const xfs_image_s &var = image_of(which);                                                     \
    if (var.path.isEmpty())                                                                       \
        QSKIP(qPrintable(var.why_not))

// Writes big-endian, high byte first: 0x1234 becomes 0x12 then 0x34; put_be32 writes its upper
// half first in the same way.
void put_be16(QByteArray &b, int at, uint16_t v)
{
    b[at] = char(v >> 8);
    b[at + 1] = char(v);
}
void put_be32(QByteArray &b, int at, uint32_t v)
{
    put_be16(b, at, uint16_t(v >> 16));
    put_be16(b, at + 2, uint16_t(v));
}

} // namespace

// Each test with a _data slot runs once per row; those filled by add_image_rows run over all four
// image cases.
class test_xfs_engine : public QObject {
    Q_OBJECT
private slots:
    void live_tree_exact_data() { add_image_rows(); }
    void live_tree_exact();
    void removed_files_back_at_their_paths_data() { add_image_rows(); }
    void removed_files_back_at_their_paths();
    void without_the_log_names_remain_never_whole();
    void removed_file_whose_blocks_were_taken_data();
    void removed_file_whose_blocks_were_taken();
    void superblock_out_of_range_refused_data();
    void superblock_out_of_range_refused();
    void damaged_metadata_finishes();
    void scan_thread_pauses_and_stops();
};

// Every listed live file must be found undeleted, with condition_ok, and recovery must return 0
// with the listed MD5.
void test_xfs_engine::live_tree_exact()
{
    QFETCH(int, which);
    IMAGE_OR_SKIP(image, which);
    xfs_recovery_c engine;
    engine.scan_source(file_source_c::open(image.path));
    QCOMPARE(engine.open_result(), 0);
    QVERIFY(!engine.damaged());
    const QList<found_row_s> rows = engine.found_rows();
    // Guards against a listing the script left nearly empty, which would let the loop below pass
    // trivially.
    QVERIFY(image.live_md5.size() > 1000);
    for (auto it = image.live_md5.cbegin(); it != image.live_md5.cend(); ++it) {
        const found_row_s *row = row_at(rows, it.key());
        QVERIFY2(row, qPrintable(it.key()));
        QVERIFY2(!row->deleted, qPrintable(it.key()));
        QCOMPARE(row->condition, condition_ok);
        int32_t result = -1;
        QCOMPARE(recovered_md5(engine, row->id, &result), it.value());
        QCOMPARE(result, 0);
    }
    // Folders of each format, each with the files written into it.
    for (const char *folder : {"/short", "/block", "/leaf", "/node", "/chess", "/big"}) {
        const found_row_s *row = row_at(rows, QLatin1String(folder));
        QVERIFY2(row && row->directory && !row->deleted, folder);
    }
    // A symlink's recovered content is its target text, so the expected MD5 is computed from that
    // string; get_file_path must then give back the link's own path.
    const found_row_s *link = row_at(rows, QStringLiteral("/big/link"));
    QVERIFY(link);
    int32_t result = -1;
    QCOMPARE(recovered_md5(engine, link->id, &result),
             QString::fromLatin1(QCryptographicHash::hash("../block/b1.bin", QCryptographicHash::Md5).toHex()));
    QString path;
    QCOMPARE(engine.get_file_path(link->id, path), 0);
    QCOMPARE(path, QStringLiteral("/big/link"));
}

// Removed files the scan did not find are skipped; each one found must be a removed non-folder,
// and a row may claim condition_ok only if its bytes match exactly.
void test_xfs_engine::removed_files_back_at_their_paths()
{
    QFETCH(int, which);
    IMAGE_OR_SKIP(image, which);
    xfs_recovery_c engine;
    engine.scan_source(file_source_c::open(image.path));
    // The log must have been read, since the block maps of removed files come from the copies in
    // it.
    QVERIFY(engine.log_read());
    const QList<found_row_s> rows = engine.found_rows();
    QVERIFY(image.deleted_md5.size() > 100);
    int exact = 0;
    for (auto it = image.deleted_md5.cbegin(); it != image.deleted_md5.cend(); ++it) {
        const found_row_s *row = row_at(rows, it.key());
        if (!row)
            continue;
        QVERIFY2(row->deleted && !row->directory, qPrintable(it.key()));
        int32_t result = -1;
        const QString md5 = recovered_md5(engine, row->id, &result);
        // Whole only with the right bytes.
        if (row->condition == condition_ok) {
            QVERIFY2(md5 == it.value() && result == 0, qPrintable(it.key()));
            ++exact;
        } else {
            // Rows not marked whole must not report a plain success from recovery.
            QVERIFY2(result != 0, qPrintable(it.key()));
        }
    }
    // A removed file whose map was a tree: its tree blocks are read through the logged root.
    const found_row_s *tree = row_at(rows, QStringLiteral("/big/between.bin"));
    QVERIFY(tree);
    QCOMPARE(tree->condition, condition_ok);
    // At least 80% must come back exact: with 200 listed removed files, exact must reach 160.
    QVERIFY2(exact * 10 >= image.deleted_md5.size() * 8, qPrintable(QStringLiteral("%1 of %2 exact").arg(exact).arg(image.deleted_md5.size())));
    for (const QString &folder : image.deleted_folders) {
        const found_row_s *row = row_at(rows, folder);
        QVERIFY2(row && row->directory && row->deleted, qPrintable(folder));
    }
    // Nothing live is listed as removed as well.
    for (const found_row_s &row : rows)
        QVERIFY2(!(row.deleted && image.live_md5.contains(row.path)), qPrintable(row.path));
}

// Opens the volume itself to find the log's byte range from the superblock: log_start converted
// through block_position, with a length of log_blocks times block_size. The scan then reads
// through no_log_source_c, which zeroes that range.
void test_xfs_engine::without_the_log_names_remain_never_whole()
{
    IMAGE_OR_SKIP(image, 0);
    xfs_volume_c volume;
    std::unique_ptr<source_c> file = file_source_c::open(image.path);
    QCOMPARE(volume.open(*file), 0);
    uint64_t log_at = 0;
    QVERIFY(volume.block_position(volume.super().log_start, log_at));
    const uint64_t log_end = log_at + uint64_t(volume.super().log_blocks) * volume.super().block_size;
    xfs_recovery_c engine;
    engine.scan_source(std::make_unique<no_log_source_c>(std::move(file), log_at, log_end));
    const QList<found_row_s> rows = engine.found_rows();
    int named = 0;
    for (auto it = image.deleted_md5.cbegin(); it != image.deleted_md5.cend(); ++it) {
        const found_row_s *row = row_at(rows, it.key());
        if (!row)
            continue;
        ++named;
        // The kernel cleared its block list: the name is what is known, never whole bytes.
        QVERIFY2(row->deleted && row->condition == condition_partial && !row->reason.isEmpty(), qPrintable(it.key()));
        int32_t result = 0;
        recovered_md5(engine, row->id, &result);
        // Recovery must fail outright with a negative result; the hash itself is not used.
        QVERIFY2(result < 0, qPrintable(it.key()));
    }
    // The entries removed from folders written in place keep their names.
    QVERIFY2(named >= 150, qPrintable(QString::number(named)));
}

// The history string is passed as the image name to the script, which builds a different volume
// for each row.
void test_xfs_engine::removed_file_whose_blocks_were_taken_data()
{
    QTest::addColumn<QString>("history");
    QTest::newRow("by a live file") << QStringLiteral("reuse");
    QTest::newRow("by a file removed later") << QStringLiteral("claims");
}

void test_xfs_engine::removed_file_whose_blocks_were_taken()
{
    QFETCH(QString, history);
    // Built here rather than through image_of, with default options, so the image is rebuilt every
    // time a row runs.
    const xfs_image_s image = build(history, {});
    if (image.path.isEmpty())
        QSKIP(qPrintable(image.why_not));
    xfs_recovery_c engine;
    engine.scan_source(file_source_c::open(image.path));
    const QList<found_row_s> rows = engine.found_rows();
    // At least one of the two lists must be filled, or the test would pass without checking
    // anything.
    QVERIFY(!image.reused.isEmpty() || !image.deleted_md5.isEmpty());
    // Each file whose blocks were taken must be found removed, marked overwritten, and refused
    // with a non-zero result.
    for (const QString &path : image.reused) {
        const found_row_s *row = row_at(rows, path);
        QVERIFY2(row && row->deleted, qPrintable(path));
        QCOMPARE(row->condition, condition_overwritten);
        int32_t result = 0;
        recovered_md5(engine, row->id, &result);
        QVERIFY(result != 0);
    }
    // The file that took the blocks and was removed in its turn is whole.
    for (auto it = image.deleted_md5.cbegin(); it != image.deleted_md5.cend(); ++it) {
        const found_row_s *row = row_at(rows, it.key());
        QVERIFY2(row && row->deleted, qPrintable(it.key()));
        QCOMPARE(row->condition, condition_ok);
        int32_t result = -1;
        QCOMPARE(recovered_md5(engine, row->id, &result), it.value());
        QCOMPARE(result, 0);
    }
}

// Each row writes one value of the given width, big-endian, at a superblock offset; every row but
// the last must make open return xfs_err_format.
void test_xfs_engine::superblock_out_of_range_refused_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<uint>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("magic") << 0 << 4 << 0x58465300u << int(xfs_err_format);
    QTest::newRow("version 3") << xfs_sb_versionnum << 2 << 0xb4a3u << int(xfs_err_format);
    QTest::newRow("block size not a power of two") << xfs_sb_blocksize << 4 << 3000u << int(xfs_err_format);
    QTest::newRow("block size beyond 64 KiB") << xfs_sb_blocksize << 4 << 131072u << int(xfs_err_format);
    QTest::newRow("no allocation groups") << xfs_sb_agcount << 4 << 0u << int(xfs_err_format);
    QTest::newRow("AG size beyond its log") << xfs_sb_agblocks << 4 << 0x7fffffffu << int(xfs_err_format);
    QTest::newRow("inode size 128") << xfs_sb_inodesize << 2 << 128u << int(xfs_err_format);
    QTest::newRow("inodes per block wrong") << xfs_sb_inopblock << 2 << 3u << int(xfs_err_format);
    QTest::newRow("folder blocks beyond 64 KiB") << xfs_sb_dirblklog << 1 << 9u << int(xfs_err_format);
    QTest::newRow("folder block log beyond any shift") << xfs_sb_dirblklog << 1 << 200u << int(xfs_err_format);
    QTest::newRow("log beyond the volume") << xfs_sb_logblocks << 4 << 0x7fffffffu << int(xfs_err_format);
    QTest::newRow("root inode beyond the volume") << xfs_sb_rootino << 4 << 0x7fffffffu << int(xfs_err_format);
    // A field the checks pass but the checksum does not: read, and told.
    QTest::newRow("label changed") << 108 << 4 << 0x41424344u << int(xfs_ok);
}

void test_xfs_engine::superblock_out_of_range_refused()
{
    QFETCH(int, offset);
    QFETCH(int, bytes);
    QFETCH(uint, value);
    QFETCH(int, expected);
    IMAGE_OR_SKIP(image, 0);
    // Only the first 4 MiB is loaded into memory; open reads the superblock from the start of it.
    QByteArray head = image_head(image.path, 4 << 20);
    QVERIFY(head.size() == 4 << 20);
    // bytes chooses the width written; any other width writes a single byte.
    if (bytes == 4)
        put_be32(head, offset, value);
    else if (bytes == 2)
        put_be16(head, offset, uint16_t(value));
    else
        head[offset] = char(value);
    xfs_volume_c volume;
    const memory_source_c source(head);
    QCOMPARE(volume.open(source), expected);
    // For the label row the range checks pass and open succeeds, but the superblock's checksum no
    // longer matches.
    if (expected == xfs_ok)
        QVERIFY(!volume.super().checksum_ok);
}

// First scans the unchanged first 8 MiB as a baseline that must open and list more than 10 rows,
// then runs 40 scans over copies with random damage.
void test_xfs_engine::damaged_metadata_finishes()
{
    IMAGE_OR_SKIP(image, 0);
    const QByteArray head = image_head(image.path, 8 << 20);
    QVERIFY(head.size() == 8 << 20);
    {
        xfs_recovery_c engine;
        engine.scan_source(std::make_unique<memory_source_c>(head));
        QCOMPARE(engine.open_result(), 0);
        QVERIFY(engine.found_rows().size() > 10); // what lies in the first 8 MiB is listed
    }
    // Bytes changed at random in the AG headers, trees, inodes and folder blocks (the first
    // MiB, the superblock's sector left as it was): every scan ends, every row has a path.
    QRandomGenerator random(45);
    // The fixed seed makes every run damage the same bytes, so a failure repeats. Each round
    // changes 64 bytes at offsets from 512 up to just under 512 bytes past 1 MiB, never in the
    // first sector.
    for (int round = 0; round < 40; ++round) {
        QByteArray damaged = head;
        for (int k = 0; k < 64; ++k)
            damaged[512 + int(random.bounded(1 << 20))] = char(random.bounded(256));
        xfs_recovery_c engine;
        engine.scan_source(std::make_unique<memory_source_c>(damaged));
        const QList<found_row_s> rows = engine.found_rows();
        for (const found_row_s &row : rows) {
            QVERIFY(row.path.startsWith(QLatin1Char('/')));
            // Recovery is tried on every eighth round (0, 8, 16, 24 and 32) only to show that it
            // returns; its result is ignored.
            if (!row.directory && round % 8 == 0) {
                int32_t result = 0;
                recovered_md5(engine, row.id, &result);
            }
        }
    }
}

// Runs the engine chosen for an xfs volume as a thread twice: first stopped right after start,
// which must end within 60 s; then paused for one second, during which progress must not move and
// the thread must not finish, and resumed to end at progress 1.0 with more than 1000 rows.
void test_xfs_engine::scan_thread_pauses_and_stops()
{
    IMAGE_OR_SKIP(image, 0);
    volume_item_s volume;
    volume.volume_name = volume.device_name = image.path;
    volume.file_system = QStringLiteral("xfs");
    std::unique_ptr<recovery_base_c> engine = make_engine(choose_engine_kind(volume, false));
    QVERIFY(engine);
    // Stopped at once: the thread ends.
    engine->set_volume(test_opened(volume));
    engine->start();
    engine->set_stop(stop_user);
    QVERIFY(engine->wait(60000));
    // Paused: the progress holds until it resumes, then the scan ends whole.
    engine->reset();
    engine->set_volume(test_opened(volume));
    engine->start();
    engine->set_pause(1);
    // The first wait lets the pause take hold before progress is sampled.
    QTest::qWait(500);
    const double held = engine->get_progress();
    QTest::qWait(500);
    QCOMPARE(engine->get_progress(), held);
    QVERIFY(!engine->isFinished());
    engine->set_pause(0);
    QVERIFY(engine->wait(60000));
    QCOMPARE(engine->get_progress(), 1.0);
    QVERIFY(engine->found_rows().size() > 1000);
}

QTEST_GUILESS_MAIN(test_xfs_engine)
#include "test_xfs_engine.moc"
