#!/usr/bin/python3
"""Trains the engine's two neural models with torch and writes them in the engine's formats:

  lstm-tagger.embeddings, lstm-tagger.graph  the byte-level entity tagger (labels 1 cities,
      2 countries, 3 regions, 4 currencies, 5 languages; 0 none), trained on generated chat
      sentences (tagger_data.py);
  emoji.model  the emoji/GIF model, trained on emotion-lines.txt.

  train_models.py [--out DIR] [--only tagger|emoji]

Fixed seeds and step counts, one torch thread (the products of a step are small: more threads
only wait on each other), so a run gives the same files on the same machine. Both models are
read back from the written files (tarvex_torch.py) and measured on held-out data; the figures
are printed.
"""

import argparse
import os
import random
import sys
import time

# One thread for every library torch and numpy use, set before they load: the products of a
# step are small, so more threads only wait on each other.
for _var in ('OMP_NUM_THREADS', 'MKL_NUM_THREADS', 'OPENBLAS_NUM_THREADS'):
    os.environ[_var] = '1'

import torch  # noqa: E402
from torch import nn  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import tagger_data  # noqa: E402
import tarvex_torch  # noqa: E402
from tarvex_torch import GraphWriter, embeddings_message, protos  # noqa: E402

# ---------------------------------------------------------------------------------------------
# The tagger.

EOI = b'<EOI>'
# Bytes with an embedding of their own: what lower-cased chat is made of. Every other byte is
# fed as the space (the annotator's rule), so it shares the space's row.
TAGGER_BYTES = sorted(set(range(0x21, 0x7f)) - set(range(0x41, 0x5b)))
TAGGER_KEYS = [b' '] + [bytes([b]) for b in TAGGER_BYTES] + [EOI]
TAGGER_INDEX = {k: i for i, k in enumerate(TAGGER_KEYS)}


class TaggerNet(nn.Module):
    def __init__(self, embed=16, hidden=128, layers=2):
        super().__init__()
        self.embed = nn.Embedding(len(TAGGER_KEYS), embed)
        self.lstm = nn.LSTM(embed, hidden, num_layers=layers, batch_first=True)
        self.out = nn.Linear(hidden, len(tagger_data.LABEL_NAMES))

    def forward(self, ids):
        h, _ = self.lstm(self.embed(ids))
        return self.out(h)


def tagger_steps(text):
    """The keys the annotator feeds for text (its tokens' bytes, one space between tokens,
    one "<EOI>" per token) as indices, and the index of each token's "<EOI>" step."""
    tokens = [t for _, t in tarvex_torch.split_tokens(tarvex_torch.lower_ascii(text))]
    joined = b' '.join(tokens)
    ids = [TAGGER_INDEX.get(bytes([b]), 0) for b in joined]
    first = len(ids)
    ids += [TAGGER_INDEX[EOI]] * len(tokens)
    return ids, list(range(first, first + len(tokens)))


def tagger_batch(gen, size):
    ids, positions, labels = [], [], []
    for _ in range(size):
        text, lab = gen.sentence()
        i, p = tagger_steps(text.encode())
        ids.append(i)
        positions.append(p)
        labels.append(lab)
    length = max(len(i) for i in ids)
    x = torch.zeros(size, length, dtype=torch.long)
    y = torch.full((size, length), -100, dtype=torch.long)  # steps without a label
    for b in range(size):
        x[b, :len(ids[b])] = torch.tensor(ids[b])
        y[b, positions[b]] = torch.tensor(labels[b])
    return x, y


def train_tagger(steps, seed, log, hidden=192, layers=1, batch=64):
    torch.manual_seed(seed)
    gen = tagger_data.SentenceGenerator(random.Random(seed))
    net = TaggerNet(hidden=hidden, layers=layers)
    opt = torch.optim.Adam(net.parameters(), lr=0.01)
    loss_fn = nn.CrossEntropyLoss(ignore_index=-100)
    start, avg = time.time(), None
    for step in range(steps):
        # The learning rate falls from 0.01 to 0.001 over the run.
        for g in opt.param_groups:
            g['lr'] = 0.01 * (0.1 ** (step / steps))
        x, y = tagger_batch(gen, batch)
        logits = net(x)
        loss = loss_fn(logits.reshape(-1, logits.shape[-1]), y.reshape(-1))
        opt.zero_grad()
        loss.backward()
        nn.utils.clip_grad_norm_(net.parameters(), 1.0)
        opt.step()
        avg = loss.item() if avg is None else 0.98 * avg + 0.02 * loss.item()
        if (step + 1) % 200 == 0:
            log('tagger: step %d, %.0f s, loss %.4f' % (step + 1, time.time() - start, avg))
    log('tagger: %d steps of %d sentences in %.0f s' % (steps, batch, time.time() - start))
    return net


def export_tagger(net):
    """(graph bytes, embeddings bytes) of the trained tagger."""
    w = GraphWriter('x')
    h = 'x'
    for layer in range(net.lstm.num_layers):
        h = w.lstm('lstm%d' % layer, h, net.lstm, layer)
    w.gemm('logits', h, net.out)
    w.output(w.activation('SoftmaxActivation', 'labels', 'logits'))
    table = net.embed.weight.detach().numpy()
    emb = embeddings_message((key, table[i]) for i, key in enumerate(TAGGER_KEYS))
    return w.bytes(), emb.SerializeToString()


def runs(labels, scores=None, threshold=0.0):
    """The annotator's entities: (first token, end, label) of each run of equal non-zero
    labels whose best score reaches the threshold."""
    out, k = set(), 0
    while k < len(labels):
        j = k
        while j + 1 < len(labels) and labels[j + 1] == labels[k]:
            j += 1
        best = max(scores[k:j + 1]) if scores else 1.0
        if labels[k] != 0 and best >= threshold:
            out.add((k, j + 1, labels[k]))
        k = j + 1
    return out


def measure_tagger(tagger, count, seed):
    """Token accuracy and entity precision and recall of a tagger read from its files on
    held-out generated sentences, with the annotator's default threshold 0.2."""
    gen = tagger_data.SentenceGenerator(random.Random(seed))
    right = tokens = found = correct = gold_total = 0
    per_label = {label: [0, 0, 0] for label in range(1, 6)}  # correct, predicted, gold
    for _ in range(count):
        text, gold = gen.sentence()
        outputs = tagger.outputs(text.encode())
        labels = [int(o.argmax()) for o in outputs]
        scores = [float(o.max()) for o in outputs]
        right += sum(a == b for a, b in zip(labels, gold))
        tokens += len(gold)
        predicted, expected = runs(labels, scores, 0.2), runs(gold)
        found += len(predicted)
        gold_total += len(expected)
        correct += len(predicted & expected)
        for r in predicted:
            per_label[r[2]][1] += 1
        for r in expected:
            per_label[r[2]][2] += 1
        for r in predicted & expected:
            per_label[r[2]][0] += 1
    lines = ['tagger on %d held-out sentences: token accuracy %.3f, entity precision %.3f, '
             'recall %.3f' % (count, right / tokens, correct / max(found, 1),
                              correct / max(gold_total, 1))]
    for label, (c, p, g) in per_label.items():
        lines.append('  %-10s precision %.3f recall %.3f (%d entities)' %
                     (tagger_data.LABEL_NAMES[label], c / max(p, 1), c / max(g, 1), g))
    return '\n'.join(lines)


# ---------------------------------------------------------------------------------------------
# The emoji/GIF model.

def read_emotion_lines(path):
    """(gif category or '', emoji or '', text) for each line of the labelled set."""
    rows = []
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.rstrip('\n')
            if not line or line.startswith('#'):
                continue
            category, emoji, text = line.split('\t')
            rows.append(('' if category == '-' else category, '' if emoji == '-' else emoji,
                         text))
    return rows


class EmojiNet(nn.Module):
    def __init__(self, categories, emojis, embed=16, hidden=64):
        super().__init__()
        self.embed = nn.Embedding(256, embed)
        self.lstm = nn.LSTM(embed, hidden, batch_first=True)
        self.gif = nn.Linear(hidden, categories + 1)
        self.emoji = nn.Linear(hidden, emojis + 1)

    def encode(self, ids, lengths):
        """The largest value of each hidden unit over the steps: a word that matters counts
        wherever it stands in the line."""
        h, _ = self.lstm(self.embed(ids))
        steps = torch.arange(h.shape[1])[None, :, None]
        h = h.masked_fill(steps >= lengths[:, None, None], -1.0)
        return h.max(dim=1).values


# Label-preserving changes of a training line, drawn anew every epoch: how people type the
# same thing.
_OPENERS = ['', '', '', 'hey ', 'ok ', 'well ', 'man ', 'guys ']
_CLOSERS = ['', '', '', '!', '!!', '.', '...', ' today', ' tbh', ' honestly', ' right now']


def augment(text, rng):
    text = rng.choice(_OPENERS) + text + rng.choice(_CLOSERS)
    r = rng.random()
    if r < 0.1:
        text = text.upper()
    elif r < 0.3:
        text = text.capitalize()
    return text


def emoji_ids(text):
    """The bytes the model feeds: the normalised text, then the end-of-text byte."""
    return list(tarvex_torch.EmojiModel.normalize(text.encode())) + [0]


def train_emoji(rows, categories, emojis, seed, epochs, log, hidden=64):
    torch.manual_seed(seed)
    rng = random.Random(seed)
    net = EmojiNet(len(categories), len(emojis), hidden=hidden)
    opt = torch.optim.Adam(net.parameters(), lr=0.01)
    # Smoothed targets keep the model from being sure of lines unlike any it has seen.
    loss_fn = nn.CrossEntropyLoss(label_smoothing=0.2)
    for epoch in range(epochs):
        net.train()
        data = [(emoji_ids(augment(t, rng)),
                 categories.index(c) + 1 if c else 0, emojis.index(e) + 1 if e else 0)
                for c, e, t in rows]
        rng.shuffle(data)
        total = 0.0
        for b in range(0, len(data), 32):
            batch = data[b:b + 32]
            lengths = torch.tensor([len(d[0]) for d in batch])
            x = torch.zeros(len(batch), int(lengths.max()), dtype=torch.long)
            for i, d in enumerate(batch):
                x[i, :len(d[0])] = torch.tensor(d[0])
            enc = net.encode(x, lengths)
            loss = (loss_fn(net.gif(enc), torch.tensor([d[1] for d in batch])) +
                    loss_fn(net.emoji(enc), torch.tensor([d[2] for d in batch])))
            opt.zero_grad()
            loss.backward()
            nn.utils.clip_grad_norm_(net.parameters(), 1.0)
            opt.step()
            total += loss.item() * len(batch)
        if (epoch + 1) % 10 == 0:
            log('emoji: epoch %d, loss %.4f' % (epoch + 1, total / len(data)))
    net.eval()
    return net


def export_emoji(net, categories, emojis):
    """The emoji.Model bytes of the trained model."""
    p = protos()
    model = p.emoji.Model()
    model.params.emoji_threshold = 0.2
    model.params.gif_threshold = 0.2
    model.params.min_text_length = 2
    for e in emojis:
        model.emoji_set.emojis.add().text = e
    for c in categories:
        model.gif_set.categories.add().name = c
    table = net.embed.weight.detach().numpy()
    model.embeddings.CopyFrom(embeddings_message((bytes([b]), table[b]) for b in range(256)))
    # The encoding is the running maximum of the hidden state, kept as a recurrent state that
    # starts below any hidden value: pooled = h + relu(pooled - h).
    enc = GraphWriter('x')
    h = enc.lstm('encoder', 'x', net.lstm)
    pooled = enc.state('pooled', net.lstm.hidden_size, -1.0)
    enc.op('Sub', [pooled, h], ['rise_over_h'])
    enc.op('Relu', ['rise_over_h'], ['rise'])
    enc.op('Add', [h, 'rise'], [pooled])
    enc.output(pooled)
    model.text_encoder_graph = enc.bytes()
    for field, head, name in (('emoji_classifier_graph', net.emoji, 'emojis'),
                              ('gif_classifier_graph', net.gif, 'gifs')):
        w = GraphWriter('encoding')
        w.output(w.activation('SoftmaxActivation', name, w.gemm('logits', 'encoding', head)))
        setattr(model, field, w.bytes())
    return model.SerializeToString()


def measure_emoji(model, rows, categories, emojis):
    """Top-1 accuracy of the file's two classifiers on rows (outputs 0 "none" included)."""
    gif_right = emoji_right = 0
    for c, e, t in rows:
        emoji_scores, gif_scores = model.scores(t.encode())
        gif_right += int(gif_scores.argmax()) == (categories.index(c) + 1 if c else 0)
        emoji_right += int(emoji_scores.argmax()) == (emojis.index(e) + 1 if e else 0)
    return ('emoji model on %d held-out lines: GIF category accuracy %.3f, emoji accuracy %.3f'
            % (len(rows), gif_right / len(rows), emoji_right / len(rows)))


# ---------------------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--out', default=HERE)
    parser.add_argument('--only', choices=['tagger', 'emoji'])
    parser.add_argument('--tagger-steps', type=int, default=2000)
    parser.add_argument('--tagger-hidden', type=int, default=192)
    parser.add_argument('--tagger-layers', type=int, default=1)
    parser.add_argument('--tagger-batch', type=int, default=64)
    parser.add_argument('--emoji-epochs', type=int, default=30)
    parser.add_argument('--emoji-hidden', type=int, default=64)
    parser.add_argument('--held-out', type=int, default=1000,
                        help='held-out sentences measured for the tagger')
    args = parser.parse_args()
    torch.set_num_threads(1)
    log = lambda s: print(s, flush=True)  # noqa: E731

    if args.only in (None, 'tagger'):
        net = train_tagger(args.tagger_steps, seed=1, log=log, hidden=args.tagger_hidden,
                          layers=args.tagger_layers, batch=args.tagger_batch)
        graph, emb = export_tagger(net)
        for name, data in (('lstm-tagger.graph', graph), ('lstm-tagger.embeddings', emb)):
            with open(os.path.join(args.out, name), 'wb') as f:
                f.write(data)
        log(measure_tagger(tarvex_torch.Tagger(graph, emb), args.held_out, seed=2))

    if args.only in (None, 'emoji'):
        rows = read_emotion_lines(os.path.join(HERE, 'emotion-lines.txt'))
        categories = list(dict.fromkeys(c for c, _, _ in rows if c))
        emojis = list(dict.fromkeys(e for _, e, _ in rows if e))

        def train(subset):
            return train_emoji(subset, categories, emojis, seed=1, epochs=args.emoji_epochs,
                               log=log, hidden=args.emoji_hidden)
        # Measured with every fifth line held out; the written model learns from all lines.
        held = [r for i, r in enumerate(rows) if i % 5 == 4]
        trial = export_emoji(train([r for i, r in enumerate(rows) if i % 5 != 4]), categories,
                             emojis)
        log(measure_emoji(tarvex_torch.EmojiModel(trial), held, categories, emojis))
        data = export_emoji(train(rows), categories, emojis)
        with open(os.path.join(args.out, 'emoji.model'), 'wb') as f:
            f.write(data)
        log('emoji: wrote the model trained on all %d lines' % len(rows))

if __name__ == '__main__':
    main()
