"""Checks that the README's C++ is quoted from the examples CTest builds.

Every ```cpp block of the README must be a quote of one example program:
its lines (stripped of indentation, blank lines and "// ..." elisions
skipped) stand in that program in the same order, each a whole line. Usage: readme_quotes.py
README.md EXAMPLES_DIR. Prints each block that is quoted from nowhere and
exits with status 1 if there is one.
"""

import sys
from pathlib import Path


def blocks(readme):
    """The ```cpp blocks of the README: (first line number, lines)."""
    found, current, start = [], None, 0
    for number, line in enumerate(readme.splitlines(), 1):
        if current is None and line.strip() == "```cpp":
            current, start = [], number + 1
        elif current is not None and line.strip() == "```":
            found.append((start, current))
            current = None
        elif current is not None:
            current.append(line)
    return found


def quoted_in(block, program):
    """True when the block's lines stand in the program in order."""
    lines = [line.strip() for line in program.splitlines()]
    at = 0
    for wanted in (line.strip() for line in block if line.strip() not in ("", "// ...")):
        while at < len(lines) and lines[at] != wanted:
            at += 1
        if at == len(lines):
            return False
        at += 1
    return True


def main(readme_path, examples_dir):
    programs = {path.name: path.read_text() for path in sorted(Path(examples_dir).glob("*.cpp"))}
    unquoted = 0
    for start, block in blocks(Path(readme_path).read_text()):
        if not any(quoted_in(block, program) for program in programs.values()):
            unquoted += 1
            print(f"{readme_path}:{start}: this C++ block is not quoted from any of {', '.join(programs)}")
    return 1 if unquoted else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
