#!/usr/bin/python3
"""Writes annotation/zephyl/normalization-table.cc, the replacement table of the entity-lookup
normaliser: which non-ASCII characters are spelled in ASCII (or deleted) before entity names
are looked up.

  generate_normalization_table.py [--output FILE]

The table below is the source of truth; the C++ file is generated from it and committed.
Items:
  (cp, value)              one code point
  (lo, hi, value)          every code point of lo..hi gives value
  ('pairs', lo, hi, [v..]) lo..hi are consecutive (capital, small) pairs; pair n gives v[n]
                           for its capital and v[n] in lower case for its small letter
An empty value deletes the character. Keys are written in ascending byte order.
"""

import argparse
import sys


def P(lo, hi, values):
    return ('pairs', lo, hi, values.split())


ROMAN = 'I II III IV V VI VII VIII IX X XI XII L C D M'.split()

ITEMS = [
    # Latin-1 Supplement.
    (0x00BC, ' 1/4'), (0x00BD, ' 1/2'), (0x00BE, ' 3/4'),
    (0x00C0, 0x00C5, 'A'), (0x00C6, 'AE'), (0x00C7, 'C'), (0x00C8, 0x00CB, 'E'),
    (0x00CC, 0x00CF, 'I'), (0x00D0, 'D'), (0x00D1, 'N'), (0x00D2, 0x00D6, 'O'), (0x00D8, 'O'),
    (0x00D9, 0x00DC, 'U'), (0x00DD, 'Y'), (0x00DE, 'TH'), (0x00DF, 'ss'),
    (0x00E0, 0x00E5, 'a'), (0x00E6, 'ae'), (0x00E7, 'c'), (0x00E8, 0x00EB, 'e'),
    (0x00EC, 0x00EF, 'i'), (0x00F0, 'd'), (0x00F1, 'n'), (0x00F2, 0x00F6, 'o'), (0x00F8, 'o'),
    (0x00F9, 0x00FC, 'u'), (0x00FD, 'y'), (0x00FE, 'th'), (0x00FF, 'y'),
    # Latin Extended-A.
    P(0x0100, 0x0137, 'A A A C C C C D D E E E E E G G G G H H I I I I I IJ J K'),
    (0x0138, 'q'),
    P(0x0139, 0x0148, 'L L L L L N N N'),
    (0x0149, "'n"),
    P(0x014A, 0x0177, 'N O O O OE R R R S S S S T T T U U U U U U W Y'),
    (0x0178, 'Y'),
    P(0x0179, 0x017E, 'Z Z Z'),
    (0x017F, 's'),
    # Latin Extended-B.
    (0x0180, 'b'), (0x0181, 0x0182, 'B'), (0x0183, 'b'), (0x0187, 'C'), (0x0188, 'c'),
    (0x0189, 0x018B, 'D'), (0x018C, 'd'), (0x0190, 'E'), (0x0191, 'F'), (0x0192, 'f'),
    (0x0193, 'G'), (0x0195, 'hv'), (0x0196, 0x0197, 'I'), (0x0198, 'K'), (0x0199, 'k'),
    (0x019A, 'l'), (0x019D, 'N'), (0x019E, 'n'),
    P(0x01A0, 0x01A5, 'O OI P'),
    (0x01AB, 't'), (0x01AC, 'T'), (0x01AD, 't'), (0x01AE, 'T'), (0x01AF, 'U'), (0x01B0, 'u'),
    (0x01B2, 'V'),
    P(0x01B3, 0x01B6, 'Y Z'),
    (0x01C4, 'DZ'), (0x01C5, 'Dz'), (0x01C6, 'dz'), (0x01C7, 'LJ'), (0x01C8, 'Lj'),
    (0x01C9, 'lj'), (0x01CA, 'NJ'), (0x01CB, 'Nj'), (0x01CC, 'nj'),
    P(0x01CD, 0x01DC, 'A I O U U U U U'),
    P(0x01DE, 0x01ED, 'A A AE G G K O O'),
    (0x01F0, 'j'), (0x01F1, 'DZ'), (0x01F2, 'Dz'), (0x01F3, 'dz'), (0x01F4, 'G'), (0x01F5, 'g'),
    P(0x01F8, 0x021B, 'N A AE O A A E E I I O O R R U U S T'),
    (0x021E, 'H'), (0x021F, 'h'), (0x0221, 'd'),
    P(0x0224, 0x0233, 'Z A E O O O O Y'),
    (0x0234, 'l'), (0x0235, 'n'), (0x0236, 't'), (0x0237, 'j'), (0x0238, 'db'), (0x0239, 'qp'),
    (0x023A, 'A'), (0x023B, 'C'), (0x023C, 'c'), (0x023D, 'L'), (0x023E, 'T'), (0x023F, 's'),
    (0x0240, 'z'), (0x0243, 'B'), (0x0244, 'U'),
    P(0x0246, 0x0249, 'E J'),
    P(0x024C, 0x024F, 'R Y'),
    # IPA Extensions.
    (0x0253, 'b'), (0x0255, 'c'), (0x0256, 0x0257, 'd'), (0x025B, 'e'), (0x025F, 'j'),
    (0x0260, 0x0261, 'g'), (0x0262, 'G'), (0x0266, 0x0267, 'h'), (0x0268, 'i'), (0x026A, 'I'),
    (0x026B, 0x026D, 'l'), (0x0271, 'm'), (0x0272, 0x0273, 'n'), (0x0274, 'N'), (0x0276, 'OE'),
    (0x027C, 0x027E, 'r'), (0x0280, 'R'), (0x0282, 's'), (0x0288, 't'), (0x0289, 'u'),
    (0x028B, 'v'), (0x028F, 'Y'), (0x0290, 0x0291, 'z'), (0x0299, 'B'), (0x029B, 'G'),
    (0x029C, 'H'), (0x029D, 'j'), (0x029F, 'L'), (0x02A0, 'q'), (0x02A3, 'dz'), (0x02A5, 'dz'),
    (0x02A6, 'ts'), (0x02AA, 'ls'), (0x02AB, 'lz'),
    # Phonetic Extensions.
    (0x1D00, 'A'), (0x1D01, 'AE'), (0x1D03, 'B'), (0x1D04, 'C'), (0x1D05, 0x1D06, 'D'),
    (0x1D07, 'E'), (0x1D0A, 'J'), (0x1D0B, 'K'), (0x1D0C, 'L'), (0x1D0D, 'M'), (0x1D0F, 'O'),
    (0x1D18, 'P'), (0x1D1B, 'T'), (0x1D1C, 'U'), (0x1D20, 'V'), (0x1D21, 'W'), (0x1D22, 'Z'),
    (0x1D6B, 'ue'), (0x1D6C, 'b'), (0x1D6D, 'd'), (0x1D6E, 'f'), (0x1D6F, 'm'), (0x1D70, 'n'),
    (0x1D71, 'p'), (0x1D72, 0x1D73, 'r'), (0x1D74, 's'), (0x1D75, 't'), (0x1D76, 'z'),
    (0x1D7A, 'th'), (0x1D7B, 'I'), (0x1D7D, 'p'), (0x1D7E, 'U'), (0x1D80, 'b'), (0x1D81, 'd'),
    (0x1D82, 'f'), (0x1D83, 'g'), (0x1D84, 'k'), (0x1D85, 'l'), (0x1D86, 'm'), (0x1D87, 'n'),
    (0x1D88, 'p'), (0x1D89, 'r'), (0x1D8A, 's'), (0x1D8C, 'v'), (0x1D8D, 'x'), (0x1D8E, 'z'),
    (0x1D8F, 'a'), (0x1D91, 'd'), (0x1D92, 0x1D93, 'e'), (0x1D96, 'i'), (0x1D99, 'u'),
    # Latin Extended Additional.
    P(0x1E00, 0x1E95, 'A B B B C D D D D D E E E E E F G H H H H H I I K K K L L L L M M M '
                      'N N N N O O O O P P R R R R S S S S S T T T T U U U U U V V W W W W W '
                      'X X Y Z Z Z'),
    (0x1E96, 'h'), (0x1E97, 't'), (0x1E98, 'w'), (0x1E99, 'y'), (0x1E9A, 'a'),
    (0x1E9B, 0x1E9D, 's'), (0x1E9E, 'SS'),
    P(0x1EA0, 0x1EFF, 'A A A A A A A A A A A A E E E E E E E E I I O O O O O O O O O O O O '
                      'U U U U U U U Y Y Y Y LL V Y'),
    # Letterlike Symbols.
    (0x2102, 'C'), (0x210A, 'g'), (0x210B, 'H'), (0x210C, 'x'), (0x210D, 'H'), (0x210E, 'h'),
    (0x2110, 0x2111, 'I'), (0x2112, 'L'), (0x2113, 'l'), (0x2115, 'N'), (0x2119, 'P'),
    (0x211A, 'Q'), (0x211B, 0x211D, 'R'), (0x2124, 'Z'), (0x2128, 'Z'), (0x212A, 'K'),
    (0x212B, 'A'), (0x212C, 'B'), (0x212D, 'C'), (0x212F, 'e'), (0x2130, 'E'), (0x2131, 'F'),
    (0x2133, 'M'), (0x2134, 'o'), (0x2139, 'i'), (0x2145, 'D'), (0x2146, 'd'), (0x2147, 'e'),
    (0x2148, 'i'), (0x2149, 'j'),
    # Number Forms.
    (0x2153, ' 1/3'), (0x2154, ' 2/3'), (0x2155, ' 1/5'), (0x2156, ' 2/5'), (0x2157, ' 3/5'),
    (0x2158, ' 4/5'), (0x2159, ' 1/6'), (0x215A, ' 5/6'), (0x215B, ' 1/8'), (0x215C, ' 3/8'),
    (0x215D, ' 5/8'), (0x215E, ' 7/8'), (0x215F, ' 1/'),
] + [(0x2160 + i, v) for i, v in enumerate(ROMAN)] + [
    (0x2170 + i, v.lower()) for i, v in enumerate(ROMAN)
] + [
    # Enclosed Alphanumerics.
    (0x2474 + i, '(%d)' % (i + 1)) for i in range(20)
] + [(0x2488 + i, '%d.' % (i + 1)) for i in range(20)] + [
    # CJK Symbols.
    (0x3007, '0'),
    # Alphabetic Presentation Forms.
    (0xFB00, 'ff'), (0xFB01, 'fi'), (0xFB02, 'fl'), (0xFB03, 'ffi'), (0xFB04, 'ffl'),
    (0xFB05, 0xFB06, 'st'),
    # Halfwidth and Fullwidth Forms.
    (0xFF06, '&'), (0xFF0B, '+'), (0xFF3F, '_'),
] + [(0xFF10 + i, chr(ord('0') + i)) for i in range(10)] + [
    (0xFF21 + i, chr(ord('A') + i)) for i in range(26)
] + [(0xFF41 + i, chr(ord('a') + i)) for i in range(26)] + [
    # Deleted: combining marks and variation selectors.
    (lo, hi, '') for lo, hi in [
        (0x0300, 0x036F), (0x0485, 0x0486), (0x064B, 0x0655), (0x0670, 0x0670),
        (0x0951, 0x0952), (0x1AB0, 0x1ABD), (0x1CD0, 0x1CD2), (0x1CD4, 0x1CE0),
        (0x1CE2, 0x1CE8), (0x1CED, 0x1CED), (0x1CF4, 0x1CF4), (0x1CF8, 0x1CF9),
        (0x1DC0, 0x1DF5), (0x1DFC, 0x1DFF), (0x20D0, 0x20DC), (0x20E1, 0x20E1),
        (0x20E5, 0x20F0), (0x302A, 0x302D), (0x3099, 0x309A), (0xFE00, 0xFE0F),
        (0xFE20, 0xFE2D), (0x101FD, 0x101FD), (0x102E0, 0x102E0), (0x1D167, 0x1D169),
        (0x1D17B, 0x1D182), (0x1D185, 0x1D18B), (0x1D1AA, 0x1D1AD), (0xE0100, 0xE01EF)]
]

EXPECTED_ENTRIES = 1453
EXPECTED_DELETED = 553


def expand(items):
    table = {}

    def put(cp, value):
        if cp in table:
            sys.exit('code point U+%04X listed twice' % cp)
        if not all(32 <= ord(c) < 127 for c in value) or len(value) > 4:
            sys.exit('U+%04X: value %r is not 0 to 4 printable ASCII bytes' % (cp, value))
        table[cp] = value

    for item in items:
        if item[0] == 'pairs':
            _, lo, hi, values = item
            if hi - lo + 1 != 2 * len(values):
                sys.exit('pairs U+%04X..U+%04X: %d values for %d code points'
                         % (lo, hi, len(values), hi - lo + 1))
            for n, value in enumerate(values):
                put(lo + 2 * n, value)
                put(lo + 2 * n + 1, value.lower())
        elif len(item) == 3:
            lo, hi, value = item
            for cp in range(lo, hi + 1):
                put(cp, value)
        else:
            put(*item)
    return table


def c_escape(data):
    out = []
    for b in data:
        if b in (ord('"'), ord('\\')) or not 32 <= b < 127:
            out.append('\\%03o' % b)
        else:
            out.append(chr(b))
    return ''.join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--output', help='file to write (default: standard output)')
    args = parser.parse_args()

    table = expand(ITEMS)
    deleted = sum(1 for v in table.values() if not v)
    if len(table) != EXPECTED_ENTRIES or deleted != EXPECTED_DELETED:
        sys.exit('%d entries (%d deleted), expected %d (%d)'
                 % (len(table), deleted, EXPECTED_ENTRIES, EXPECTED_DELETED))
    entries = sorted((chr(cp).encode('utf-8'), v.encode('ascii')) for cp, v in table.items())

    lines = [
        '// Generated by tools/normalization_table/generate_normalization_table.py; do not edit.',
        '// The replacement table of the entity-lookup normaliser: entry i of the keys (one',
        '// non-ASCII character in UTF-8, ascending byte order) is spelled as entry i of the',
        '// values (0 to 4 ASCII bytes; empty deletes the character).',
        '',
        '#include "annotation/zephyl/normalizer.h"',
        '',
        'namespace lumenta_vexil {',
        '',
        'const char* const kNormalizationTableKeys[kNormalizationTableSize] = {',
    ]
    lines += ['    "%s",  // U+%04X' % (c_escape(k), ord(k.decode('utf-8'))) for k, _ in entries]
    lines += ['};', '', 'const char* const kNormalizationTableValues[kNormalizationTableSize] = {']
    lines += ['    "%s",' % c_escape(v) for _, v in entries]
    lines += ['};', '', '}  // namespace lumenta_vexil', '']
    text = '\n'.join(lines)
    if args.output:
        with open(args.output, 'w') as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == '__main__':
    main()
