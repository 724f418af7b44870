"""Chat-like sentences with the tagger's labels, generated from the example's public entity
lists (iso-codes and tzdata, read by tools/entity_tables/example_entities.py).

Each sentence comes with one label per token, the token being what the tagger's annotator cuts
at spaces: 0 none, 1 city, 2 country, 3 region, 4 currency, 5 language.
"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..',
                                'entity_tables'))
import example_entities  # noqa: E402

NONE, CITY, COUNTRY, REGION, CURRENCY, LANGUAGE = range(6)
LABEL_NAMES = ['none', 'cities', 'countries', 'regions', 'currencies', 'languages']
# example_entities' collection ids are the labels less one.
_SLOTS = {'city': CITY, 'country': COUNTRY, 'region': REGION, 'currency': CURRENCY,
          'language': LANGUAGE}

TEMPLATES = [
    # Cities.
    'flights to {city} tomorrow?', 'is it raining in {city}', 'what time is it in {city} now',
    'cheap hotels in {city} under 100', 'meet me in {city} next week',
    'the train from {city} to {city} is late again', 'weather {city}',
    '{city} or {city} for the weekend?', 'just landed in {city}!',
    'any good restaurants near {city} station', 'my sister lives in {city}',
    'how far is {city} from {city}', 'traffic in {city} is crazy today',
    # Countries.
    'I grew up in {country}', 'do I need a visa for {country}', '{country} won the match',
    'we are moving to {country} next year', 'what is the capital of {country}?',
    'is {country} safe to travel right now', 'holiday in {country} this summer',
    'the embassy of {country} is closed', 'she was born in {country}',
    # Regions.
    'road trip across {region}', 'wildfires in {region} again', 'she lives somewhere in {region}',
    'hiking in the mountains of {region}', 'elections in {region} next month',
    'our office in {region} is hiring',
    # Places mixed.
    'I grew up in {city}', 'I grew up in {region}', 'flights to {country} tomorrow?',
    'we drove from {city} to {region}', 'visiting {city}, {country} in may',
    '{city} is the nicest town in {country}', 'just moved to {region}, {country}',
    'staying near {city} for a few days', 'back from {country} finally',
    # Currencies.
    'how much is 20 {currency} in {currency}', 'convert 50 {currency} to {currency}',
    'exchange rate {currency} to {currency} today', 'do they take {currency} there?',
    'the price is 300 {currency}', 'I only have {currency} left', 'can you pay me in {currency}',
    # Languages.
    'do you speak {language}?', 'translate this to {language} please',
    'learning {language} is hard', 'she is fluent in {language} and {language}',
    '{language} lessons near me', 'is there a {language} version of the menu',
    'my grandma only speaks {language}', 'the movie is in {language} with subtitles',
    # Mixed kinds.
    'they speak {language} in {country}', 'how much is 100 {currency} in {country}',
    'moving to {city} and learning {language}', 'which currency do they use in {country}',
    # None.
    'see you tomorrow', 'lol that is great', 'can you send me the file', 'what are we having for '
    'dinner', 'running late, sorry!', 'call me when you are free', 'happy birthday!!',
    'did you see the game last night', 'ok sounds good', 'where are my keys',
    'thanks a lot for the help', 'let us meet at 7', 'how are you doing?',
]


def _clean(name):
    return re.sub(r'\s+', ' ', name).strip()


class _Collector:
    def __init__(self, lists):
        self.lists = lists

    def add(self, _key, collection, _prior, names, _emb=None):
        for name in names:
            name = _clean(name)
            # Long official names ("... of Great Britain and Northern Ireland") are not chat.
            if name and len(name) <= 24 and name.count(' ') < 3:
                self.lists[collection + 1].append(name)


def entity_names(iso_codes='/usr/share/iso-codes/json', zoneinfo='/usr/share/zoneinfo'):
    """Entity names per label (1 to 5), without repeats, in the readers' order."""
    lists = {label: [] for label in range(1, 6)}
    collector = _Collector(lists)
    example_entities.read_entities(iso_codes, zoneinfo, collector, collector)
    return {label: list(dict.fromkeys(names)) for label, names in lists.items()}


class SentenceGenerator:
    """Draws sentences with their per-token labels from a random.Random."""

    def __init__(self, rng, names=None):
        self.rng = rng
        self.names = names if names is not None else entity_names()

    def _name(self, label):
        name = self.rng.choice(self.names[label])
        style = self.rng.random()
        if style < 0.3:
            name = name.lower()
        return name

    def sentence(self):
        """(text, labels): labels has one entry per space-separated token of text."""
        template = self.rng.choice(TEMPLATES)
        if self.rng.random() < 0.2:
            template = template.lower()
        if self.rng.random() < 0.15:
            template = template.capitalize()
        words, labels = [], []
        for piece in template.split(' '):
            m = re.fullmatch(r'([^{]*)\{(\w+)\}(.*)', piece)
            if not m:
                words.append(piece)
                labels.append(NONE)
                continue
            label = _SLOTS[m.group(2)]
            tokens = self._name(label).split(' ')
            tokens[0] = m.group(1) + tokens[0]
            tokens[-1] += m.group(3)
            words.extend(tokens)
            labels.extend([label] * len(tokens))
        return ' '.join(words), labels


def main():
    import argparse
    import random
    parser = argparse.ArgumentParser(description='Prints generated sentences with labels.')
    parser.add_argument('--count', type=int, default=10)
    parser.add_argument('--seed', type=int, default=1)
    args = parser.parse_args()
    gen = SentenceGenerator(random.Random(args.seed))
    for _ in range(args.count):
        text, labels = gen.sentence()
        tokens = text.split(' ')
        if len(tokens) != len(labels):
            sys.exit('tagger_data.py: %d tokens and %d labels in %r' %
                     (len(tokens), len(labels), text))
        print(' '.join('%s/%d' % (t, l) for t, l in zip(tokens, labels)))


if __name__ == '__main__':
    main()
