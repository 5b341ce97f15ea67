#!/usr/bin/env python3
"""Every relative link in README.md, docs/*.md and bench/README.md must point at a file of the
source tree, and a link with an anchor (#...) at a heading of that Markdown file, as GitHub
names its headings; and every path written as code that starts at a folder of the tree
(`tests/tools/hostile_test.cpp`, `ofx/api/`) must exist, so a file moved or renamed leaves no
page pointing at its old place. Links to web addresses are not followed. Prints each broken
link or path with its file and line; exit 1 when there is one.

Usage: links_test.py SOURCE_DIR"""
import functools
import glob
import os
import re
import sys

LINK = re.compile(r'!?\[[^\]]*\]\(([^()\s]+)\)')
INLINE_CODE = re.compile(r'`[^`]*`')
# The folders of the source tree a path in code may start at; a path with a placeholder
# (<target>, {a,b}, *) names no one file and is not checked.
TREE_PATH = re.compile(r'`((?:sdk|engine|host|headless|tools|bundle|frei0r|ofx|tests|bench|fuzz'
                       r'|cmake|docs|\.ci)/[^`\s<>{}*]*)[`\s]')


def unfenced_lines(path):
    """(number, line) of a Markdown file outside fenced code."""
    fenced = False
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            if line.lstrip().startswith('```'):
                fenced = not fenced
            elif not fenced:
                yield number, line


def prose_lines(path):
    """(number, line, paths) of a Markdown file outside fenced code: the line with inline
    code removed, and the tree paths its inline code names."""
    for number, line in unfenced_lines(path):
        yield number, INLINE_CODE.sub('', line), TREE_PATH.findall(line)


@functools.lru_cache(maxsize=None)
def anchors(path):
    """The anchors GitHub gives the headings of a Markdown file: lower case, spaces to
    hyphens, punctuation dropped, and -1, -2, ... for a repeated heading. Read once a
    file, however many links name its headings."""
    seen = {}
    result = set()
    for _, line in unfenced_lines(path):
        match = re.match(r'#{1,6} (.*)', line)
        if not match:
            continue
        slug = re.sub(r'[^\w\- ]', '', match.group(1).strip().lower()).replace(' ', '-')
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        result.add(slug if count == 0 else '%s-%d' % (slug, count))
    return result


def broken_links(root):
    pages = [os.path.join(root, 'README.md'), os.path.join(root, 'bench', 'README.md')]
    pages += sorted(glob.glob(os.path.join(root, 'docs', '*.md')))
    broken = []
    for page in pages:
        for number, line, paths in prose_lines(page):
            where = '%s:%d: ' % (os.path.relpath(page, root), number)
            for path in paths:
                if not os.path.exists(os.path.join(root, path)):
                    broken.append(where + '`%s` (no such file in the tree)' % path)
            for target in LINK.findall(line):
                if re.match(r'[a-z][a-z0-9+.-]*:', target):
                    continue
                name, _, anchor = target.partition('#')
                path = os.path.normpath(os.path.join(os.path.dirname(page), name)) if name else page
                if not os.path.exists(path):
                    broken.append(where + target + ' (no such file)')
                elif anchor and path.endswith('.md') and anchor not in anchors(path):
                    broken.append(where + target + ' (no such heading)')
    return pages, broken


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    pages, broken = broken_links(sys.argv[1])
    for line in broken:
        print('broken: ' + line)
    print('%d pages checked, %d broken' % (len(pages), len(broken)))
    return 1 if broken else 0


if __name__ == '__main__':
    sys.exit(main())
