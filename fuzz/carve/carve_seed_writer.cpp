// Writes the carving tests' small real files into a folder as fuzz seeds.
// Usage: carve_seed_writer OUTDIR [--selector]
// With --selector each file starts with the byte that makes fuzz_carve_format pick the format
// that carves it.

#include "engines/carve/carve_cursor.h"
#include "engines/carve/carve_format.h"
#include "platform/source.h"
#include "tests/carve/carve_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// The selector byte for bytes: it names the format that carves them and the signature they
// start with, so that the fuzz target's overlay leaves the file as it is. -1 when none fits.
int selector_for(const QByteArray &bytes)
{
    const memory_source_c source(bytes);
    std::vector<uint8_t> cache;
    const std::vector<const carve_format_c *> &formats = carve_formats();
    for (size_t i = 0; i < formats.size(); ++i) {
        carve_cursor_c cur(source, 0, source.size(), cache);
        if (formats[i]->carve(cur).size == 0)
            continue;
        const std::vector<carve_signature_s> sigs = formats[i]->signatures();
        for (int sel = 0; sel < 256; ++sel) {
            if (size_t(sel) % formats.size() != i)
                continue;
            if (sigs.empty())
                return sel;
            const carve_signature_s &sig = sigs[size_t(sel >> 5) % sigs.size()];
            const QByteArray want(sig.bytes.data(), qsizetype(sig.bytes.size()));
            if (bytes.mid(qsizetype(sig.offset), want.size()) == want)
                return sel;
        }
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: carve_seed_writer OUTDIR [--selector]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const bool selector = argc > 2 && QByteArray(argv[2]) == "--selector";
    QTemporaryDir scratch;
    if (!QDir().mkpath(out) || !scratch.isValid())
        return 1;
    int written = 0;
    for (const auto &[kind, extension] : fixture_kinds()) {
        QByteArray bytes = make_fixture(kind, scratch.path()).bytes;
        if (bytes.isEmpty())
            continue;
        if (selector) {
            const int sel = selector_for(bytes);
            if (sel < 0)
                continue;
            bytes.prepend(char(sel));
        }
        QFile f(QDir(out).filePath(QString(kind).replace(QLatin1Char(' '), QLatin1Char('-'))));
        if (f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size())
            ++written;
    }
    std::printf("%d seeds\n", written);
    return written > 0 ? 0 : 1;
}
