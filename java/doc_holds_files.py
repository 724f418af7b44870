#!/usr/bin/python3
"""Checks that a Markdown document shows source files verbatim, so that the code a reader
copies from it is the code the build compiles and the tests run.

  doc_holds_files.py DOCUMENT FILE...

Each file must appear whole as one fenced block: a line "```" with any language word, the
file's lines, a line "```". When one does not, the block most like it is shown as a diff
against the file.
"""

import difflib
import re
import sys


def fenced_blocks(text):
    return re.findall(r'^```[A-Za-z]*\n(.*?)^```$', text, re.DOTALL | re.MULTILINE)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    document = sys.argv[1]
    with open(document, encoding='utf-8') as f:
        blocks = fenced_blocks(f.read())
    failed = False
    for path in sys.argv[2:]:
        with open(path, encoding='utf-8') as f:
            content = f.read()
        if content in blocks:
            continue
        failed = True
        print('%s does not show %s verbatim: copy the file into it' % (document, path))
        if blocks:
            nearest = max(blocks, key=lambda b: difflib.SequenceMatcher(None, b, content).ratio())
            sys.stdout.writelines(difflib.unified_diff(
                nearest.splitlines(True), content.splitlines(True),
                fromfile=document, tofile=path))
    if failed:
        sys.exit(1)
    print('%s shows %s verbatim' % (document, ', '.join(sys.argv[2:])))


if __name__ == '__main__':
    main()
