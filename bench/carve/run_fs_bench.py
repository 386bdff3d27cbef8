#!/usr/bin/env python3
"""Deep scan on file systems written by their own drivers: ext4 (kernel), FAT32 (mtools), NTFS
(ntfs-3g) and exFAT (exfat-fuse) images filled back to back with real files from the system,
every other file deleted and more copied into the holes (so some are fragmented). Runs
`vornrecovery-cli recover --deep` and PhotoRec on each image and prints, side by side, the time
and how many of the files written to the image each brought back byte for byte. Needs root."""

import argparse, hashlib, os, random, re, shutil, subprocess, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import real_files  # noqa: E402  (pictures, documents and movies made by the distribution's tools)
import run_bench  # noqa: E402  (the list of real files on the system)

IMAGE_MIB = 160


def sha1_of(path):
    with open(path, "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False, **kw)


def pick_files(seed):
    found = run_bench.system_files()
    rnd = random.Random(seed)
    files = []
    for ext, paths in sorted(found.items()):
        paths = sorted(paths)
        rnd.shuffle(paths)
        files += paths[: run_bench.QUOTAS[ext]]
    rnd.shuffle(files)
    return files


class mounted_fs:
    """Copies and deletes through a mount (ext4, ntfs-3g, exfat-fuse) or through mtools (FAT)."""

    def __init__(self, kind, image, mnt):
        self.kind, self.image, self.mnt = kind, image, mnt

    def __enter__(self):
        self.loop = None
        if self.kind == "exfat":  # the FUSE driver wants a block device
            self.loop = run(["losetup", "-f", "--show", self.image]).stdout.decode().strip()
        if self.kind != "vfat":
            cmd = {"ext4": ["mount", "-o", "loop", self.image, self.mnt],
                   "ntfs": ["ntfs-3g", self.image, self.mnt],
                   "exfat": ["mount.exfat-fuse", self.loop or "-", self.mnt]}[self.kind]
            r = run(cmd)
            if r.returncode != 0:
                self.__exit__()
                raise RuntimeError(r.stderr.decode())
        return self

    def copy(self, src, name):
        if self.kind == "vfat":
            return run(["mcopy", "-i", self.image, src, "::" + name]).returncode == 0
        try:
            shutil.copyfile(src, os.path.join(self.mnt, name))
            return True
        except OSError:
            return False

    def delete(self, name):
        if self.kind == "vfat":
            run(["mdel", "-i", self.image, "::" + name])
        else:
            os.remove(os.path.join(self.mnt, name))

    def __exit__(self, *exc):
        if self.kind != "vfat":
            run(["sync"])
            run(["umount", self.mnt])
        if self.loop:
            run(["losetup", "-d", self.loop])


def make_image(kind, image, mnt, files):
    with open(image, "wb") as f:
        f.truncate(IMAGE_MIB * 1024**2)
    mkfs = {"ext4": ["mkfs.ext4", "-q", "-F", image], "vfat": ["mkfs.vfat", "-F", "32", image],
            "ntfs": ["mkntfs", "-q", "-F", "-f", image], "exfat": ["mkfs.exfat", image]}[kind]
    if run(mkfs).returncode != 0:
        return None
    written = {}
    budget = IMAGE_MIB * 1024**2 * 7 // 10
    with mounted_fs(kind, image, mnt) as fs:
        first, rest = [], list(files)
        used = 0
        while rest and used + os.path.getsize(rest[0]) < budget:
            p = rest.pop(0)
            name = "f%04d%s" % (len(first), os.path.splitext(p)[1].lower())
            if fs.copy(p, name):
                first.append(name)
                written[name] = sha1_of(p)
                used += os.path.getsize(p)
        # Every other file deleted, then more copied in: they fill the holes, some in pieces.
        for name in first[::2]:
            fs.delete(name)
        for i, p in enumerate(rest):
            name = "s%04d%s" % (i, os.path.splitext(p)[1].lower())
            if not fs.copy(p, name):
                break
            written[name] = sha1_of(p)
    return written


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--work", default=None)
    ap.add_argument("--fs", default="ext4,vfat,ntfs,exfat",
                    help="file systems; ext2-1k, ext3-1k, ext4-1k, ext4-4k and the like are made by mke2fs "
                         "with that block size and filled with pictures, documents and movies of 20 KiB "
                         "to a few MiB through the kernel driver, every third deleted")
    args = ap.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="vorn-fs-bench-")
    os.makedirs(work, exist_ok=True)
    files = pick_files(11)
    made = None
    rows = []
    for kind in args.fs.split(","):
        image = os.path.join(work, kind + ".img")
        mnt = os.path.join(work, "mnt")
        os.makedirs(mnt, exist_ok=True)
        ext = re.fullmatch(r"(ext[234])-(\d)k", kind)
        if ext:
            made = made or real_files.make_files(os.path.join(work, "files"), 48)
            written = real_files.make_ext_image(image, ext.group(1), int(ext.group(2)) * 1024, IMAGE_MIB, made)
        else:
            written = make_image(kind, image, mnt, files)
        if written is None:
            print("%s: cannot be made here" % kind)
            continue
        wanted = set(written.values())
        with open(image, "rb") as f:  # both tools start with the image in the page cache
            while f.read(64 * 1024**2):
                pass
        ours_out = os.path.join(work, kind + "-ours")
        shutil.rmtree(ours_out, ignore_errors=True)
        secs_o, _ = run_bench.timed([args.cli, "recover", "--deep", image, "--out", ours_out])
        ours = wanted & run_bench.hashes_in(ours_out)
        pr_out = os.path.join(work, kind + "-photorec")
        shutil.rmtree(pr_out, ignore_errors=True)
        os.makedirs(pr_out)
        secs_p, _ = run_bench.timed(["photorec", "/log", "/d", os.path.join(pr_out, "recup"), "/cmd", image,
                           "options,paranoid,search"], cwd=pr_out)
        peer = wanted & run_bench.hashes_in(pr_out)
        rows.append((kind, len(written), len(ours), secs_o, len(peer), secs_p))
        exts = {}
        for name, digest in written.items():
            e = exts.setdefault(os.path.splitext(name)[1], [0, 0, 0])
            e[0] += 1
            e[1] += digest in ours
            e[2] += digest in peer
        print("%s: %s" % (kind, "  ".join("%s %d/%d/%d" % (x, *v) for x, v in sorted(exts.items()))), flush=True)
    print()
    print("%-6s %6s %12s %9s %12s %9s %8s" % ("image", "files", "exact ours", "s ours", "exact peer", "s peer", "time o/p"))
    for kind, n, o, so, p, sp in rows:
        print("%-6s %6d %12d %9.1f %12d %9.1f %8.2f" % (kind, n, o, so, p, sp, so / max(sp, 1e-9)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
