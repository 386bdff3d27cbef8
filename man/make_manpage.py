#!/usr/bin/env python3
"""Writes a program's manual page from its own --help texts, so the two never tell different
stories. For a program with commands ("Commands:" in its help), every command's --help becomes a
section of the page. Examples come from a small text file beside this script: paragraphs whose
first line is the explanation and whose further lines are commands.

Usage: make_manpage.py --binary BIN --name NAME --summary TEXT --examples FILE --out OUT.1.gz
"""
import argparse
import gzip
import os
import re
import subprocess
import sys


def run_help(binary, args):
    env = dict(os.environ)
    env.setdefault("QT_QPA_PLATFORM", "offscreen")
    env["ASAN_OPTIONS"] = "detect_leaks=0"
    done = subprocess.run([binary] + args + ["--help"], capture_output=True, env=env, timeout=60)
    if done.returncode != 0:
        sys.exit(f"{binary} {' '.join(args)} --help failed with {done.returncode}")
    return done.stdout.decode("utf-8", "replace")


def roff(text):
    """Escapes running text for roff: backslashes, hyphens of options, leading dots."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def section_name(line):
    m = re.fullmatch(r"([A-Z][A-Za-z ]*):", line.strip())
    return m.group(1) if m and not line.startswith(" ") else None


def parse_help(text, name):
    """Splits a help text into its usage lines, running paragraphs and titled blocks of entries."""
    lines = text.replace("\r", "").split("\n")
    usage, paragraphs, blocks = [], [], []
    current = None  # (title, entries) where entries are [term, description]
    para = []
    for raw in lines:
        line = raw.rstrip()
        if line.startswith("Usage:"):
            # The full path of the binary as the system ran it is not what the user types.
            usage.append(re.sub(r"^Usage:\s+\S*?([\w.-]+)(\s|$)", lambda m: m.group(1) + m.group(2), line).strip())
            continue
        title = section_name(line)
        if title:
            if para:
                paragraphs.append(" ".join(para))
                para = []
            current = (title, [])
            blocks.append(current)
            continue
        if not line:
            if para:
                paragraphs.append(" ".join(para))
                para = []
            if current is not None and current[1] and current[1][-1] is not None:
                current[1].append(None)  # a blank line ends an entry list's paragraph
            continue
        if current is None:
            para.append(line.strip())
            continue
        entries = current[1]
        m = re.match(r"^\s{1,8}(\S.*?)(?:\s{2,}(\S.*))?$", line)
        indent = len(line) - len(line.lstrip())
        if entries and entries[-1] is not None and indent > 8:
            entries[-1][1] = (entries[-1][1] + " " + line.strip()).strip()
        elif m and indent <= 8:
            entries.append([m.group(1), m.group(2) or ""])
        else:
            entries.append(["", line.strip()])
    if para:
        paragraphs.append(" ".join(para))
    return usage, paragraphs, blocks


def render_blocks(out, blocks, heading):
    for title, entries in blocks:
        out.append(f"{heading} {roff(title.upper() if heading == '.SH' else title)}")
        for entry in entries:
            if entry is None:
                continue
            term, desc = entry
            if term:
                out.append(".TP")
                out.append(f"\\fB{roff(term)}\\fR")
                out.append(roff(desc) if desc else "")
            else:
                out.append(".PP")
                out.append(roff(desc))


def read_examples(path):
    out = []
    with open(path, encoding="utf-8") as f:
        chunks = [c.strip("\n") for c in f.read().split("\n\n") if c.strip()]
    for chunk in chunks:
        lines = chunk.split("\n")
        out.append(".PP")
        out.append(roff(lines[0]))
        out.append(".PP")
        out.append(".RS 4")
        out.append(".nf")
        out.extend(roff(l) for l in lines[1:])
        out.append(".fi")
        out.append(".RE")
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--name", required=True)
    ap.add_argument("--summary", required=True)
    ap.add_argument("--version", default="")
    ap.add_argument("--examples")
    ap.add_argument("--see-also", default="")
    ap.add_argument("--out", required=True)
    a = ap.parse_args()

    usage, paragraphs, blocks = parse_help(run_help(a.binary, []), a.name)
    out = [f'.TH {a.name.upper()} 1 "" "VornRecovery {a.version}" "User Commands"',
           ".SH NAME", f"{roff(a.name)} \\- {roff(a.summary)}", ".SH SYNOPSIS"]
    for u in usage:
        out += [".PP", roff(u)]
    out.append(".SH DESCRIPTION")
    for p in paragraphs:
        out += [".PP", roff(p)]

    commands = [b for b in blocks if b[0] == "Commands"]
    render_blocks(out, [b for b in blocks if b[0] != "Commands"], ".SH")
    if commands:
        out.append(".SH COMMANDS")
        for entry in commands[0][1]:
            if entry is None or not entry[0]:
                continue
            command = entry[0].split()[0]
            c_usage, c_paragraphs, c_blocks = parse_help(run_help(a.binary, [command]), a.name)
            out.append(f".SS {roff(command)}")
            for u in c_usage:
                # Qt's usage line names the program but not the command it was given.
                words = u.split()
                if words and words[0] == a.name and (len(words) < 2 or words[1] != command):
                    u = " ".join([a.name, command] + words[1:])
                out += [".PP", f"\\fB{roff(u)}\\fR"]
            for p in c_paragraphs:
                out += [".PP", roff(p)]
            # Every command takes --help; it is said once, in OPTIONS above.
            c_blocks = [(t, [e for e in es if e is None or not e[0].startswith(("-h, --help", "--help"))])
                        for t, es in c_blocks]
            # The exit statuses are the same in every command: said once, in EXIT STATUS above.
            c_blocks = [b for b in c_blocks if b[0] != "Exit status"]
            for title, entries in c_blocks:
                out += [".PP", f"\\fI{roff(title)}\\fR", ".RS 4"]
                render_blocks_inner(out, entries)
                out.append(".RE")
    if a.examples:
        out.append(".SH EXAMPLES")
        out += read_examples(a.examples)
    if a.see_also:
        out += [".SH SEE ALSO", ", ".join(f"\\fB{roff(s)}\\fR(1)" for s in a.see_also.split(","))]
    text = "\n".join(out) + "\n"
    os.makedirs(os.path.dirname(os.path.abspath(a.out)), exist_ok=True)
    # No time stamp in the gzip header: the package builds the same bytes each time.
    with open(a.out, "wb") as f, gzip.GzipFile(filename="", mode="wb", fileobj=f, compresslevel=9, mtime=0) as g:
        g.write(text.encode("utf-8"))


def render_blocks_inner(out, entries):
    for entry in entries:
        if entry is None:
            continue
        term, desc = entry
        if term:
            out += [".TP", f"\\fB{roff(term)}\\fR", roff(desc)]
        else:
            out += [".PP", roff(desc)]


if __name__ == "__main__":
    main()
