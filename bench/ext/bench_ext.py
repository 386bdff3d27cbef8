#!/usr/bin/env python3
"""ext2/3/4 quick scan beside the peer tools, on volumes written through the kernel driver with
real files (pictures, documents, movies, archives) in folders. For each case it runs
`vornrecovery-cli scan --json` and `recover`, ext4magic (-r and -m), extundelete --restore-all,
PhotoRec and The Sleuth Kit (fls -rdp with icat), and prints per tool how many of the wanted files
came back byte for byte (sha1 against the originals), with their names, at their paths, and the
time. Cases:
  a      ext4, Debian's defaults, 1 GiB: ~35 MiB tree, unmount, remount, rm -rf of four folders
  b      the same at 256 MiB with 1 KiB blocks
  c      ext4 1 GiB: single files removed from folders that stay
  ext3   case a on ext3
  ext2   case a on ext2
  e      ext4 1 GiB with its primary superblock wiped: the live files (debugfs rdump through the
         backup superblock is the peer that can read it)
  f      100,000 small files, a tenth of them removed: entries per second, ours against fls -rd
Needs root (loop devices, mount). Images are built once and kept in --work."""

import argparse, json, os, random, shutil, subprocess, sys, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "carve"))
import real_files  # noqa: E402  (real files of every kind, loop mounts)

TIMEOUT = 900
ALL_CASES = "a,b,c,ext3,ext2,e,f"
ALL_TOOLS = "ours,ext4magic-r,ext4magic-m,extundelete,photorec,fls,debugfs"

# Folders of the tree; the last four are removed whole in cases a, b and the ext2/3 ones.
KEPT = ["Documents/Reports", "Pictures/Family", "Videos", "Archive", "Projects/alpha", "Música"]
REMOVED = ["Pictures/Fotos Ürlaub 2019", "写真", "Documents/Letters", "Projects/beta"]
REMOVED_COUNTS = [5, 5, 4, 4]
NAME_BY_EXT = {".jpg": "IMG_%04d.jpg", ".pdf": "Report %d.pdf", ".png": "Screenshot %d.png",
               ".mp4": "Clip %d.mp4", ".gz": "notes %d.txt.gz", ".zip": "bundle %d.zip"}


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False, **kw)


def timed(cmd, **kw):
    """Seconds and the finished process (None after the time limit)."""
    start = time.monotonic()
    try:
        r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                           timeout=TIMEOUT, check=False, **kw)
    except subprocess.TimeoutExpired:
        return TIMEOUT, None
    return time.monotonic() - start, r


def tree_of(files, seed=7):
    """{relative path: source file}: REMOVED_COUNTS files in the removed folders, the rest kept."""
    files = sorted(files)
    random.Random(seed).shuffle(files)
    tree, counters = {}, {}
    folders = [f for f, n in zip(REMOVED, REMOVED_COUNTS) for _ in range(n)]
    folders += [KEPT[i % len(KEPT)] for i in range(len(files) - len(folders))]
    for folder, src in zip(folders, files):
        ext = os.path.splitext(src)[1]
        counters[ext] = counters.get(ext, 0) + 1
        name = NAME_BY_EXT.get(ext, "file %d" + ext) % (counters[ext] + (2000 if ext == ".jpg" else 0))
        tree[folder + "/" + name] = src
    return tree


def mkfs(image, fstype, mib, options):
    if os.path.exists(image):
        os.remove(image)
    with open(image, "wb") as f:
        f.truncate(mib * 1024**2)
    r = run(["mkfs." + fstype, "-q", "-F"] + options + [image])
    if r.returncode != 0:
        raise RuntimeError(r.stderr.decode())


def copy_tree(mnt, tree):
    for rel, src in tree.items():
        os.makedirs(os.path.dirname(os.path.join(mnt, rel)), exist_ok=True)
        shutil.copyfile(src, os.path.join(mnt, rel))


def build_removal(image, fstype, mib, options, tree, single):
    """Tree copied, unmounted, remounted, then the four folders (or three single files) removed.
    Returns {path: sha1} of what was removed."""
    mkfs(image, fstype, mib, options)
    with real_files.loop_mount(image, fstype) as mnt:
        copy_tree(mnt, tree)
    if single:
        gone = [next(p for p in sorted(tree) if p.startswith(f + "/")) for f in KEPT[:3]]
    else:
        gone = [p for p in tree if any(p.startswith(f + "/") for f in REMOVED)]
    with real_files.loop_mount(image, fstype) as mnt:
        if single:
            for p in gone:
                os.remove(os.path.join(mnt, p))
        else:
            for f in REMOVED:
                shutil.rmtree(os.path.join(mnt, f))
    return {p: real_files.sha1_of(tree[p]) for p in gone}


def build_wiped(image, tree):
    """The tree live on ext4, the primary superblock zeroed after the unmount."""
    mkfs(image, "ext4", 1024, [])
    with real_files.loop_mount(image, "ext4") as mnt:
        copy_tree(mnt, tree)
    block = int(next(l.split(":")[1] for l in run(["dumpe2fs", "-h", image]).stdout.decode().splitlines()
                     if l.startswith("Block size:")))
    with open(image, "r+b") as f:
        f.seek(1024)
        f.write(bytes(1024))
    return {p: real_files.sha1_of(s) for p, s in tree.items()}, block


def build_many(image, count=100000, per_folder=1000):
    """count small files in folders of per_folder, a tenth of the folders removed afterwards."""
    mkfs(image, "ext4", 512, ["-b", "1024", "-N", str(count + 20000)])
    rnd = random.Random(3)
    folders = count // per_folder
    with real_files.loop_mount(image, "ext4") as mnt:
        for d in range(folders):
            os.makedirs(os.path.join(mnt, "dir%03d" % d))
            for i in range(per_folder):
                with open(os.path.join(mnt, "dir%03d" % d, "file%05d.txt" % i), "wb") as f:
                    f.write(rnd.randbytes(rnd.randrange(1, 1500)))
    with real_files.loop_mount(image, "ext4") as mnt:
        for d in range(0, folders, 10):
            shutil.rmtree(os.path.join(mnt, "dir%03d" % d))
    return folders // 10 * per_folder


def build_case(name, work, tree, rebuild):
    """(image, {path: sha1} wanted, extra) for a case, cached in work."""
    image = os.path.join(work, name + ".img")
    meta = image + ".json"
    if not rebuild and os.path.exists(image) and os.path.exists(meta):
        with open(meta) as f:
            m = json.load(f)
        return image, m["wanted"], m.get("extra", {})
    extra = {}
    if name == "a":
        wanted = build_removal(image, "ext4", 1024, [], tree, False)
    elif name == "b":
        wanted = build_removal(image, "ext4", 256, ["-b", "1024"], tree, False)
    elif name == "c":
        wanted = build_removal(image, "ext4", 1024, [], tree, True)
    elif name in ("ext3", "ext2"):
        wanted = build_removal(image, name, 1024, [], tree, False)
    elif name == "e":
        wanted, extra["block"] = build_wiped(image, tree)
    elif name == "f":
        wanted, extra["removed"] = {}, build_many(image)
    else:
        raise SystemExit("unknown case " + name)
    with open(meta, "w") as f:
        json.dump({"wanted": wanted, "extra": extra}, f)
    return image, wanted, extra


def recovered(folder):
    """{sha1: [relative paths]} of every file below folder."""
    out = {}
    for dirpath, _, names in os.walk(folder):
        for n in names:
            p = os.path.join(dirpath, n)
            if os.path.isfile(p) and not os.path.islink(p):
                out.setdefault(real_files.sha1_of(p), []).append(os.path.relpath(p, folder))
    return out


def score(wanted, folder):
    """(exact, with names, at their paths): a path counts below any prefix the tool adds."""
    found = recovered(folder) if os.path.isdir(folder) else {}
    exact = named = at_path = 0
    for path, digest in wanted.items():
        paths = found.get(digest, [])
        exact += bool(paths)
        named += any(os.path.basename(p) == os.path.basename(path) for p in paths)
        at_path += any(p == path or p.endswith("/" + path) for p in paths)
    return exact, named, at_path


def fls_entries(image, deleted=True):
    """[(inode, path)] of regular files fls lists (-rdp: deleted ones), and the seconds it took."""
    secs, r = timed(["fls", "-rp" + ("d" if deleted else ""), image])
    entries = []
    if r is not None and r.returncode == 0:
        for line in r.stdout.decode("utf-8", "replace").splitlines():
            head, _, path = line.partition("\t")
            parts = head.split()
            if len(parts) < 2 or not parts[0].endswith("/r"):
                continue
            inode = parts[-1].rstrip(":").split("(")[0].split("-")[0]
            if inode.isdigit():
                entries.append((inode, path))
    return entries, secs, r


def exit_of(result):
    secs, r = result
    return secs, (r.returncode if r is not None else "timeout")


def run_tool(tool, image, extra, out, cli, live):
    """(seconds, exit status), or None when the tool does not apply to the case; files land
    below out."""
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    if tool == "ours":
        args = [cli, "recover", image, "--out", os.path.join(out, "files")] + ([] if live else ["--deleted-only"])
        return exit_of(timed(args))
    if tool.startswith("ext4magic"):
        if live:
            return None
        os.makedirs(os.path.join(out, "files"))
        return exit_of(timed(["ext4magic", image, "-" + tool[-1], "-d", os.path.join(out, "files")]))
    if tool == "extundelete":
        if live:
            return None
        # It makes its output folder itself and cannot when given an absolute path.
        return exit_of(timed(["extundelete", image, "--restore-all", "-o", "files"], cwd=out))
    if tool == "photorec":
        return exit_of(timed(["photorec", "/log", "/d", os.path.join(out, "recup"), "/cmd", image,
                              "options,paranoid,search"], cwd=out))
    if tool == "fls":
        start = time.monotonic()
        entries, _, r = fls_entries(image, deleted=not live)
        for inode, path in entries:
            dest = os.path.join(out, "files", path)
            os.makedirs(os.path.dirname(dest), exist_ok=True)
            with open(dest, "wb") as f:
                subprocess.run(["icat", image, inode], stdout=f, stderr=subprocess.DEVNULL, check=False)
        return time.monotonic() - start, (r.returncode if r is not None else "timeout")
    if tool == "debugfs":
        if not live:
            return None
        block = extra["block"]
        backup = 8193 if block == 1024 else 8 * block
        os.makedirs(os.path.join(out, "files"))
        # -c: the backup's group descriptors are older than the bitmaps, whose checksums fail.
        return exit_of(timed(["debugfs", "-c", "-s", str(backup), "-b", str(block), "-R",
                              "rdump / " + os.path.join(out, "files"), image]))
    return None


def ours_listing(cli, image, wanted):
    """`scan --json`: seconds, entries listed, and how many wanted files it lists at their path."""
    secs, r = timed([cli, "scan", "--json", image])
    if r is None or r.returncode != 0:
        return secs, 0, 0
    entries = json.loads(r.stdout.decode("utf-8", "replace")).get("files", [])
    paths = {e.get("path") for e in entries if not e.get("directory")}
    return secs, len(entries), sum(("/" + p) in paths for p in wanted)


def warm(image):
    with open(image, "rb") as f:  # every tool starts with the image in the page cache
        while f.read(64 * 1024**2):
            pass


def speed_case(image, removed, cli):
    warm(image)
    secs_o, ours, _ = ours_listing(cli, image, {})
    warm(image)
    entries, secs_f, _ = fls_entries(image)
    fls = len(entries)
    print("f: %d files removed of 100000" % removed)
    print("%-8s %9s %9s %12s" % ("tool", "entries", "seconds", "entries/s"))
    print("%-8s %9d %9.2f %12.0f" % ("ours", ours, secs_o, ours / max(secs_o, 1e-9)))
    print("%-8s %9d %9.2f %12.0f" % ("fls -rd", fls, secs_f, fls / max(secs_f, 1e-9)))
    print("time fls -rd / ours: %.2f" % (secs_f / max(secs_o, 1e-9)), flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cli", help="vornrecovery-cli to measure")
    ap.add_argument("--work", default="bench-ext", help="folder for the images (kept) and the outputs")
    ap.add_argument("--cases", default=ALL_CASES)
    ap.add_argument("--tools", default=ALL_TOOLS)
    ap.add_argument("--rebuild", action="store_true", help="make the images again")
    ap.add_argument("--build-only", action="store_true",
                    help="only make the cases' images (kept in --work) and print their paths")
    args = ap.parse_args()
    if not args.cli and not args.build_only:
        ap.error("--cli is needed to measure")
    if os.geteuid() != 0:
        raise SystemExit("bench_ext needs root: it mounts its images through loop devices")
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    tree = {}
    if any(case != "f" for case in args.cases.split(",")):  # case f makes its own small files
        files = real_files.make_files(os.path.join(work, "gen"), count=56)
        tree = tree_of(files)
        print("tree: %d files, %.1f MiB, %d in the four removed folders" % (
            len(tree), sum(os.path.getsize(s) for s in tree.values()) / 1024**2, sum(REMOVED_COUNTS)), flush=True)
    rows = []
    for case in args.cases.split(","):
        image, wanted, extra = build_case(case, work, tree, args.rebuild)
        if args.build_only:
            print(image, flush=True)
            continue
        if case == "f":
            speed_case(image, extra["removed"], args.cli)
            continue
        live = case == "e"
        if "ours" in args.tools.split(","):
            warm(image)
            secs, listed, at_path = ours_listing(args.cli, image, wanted)
            print("%-5s %-12s scan --json: %d entries, %d of %d wanted listed at their path, %.1f s" % (
                case, "ours", listed, at_path, len(wanted), secs), flush=True)
        for tool in args.tools.split(","):
            if tool != "ours" and not shutil.which(tool.split("-")[0]):
                continue
            warm(image)
            out = os.path.join(work, "out", case, tool)
            ran = run_tool(tool, image, extra, out, args.cli, live)
            if ran is None:
                continue
            secs, status = ran
            exact, named, at_path = score(wanted, out)
            rows.append((case, tool, len(wanted), exact, named, at_path, secs))
            print("%-5s %-12s %3d wanted: %3d exact, %3d named, %3d at path, %6.1f s%s" % (
                rows[-1] + ("" if status == 0 else "  (exit %s)" % status,)), flush=True)
    if rows:
        print()
        print("%-5s %-12s %6s %6s %6s %8s %8s" % ("case", "tool", "wanted", "exact", "named", "at path", "seconds"))
        for r in rows:
            print("%-5s %-12s %6d %6d %6d %8d %8.1f" % r)
    return 0


if __name__ == "__main__":
    sys.exit(main())
