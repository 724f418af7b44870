#!/usr/bin/python3
"""Writes the example's entities, drawn from public data on the machine, as input files of
make_entity_tables: places.tsv (countries, their first-level subdivisions, and cities) and
things.tsv (currencies and languages).

  example_entities.py --out DIR [--iso-codes DIR] [--zoneinfo DIR]

Sources: Debian's iso-codes (ISO 3166-1 countries, ISO 3166-2 subdivisions, ISO 4217
currencies, ISO 639-2 languages) and tzdata (the city part of the zone names in zone.tab).
Collection ids: 0 cities, 1 countries, 2 regions, 3 currencies, 4 languages. Places of one
country share an embedding direction, so that a city and its country boost each other.
"""

import argparse
import hashlib
import json
import os
import re
import sys

CITIES, COUNTRIES, REGIONS, CURRENCIES, LANGUAGES = range(5)

# One-word names that are ordinary English (or compass) words in chat, not places.
COMMON_WORDS = {
    'bar', 'bay', 'bury', 'center', 'centre', 'central', 'north', 'south', 'east', 'west',
    'northern', 'southern', 'eastern', 'western', 'upper', 'lower', 'capital', 'nord', 'sud',
    'est', 'ouest', 'coast', 'island', 'islands', 'lakes', 'plateau', 'plateaux', 'littoral',
    'savanes', 'highland', 'midlands', 'cascade', 'cascades', 'antique', 'aurora', 'easter',
    'christmas', 'wake', 'resolute', 'oral', 'reunion', 'real', 'won', 'batman', 'interior',
    'oriental', 'occidental', 'atlantique', 'mid', 'federal', 'national', 'special',
}

# First-level subdivision kinds kept as regions; cities are those whose kind names a city.
REGION_KINDS = {'state', 'province', 'region', 'autonomous community', 'autonomous region',
                'canton', 'prefecture', 'land', 'country', 'nation', 'republic',
                'administrative region', 'autonomous province', 'territory', 'emirate'}


def load(iso_dir, standard):
    with open(os.path.join(iso_dir, 'iso_%s.json' % standard), encoding='utf-8') as f:
        return json.load(f)[standard]


def plain(name):
    """The name without parenthesised or bracketed notes."""
    return re.sub(r'\s*[\(\[][^\)\]]*[\)\]]', '', name).strip()


def usable(name, min_single_word=2):
    words = re.findall(r'[A-Za-z0-9]+', name)
    if not words:
        return True  # non-Latin names: the annotator's tokens cannot match them anyway
    if len(words) == 1:
        return words[0].lower() not in COMMON_WORDS and len(words[0]) >= min_single_word
    return True


def embedding(country_code, jitter_key=''):
    direction = hashlib.md5(country_code.encode()).digest()
    noise = hashlib.md5(jitter_key.encode()).digest()
    values = []
    for i in range(16):
        v = direction[i] - 128
        if jitter_key:
            v += (noise[i] % 21) - 10
        values.append(str(max(-127, min(127, v))))
    return 'emb:' + ','.join(values)


class Writer:
    def __init__(self, path):
        self.out = open(path, 'w', encoding='utf-8')
        self.count = 0

    def add(self, key, collection, prior, names, emb=None):
        names = [n for n in dict.fromkeys(names) if n and '\t' not in n]
        if not names:
            return
        fields = [str(key), str(collection), '%.2f' % prior] + names
        if emb:
            fields.append(emb)
        self.out.write('\t'.join(fields) + '\n')
        self.count += 1

    def close(self):
        self.out.close()


def read_entities(iso_codes, zoneinfo, places, things):
    """Hands every entity to places.add or things.add (key, collection, prior, names, emb):
    countries, regions and cities to places, currencies and languages to things."""
    next_key = [2]

    def key():
        k = next_key[0]
        next_key[0] += 2
        return k

    for c in load(iso_codes, '3166-1'):
        names = [c['name'], c.get('common_name', ''), c.get('official_name', '')]
        names.append(c['name'].split(', ')[0])  # "Bolivia, Plurinational State of"
        places.add(key(), COUNTRIES, 0.9, [plain(n) for n in names if n and usable(n)],
                   embedding(c['alpha_2']))

    for s in load(iso_codes, '3166-2'):
        country = s['code'].split('-')[0]
        kind = s['type'].lower()
        name = plain(s['name'])
        if re.search(r'\bcity\b', kind):
            if usable(name):
                places.add(key(), CITIES, 0.8, [name], embedding(country, name))
        elif kind in REGION_KINDS and 'parent' not in s and usable(name, 4):
            places.add(key(), REGIONS, 0.5, [name], embedding(country, name))

    with open(os.path.join(zoneinfo, 'zone.tab'), encoding='utf-8') as f:
        for line in f:
            if line.startswith('#') or not line.strip():
                continue
            country, _, zone = line.split('\t')[:3]
            if zone.startswith('Antarctica/'):
                continue
            city = zone.strip().split('/')[-1].replace('_', ' ')
            if usable(city):
                places.add(key(), CITIES, 0.8, [city], embedding(country, city))

    for c in load(iso_codes, '4217'):
        if usable(c['name'], 3):
            things.add(key(), CURRENCIES, 0.8, [plain(c['name'])])
    for lang in load(iso_codes, '639-2'):
        if 'alpha_2' not in lang:
            continue  # the major languages only
        names = []
        for part in lang['name'].split(';'):
            part = plain(part.strip()).split(', ')[0]
            if usable(part, 3):
                names.append(part)
        things.add(key(), LANGUAGES, 0.7, names)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--out', required=True)
    parser.add_argument('--iso-codes', default='/usr/share/iso-codes/json')
    parser.add_argument('--zoneinfo', default='/usr/share/zoneinfo')
    args = parser.parse_args()
    for path in (os.path.join(args.iso_codes, 'iso_3166-1.json'),
                 os.path.join(args.zoneinfo, 'zone.tab')):
        if not os.path.exists(path):
            sys.exit('example_entities.py: %s is missing (Debian packages iso-codes and '
                     'tzdata; scripts/install-deps.sh installs them)' % path)
    os.makedirs(args.out, exist_ok=True)
    places = Writer(os.path.join(args.out, 'places.tsv'))
    things = Writer(os.path.join(args.out, 'things.tsv'))
    read_entities(args.iso_codes, args.zoneinfo, places, things)
    places.close()
    things.close()
    print('example_entities.py: %d places, %d currencies and languages'
          % (places.count, things.count))


if __name__ == '__main__':
    main()
