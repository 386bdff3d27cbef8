// Cost of writing many carved files: the engine's recover_file against the same bytes copied by a
// plain read-and-write loop, per file. What is left after the bytes are written is the engine's
// own cost per file (opening the device, looking records up).
//   bench_raw_recover [FILES [BYTES_PER_FILE [OUTPUT_FOLDER]]]

#include "disk/volume_enum.h"
#include "disk/volume_item.h"
#include "engines/carve/raw_recovery.h"
#include "engines/recovery_output.h"
#include "platform/output_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

QString out_name(const QString &dir, const char *prefix, int i)
{
    return QStringLiteral("%1/%2%3").arg(dir, QLatin1String(prefix)).arg(i);
}

} // namespace

int main(int argc, char **argv)
{
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int bytes = argc > 2 ? std::atoi(argv[2]) : 512;
    QTemporaryDir scratch(argc > 3 ? QString::fromLocal8Bit(argv[3]) + QStringLiteral("/bench-XXXXXX") : QString());
    if (files <= 0 || bytes <= 0 || !scratch.isValid()) {
        std::fprintf(stderr, "usage: bench_raw_recover [FILES [BYTES_PER_FILE [OUTPUT_FOLDER]]]\n");
        return 2;
    }
    const int64_t stride = (int64_t(bytes) + 511) / 512 * 512;
    const QString image = scratch.filePath(QStringLiteral("image.img"));
    {
        QFile f(image);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(int(stride), 'x');
        for (int i = 0; i < files; ++i) {
            std::memcpy(block.data(), &i, sizeof i);
            f.write(block);
        }
    }
    const QString out = scratch.filePath(QStringLiteral("out"));
    QDir().mkpath(out);

    // Plain copy: the same bytes read from the image and written to a new file each.
    const int fd = ::open(image.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buffer(static_cast<size_t>(stride));
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < files; ++i) {
        if (::pread(fd, buffer.data(), size_t(bytes), i * stride) != bytes)
            return 1;
        QFile f(out_name(out, "p", i));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(buffer.data(), bytes) != bytes)
            return 1;
    }
    const double plain = seconds_since(start);
    ::close(fd);

    volume_item_s volume;
    volume.volume_name = volume.device_name = volume.mount_point = image;
    volume_attach_source(volume);
    raw_recovery_c engine;
    engine.set_volume(volume);
    for (int i = 0; i < files; ++i)
        raw_recovery_c::on_found(&engine, "bin", i * stride, bytes);
    // As the command line and the window write them: below a folder opened once, made durable in
    // batches.
    output_dir_c root;
    if (root.open_existing(QFile::encodeName(out)) != 0)
        return 1;
    start = std::chrono::steady_clock::now();
    int failed = 0;
    {
        output_batch_c batch;
        for (int i = 0; i < files; ++i) {
            recovery_output_c file(root, QStringLiteral("e%1").arg(i));
            file.set_batch(&batch, i);
            failed += file.finish(engine.write_file(i, file)) != 0;
        }
        batch.flush();
        failed += int(batch.take_failures().size());
    }
    const double ours = seconds_since(start);
    // One by one, each file flushed to disk before it takes its name (a preview's copy, tools).
    const int single = std::min(files, 200);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < single; ++i)
        failed += engine.recover_file(i, out_name(out, "s", i)) != 0;
    const double one_by_one = seconds_since(start) / single;

    // The listing with number names; then with every file named from its metadata, half of them
    // alike (a burst of one second): settling the names, the listing, and recovery under them
    // into a folder of their own.
    start = std::chrono::steady_clock::now();
    (void)engine.found_rows();
    const double listing_numbers = seconds_since(start);
    for (int i = 0; i < files; ++i)
        engine.set_name(i, i % 2 ? QStringLiteral("2020-08-27 23-16-12 Canon EOS 5D")
                                 : QStringLiteral("2020-08-27 23-16-%1 Canon EOS 5D").arg(i));
    start = std::chrono::steady_clock::now();
    (void)engine.display_name(0);
    const double settle = seconds_since(start);
    start = std::chrono::steady_clock::now();
    const QList<found_row_s> rows = engine.found_rows();
    const double listing = seconds_since(start);
    const QString named_out = scratch.filePath(QStringLiteral("named"));
    QDir().mkpath(named_out);
    output_dir_c named_root;
    if (named_root.open_existing(QFile::encodeName(named_out)) != 0)
        return 1;
    start = std::chrono::steady_clock::now();
    {
        output_batch_c batch;
        for (const found_row_s &row : rows) {
            recovery_output_c file(named_root, row.name);
            file.set_batch(&batch, row.id);
            failed += file.finish(engine.write_file(row.id, file)) != 0;
        }
        batch.flush();
        failed += int(batch.take_failures().size());
    }
    const double named = seconds_since(start);

    const double per_plain = plain / files * 1e6, per_ours = ours / files * 1e6;
    std::printf("files %d of %d bytes, failed %d\n", files, bytes, failed);
    std::printf("plain copy        %8.1f us per file\n", per_plain);
    std::printf("recovered         %8.1f us per file (batched syncs)\n", per_ours);
    std::printf("one by one        %8.1f us per file (a sync each, %d files)\n", one_by_one * 1e6, single);
    std::printf("beyond the bytes  %8.1f us per file (ratio %.2f)\n", per_ours - per_plain, per_ours / per_plain);
    std::printf("listing, numbers  %8.2f us per file\n", listing_numbers / files * 1e6);
    std::printf("names settled     %8.2f us per file\n", settle / files * 1e6);
    std::printf("listing, names    %8.2f us per file (%lld files)\n", listing / files * 1e6,
                static_cast<long long>(rows.size()));
    std::printf("under the names   %8.1f us per file (ratio to plain %.2f)\n", named / files * 1e6,
                named / files * 1e6 / per_plain);
    return failed ? 1 : 0;
}
