// The JBD2 journal walk: real journals written by the kernel driver in every tag format (64-bit
// tags with v3 checksums, 32-bit tags without checksums, ext3), compared with debugfs's dump of
// the old journal contents and with the blocks on disk after the final checkpoint; a journal that
// wrapped and one that restarted at its first block after a remount; hand-built hostile journals.

#include "engines/ext/ext_journal.h"
#include "engines/ext/ext_journal_layout.h"
#include "tests/support/test_tools.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <map>
#include <set>

namespace {

// Makes the image, mounts it through the kernel driver on a loop device, runs the churn ("$m" is
// the mount point), unmounts and detaches whatever happens.
const QString make_image = QStringLiteral(
    "set -e\n"
    "img=$1; size=$2; mkfs=$3; churn=$4\n"
    "truncate -s \"$size\" \"$img\"; $mkfs -q -F \"$img\" >/dev/null\n"
    "m=$(mktemp -d); loop=$(losetup -f --show \"$img\")\n"
    "trap 'mountpoint -q \"$m\" && umount \"$m\"; losetup -d \"$loop\"; rmdir \"$m\"' EXIT\n"
    "remount() { sync; umount \"$m\"; mount -t \"${fs:-ext4}\" \"$loop\" \"$m\"; }\n"
    "fs=$(blkid -o value -s TYPE \"$img\")\n"
    "mount -t \"$fs\" \"$loop\" \"$m\"\n"
    "eval \"$churn\"\n"
    "sync; umount \"$m\"\n");

// Folders and files made and removed over several transactions.
const QString churn_basic = QStringLiteral(
    "mkdir \"$m/d1\" \"$m/d2\"; for i in 1 2 3 4 5; do echo file$i > \"$m/d1/f$i\"; done; sync\n"
    "head -c 50000 /dev/urandom > \"$m/d2/big\"; sync\n"
    "rm \"$m/d1/f2\"; rm -r \"$m/d2\"; sync\n");

// Enough transactions to wrap a 1024-block journal, a remount half way.
const QString churn_wrap = QStringLiteral(
    "mkdir \"$m/d1\"; for i in $(seq 1 120); do mkdir \"$m/x$i\"; echo $i > \"$m/d1/f$i\"; sync; done\n"
    "remount\n"
    "for i in $(seq 1 30); do rm -r \"$m/x$i\"; sync; done; rm \"$m/d1/f7\"; sync\n");

struct logged_s {
    uint64_t fs_block;
    uint64_t journal_block;
    uint32_t sequence;
    auto operator<=>(const logged_s &) const = default;
};

// What debugfs prints on its standard output (its complaints on standard error would otherwise
// land in the middle of a line).
QString debugfs(const QString &image, const QString &request)
{
    QByteArray out;
    test_run_tool(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("debugfs -R \"$1\" \"$2\" 2>/dev/null"),
                                         QStringLiteral("sh"), request, image}, &out);
    return QString::fromUtf8(out);
}

// The blocks of a file by logical block, from the extents or block map debugfs's stat prints
// (the indirect blocks, listed as (IND) and the like, left out).
std::vector<uint64_t> block_list(const QString &image, const QString &inode)
{
    std::vector<uint64_t> blocks;
    static const QRegularExpression run(QStringLiteral("\\((\\d+)(?:-(\\d+))?\\):(\\d+)(?:-(\\d+))?"));
    const QString stat = debugfs(image, QStringLiteral("stat ") + inode);
    for (auto it = run.globalMatch(stat.mid(stat.indexOf(QRegularExpression(QStringLiteral("^(EXTENTS|BLOCKS):"), QRegularExpression::MultilineOption)))); it.hasNext();) {
        const auto m = it.next();
        const uint64_t logical = m.captured(1).toULongLong();
        const uint64_t last = m.captured(2).isEmpty() ? logical : m.captured(2).toULongLong();
        if (logical != blocks.size())
            return {};
        for (uint64_t b = m.captured(3).toULongLong(); blocks.size() <= last; ++b)
            blocks.push_back(b);
    }
    return blocks;
}

// What debugfs finds in the old journal contents: every tag of every descriptor it reaches.
std::set<logged_s> oracle(const QString &image)
{
    std::set<logged_s> found;
    static const QRegularExpression descriptor(QStringLiteral("^Found expected sequence (\\d+), type 1 "));
    static const QRegularExpression other(QStringLiteral("^Found expected sequence \\d+, type [^1]"));
    static const QRegularExpression tag(QStringLiteral("^\\s+FS block (\\d+) logged at journal block (\\d+)"));
    uint32_t sequence = 0;
    bool in_descriptor = false;
    for (const QString &line : debugfs(image, QStringLiteral("logdump -aO")).split(QLatin1Char('\n'))) {
        if (auto m = descriptor.match(line); m.hasMatch()) {
            sequence = m.captured(1).toUInt();
            in_descriptor = true;
        } else if (other.match(line).hasMatch()) {
            in_descriptor = false;
        } else if (auto t = tag.match(line); t.hasMatch() && in_descriptor) {
            found.insert({t.captured(1).toULongLong(), t.captured(2).toULongLong(), sequence});
        }
    }
    return found;
}

// A journal read through the block list debugfs gives for inode 8.
struct image_journal_s {
    QFile file;
    std::vector<uint64_t> blocks;
    uint32_t block_size = 0;
    ext_journal_c journal;
    std::map<uint64_t, QByteArray> patched; // journal blocks replaced in what the reader sees

    int open(const QString &image, uint32_t bs)
    {
        block_size = bs;
        blocks = block_list(image, QStringLiteral("<8>"));
        file.setFileName(image);
        if (blocks.empty() || !file.open(QIODevice::ReadOnly))
            return -1;
        return journal.open(bs, blocks.size(), [this](uint64_t index, uint8_t *buffer) { return read(index, buffer); });
    }
    int read(uint64_t index, uint8_t *buffer)
    {
        if (index >= blocks.size())
            return -1;
        if (auto p = patched.find(index); p != patched.end()) {
            std::memcpy(buffer, p->second.constData(), block_size);
            return 0;
        }
        return fs_block(blocks[index], buffer);
    }
    int fs_block(uint64_t block, uint8_t *buffer)
    {
        if (!file.seek(qint64(block * block_size)) || file.read(reinterpret_cast<char *>(buffer), block_size) != block_size)
            return -1;
        return 0;
    }
    std::set<logged_s> ours() const
    {
        std::set<logged_s> all;
        for (const auto &[fs_block, copies] : journal.all())
            for (const ext_journal_copy_s &c : copies)
                all.insert({fs_block, c.journal_block, c.sequence});
        return all;
    }
};

// A hand-built journal of 1 KiB blocks in the tag format its features give; seal() fills in the
// checksums a v2/v3 journal carries.
struct built_journal_s {
    static constexpr uint32_t bs = 1024;
    std::vector<QByteArray> blocks;
    uint32_t incompat = 0;
    struct logged_tag_s {
        size_t descriptor;
        int offset;
        size_t data;
        uint32_t sequence;
    };
    std::vector<logged_tag_s> logged;

    built_journal_s(uint32_t count, uint32_t first, uint32_t sequence, uint32_t features = 0) : incompat(features)
    {
        blocks.assign(count, QByteArray(bs, '\0'));
        header(0, jbd_superblock_v2, 0);
        put32(0, jbd_sb_blocksize, bs);
        put32(0, jbd_sb_maxlen, count);
        put32(0, jbd_sb_first, first);
        put32(0, jbd_sb_sequence, sequence);
        put32(0, jbd_sb_incompat, features);
        for (int i = 0; i < 16; ++i)
            bytes(0)[jbd_sb_uuid + i] = uint8_t(0x11 * i + 3);
    }
    uint8_t *bytes(size_t block) { return reinterpret_cast<uint8_t *>(blocks[block].data()); }
    void put32(size_t block, int offset, uint32_t v) { jbd_put_be32(bytes(block) + offset, v); }
    void put16(size_t block, int offset, uint16_t v)
    {
        bytes(block)[offset] = uint8_t(v >> 8);
        bytes(block)[offset + 1] = uint8_t(v);
    }
    bool v3() const { return incompat & jbd_incompat_csum_v3; }
    bool v2() const { return incompat & jbd_incompat_csum_v2; }
    bool wide() const { return incompat & jbd_incompat_64bit; }
    int tag_size() const { return v3() ? 16 : 8 + (v2() ? 2 : 0) + (wide() ? 4 : 0); }
    int tail() const { return v2() || v3() ? 4 : 0; }
    void header(size_t block, uint32_t type, uint32_t sequence)
    {
        put32(block, jbd_h_magic, jbd_magic);
        put32(block, jbd_h_blocktype, type);
        put32(block, jbd_h_sequence, sequence);
    }
    // The first tag carries the UUID, the others SAME_UUID; the copies follow the descriptor.
    void descriptor(size_t block, uint32_t sequence, const std::vector<std::pair<uint64_t, uint16_t>> &tags, bool last = true)
    {
        header(block, jbd_descriptor_block, sequence);
        int off = jbd_header_bytes;
        const size_t area = blocks.size() - jbd_be32(bytes(0) + jbd_sb_first);
        for (size_t i = 0; i < tags.size() && off + tag_size() + (i ? 0 : 16) <= int(bs) - tail(); ++i) {
            uint16_t flags = tags[i].second | (i ? jbd_flag_same_uuid : 0);
            if (last && i + 1 == tags.size())
                flags |= jbd_flag_last_tag;
            put32(block, off, uint32_t(tags[i].first));
            put16(block, off + jbd_tag_flags16, flags);
            if (wide())
                put32(block, off + jbd_tag_blocknr_high, uint32_t(tags[i].first >> 32));
            const size_t first = jbd_be32(bytes(0) + jbd_sb_first);
            logged.push_back({block, off, first + (block - first + i + 1) % area, sequence});
            off += tag_size() + (i ? 0 : 16);
        }
    }
    void commit(size_t block, uint32_t sequence) { header(block, jbd_commit_block, sequence); }
    void revoke(size_t block, uint32_t sequence, const std::vector<uint64_t> &fs_blocks)
    {
        header(block, jbd_revoke_block, sequence);
        const int record = wide() ? 8 : 4;
        put32(block, jbd_revoke_count, uint32_t(16 + record * int(fs_blocks.size())));
        for (size_t i = 0; i < fs_blocks.size(); ++i) {
            if (wide())
                put32(block, int(16 + 8 * i), uint32_t(fs_blocks[i] >> 32));
            put32(block, int(16 + record * i + record - 4), uint32_t(fs_blocks[i]));
        }
    }
    void data(size_t block, char fill) { blocks[block].fill(fill); }
    uint32_t crc(uint32_t seed, size_t block) const
    {
        return jbd_crc32c(seed, reinterpret_cast<const uint8_t *>(blocks[block].constData()), bs);
    }
    // Checksums of the superblock, descriptor tails, commit and revoke blocks and every copy.
    void seal()
    {
        if (!tail())
            return;
        const uint32_t seed = jbd_crc32c(~0u, bytes(0) + jbd_sb_uuid, 16);
        for (const logged_tag_s &t : logged) {
            uint8_t sequence[4];
            jbd_put_be32(sequence, t.sequence);
            const uint32_t sum = jbd_crc32c(jbd_crc32c(seed, sequence, 4), bytes(t.data), bs);
            if (v3())
                put32(t.descriptor, t.offset + jbd_tag3_checksum, sum);
            else
                put16(t.descriptor, t.offset + jbd_tag2_checksum, uint16_t(sum));
        }
        for (size_t b = 1; b < blocks.size(); ++b) {
            if (jbd_be32(bytes(b)) != jbd_magic)
                continue;
            const uint32_t type = jbd_be32(bytes(b) + jbd_h_blocktype);
            const int at = type == jbd_commit_block ? jbd_commit_checksum : int(bs) - 4;
            if (type != jbd_commit_block && type != jbd_descriptor_block && type != jbd_revoke_block)
                continue;
            put32(b, at, 0);
            put32(b, at, crc(seed, b));
        }
        put32(0, jbd_sb_checksum, 0);
        put32(0, jbd_sb_checksum, jbd_crc32c(~0u, bytes(0), jbd_sb_bytes));
    }
    int open(ext_journal_c &journal) const
    {
        return journal.open(bs, blocks.size(), [this](uint64_t index, uint8_t *buffer) {
            if (index >= blocks.size())
                return -1;
            std::memcpy(buffer, blocks[index].constData(), bs);
            return 0;
        });
    }
};

} // namespace

class test_ext_journal : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    int made = 0;

    QString build(const QString &size, const QString &mkfs, const QString &churn)
    {
        const QString image = tmp.path() + QStringLiteral("/j%1.img").arg(++made);
        QByteArray out;
        const int rc = test_run_tool(QStringLiteral("sh"), {QStringLiteral("-c"), make_image, QStringLiteral("sh"), image, size, mkfs, churn}, &out);
        if (rc != 0) {
            qWarning("%s", out.constData());
            return {};
        }
        return image;
    }

    // After the unmount every logged block is checkpointed: the newest committed copy of a block
    // is what the disk holds, unless the block was revoked (freed, perhaps reused for file data)
    // or is the one holding the ext superblock, which the driver writes outside the journal.
    static int newest_matches_disk(image_journal_s &j, int &compared)
    {
        QByteArray copy(int(j.block_size), '\0'), disk(int(j.block_size), '\0');
        const uint64_t superblock_block = j.block_size == 1024 ? 1 : 0;
        int wrong = 0;
        for (const auto &[fs_block, copies] : j.journal.all()) {
            const ext_journal_copy_s &newest = copies.front();
            if (fs_block == superblock_block || newest.revoked || !newest.committed)
                continue;
            if (j.journal.read_copy(newest, reinterpret_cast<uint8_t *>(copy.data())) < 0 ||
                j.fs_block(fs_block, reinterpret_cast<uint8_t *>(disk.data())) < 0 || copy != disk) {
                qWarning("block %llu: newest copy (journal block %llu, transaction %u) is not on disk",
                         (unsigned long long)fs_block, (unsigned long long)newest.journal_block, newest.sequence);
                ++wrong;
            }
            ++compared;
        }
        return wrong;
    }

private slots:
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("mounting through the kernel driver needs root");
        for (const char *tool : {"mkfs.ext4", "mke2fs", "debugfs", "losetup", "blkid"})
            if (!test_have_tool(QString::fromLatin1(tool)))
                QSKIP(qPrintable(QStringLiteral("'%1' is not installed").arg(QString::fromLatin1(tool))));
        QVERIFY(tmp.isValid());
    }

    void kernel_journals_data()
    {
        QTest::addColumn<QString>("mkfs");
        QTest::addColumn<uint32_t>("block_size");
        QTest::addColumn<uint32_t>("tag_format"); // the checksum and 64-bit features expected
        const uint32_t v3_64 = jbd_incompat_csum_v3 | jbd_incompat_64bit;
        QTest::newRow("ext4 defaults 4k") << QStringLiteral("mkfs.ext4 -b 4096") << 4096u << v3_64;
        QTest::newRow("ext4 defaults 1k") << QStringLiteral("mkfs.ext4 -b 1024") << 1024u << v3_64;
        QTest::newRow("ext4 32-bit v3 1k") << QStringLiteral("mkfs.ext4 -b 1024 -O ^64bit") << 1024u << jbd_incompat_csum_v3;
        QTest::newRow("ext4 no csum 64-bit 1k") << QStringLiteral("mkfs.ext4 -b 1024 -O ^metadata_csum") << 1024u << jbd_incompat_64bit;
        QTest::newRow("ext4 no csum 32-bit 4k") << QStringLiteral("mkfs.ext4 -b 4096 -O ^metadata_csum,^64bit") << 4096u << 0u;
        QTest::newRow("ext3 1k") << QStringLiteral("mke2fs -t ext3 -b 1024") << 1024u << 0u;
        QTest::newRow("ext3 4k") << QStringLiteral("mke2fs -t ext3 -b 4096") << 4096u << 0u;
    }
    void kernel_journals()
    {
        QFETCH(QString, mkfs);
        QFETCH(uint32_t, block_size);
        QFETCH(uint32_t, tag_format);
        const QString image = build(QStringLiteral("24M"), mkfs, churn_basic);
        QVERIFY(!image.isEmpty());
        image_journal_s j;
        QCOMPARE(j.open(image, block_size), 0);
        QCOMPARE(j.journal.incompat_features() & (jbd_incompat_csum_v2 | jbd_incompat_csum_v3 | jbd_incompat_64bit), tag_format);
        QVERIFY(j.journal.superblock_checksum_ok());

        // Nothing wrapped: the walk finds exactly what debugfs finds.
        const std::set<logged_s> expected = oracle(image);
        QVERIFY(expected.size() > 10);
        const std::set<logged_s> ours = j.ours();
        for (const logged_s &l : expected)
            if (!ours.count(l))
                qWarning("missing: block %llu at journal block %llu, transaction %u", (unsigned long long)l.fs_block,
                         (unsigned long long)l.journal_block, l.sequence);
        QCOMPARE(ours.size(), expected.size());
        QVERIFY(ours == expected);
        std::set<uint32_t> sequences;
        for (const logged_s &l : expected)
            sequences.insert(l.sequence);
        QVERIFY(j.journal.transactions() >= sequences.size());

        for (const auto &[fs_block, copies] : j.journal.all())
            for (const ext_journal_copy_s &c : copies) {
                QVERIFY(c.committed);
                QVERIFY2(c.checksum_ok, qPrintable(QStringLiteral("block %1 copy at %2").arg(fs_block).arg(c.journal_block)));
                QVERIFY(c.commit_time > 1600000000);
            }
        int compared = 0;
        QCOMPARE(newest_matches_disk(j, compared), 0);
        QVERIFY(compared > 5);

        // The folder that lost a file: an older copy of its block still names f2, the newest one
        // (the block on disk) does not.
        const std::vector<uint64_t> d1 = block_list(image, QStringLiteral("d1"));
        QCOMPARE(d1.size(), size_t(1));
        const auto *copies = j.journal.copies_of(d1[0]);
        QVERIFY(copies && copies->size() >= 2);
        QByteArray bytes(int(block_size), '\0');
        auto names_f2 = [&](const ext_journal_copy_s &c) {
            return j.journal.read_copy(c, reinterpret_cast<uint8_t *>(bytes.data())) == 0 && bytes.contains("f2");
        };
        QVERIFY(!names_f2(copies->front()));
        QVERIFY(std::any_of(copies->begin() + 1, copies->end(), names_f2));
        for (size_t i = 1; i < copies->size(); ++i)
            QVERIFY(j.journal.newer((*copies)[i - 1].sequence, (*copies)[i].sequence));
        // The root folder and the inode-table block holding d1 were logged too, the inode table
        // more than once.
        QVERIFY(j.journal.copies_of(block_list(image, QStringLiteral("<2>")).at(0)));
        static const QRegularExpression located(QStringLiteral("located at block (\\d+)"));
        const auto where = located.match(debugfs(image, QStringLiteral("imap d1")));
        QVERIFY(where.hasMatch());
        const auto *table = j.journal.copies_of(where.captured(1).toULongLong());
        QVERIFY(table && table->size() >= 2);
    }

    // A 1024-block journal wrapped several times, with a remount in between that restarted the
    // log at its first block: copies from before the restart survive where the newer log did not
    // reach, and no block is credited to a transaction that no longer owns it.
    void wrapped_journal_data()
    {
        QTest::addColumn<QString>("mkfs");
        QTest::addColumn<uint32_t>("block_size");
        QTest::newRow("ext4 1k") << QStringLiteral("mkfs.ext4 -b 1024 -J size=1") << 1024u;
        QTest::newRow("ext4 no csum 1k") << QStringLiteral("mkfs.ext4 -b 1024 -J size=1 -O ^metadata_csum,^64bit") << 1024u;
    }
    void wrapped_journal()
    {
        QFETCH(QString, mkfs);
        QFETCH(uint32_t, block_size);
        const QString image = build(QStringLiteral("32M"), mkfs, churn_wrap);
        QVERIFY(!image.isEmpty());
        image_journal_s j;
        QCOMPARE(j.open(image, block_size), 0);
        QCOMPARE(j.blocks.size(), size_t(1024));

        const std::set<logged_s> ours = j.ours();
        for (const logged_s &l : oracle(image))
            QVERIFY2(ours.count(l), qPrintable(QStringLiteral("block %1 at %2").arg(l.fs_block).arg(l.journal_block)));
        // Copies from well over a journal's worth of transactions, and a transaction whose
        // copies run past the end of the log into its first blocks.
        QVERIFY(j.journal.transactions() > 60);
        // The walk reaches past where debugfs stops: the older transactions after the newest.
        QVERIFY(ours.size() > oracle(image).size());
        int compared = 0;
        QCOMPARE(newest_matches_disk(j, compared), 0);
        QVERIFY(compared > 20);
        for (const auto &[fs_block, copies] : j.journal.all())
            for (size_t i = 1; i < copies.size(); ++i)
                QVERIFY(j.journal.newer(copies[i - 1].sequence, copies[i].sequence) ||
                        copies[i - 1].sequence == copies[i].sequence);
    }

    // Evidence whose checksum fails is kept and marked; the rest of the journal is untouched.
    void damaged_checksums()
    {
        const QString image = build(QStringLiteral("24M"), QStringLiteral("mkfs.ext4 -b 1024"), churn_basic);
        QVERIFY(!image.isEmpty());
        image_journal_s clean;
        QCOMPARE(clean.open(image, 1024), 0);
        const std::set<logged_s> all = clean.ours();
        // The first transaction's descriptor and commit blocks, and a copy of a later one.
        const logged_s first = *std::min_element(all.begin(), all.end(), [](auto &a, auto &b) { return a.journal_block < b.journal_block; });
        const uint32_t damaged_seq = first.sequence;
        uint64_t commit_block = 0, other_copy = 0;
        uint32_t other_seq = 0;
        for (const logged_s &l : all) {
            if (l.sequence == damaged_seq)
                commit_block = std::max(commit_block, l.journal_block + 1);
            else if (!other_copy)
                other_copy = l.journal_block, other_seq = l.sequence;
        }
        QVERIFY(other_copy);

        struct damage_s {
            const char *what;
            uint64_t journal_block;
            int offset;
            uint32_t bad_sequence; // whose copies turn bad
            uint64_t bad_only;     // 0: every copy of that transaction; else only this copy
        };
        const damage_s cases[] = {
            {"descriptor", first.journal_block - 1, 1000, damaged_seq, 0},
            {"commit", commit_block, 200, damaged_seq, 0},
            {"data", other_copy, 500, other_seq, other_copy},
        };
        for (const damage_s &d : cases) {
            image_journal_s j;
            QByteArray block(1024, '\0');
            QVERIFY(clean.read(d.journal_block, reinterpret_cast<uint8_t *>(block.data())) == 0);
            block[d.offset] = char(block[d.offset] ^ 0x5A);
            j.patched[d.journal_block] = block;
            QCOMPARE(j.open(image, 1024), 0);
            QVERIFY2(j.ours() == all, d.what);
            for (const auto &[fs_block, copies] : j.journal.all())
                for (const ext_journal_copy_s &c : copies) {
                    const bool bad = c.sequence == d.bad_sequence && (!d.bad_only || c.journal_block == d.bad_only);
                    QVERIFY2(c.checksum_ok == !bad, qPrintable(QStringLiteral("%1: copy at %2").arg(QLatin1String(d.what)).arg(c.journal_block)));
                }
        }
    }

    // Transactions laid out by hand: ownership of overwritten blocks, wrap of the log and of the
    // 32-bit sequence, escaped copies, revoke records.
    void built_journals()
    {
        // 16 blocks, log from block 1. Transaction 0xFFFFFFFE (before the sequence wrapped) sits
        // at the end and wraps into blocks 1-2; the log then restarted at block 1 with
        // transaction 1, which overwrote blocks 1-3 (so the old copies at 1-2 are gone).
        built_journal_s b(16, 1, 1);
        b.descriptor(12, 0xFFFFFFFE, {{100, 0}, {101, jbd_flag_escape}, {102, 0}, {103, 0}, {104, 0}});
        for (int i = 13; i <= 15; ++i)
            b.data(size_t(i), char('a' + i));
        b.descriptor(1, 1, {{100, 0}});
        b.data(2, 'N');
        b.commit(3, 1);
        b.descriptor(4, 0xFFFFFFFF, {{105, 0}, {100, 0}}); // beyond where the new log reached
        b.data(5, 'O');
        b.data(6, 'P');
        b.commit(7, 0xFFFFFFFF);
        b.revoke(8, 0xFFFFFFFF, {101});
        b.descriptor(9, 2, {{106, 0}}); // a transaction without a commit
        b.data(10, 'Q');
        b.revoke(11, 0xFFFFFFFE, {105}); // older than the copy of 105: does not touch it
        ext_journal_c j;
        QCOMPARE(b.open(j), 0);
        QCOMPARE(j.newest_sequence(), 2u);
        QCOMPARE(j.transactions(), 4u);
        QCOMPARE(j.newer(1, 0xFFFFFFFF), true);

        const auto *c100 = j.copies_of(100);
        QVERIFY(c100);
        QCOMPARE(c100->size(), size_t(3)); // transactions 1, 0xFFFFFFFF, 0xFFFFFFFE, newest first
        QCOMPARE((*c100)[0].sequence, 1u);
        QCOMPARE((*c100)[0].journal_block, 2u);
        QCOMPARE((*c100)[1].sequence, 0xFFFFFFFFu);
        QCOMPARE((*c100)[1].journal_block, 6u);
        QCOMPARE((*c100)[2].sequence, 0xFFFFFFFEu);
        QCOMPARE((*c100)[2].journal_block, 13u);
        QVERIFY(!(*c100)[2].committed);
        QVERIFY((*c100)[1].committed && (*c100)[0].committed);

        const auto *c101 = j.copies_of(101);
        QVERIFY(c101 && c101->size() == 1);
        QVERIFY((*c101)[0].escaped && (*c101)[0].revoked);
        uint8_t bytes[1024];
        QCOMPARE(j.read_copy((*c101)[0], bytes), 0);
        QCOMPARE(jbd_be32(bytes), jbd_magic);
        QCOMPARE(bytes[4], uint8_t('a' + 14));
        QCOMPARE(j.copies_of(102)->front().journal_block, 15u);
        QVERIFY(!j.copies_of(103)); // at block 1, now a descriptor
        QVERIFY(!j.copies_of(104)); // at block 2, now transaction 1's copy
        QCOMPARE(j.copies_of(105)->front().journal_block, 5u);
        QVERIFY(!j.copies_of(105)->front().revoked);
        QVERIFY(!j.copies_of(106)->front().committed);

        // With checksums, a block claimed by two transactions goes to the one whose checksum it
        // matches: here a newer stray descriptor (written without its checksums) at the end
        // claims the blocks of a good transaction by wrapping.
        for (const bool v3 : {false, true}) {
            built_journal_s c(8, 1, 10, v3 ? jbd_incompat_csum_v3 : 0);
            c.descriptor(1, 10, {{200, 0}, {201, 0}});
            c.data(2, 'g');
            c.data(3, 'h');
            c.commit(4, 10);
            c.seal();
            c.descriptor(7, 11, {{300, 0}, {301, 0}, {302, 0}});
            ext_journal_c k;
            QCOMPARE(c.open(k), 0);
            QCOMPARE(bool(k.copies_of(201)), v3);
            QCOMPARE(bool(k.copies_of(302)), !v3);
            if (v3)
                QVERIFY(k.copies_of(201)->front().checksum_ok);
        }
    }

    // Every tag format the journal has had: 8, 12, 10 and 14 bytes, 16 with v3, with and without
    // 64-bit block numbers; 64-bit revoke records; checksums of each kind where the format has them.
    void tag_formats_data()
    {
        QTest::addColumn<uint32_t>("features");
        const uint32_t wide = jbd_incompat_64bit, v2 = jbd_incompat_csum_v2, v3 = jbd_incompat_csum_v3;
        QTest::newRow("32-bit") << 0u;
        QTest::newRow("64-bit") << wide;
        QTest::newRow("32-bit csum v2") << v2;
        QTest::newRow("64-bit csum v2") << (wide | v2);
        QTest::newRow("32-bit csum v3") << v3;
        QTest::newRow("64-bit csum v3") << (wide | v3);
    }
    void tag_formats()
    {
        QFETCH(uint32_t, features);
        const bool wide = features & jbd_incompat_64bit;
        const uint64_t high = wide ? uint64_t(7) << 32 : 0; // a block past 2^32 where tags can name one
        built_journal_s b(64, 1, 40, features | jbd_incompat_revoke);
        // Transaction 40: a descriptor full of tags (as many as the format fits), then its commit.
        std::vector<std::pair<uint64_t, uint16_t>> tags;
        for (uint64_t i = 0; i < 200; ++i)
            tags.push_back({high + 1000 + i, uint16_t(i == 3 ? jbd_flag_escape : 0)});
        b.descriptor(1, 40, tags);
        const size_t count = b.logged.size();
        QCOMPARE(count, size_t((1024 - b.tail() - 12 - 16) / b.tag_size()));
        for (size_t i = 0; i < 50 && i < count; ++i)
            b.data(2 + i, char('A' + i % 26));
        const size_t after = 2 + std::min<size_t>(count, 50);
        // Only the first 50 tags have blocks before the commit; the rest are claims the commit and
        // the next transaction's blocks overrule. Transaction 41 revokes block 1002.
        b.commit(after, 40);
        b.revoke(after + 1, 41, {high + 1002, 5});
        b.descriptor(after + 2, 41, {{high + 1001, 0}});
        b.data(after + 3, 'z');
        b.commit(after + 4, 41);
        b.seal();

        ext_journal_c j;
        QCOMPARE(b.open(j), 0);
        QVERIFY(j.superblock_checksum_ok());
        for (uint64_t i = 0; i < 50 && i < count; ++i) {
            const auto *copies = j.copies_of(high + 1000 + i);
            QVERIFY2(copies, qPrintable(QString::number(i)));
            const ext_journal_copy_s &c = copies->back();
            QCOMPARE(c.sequence, 40u);
            QCOMPARE(c.journal_block, 2 + i);
            QVERIFY(c.committed && c.checksum_ok);
            QCOMPARE(c.escaped, i == 3);
            QCOMPARE(c.revoked, i == 2);
        }
        const auto *twice = j.copies_of(high + 1001);
        QCOMPARE(twice->size(), size_t(2));
        QCOMPARE(twice->front().sequence, 41u);
        QVERIFY(twice->front().checksum_ok && !twice->front().revoked);
        uint8_t bytes[1024];
        QCOMPARE(j.read_copy(j.copies_of(high + 1003)->front(), bytes), 0);
        QCOMPARE(jbd_be32(bytes), jbd_magic);
        QCOMPARE(bytes[4], uint8_t('D'));

        // A changed copy fails its own checksum where the format has one, and only that copy.
        b.blocks[5][100] = 'x';
        ext_journal_c changed;
        QCOMPARE(b.open(changed), 0);
        const bool summed = features & (jbd_incompat_csum_v2 | jbd_incompat_csum_v3);
        QCOMPARE(changed.copies_of(high + 1003)->front().checksum_ok, !summed);
        QVERIFY(changed.copies_of(high + 1004)->front().checksum_ok);
    }

    // Whatever the blocks claim, the walk ends, and claims stay inside the journal.
    void hostile_journals()
    {
        struct case_s {
            const char *name;
            std::function<void(built_journal_s &)> lay;
            size_t most_copies;
        };
        const std::vector<case_s> cases = {
            {"tag count past the journal", [](built_journal_s &b) {
                 std::vector<std::pair<uint64_t, uint16_t>> tags;
                 for (uint32_t i = 0; i < 200; ++i)
                     tags.push_back({1000 + i, 0});
                 b.descriptor(1, 5, tags, false); // 124 tags fit, no LAST_TAG
             }, 6},
            {"descriptor at the last block", [](built_journal_s &b) { b.descriptor(7, 5, {{1, 0}, {2, 0}}); }, 2},
            {"every block a descriptor claiming all the others", [](built_journal_s &b) {
                 for (size_t i = 1; i < 8; ++i)
                     b.descriptor(i, uint32_t(i), {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}}, false);
             }, 0},
            {"revoke count past the block", [](built_journal_s &b) {
                 b.revoke(1, 5, {7});
                 b.put32(1, jbd_revoke_count, 0xFFFFFFF0);
             }, 0},
        };
        for (const case_s &c : cases) {
            built_journal_s b(8, 1, 1);
            c.lay(b);
            ext_journal_c j;
            QVERIFY2(b.open(j) == 0, c.name);
            size_t copies = 0;
            for (const auto &[fs_block, list] : j.all())
                for (const ext_journal_copy_s &copy : list) {
                    QVERIFY2(copy.journal_block >= 1 && copy.journal_block < 8, c.name);
                    ++copies;
                }
            QVERIFY2(copies <= c.most_copies, c.name);
        }

        // Superblocks that give no log: never a walk.
        struct bad_sb_s {
            const char *name;
            int offset;
            uint32_t value;
        };
        const bad_sb_s bad[] = {
            {"wrong magic", jbd_h_magic, 0xC03B3999},
            {"descriptor type", jbd_h_blocktype, jbd_descriptor_block},
            {"other block size", jbd_sb_blocksize, 4096},
            {"first block 0", jbd_sb_first, 0},
            {"first past the end", jbd_sb_first, 7},
            {"length 2", jbd_sb_maxlen, 2},
        };
        for (const bad_sb_s &s : bad) {
            built_journal_s b(8, 1, 1);
            b.put32(0, s.offset, s.value);
            ext_journal_c j;
            QVERIFY2(b.open(j) < 0, s.name);
            QVERIFY(j.all().empty());
        }
        // A superblock claiming 2^32-1 blocks walks only the blocks the caller has.
        built_journal_s big(8, 1, 1);
        big.put32(0, jbd_sb_maxlen, 0xFFFFFFFF);
        big.descriptor(7, 3, {{50, 0}});
        ext_journal_c j;
        QCOMPARE(big.open(j), 0);
        QCOMPARE(j.copies_of(50)->front().journal_block, 1u);
    }
};

QTEST_GUILESS_MAIN(test_ext_journal)
#include "test_ext_journal.moc"
