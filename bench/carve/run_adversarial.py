#!/usr/bin/env python3
"""Deep scan on images that are hard for a carver: an ext4 file system with 1 KiB blocks full of
pictures and documents (made through the kernel driver, some deleted), thousands of JPEG headers
each followed by random data, truncated JPEGs, ZIPs, PDFs and MP4s back to back, long text, and
zeros. Each is timed against a plain read of the same image, against random data of the same
size and against PhotoRec, and the throughput ratios are printed. The scan's throughput on each
should be at least a quarter of its throughput on random data and never below PhotoRec's.
Needs root for the file-system image (it is left out otherwise)."""

import argparse, os, random, shutil, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import real_files  # noqa: E402

SECTOR = 512


def timed(cmd, **kw):
    start = time.monotonic()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False, **kw)
    return time.monotonic() - start


def plain_read(path):
    start = time.monotonic()
    with open(path, "rb") as f:
        while f.read(8 * 1024**2):
            pass
    return time.monotonic() - start


def write_image(path, size, pieces):
    """Fills path to size with what pieces() yields, each at a sector start."""
    with open(path, "wb") as f:
        for piece in pieces():
            if f.tell() >= size:
                break
            f.write(piece[: size - f.tell()])
            f.write(b"\0" * (-f.tell() % SECTOR))
        f.write(b"\0" * max(0, size - f.tell()))
        f.truncate(size)


def jpeg_head(jpg):
    """A real JPEG's bytes up to and including its start-of-scan segment and a little data."""
    data = open(jpg, "rb").read()
    sos = data.find(b"\xFF\xDA")
    return data[: sos + 2 + int.from_bytes(data[sos + 2:sos + 4], "big") + 64] if sos > 0 else data[:1024]


def make_images(work, mib, gen, files):
    size = mib * 1024**2
    rnd = random.Random(1)
    images = {}
    jpgs = [f for f in files if f.endswith(".jpg")]
    kinds = {e: [f for f in files if f.endswith(e)] for e in (".jpg", ".zip", ".pdf", ".mp4")}

    def add(name, pieces):
        path = os.path.join(work, name + ".img")
        if not os.path.exists(path) or os.path.getsize(path) != size:
            write_image(path, size, pieces)
        images[name] = path

    add("random", lambda: iter([rnd.randbytes(size)]))
    add("zeros", lambda: iter([]))
    heads = [jpeg_head(j) for j in jpgs[:16]]
    # A JPEG header every 4 KiB, random data behind each.
    add("jpeg-headers", lambda: (heads[i % len(heads)] + rnd.randbytes(4096 - len(heads[i % len(heads)]) % 4096)
                                 for i in range(size // 4096)))

    def truncated():
        i = 0
        while True:
            for ext, paths in kinds.items():
                if paths:
                    data = open(paths[i % len(paths)], "rb").read()
                    yield data[: max(SECTOR, len(data) * rnd.randint(30, 90) // 100)]
            i += 1
    add("truncated", truncated)
    texts = []
    for root, _, names in os.walk("/usr/share/doc"):
        texts += [os.path.join(root, n) for n in names if n in ("copyright", "README", "changelog")]
    text = b"".join(open(t, "rb").read() for t in sorted(texts)[:4000])
    add("text", lambda: iter([(text * (size // max(1, len(text)) + 1))[:size]]))
    if os.geteuid() == 0:
        path = os.path.join(work, "ext4-1k.img")
        if not os.path.exists(path):
            real_files.make_ext_image(path, "ext4", 1024, mib, files)
        if os.path.exists(path):
            images["ext4-1k"] = path
    return images


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--work", default=None)
    ap.add_argument("--mib", type=int, default=32)
    ap.add_argument("--no-peer", action="store_true")
    ap.add_argument("--only", default="", help="comma-separated image names (random is always run)")
    ap.add_argument("--repeat", type=int, default=3,
                    help="runs of each tool per image; the fastest counts (a shared machine slows some)")
    args = ap.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="vorn-adversarial-")
    os.makedirs(work, exist_ok=True)
    gen = os.path.join(work, "files")
    files = real_files.make_files(gen, 32)
    images = make_images(work, args.mib, gen, files)
    rows = {}
    for name, path in images.items():
        if args.only and name != "random" and name not in args.only.split(","):
            continue
        read = plain_read(path)  # also brings it into the page cache for every tool alike
        read = plain_read(path)
        runs = max(1, args.repeat)
        ours = min(timed([args.cli, "scan", "--deep", "--json", path]) for _ in range(runs))
        peer = None
        if not args.no_peer and shutil.which("photorec"):
            out = os.path.join(work, "photorec-" + name)

            def photorec():
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                return timed(["photorec", "/log", "/d", os.path.join(out, "recup"), "/cmd", path,
                              "options,paranoid,search"], cwd=out)
            peer = min(photorec() for _ in range(runs))
            shutil.rmtree(out, ignore_errors=True)
        rows[name] = (read, ours, peer)
        print("  %-13s scanned in %.2f s" % (name, ours), flush=True)
    mib = args.mib
    base = rows["random"][1]
    print()
    print("%-13s %9s %9s %9s %12s %12s %12s" % ("image", "read s", "ours s", "peer s", "ours/read",
                                              "vs random", "vs peer"))
    worst_random, worst_peer = 9e9, 9e9
    for name, (read, ours, peer) in rows.items():
        vs_random = base / ours  # throughput relative to random data of the same size
        vs_peer = peer / ours if peer else float("nan")
        worst_random = min(worst_random, vs_random)
        if peer:
            worst_peer = min(worst_peer, vs_peer)
        print("%-13s %9.3f %9.3f %9s %12.3f %12.2f %12.2f" % (
            name, read, ours, "%.3f" % peer if peer else "-", read / ours, vs_random, vs_peer))
    print()
    print("%d MiB images, fastest of %d runs each; throughput ratios, higher is better for ours." % (mib, max(1, args.repeat)))
    print("worst vs random data: %.2f (goal >= 0.25); worst vs PhotoRec: %.2f (goal >= 1)" % (worst_random, worst_peer))
    return 0


if __name__ == "__main__":
    sys.exit(main())
