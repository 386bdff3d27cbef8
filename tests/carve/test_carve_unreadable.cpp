// Carved files over sectors that cannot be read: the deep scan keeps them, listed as partial with
// the stretches that were lost, and the recovery writes what was read with zeros for the rest.
// First through the carving library over an in-memory medium whose chosen sectors fail, then
// through the command line over an image served with failing blocks (nbdkit through nbdfuse).

#include "engines/carve/sc_api.h"
#include "platform/bad_sectors.h"
#include "platform/careful_source.h"
#include "tests/carve/carve_fixtures.h"
#include "tests/image/failing_disk.h"
#include "tests/image/failing_source.h"
#include "tests/support/test_tools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr qint64 block = 4096; // what a read through FUSE fails by

struct found_s {
    QByteArray extension;
    int64_t offset = 0;
    int64_t size = 0;
    bool partial = false;
    QList<QPair<int64_t, int64_t>> unreadable;
};

QList<found_s> carve_failing(const QByteArray &image, const QSet<uint64_t> &bad_sectors)
{
    bad_sectors_clear();
    QList<found_s> found;
    sc_scan_params params;
    params.user = &found;
    params.callback = [](void *user, const char *ext, int64_t offset, int64_t size) {
        static_cast<QList<found_s> *>(user)->append({QByteArray(ext), offset, size});
    };
    params.partial_callback = [](void *user) { static_cast<QList<found_s> *>(user)->last().partial = true; };
    params.unreadable_callback = [](void *user, int64_t from, int64_t to) {
        static_cast<QList<found_s> *>(user)->last().unreadable.append({from, to});
    };
    careful_source_c source(std::make_unique<failing_source_c>(image, bad_sectors));
    sc_scan_source(&params, source);
    return found;
}

// A file placed in an image, on a 4 KiB boundary.
struct placed_s {
    QByteArray extension;
    qint64 offset = 0;
    QByteArray bytes;
};

} // namespace

class test_carve_unreadable : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QByteArray image_;
    QList<placed_s> files_;

    // Where in file the failing block lies: the block at fraction of its length.
    qint64 failing_block(int file, double fraction) const
    {
        const placed_s &f = files_[file];
        return (f.offset + qint64(double(f.bytes.size()) * fraction)) / block * block;
    }

private Q_SLOTS:
    void initTestCase()
    {
        VORN_REQUIRE_TOOL("convert");
        // Old data, then a large JPEG, a PNG, a second JPEG and a PDF, each on a 4 KiB boundary.
        const fixture_s jpg1 = make_picture(dir_.path(), "plasma:fractal", "a.jpg", "800x600", {"-seed", "7"});
        const fixture_s png = make_picture(dir_.path(), "plasma:fractal", "b.png", "300x200", {"-seed", "8"});
        const fixture_s jpg2 = make_picture(dir_.path(), "plasma:fractal", "c.jpg", "400x300", {"-seed", "9"});
        QVERIFY(!jpg1.bytes.isEmpty() && !png.bytes.isEmpty() && !jpg2.bytes.isEmpty());
        image_ = random_bytes(64 * 1024, 3);
        for (const auto &[ext, bytes] : {QPair<QByteArray, QByteArray>{"jpg", jpg1.bytes}, {"png", png.bytes},
                                         {"jpg", jpg2.bytes}, {"pdf", build_pdf(false)}}) {
            files_.append({ext, image_.size(), bytes});
            image_ += bytes;
            image_ += random_bytes((block - image_.size() % block) % block + block, uint32_t(image_.size()));
        }
        image_ += QByteArray(64 * 1024, '\0');
        QVERIFY(files_[0].bytes.size() > 8 * block);
    }

    // Each case fails one 4 KiB block; every file is still listed where it lies, the one over the
    // failing block partial with exactly that block as its unreadable stretch, the others whole.
    void kept_partial_data()
    {
        QTest::addColumn<int>("file");         // the file over the failing block (-1: none)
        QTest::addColumn<double>("fraction");  // where in it
        QTest::addColumn<bool>("whole_size");  // its size is still its full length
        QTest::newRow("none fails") << -1 << 0.0 << true;
        QTest::newRow("jpeg, inside its picture data") << 0 << 0.5 << true;
        QTest::newRow("jpeg, near its end") << 0 << 0.93 << true;
        QTest::newRow("png, inside its picture data") << 1 << 0.5 << true;
        // The walk stops at the unreadable block: what was read before it is kept.
        QTest::newRow("second jpeg, over its headers") << 2 << 0.0 << false;
    }
    void kept_partial()
    {
        QFETCH(int, file);
        QFETCH(double, fraction);
        QFETCH(bool, whole_size);
        QSet<uint64_t> bad;
        qint64 at = -1;
        if (file >= 0) {
            at = failing_block(file, fraction);
            // The second JPEG's first sector stays readable: its signature is seen.
            if (at == files_[file].offset)
                at += 512;
            for (qint64 s = at / 512; s < (at / block * block + block) / 512; ++s)
                bad.insert(uint64_t(s));
        }
        const QList<found_s> found = carve_failing(image_, bad);
        for (int i = 0; i < files_.size(); ++i) {
            const placed_s &f = files_[i];
            const auto it = std::find_if(found.begin(), found.end(), [&](const found_s &c) { return c.offset == f.offset; });
            QVERIFY2(it != found.end(), qPrintable(QStringLiteral("file %1 not found").arg(i)));
            QCOMPARE(it->extension, f.extension);
            if (i != file) {
                QCOMPARE(it->size, int64_t(f.bytes.size()));
                QVERIFY(!it->partial);
                QVERIFY(it->unreadable.isEmpty());
                continue;
            }
            QVERIFY(it->partial);
            const int64_t from = at - f.offset, to = at / block * block + block - f.offset;
            QCOMPARE(it->unreadable, (QList<QPair<int64_t, int64_t>>{{from, to}}));
            if (whole_size)
                QCOMPARE(it->size, int64_t(f.bytes.size()));
            else
                QVERIFY(it->size >= to && it->size <= int64_t(f.bytes.size()) + block);
        }
    }

    // Through the command line over a served image: the scan lists the file with its unreadable
    // bytes, and the recovery writes it with zeros there and the rest exact, counted partial.
    void recovered_with_zeros()
    {
        const QString path = dir_.filePath("disk.img");
        QVERIFY(test_write_file(path, image_));
        const qint64 at = failing_block(0, 0.5);
        failing_disk_c disk;
        QString error;
        if (!disk.start(path, {{at, block}}, dir_.path(), &error))
            QSKIP(qPrintable(error));
        const QString cli = test_bin_dir() + QStringLiteral("/vornrecovery-cli");
        QByteArray out;
        QCOMPARE(test_run_tool(cli, {"scan", "--deep", "--json", disk.path()}, &out), 1); // a partial file
        // Standard error is merged in: the count of unreadable sectors follows the document.
        const QJsonArray files = QJsonDocument::fromJson(out.mid(out.indexOf('{'), out.lastIndexOf('}') + 1 - out.indexOf('{')))
                                     .object().value("files").toArray();
        QJsonObject listed;
        for (const QJsonValue &v : files)
            if (v.toObject().value("offset").toInteger() == files_[0].offset)
                listed = v.toObject();
        QVERIFY2(!listed.isEmpty(), out.constData());
        QCOMPARE(listed.value("partial").toBool(), true);
        QCOMPARE(listed.value("size").toInteger(), qint64(files_[0].bytes.size()));
        const QJsonArray lost = listed.value("unreadable").toArray();
        QCOMPARE(lost.size(), 1);
        QCOMPARE(lost[0].toArray()[0].toInteger(), at - files_[0].offset);
        QCOMPARE(lost[0].toArray()[1].toInteger(), at + block - files_[0].offset);

        const QString rescued = dir_.filePath("rescued");
        QCOMPARE(test_run_tool(cli, {"recover", "--deep", disk.path(), "--out", rescued}, &out), 1);
        QVERIFY2(out.contains("1 partially recovered"), out.constData());
        QByteArray want = files_[0].bytes;
        want.replace(at - files_[0].offset, block, QByteArray(block, '\0'));
        int exact = 0;
        bool zeros = false;
        for (const QString &name : test_files_below(rescued)) {
            const QByteArray got = test_read_file(rescued + QLatin1Char('/') + name);
            zeros = zeros || got == want;
            for (const placed_s &f : files_)
                exact += got == f.bytes;
        }
        QVERIFY2(zeros, out.constData());
        QCOMPARE(exact, files_.size() - 1);
    }
};

QTEST_GUILESS_MAIN(test_carve_unreadable)
#include "test_carve_unreadable.moc"
