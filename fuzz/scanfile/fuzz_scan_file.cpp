// A scan file (*.sav) from the input, loaded as the home page's resume loads it, then listed.
// The platform looks for the named volume below an empty root folder: listing this machine's
// disks for every input would cost far more than the loader itself.

#include "engines/raw_recovery.h"
#include "platform/drives.h"

#include <QDir>
#include <QFile>

#include <cstdint>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = QDir::tempPath() + QStringLiteral("/vorn-fuzz-scan-%1.sav").arg(getpid());
    static const bool rooted = [] {
        const QString root = QDir::tempPath() + QStringLiteral("/vorn-fuzz-root-%1").arg(getpid());
        platform_set_root(root);
        return QDir().mkpath(root);
    }();
    (void)rooted;
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    }
    raw_recovery_c engine;
    const QString device = engine.load_results(path);
    (void)device;
    (void)engine.found_rows();
    return 0;
}
