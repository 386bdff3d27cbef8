// Runs our deep scan over an image file and prints one line per carved file
// ("extension<TAB>offset<TAB>size"), then the elapsed seconds on standard error. THREADS 0 (the
// default) checks on every core; "compare" runs the scan confined to one core and then on every
// core and prints both times and their ratio instead of the files; "names" runs without and then with the names read
// from the files' metadata and prints both times and the cost per file.
//   bench_carve_scan IMAGE [CONFIG [THREADS|compare|names]]

#include "engines/carve/sc_api.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sched.h>
#include <thread>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_carve_scan IMAGE [CONFIG]\n");
        return 2;
    }
    sc_load_config(argc > 2 ? argv[2] : "./Vornrecovery.conf");
    const bool compare = argc > 3 && std::strcmp(argv[3], "compare") == 0;
    const bool names = argc > 3 && std::strcmp(argv[3], "names") == 0;
    static long found = 0, named = 0;
    const auto scan = [&](int threads, double &seconds, bool with_names = false) {
        sc_scan_params params;
        params.threads = threads;
        found = named = 0;
        if (with_names)
            params.name_callback = [](void *, const char *) { ++named; };
        params.callback = [](void *user, const char *ext, int64_t offset, int64_t size) {
            ++found;
            if (!user)
                std::printf("%s\t%lld\t%lld\n", ext, static_cast<long long>(offset), static_cast<long long>(size));
        };
        params.user = compare || names ? &params : nullptr;
        const auto start = std::chrono::steady_clock::now();
        const int rc = sc_scan(&params, argv[1]);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return rc;
    };
    double seconds = 0, one = 0;
    if (compare) {
        // One core: the whole scan, its reading threads too, confined to one CPU (threads inherit
        // the mask of the thread that starts them). Best of three rounds each, after a scan that
        // brings the image into the page cache.
        cpu_set_t all, first;
        CPU_ZERO(&first);
        if (sched_getaffinity(0, sizeof all, &all) != 0)
            return 1;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &first);
                break;
            }
        double t = 0;
        int rc = scan(0, t);
        one = seconds = 1e30;
        for (int round = 0; round < 3 && rc == 0; ++round) {
            if (sched_setaffinity(0, sizeof first, &first) != 0)
                return 1;
            rc |= scan(0, t);
            one = std::min(one, t);
            if (sched_setaffinity(0, sizeof all, &all) != 0)
                return 1;
            rc |= scan(0, t);
            seconds = std::min(seconds, t);
        }
        const double mib = double(std::filesystem::file_size(argv[1])) / (1024.0 * 1024.0);
        std::printf("one core %.3f s (%.0f MiB/s), every core (%d) %.3f s (%.0f MiB/s), ratio %.2f\n", one,
                    mib / one, CPU_COUNT(&all), seconds, mib / seconds, one / seconds);
        return rc == 0 ? 0 : 1;
    }
    if (names) {
        scan(0, one);
        const int rc = scan(0, seconds, true);
        std::printf("%ld files, %ld named from their metadata\n", found, named);
        std::printf("without names %.3f s, with names %.3f s, ratio %.3f, %.2f us per file\n", one, seconds,
                    seconds / one, found ? (seconds - one) / double(found) * 1e6 : 0.0);
        return rc == 0 ? 0 : 1;
    }
    const int rc = scan(argc > 3 ? std::atoi(argv[3]) : 0, seconds);
    std::fprintf(stderr, "seconds %.3f\n", seconds);
    return rc == 0 ? 0 : 1;
}
