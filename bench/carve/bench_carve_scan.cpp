// Runs our deep scan over an image file and prints one line per carved file
// ("extension<TAB>offset<TAB>size"), then the elapsed seconds on standard error. THREADS 0 (the
// default) checks on every core; "compare" runs one thread and then every core and prints both
// times and their ratio instead of the files; "names" runs without and then with the names read
// from the files' metadata and prints both times and the cost per file.
//   bench_carve_scan IMAGE [CONFIG [THREADS|compare|names]]

#include "engines/carve/sc_api.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
        scan(1, one);
        const int rc = scan(0, seconds);
        std::printf("one thread %.3f s, every core (%u) %.3f s, ratio %.2f\n", one, std::thread::hardware_concurrency(),
                    seconds, one / seconds);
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
