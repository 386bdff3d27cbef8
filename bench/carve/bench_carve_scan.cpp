// Runs our deep scan over an image file and prints one line per carved file
// ("extension<TAB>offset<TAB>size"), then the elapsed seconds on standard error. THREADS 0 (the
// default) checks on every core; "compare" runs one thread and then every core and prints both
// times and their ratio instead of the files.
//   bench_carve_scan IMAGE [CONFIG [THREADS|compare]]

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
    const auto scan = [&](int threads, double &seconds) {
        sc_scan_params params;
        params.threads = threads;
        params.callback = [](void *user, const char *ext, int64_t offset, int64_t size) {
            if (!user)
                std::printf("%s\t%lld\t%lld\n", ext, static_cast<long long>(offset), static_cast<long long>(size));
        };
        params.user = compare ? &params : nullptr;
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
    const int rc = scan(argc > 3 ? std::atoi(argv[3]) : 0, seconds);
    std::fprintf(stderr, "seconds %.3f\n", seconds);
    return rc == 0 ? 0 : 1;
}
