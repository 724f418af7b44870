#!/usr/bin/python3
"""Writes the UTF-8 state-machine tables of util/utf8/internal/utf8statetable.

Reads UnicodeData.txt, CaseFolding.txt and DerivedAge.txt (Debian's unicode-data package;
any newer release works) and keeps a mapping only when its source and every target code
point were assigned by Unicode 8.0.0; every other character maps to itself. Prints one C++
source file defining the fourteen machine records.

  generate_utf8_tables.py [--ucd /usr/share/unicode] [--output FILE]

Table layout (read by UTF8GenericScan / UTF8GenericReplaceStep):
- 8-bit machines (scans): one 256-entry state per 256 bytes; boundary states first.
- 6-bit machines (replaces): state s starts at byte 64*s and is read at 64*s + byte.
  Boundary states (between characters) have all 256 entries and lie 512 bytes apart; the
  bytes 256 below an ASCII entry hold its replacement (code 251). A state inside a character
  is read only for continuation bytes 0x80..0xBF (the engine turns any other byte into 240
  before reading), so it occupies one 64-byte row; the replacement rows of its actions are
  the rows below it, and the packer interleaves them with other states' rows.
- Machines that hand ASCII runs back to the word-at-a-time paths have three more boundary
  states counting plain ASCII bytes; the fourth one in a row gives 253.
"""

import argparse
import sys

AGE_LIMIT = (8, 0)

# Exit and action codes.
EXIT_ILLEGAL = 240
EXIT_REJECT = 242
EXIT_DO_AGAIN = 253
ACT_REPLACE_1 = 243
ACT_REPLACE_2 = 244
ACT_REPLACE_3 = 245
ACT_SHRINK_2_1 = 246
ACT_SHRINK_3_1 = 247
ACT_SHRINK_3_2 = 248
ACT_REMAP = 249
ACT_REMAP_2 = 250
ACT_REPLACE_ASCII = 251
ACT_REMAP_SOUND_MARK = 252

MAX_STATE = 239


# ---------------------------------------------------------------------------------------
# Unicode data.

def parse_code_points(field):
    return [int(x, 16) for x in field.split()]


def load_ages(ucd):
    """Set of code points assigned by AGE_LIMIT."""
    assigned = set()
    with open(ucd + '/DerivedAge.txt', encoding='utf-8') as f:
        for line in f:
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            cps, age = [x.strip() for x in line.split(';')]
            major, minor = (int(x) for x in age.split('.'))
            if (major, minor) > AGE_LIMIT:
                continue
            if '..' in cps:
                lo, hi = (int(x, 16) for x in cps.split('..'))
            else:
                lo = hi = int(cps, 16)
            assigned.update(range(lo, hi + 1))
    return assigned


class UnicodeData:
    def __init__(self, ucd):
        self.assigned = load_ages(ucd)
        self.upper, self.lower, self.title = {}, {}, {}
        self.decomposition = {}  # cp -> (tag or None, [cps])
        with open(ucd + '/UnicodeData.txt', encoding='utf-8') as f:
            for line in f:
                fields = line.rstrip('\n').split(';')
                cp = int(fields[0], 16)
                if fields[5]:
                    parts = fields[5].split()
                    tag = parts[0] if parts[0].startswith('<') else None
                    self.decomposition[cp] = (tag, [int(x, 16) for x in
                                                    (parts[1:] if tag else parts)])
                if fields[12]:
                    self.upper[cp] = int(fields[12], 16)
                if fields[13]:
                    self.lower[cp] = int(fields[13], 16)
                # An empty titlecase field means the titlecase mapping is the uppercase one.
                if fields[14]:
                    self.title[cp] = int(fields[14], 16)
                elif fields[12]:
                    self.title[cp] = int(fields[12], 16)
        self.fold = {}
        with open(ucd + '/CaseFolding.txt', encoding='utf-8') as f:
            for line in f:
                line = line.split('#', 1)[0].strip()
                if not line:
                    continue
                code, status, mapping = [x.strip() for x in line.split(';')[:3]]
                if status in ('C', 'F'):
                    self.fold[int(code, 16)] = parse_code_points(mapping)

    def kept(self, source, targets):
        """A mapping survives when everything in it was assigned by Unicode 8.0.0."""
        return source in self.assigned and all(t in self.assigned for t in targets)

    def restrict(self, mapping):
        out = {}
        for cp, targets in mapping.items():
            if isinstance(targets, int):
                targets = [targets]
            if targets != [cp] and self.kept(cp, targets):
                out[cp] = targets
        return out

    def tagged(self, tag):
        return {cp: d[1] for cp, d in self.decomposition.items() if d[0] == tag}


def utf8(cps):
    return ''.join(chr(c) for c in cps).encode('utf-8', 'surrogatepass')


# ---------------------------------------------------------------------------------------
# What each machine does with each character.

PASS = ('pass',)
REJECT = ('reject',)


# A classifier maps a code point to PASS, REJECT or ('map', bytes, alternate bytes or None,
# sound-mark base); its `special` attribute holds every code point that is not PASS.

def mapping_classifier(mapping, alternates=None, sound_mark_bases=()):
    alternates = alternates or {}

    def classify(cp):
        if cp not in mapping:
            return PASS
        return ('map', utf8(mapping[cp]), alternates.get(cp), cp in sound_mark_bases)
    classify.special = set(mapping)
    return classify


def interchange_classifier(cp):
    return REJECT if cp in interchange_classifier.special else PASS


interchange_classifier.special = (
    set(range(0x00, 0x09)) | {0x0B} | set(range(0x0E, 0x20)) | set(range(0x7F, 0xA0)) |
    set(range(0xFDD0, 0xFDF0)) | {(plane << 16) | low for plane in range(17)
                                 for low in (0xFFFE, 0xFFFF)})


def rejecting(mapping):
    def classify(cp):
        return REJECT if cp in mapping else PASS
    classify.special = set(mapping)
    return classify


def accept_all(cp):
    return PASS


accept_all.special = set()


class Machine:
    def __init__(self, name, prefix, six_bit, classify, hand_back, fast_low, fast_high,
                 reject_surrogates=False):
        self.name = name
        self.prefix = prefix
        self.six_bit = six_bit
        self.classify = classify
        self.hand_back = hand_back
        self.fast_low = fast_low
        self.fast_high = fast_high
        self.reject_surrogates = reject_surrogates
        self.special_blocks = {cp >> 6 for cp in classify.special}


def machines(ud):
    fold = ud.restrict(ud.fold)
    lower = ud.restrict(ud.lower)
    upper = ud.restrict(ud.upper)
    title = ud.restrict(ud.title)

    wide = ud.restrict(ud.tagged('<wide>'))
    narrow = ud.restrict(ud.tagged('<narrow>'))
    alnum = {cp: t for cp, t in wide.items()
             if len(t) == 1 and chr(t[0]).isascii() and chr(t[0]).isalnum()}
    width_alnum_lower = {cp: [ord(chr(t[0]).lower())] for cp, t in alnum.items()}
    lower_width = dict(lower)
    lower_width.update(width_alnum_lower)
    lower_width_kana = dict(lower_width)
    halfwidth_kana = {cp: t for cp, t in narrow.items() if 0xFF65 <= cp <= 0xFF9F}
    lower_width_kana.update(halfwidth_kana)
    # Halfwidth bases that a following voiced or semi-voiced sound mark joins.
    sound_mark_bases = {0xFF73} | set(range(0xFF76, 0xFF85)) | set(range(0xFF8A, 0xFF8F))

    # Fullwidth to halfwidth; five ASCII characters have markup forms for non-plain text.
    markup = {0xFF02: b'&quot;', 0xFF06: b'&amp;', 0xFF07: b'&apos;', 0xFF1C: b'&lt;',
              0xFF1E: b'&gt;'}

    # Fullwidth katakana to halfwidth.
    to_halfwidth = {}
    for half, targets in narrow.items():
        if 0xFF61 <= half <= 0xFF9F and len(targets) == 1:
            to_halfwidth.setdefault(targets[0], half)
    kana = {full: [half] for full, half in to_halfwidth.items()}
    marks = {0x3099: 0xFF9E, 0x309A: 0xFF9F}
    for cp, (tag, parts) in ud.decomposition.items():
        if (tag is None and 0x30A0 <= cp <= 0x30FF and len(parts) == 2 and
                parts[1] in marks and parts[0] in to_halfwidth):
            if ud.kept(cp, parts):
                kana[cp] = [to_halfwidth[parts[0]], marks[parts[1]]]
    kana.update({0x300E: [0xFF62], 0x300F: [0xFF63], 0x309B: [0xFF9E], 0x309C: [0xFF9F]})
    kana = ud.restrict(kana)

    assert len(wide) == 104, len(wide)
    assert len(alnum) == 62, len(alnum)
    assert len(kana) == 95, len(kana)

    structural = Machine('kUtf8StructurallyValid', 'utf8acceptnonsurrogates', False,
                         accept_all, False, 0x20202020, 0, reject_surrogates=True)
    interchange = Machine('kUtf8InterchangeValid', 'utf8acceptinterchange', False,
                          interchange_classifier, True, 0x20202020, 0x01010101,
                          reject_surrogates=True)
    return [
        structural,
        interchange,
        Machine('kUtf8Fold', 'utf8fold', True, mapping_classifier(fold), True,
                0x5B5B5B5B, 0),
        Machine('kUtf8Lower', 'utf8lower', True, mapping_classifier(lower), True,
                0x5B5B5B5B, 0),
        Machine('kUtf8LowerWidthKana', 'utf8lowerwidthkana', True,
                mapping_classifier(lower_width_kana, sound_mark_bases=sound_mark_bases),
                True, 0x5B5B5B5B, 0),
        Machine('kUtf8LowerWidth', 'utf8lowerwidth', True, mapping_classifier(lower_width),
                True, 0x5B5B5B5B, 0),
        Machine('kUtf8Title', 'utf8title', True, mapping_classifier(title), False,
                0x20202020, 0x1F1F1F1F),
        Machine('kUtf8Upper', 'utf8upper', True, mapping_classifier(upper), False,
                0x20202020, 0x1F1F1F1F),
        Machine('kUtf8FullwidthScan', 'utf8fullwidthscan', False, rejecting(wide), False,
                0x20202020, 0),
        Machine('kUtf8FullwidthReplace', 'utf8fullwidthreplace', True,
                mapping_classifier(wide, alternates=markup), True, 0x20202020, 0),
        Machine('kUtf8FullwidthAlnumScan', 'utf8fullwidthalnumscan', False, rejecting(alnum),
                False, 0x20202020, 0),
        Machine('kUtf8FullwidthAlnumReplace', 'utf8fullwidthalnumreplace', True,
                mapping_classifier(alnum), True, 0x20202020, 0),
        Machine('kUtf8FullwidthKanaScan', 'utf8fullwidthkanascan', False, rejecting(kana),
                False, 0x20202020, 0),
        Machine('kUtf8FullwidthKanaReplace', 'utf8fullwidthkanareplace', True,
                mapping_classifier(kana), True, 0x20202020, 0),
    ]


# ---------------------------------------------------------------------------------------
# Building the automaton. A continuation state is a tuple of the 64 entries for the bytes
# 0x80..0xBF; identical states are shared. Entries:
#   ('state', id)            a continuation state
#   ('boundary', k)          boundary state k (0 after a complete character)
#   ('exit', code)           an exit code
#   ('act', code, rows)      an action with its replacement bytes, row 1 first
#   ('remap', code, key)     an action through a remap entry; code 249 or 252

class Builder:
    def __init__(self, machine):
        self.m = machine
        self.states = []   # id -> tuple of 64 entries
        self.ids = {}      # tuple -> id
        self.remap_keys = []
        self.remap_index = {}

    def intern(self, entries):
        entries = tuple(entries)
        if entries not in self.ids:
            self.ids[entries] = len(self.states)
            self.states.append(entries)
        return ('state', self.ids[entries])

    def remap(self, key, sound_mark):
        if key not in self.remap_index:
            self.remap_index[key] = None
            self.remap_keys.append((key, sound_mark))
        return ('remap', ACT_REMAP_SOUND_MARK if sound_mark else ACT_REMAP, key)

    def char_entry(self, cp):
        """The entry for the last byte of the character cp."""
        src = utf8([cp])
        verdict = self.m.classify(cp)
        if verdict == PASS:
            return ('boundary', 0)
        if verdict == REJECT:
            return ('exit', EXIT_REJECT)
        _, dst, alternate, sound_mark = verdict
        assert self.m.six_bit, (self.m.name, hex(cp))
        n, m = len(src), len(dst)
        if alternate is None and not sound_mark:
            if n == m:
                common = 0
                while src[common] == dst[common]:
                    common += 1
                k = n - common
                if k <= 3:
                    code = (ACT_REPLACE_1, ACT_REPLACE_2, ACT_REPLACE_3)[k - 1]
                    return ('act', code, tuple(dst[n - 1 - j] for j in range(k)))
            elif (n, m) == (2, 1):
                return ('act', ACT_SHRINK_2_1, (dst[0],))
            elif (n, m) == (3, 1):
                return ('act', ACT_SHRINK_3_1, (dst[0],))
            elif (n, m) == (3, 2):
                return ('act', ACT_SHRINK_3_2, (dst[1], dst[0]))
        # The remap entry deletes the whole character and adds its replacement.
        key = (n, bytes(dst), alternate)
        return self.remap(key, sound_mark)

    def block(self, base):
        """The state for the last byte of the 64 characters from base on."""
        if (base >> 6) not in self.m.special_blocks:
            return self.intern([('boundary', 0)] * 64)
        return self.intern([self.char_entry(base | c) for c in range(64)])

    def surrogate_state(self):
        # Third byte of ED A0..BF xx: a surrogate, never well-formed UTF-8.
        return self.intern([('exit', EXIT_REJECT)] * 64)

    def lead_entry(self, lead):
        """The boundary-state entry for a non-ASCII byte."""
        if lead < 0xC2 or lead > 0xF4:
            return ('exit', EXIT_ILLEGAL)
        if lead <= 0xDF:
            return self.block((lead & 0x1F) << 6)
        if lead <= 0xEF:
            second = []
            for c1 in range(64):
                b1 = 0x80 | c1
                if lead == 0xE0 and b1 < 0xA0:
                    second.append(('exit', EXIT_ILLEGAL))
                    continue
                if lead == 0xED and b1 >= 0xA0 and self.m.reject_surrogates:
                    second.append(self.surrogate_state())
                    continue
                second.append(self.block(((lead & 0x0F) << 12) | (c1 << 6)))
            return self.intern(second)
        second = []
        for c1 in range(64):
            b1 = 0x80 | c1
            if (lead == 0xF0 and b1 < 0x90) or (lead == 0xF4 and b1 >= 0x90):
                second.append(('exit', EXIT_ILLEGAL))
                continue
            base = ((lead & 0x07) << 18) | (c1 << 12)
            second.append(self.intern([self.block(base | (c2 << 6)) for c2 in range(64)]))
        return self.intern(second)

    def boundary_count(self):
        return 4 if self.m.hand_back else 1

    def build(self):
        """Returns the boundary states as lists of 256 entries."""
        leads = {b: self.lead_entry(b) for b in range(0x80, 0x100)}
        boundaries = []
        for k in range(self.boundary_count()):
            entries = []
            for b in range(0x80):
                verdict = self.m.classify(b)
                if verdict == PASS:
                    if not self.m.hand_back:
                        entries.append(('boundary', 0))
                    elif k < 3:
                        entries.append(('boundary', k + 1))
                    else:
                        entries.append(('exit', EXIT_DO_AGAIN))
                elif verdict == REJECT:
                    entries.append(('exit', EXIT_REJECT))
                else:
                    _, dst, alternate, sound_mark = verdict
                    assert len(dst) == 1 and alternate is None and not sound_mark
                    entries.append(('act', ACT_REPLACE_ASCII, (dst[0],)))
            entries.extend(leads[b] for b in range(0x80, 0x100))
            boundaries.append(entries)
        # Remap indices: sound-mark actions read one index row, so they come first.
        order = sorted(range(len(self.remap_keys)),
                       key=lambda i: (not self.remap_keys[i][1], i))
        entries = []
        for i in order:
            key, sound_mark = self.remap_keys[i]
            self.remap_index[key] = len(entries)
            deletes, add, alternate = key
            entries.append((deletes, add, alternate is not None))
            if alternate is not None:
                entries.append((0, alternate, False))
            assert not sound_mark or self.remap_index[key] < 256
        self.remaps = entries
        return boundaries

    def rows_of(self, entry):
        """Replacement bytes of an entry, row 1 first."""
        if entry[0] == 'act':
            return entry[2]
        if entry[0] == 'remap':
            index = self.remap_index[entry[2]]
            if index < 256:
                return (index,)
            return (index & 0xFF, index >> 8)
        return ()

    def code_of(self, entry):
        if entry[0] == 'act':
            return entry[1]
        if entry[0] == 'remap':
            if entry[1] == ACT_REMAP and self.remap_index[entry[2]] >= 256:
                return ACT_REMAP_2
            return entry[1]
        raise ValueError(entry)


class Table:
    def __init__(self, machine, states, boundary_size, table, remaps, remap_bytes, fast):
        self.machine = machine
        self.states = states
        self.boundary_size = boundary_size
        self.table = table
        self.remaps = remaps
        self.remap_bytes = remap_bytes
        self.fast = fast


def fast_bytes(machine):
    fast = []
    for b in range(256):
        fast.append(1 if b >= 0x80 or machine.classify(b) != PASS else 0)
    return fast


def check_word_test(machine, fast):
    """The scan skips words whose bytes pass the fast_low/fast_high test; make sure no byte
    the machine must see can pass it, whatever borrow or carry reaches it."""
    low = machine.fast_low & 0xFF
    high = machine.fast_high & 0xFF
    assert machine.fast_low == low * 0x01010101 and machine.fast_high == high * 0x01010101
    for b in range(256):
        if not fast[b]:
            continue
        for borrow in (0, 1):
            for carry in (0, 1):
                if (((b - low - borrow) & 0xFF) | ((b + high + carry) & 0xFF)) & 0x80 == 0:
                    raise AssertionError('%s: word test passes marked byte %#x' %
                                         (machine.name, b))


def layout_8bit(builder, boundaries):
    count = len(boundaries) + len(builder.states)
    assert count <= MAX_STATE + 1, (builder.m.name, count)
    number = {}
    for i in range(len(builder.states)):
        number[i] = len(boundaries) + i

    def value(entry):
        kind = entry[0]
        if kind == 'state':
            return number[entry[1]]
        if kind == 'boundary':
            return entry[1]
        if kind == 'exit':
            return entry[1]
        raise ValueError((builder.m.name, entry))

    table = []
    for entries in boundaries:
        table.extend(value(e) for e in entries)
    for state in builder.states:
        row = [EXIT_ILLEGAL] * 256
        for c in range(64):
            row[0x80 + c] = value(state[c])
        table.extend(row)
    return len(boundaries) * 256, table


def layout_6bit(builder, boundaries):
    """Places the states in 64-byte rows. Returns (boundary_size, table)."""
    cells = {}  # table offset -> byte, None while only reserved
    boundary_numbers = [8 * k for k in range(len(boundaries))]
    boundary_size = (boundary_numbers[-1] + 4) * 64
    first_state = boundary_size // 64

    def free(offset):
        return offset not in cells

    # Boundary states: all 256 entries, and ASCII replacements 256 bytes further on.
    pending = []  # (offset, entry, boundary)
    for k, entries in enumerate(boundaries):
        start = boundary_numbers[k] * 64
        for b, entry in enumerate(entries):
            cells[start + b] = None
            pending.append((start + b, entry, True))
            if builder.rows_of(entry):
                # Only ASCII replacements occur between characters; they read +256.
                assert entry[0] == 'act' and entry[1] == ACT_REPLACE_ASCII
                assert free(start + b + 256)
                cells[start + b + 256] = None

    # Continuation states, widest first so that the rows fill up well.
    order = sorted(range(len(builder.states)),
                   key=lambda i: -sum(len(builder.rows_of(e)) for e in builder.states[i]))
    number = {}
    for i in order:
        state = builder.states[i]
        needs = []
        for c, entry in enumerate(state):
            for j in range(1, len(builder.rows_of(entry)) + 1):
                needs.append(j * 64 + c)
        s = first_state
        while True:
            data = (s + 2) * 64
            if all(free(data + c) for c in range(64)) and all(free(data + n) for n in needs):
                break
            s += 1
        if s > MAX_STATE:
            raise AssertionError('%s: too many states' % builder.m.name)
        number[i] = s
        for c, entry in enumerate(state):
            cells[(s + 2) * 64 + c] = None
            pending.append(((s + 2) * 64 + c, entry, False))
        for n in needs:
            cells[(s + 2) * 64 + n] = None

    def value(entry):
        kind = entry[0]
        if kind == 'state':
            return number[entry[1]]
        if kind == 'boundary':
            return boundary_numbers[entry[1]]
        if kind == 'exit':
            return entry[1]
        return builder.code_of(entry)

    for offset, entry, boundary in pending:
        cells[offset] = value(entry)
        rows = builder.rows_of(entry)
        if not rows:
            continue
        if boundary:
            cells[offset + 256] = rows[0]
        else:
            for j, byte in enumerate(rows, start=1):
                cells[offset + j * 64] = byte
    # Every state, boundary or not, can be read at all 256 offsets without leaving the table.
    last_state = max([boundary_numbers[-1]] + list(number.values()))
    size = max(max(cells) + 1, last_state * 64 + 256)
    table = [EXIT_ILLEGAL] * size
    for offset, byte in cells.items():
        if byte is not None:
            table[offset] = byte
    return boundary_size, table


def build_table(machine):
    builder = Builder(machine)
    boundaries = builder.build()
    if machine.six_bit:
        boundary_size, table = layout_6bit(builder, boundaries)
    else:
        assert not builder.remap_keys
        boundary_size, table = layout_8bit(builder, boundaries)
    remap_bytes = bytearray()
    offsets = {}
    remaps = []
    for deletes, add, alternate in builder.remaps:
        if add not in offsets:
            offsets[add] = len(remap_bytes)
            remap_bytes += add
        assert deletes < 128 and len(add) < 128 and offsets[add] < 65536
        remaps.append((deletes, len(add) | (0x80 if alternate else 0), offsets[add]))
    fast = fast_bytes(machine)
    check_word_test(machine, fast)
    return Table(machine, len(builder.states), boundary_size, table, remaps, remap_bytes, fast)


# ---------------------------------------------------------------------------------------
# Output.

def byte_lines(data, indent='    ', per_line=20):
    lines = []
    for i in range(0, len(data), per_line):
        lines.append(indent + ','.join(str(b) for b in data[i:i + per_line]) + ',')
    return '\n'.join(lines)


def emit(tables, out):
    w = out.write
    w('// Generated by tools/unicode/generate_utf8_tables.py from the Unicode Character\n'
      '// Database, keeping only what Unicode 8.0.0 assigns. Do not edit; regenerate.\n\n'
      '#include "util/utf8/internal/utf8statetable.h"\n\n'
      'namespace {\n\n')
    for t in tables:
        p = t.machine.prefix
        w('// %s: %d bytes, %d states inside characters, %d remap entries.\n' %
          (t.machine.name, len(t.table), t.states, len(t.remaps)))
        w('const uint8_t %s_states[%d] = {\n%s\n};\n\n' % (p, len(t.table), byte_lines(t.table)))
        if t.remaps:
            w('const RemapEntry %s_remap_base[%d] = {\n' % (p, len(t.remaps)))
            for i in range(0, len(t.remaps), 6):
                w('    ' + ' '.join('{%d,%d,%d},' % r for r in t.remaps[i:i + 6]) + '\n')
            w('};\n\n')
            w('const uint8_t %s_remap_string[%d] = {\n%s\n};\n\n' %
              (p, len(t.remap_bytes), byte_lines(t.remap_bytes)))
        w('const uint8_t %s_fast[256] = {\n%s\n};\n\n' % (p, byte_lines(t.fast, per_line=32)))
    w('}  // namespace\n\n')
    for t in tables:
        p = t.machine.prefix
        six = t.machine.six_bit
        remaps = ('%s_remap_base' % p, '%s_remap_string' % p) if t.remaps else ('nullptr',
                                                                              'nullptr')
        w('const UTF8StateMachineObj %s = {\n' % t.machine.name)
        w('    0,  // start_offset\n')
        w('    %d,  // boundary_size\n' % t.boundary_size)
        w('    %d,  // table_size\n' % len(t.table))
        w('    %d,  // max_expansion\n' % (12 if six else 0))
        w('    %d,  // state_shift\n' % (6 if six else 8))
        w('    1,  // entry_bytes\n')
        w('    0x%08X,  // fast_low\n' % t.machine.fast_low)
        w('    0x%08X,  // fast_high\n' % t.machine.fast_high)
        w('    %s_states,\n' % p)
        w('    %s,\n' % remaps[0])
        w('    %s,\n' % remaps[1])
        w('    %s_fast,\n' % p)
        w('};\n\n')


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--ucd', default='/usr/share/unicode')
    parser.add_argument('--output', default='-')
    args = parser.parse_args()
    ud = UnicodeData(args.ucd)
    tables = [build_table(m) for m in machines(ud)]
    if args.output == '-':
        emit(tables, sys.stdout)
    else:
        with open(args.output, 'w', encoding='ascii') as f:
            emit(tables, f)


if __name__ == '__main__':
    main()
