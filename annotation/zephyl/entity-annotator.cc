#include "annotation/zephyl/entity-annotator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "annotation/score-arithmetic.h"
#include "annotation/zephyl/embedding-matrix.h"
#include "annotation/zephyl/table-file-env.h"
#include "base/logging.h"
#include "strings/ascii_ctype.h"
#include "strings/numbers.h"
#include "strings/util.h"

namespace lumenta_vexil {
namespace {

std::vector<NormalizedToken> Tokenize(const std::string& text,
                                      const std::vector<unsigned long>* original_indices) {
  CHECK(text.size() < std::numeric_limits<int>::max());
  if (original_indices != nullptr && !original_indices->empty()) {
    CHECK(original_indices->back() < std::numeric_limits<int>::max());
  }
  if (original_indices != nullptr) {
    CHECK(original_indices->size() > text.size())
        << "the index vector needs one entry per byte of the text and one more";
  }
  auto offset = [original_indices](size_t i) {
    return static_cast<int32_t>(original_indices != nullptr ? (*original_indices)[i] : i);
  };
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  std::vector<NormalizedToken> tokens;
  // Words are numbered from 0 as the LSTM tagger numbers its tokens (maximal runs of bytes
  // other than the space byte, once whitespace at either end of the text is set aside):
  // whitespace before the first word or after the last one counts for nothing, so the merge
  // compares a find with the tagger's label for the same word.
  size_t first = 0;
  while (first < n && ascii_isspace(bytes[first])) ++first;
  int32_t word = -1;
  size_t i = first;
  while (i < n) {
    if (bytes[i] != ' ' && (i == first || bytes[i - 1] == ' ')) ++word;
    if (!ascii_isalnum(bytes[i])) {
      ++i;
      continue;
    }
    // Letters and digits are never spaces, so the word counter stays put inside a token.
    const size_t start = i;
    while (i < n && ascii_isalnum(bytes[i])) ++i;
    NormalizedToken token;
    token.text.assign(text, start, i - start);
    token.word_index = word;
    token.begin = offset(start);
    token.end = offset(i);
    token.preceding_char = start > 0 ? text[start - 1] : '\0';
    tokens.push_back(std::move(token));
  }
  return tokens;
}

// Cosine similarity of two embeddings of signed 8-bit components, or -1 when either is empty.
float Similarity(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return -1.0f;
  // All embeddings of a model have one length; a table that breaks this is compared over the
  // common length rather than read past the shorter one. The sums are kept in 64 bits so that
  // no stored embedding, however long, can overflow them.
  const size_t n = std::min(a.size(), b.size());
  int64_t aa = 0, ab = 0, bb = 0;
  for (size_t i = 0; i < n; ++i) {
    const int32_t x = static_cast<int8_t>(static_cast<unsigned char>(a[i]));
    const int32_t y = static_cast<int8_t>(static_cast<unsigned char>(b[i]));
    aa += x * x;
    ab += x * y;
    bb += y * y;
  }
  if (aa == 0 || bb == 0) return 0.0f;
  return static_cast<float>((static_cast<double>(ab) / std::sqrt(static_cast<double>(aa))) /
                            std::sqrt(static_cast<double>(bb)));
}

// An entity's embedding (a view into the request's buffer of embeddings) with its norm,
// computed once per entity.
struct Embedding {
  Embedding(const char* bytes, size_t length) : data(bytes), size(length) {
    for (size_t i = 0; i < size; ++i) {
      const int32_t x = static_cast<int8_t>(static_cast<unsigned char>(data[i]));
      squared += x * x;
    }
    root = std::sqrt(static_cast<double>(squared));
    inverse = 1.0 / root;
  }
  const char* data;
  size_t size;
  int64_t squared = 0;
  double root;     // sqrt(squared), as Similarity computes it
  double inverse;  // 1 / root, for a quick bound only
};

// The dot product of two embeddings of n components, exact: products of two bytes sum in
// 32 bits below 2^31 while n is at most 65536.
int64_t Dot(const char* a, const char* b, size_t n) {
  if (n <= 65536) {
    int32_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
      sum += static_cast<int32_t>(static_cast<int8_t>(static_cast<unsigned char>(a[i]))) *
             static_cast<int32_t>(static_cast<int8_t>(static_cast<unsigned char>(b[i])));
    }
    return sum;
  }
  int64_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    sum += static_cast<int32_t>(static_cast<int8_t>(static_cast<unsigned char>(a[i]))) *
           static_cast<int32_t>(static_cast<int8_t>(static_cast<unsigned char>(b[i])));
  }
  return sum;
}

// Similarity(a, b), bit for bit (the same sums and the same operations in the same order),
// stored in *similarity; or false, with nothing stored, when that similarity is certainly
// below bar + 1e-6. The bound multiplies by the inverse norms instead of dividing: for a
// similarity (at most about 1 in size) it is off by a few units in the last place of a
// double, and the float the exact quotient rounds to by at most 2^-24 of it, both far below
// the margin. Embeddings of different lengths, compared over their common length, take the
// plain path.
bool SimilarityAbove(const Embedding& a, const Embedding& b, double bar, float* similarity) {
  if (a.size == 0 || b.size == 0) {
    *similarity = -1.0f;
    return true;
  }
  if (a.size != b.size) {
    *similarity = Similarity(std::string(a.data, a.size), std::string(b.data, b.size));
    return true;
  }
  const int64_t ab = Dot(a.data, b.data, a.size);
  if (a.squared == 0 || b.squared == 0) {
    *similarity = 0.0f;
    return true;
  }
  if (static_cast<double>(ab) * a.inverse * b.inverse < bar) return false;
  *similarity = static_cast<float>((static_cast<double>(ab) / a.root) / b.root);
  return true;
}

}  // namespace

std::vector<NormalizedToken> GetTokens(const std::string& text) { return Tokenize(text, nullptr); }

std::vector<NormalizedToken> GetTokens(const std::string& text,
                                       const std::vector<unsigned long>& original_indices) {
  return Tokenize(text, &original_indices);
}

EntityAnnotator::EntityAnnotator(const EntityAnnotatorOptions& options) : options_(options) {
  if (options_.use_compact_tables()) {
    sharded_table_ = MiniLevelDbTable::FromOptions(options_, DefaultTableFileEnv());
  } else {
    sharded_table_ = ShardedLevelDbTable::FromOptions(options_, DefaultTableFileEnv());
  }
}

EntityAnnotator::EntityAnnotator(const EntityAnnotatorOptions& options,
                                 std::unique_ptr<LevelDbModel> model)
    : options_(options), sharded_table_(std::move(model)) {}

EntityAnnotator::~EntityAnnotator() {}

std::vector<EntityAnnotation> EntityAnnotator::Annotate(const std::string& text) {
  EntityCandidateMap candidates = GenerateCandidates(text);
  ComputeScores(&candidates);
  std::vector<EntityAnnotation> annotations;
  for (const auto& range_and_candidates : candidates) {
    const std::vector<EntityAnnotation>& found = range_and_candidates.second;
    if (options_.best_annotation_only()) {
      size_t best = 0;
      for (size_t i = 1; i < found.size(); ++i) {
        if (found[i].score() > found[best].score()) best = i;
      }
      if (found[best].score() >= options_.min_score()) annotations.push_back(found[best]);
    } else {
      annotations.insert(annotations.end(), found.begin(), found.end());
    }
  }
  return annotations;
}

EntityCandidateMap EntityAnnotator::GenerateCandidates(const std::string& text) {
  std::vector<unsigned long> original_indices;
  const std::string normalized = normalizer_.Normalize(text, true, &original_indices);
  const std::vector<NormalizedToken> tokens = GetTokens(normalized, original_indices);
  EntityCandidateMap candidates;
  AddCandidatesToMap(text, tokens, &candidates);

  const std::string& joining = options_.joining_characters();
  if (joining.empty() || tokens.empty()) return candidates;
  std::vector<NormalizedToken> joined(1, tokens[0]);
  for (size_t i = 1; i < tokens.size(); ++i) {
    const NormalizedToken& token = tokens[i];
    if (joining.find(token.preceding_char) != std::string::npos &&
        static_cast<int64_t>(token.text.size()) <= options_.max_joined_token_length()) {
      // "john's" looks "johns" up too, "u.s.a" "usa".
      joined.back().text += token.text;
      joined.back().end = token.end;
    } else {
      joined.push_back(token);
    }
  }
  if (joined.size() == tokens.size()) return candidates;
  // Every span of the joined tokens is looked up, also those away from a join, which find
  // again what the first pass found. Only what the map does not yet hold for the same words
  // and the same entity is added: an apostrophe or full stop anywhere in the text must not
  // count a find twice, while a name found only through a join ("johns", "usa") is kept.
  EntityCandidateMap joined_candidates;
  AddCandidatesToMap(text, joined, &joined_candidates);
  for (auto& range_and_candidates : joined_candidates) {
    std::vector<EntityAnnotation>* found = nullptr;
    for (EntityAnnotation& candidate : range_and_candidates.second) {
      if (found == nullptr) found = &candidates[range_and_candidates.first];
      const uint64_t key = candidate.entity().key();
      const bool held =
          std::any_of(found->begin(), found->end(),
                      [key](const EntityAnnotation& other) { return other.entity().key() == key; });
      if (!held) found->push_back(std::move(candidate));
    }
  }
  return candidates;
}

void EntityAnnotator::AddCandidatesToMap(const std::string& text,
                                         const std::vector<NormalizedToken>& tokens,
                                         EntityCandidateMap* candidates) {
  const int64_t n = static_cast<int64_t>(tokens.size());
  const int64_t max_tokens = options_.max_candidate_tokens();
  for (int64_t i = 0; i < n; ++i) {
    std::string name;
    for (int64_t j = 1; j <= std::min(max_tokens, n - i); ++j) {
      const NormalizedToken& first = tokens[i];
      const NormalizedToken& last = tokens[i + j - 1];
      if (j > 1) name.push_back(' ');
      name += last.text;
      const std::vector<NameTableMatch> matches = sharded_table_->LookupNameTable(name);
      if (matches.empty()) continue;

      std::string mention = text.substr(first.begin, last.end - first.begin);
      ReplaceCharacters(&mention, "()[]{}", ' ');
      StripDupCharacters(&mention, ' ', 0);
      const std::pair<int32_t, int32_t> range(first.word_index, last.word_index + 1);
      // The range's vector is made with its first candidate: a stored entry without any
      // EntityName must not leave an empty one behind.
      std::vector<EntityAnnotation>* found = nullptr;
      for (const NameTableMatch& match : matches) {
        for (const EntityName& entity_name : match.entry.entity_names()) {
          EntityAnnotation candidate;
          const uint64_t key = entity_name.entity_key();
          candidate.mutable_entity()->set_key(key);
          candidate.mutable_entity()->set_id(options_.use_compact_tables() ? key : KeyToMid(key));
          candidate.set_score(entity_name.prior());
          candidate.set_text(mention);
          if (options_.debug_annotations()) {
            char buffer[kFastToBufferSize];
            candidate.mutable_text()->append(" (prior = ");
            candidate.mutable_text()->append(FloatToBuffer(entity_name.prior(), buffer));
            candidate.mutable_text()->append(")");
          }
          candidate.mutable_token_range()->set_begin(range.first);
          candidate.mutable_token_range()->set_end(range.second);
          candidate.mutable_byte_range()->set_begin(first.begin);
          candidate.mutable_byte_range()->set_end(last.end);
          if (!match.slice_path.empty()) candidate.set_model_slice_path(match.slice_path);
          if (!match.slice_name.empty()) candidate.set_model_slice_name(match.slice_name);
          if (found == nullptr) found = &(*candidates)[range];
          found->push_back(std::move(candidate));
        }
      }
    }
  }
}

void EntityAnnotator::ComputeScores(EntityCandidateMap* candidates) {
  struct EntityScoringInfo {
    float prior = 0.0f;
    std::string name;
    std::vector<std::string> collections;
    std::string embedding;
    std::vector<std::pair<int32_t, int32_t>> ranges;
  };
  // Ordered by key: the boost terms are gathered in ascending key order.
  std::map<uint64_t, EntityScoringInfo> entities;

  for (const auto& range_and_candidates : *candidates) {
    for (const EntityAnnotation& candidate : range_and_candidates.second) {
      const uint64_t key = candidate.entity().key();
      if (entities.count(key) != 0) continue;
      EntityInfo info;
      // Without a record nothing is kept; a later candidate of the entity tries again.
      if (!sharded_table_->LookupMetadataTable(key, &info)) continue;
      EntityScoringInfo& entity = entities[key];
      entity.name = info.name();
      entity.prior = std::max(0.0f, candidate.score());
      entity.ranges.emplace_back(candidate.token_range().begin(), candidate.token_range().end());
      if (info.has_collection_id()) {
        const int32_t id = info.collection_id();
        if (options_.collection_names_size() == 0) {
          char buffer[kFastToBufferSize];
          FastInt32ToBufferLeft(id, buffer);
          entity.collections.push_back(buffer);
        } else if (id >= 0 && id < options_.collection_names_size()) {
          entity.collections.push_back(options_.collection_names(id));
        }
        // An id outside the configured names (-1 included) names no collection.
      }
      if (info.has_embedding()) entity.embedding = info.embedding();
    }
  }

  // The similarity of two entities depends only on the pair, so it is computed once per
  // pair of entities (and each entity's norm once), not once per candidate: the candidates
  // are taken entity by entity, and each entity's row of similarity terms serves them all.
  // Every embedding in one buffer, so that the rows read memory in order.
  size_t embedding_bytes = 0;
  for (const auto& entity : entities) embedding_bytes += entity.second.embedding.size();
  std::string embeddings;
  embeddings.reserve(embedding_bytes);
  for (const auto& entity : entities) embeddings.append(entity.second.embedding);
  struct Other {
    uint64_t key;
    const EntityScoringInfo* info;
    Embedding embedding;
  };
  std::vector<Other> others;
  others.reserve(entities.size());
  size_t offset = 0;
  for (const auto& entity : entities) {
    const size_t size = entity.second.embedding.size();
    others.push_back({entity.first, &entity.second, Embedding(embeddings.data() + offset, size)});
    offset += size;
  }
  std::vector<std::pair<uint64_t, EntityAnnotation*>> by_entity;
  for (auto& range_and_candidates : *candidates) {
    for (EntityAnnotation& candidate : range_and_candidates.second) {
      by_entity.emplace_back(candidate.entity().key(), &candidate);
    }
  }
  std::stable_sort(
      by_entity.begin(), by_entity.end(),
      [](const std::pair<uint64_t, EntityAnnotation*>& a,
         const std::pair<uint64_t, EntityAnnotation*>& b) { return a.first < b.first; });

  const float threshold = options_.similarity_threshold();
  const float decay = options_.boost_decay();
  // Pairs certainly below the threshold are known without the similarity's two divisions.
  const double bar = static_cast<double>(threshold) - 1e-6;
  // With a positive threshold and embeddings of one length (as a model has them), a row's
  // dot products are taken several entities at a time (EmbeddingMatrix), and only the pairs
  // the bound lets through are looked at one by one: a similarity of -1 (no embedding) or 0
  // (a zero embedding) never reaches a positive threshold.
  const size_t n = others.size();
  size_t dims = 0;
  bool uniform = threshold > 0.0f;
  for (const Other& other : others) {
    if (other.embedding.size == 0) continue;
    if (dims == 0) dims = other.embedding.size;
    if (other.embedding.size != dims) uniform = false;
  }
  uniform = uniform && dims > 0 && dims <= 65536;
  // Every entity with an embedding whose similarity can reach the threshold, by its index in
  // others; the others stay zero with inverse norm 0 and are never similar enough.
  std::unique_ptr<EmbeddingMatrix> matrix;
  if (uniform) {
    matrix = std::make_unique<EmbeddingMatrix>(dims, n);
    for (size_t j = 0; j < n; ++j) {
      const Embedding& e = others[j].embedding;
      if (e.size == 0 || e.squared == 0) continue;
      matrix->Set(j, e.data, e.inverse);
    }
  }
  // For the entity at hand: each other entity similar enough (by its index in others, in
  // ascending key order) with the boost term it contributes where the two are apart.
  std::vector<std::pair<size_t, float>> row;
  std::vector<std::pair<size_t, int32_t>> near;  // (entity index, dot product)
  std::vector<float> terms;
  for (size_t first = 0; first < by_entity.size();) {
    const uint64_t key = by_entity[first].first;
    size_t last = first;
    while (last < by_entity.size() && by_entity[last].first == key) ++last;
    const auto own = entities.find(key);
    const auto own_other =
        std::lower_bound(others.begin(), others.end(), key,
                         [](const Other& other, uint64_t k) { return other.key < k; });
    // An entity without a record has no embedding.
    const Embedding embedding = own != entities.end() ? own_other->embedding : Embedding("", 0);
    row.clear();
    if (uniform && (embedding.size != dims || embedding.squared == 0)) {
      // Every similarity of this entity is -1 or 0: none reaches the threshold.
    } else if (uniform) {
      // The dot products of this entity with all others, several entities at a time; only
      // those the bound lets through are looked at one by one.
      near.clear();
      matrix->DotsPassingBound(embedding.data, embedding.inverse, bar, &near);
      for (const std::pair<size_t, int32_t>& entry : near) {
        const size_t j = entry.first;
        const Other& other = others[j];
        if (other.key == key || other.embedding.size == 0 || other.embedding.squared == 0) {
          continue;
        }
        const float similarity = static_cast<float>(
            (static_cast<double>(entry.second) / embedding.root) / other.embedding.root);
        if (similarity >= threshold) {
          row.emplace_back(j, (similarity - threshold) / (1.0f - threshold) * other.info->prior);
        }
      }
    } else {
      for (size_t j = 0; j < n; ++j) {
        const Other& other = others[j];
        if (other.key == key) continue;
        float similarity;
        if (!SimilarityAbove(embedding, other.embedding, bar, &similarity)) continue;
        if (similarity >= threshold) {
          row.emplace_back(j, (similarity - threshold) / (1.0f - threshold) * other.info->prior);
        }
      }
    }

    for (size_t c = first; c < last; ++c) {
      EntityAnnotation& candidate = *by_entity[c].second;
      const int32_t begin = candidate.token_range().begin();
      const int32_t end = candidate.token_range().end();
      terms.clear();
      for (const std::pair<size_t, float>& entry : row) {
        bool apart = false;
        for (const std::pair<int32_t, int32_t>& r : others[entry.first].info->ranges) {
          if (end <= r.first || r.second <= begin) apart = true;
        }
        if (apart) terms.push_back(entry.second);
      }
      // Largest first. NaN (only from a threshold of 1) sorts last, so the order stays strict.
      std::sort(terms.begin(), terms.end(),
                [](float x, float y) { return x > y || (!std::isnan(x) && std::isnan(y)); });
      // Priors are any finite floats: a boost or score beyond the float range saturates at
      // the largest float rather than becoming infinite (and a prior of 0 times an infinite
      // boost, NaN).
      float boost = 1.0f;
      float weight = 1.0f;
      for (float term : terms) {
        boost = MultiplyScores(boost, AddScores(MultiplyScores(term, weight), 1.0f));
        weight = MultiplyScores(weight, decay);
      }
      candidate.set_score(MultiplyScores(boost, candidate.score()));
      if (options_.debug_annotations()) {
        candidate.mutable_text()->append(" (boost = " + SimpleFtoa(boost) + ")");
      }
      // A candidate whose entity has no record keeps its boosted score with an empty name and
      // no collections.
      EntityAnnotation::Entity* entity = candidate.mutable_entity();
      if (own != entities.end()) {
        entity->set_name(own->second.name);
        for (const std::string& collection : own->second.collections) {
          entity->add_collections(collection);
        }
      } else {
        entity->set_name("");
      }
    }
    first = last;
  }
}

std::set<std::string> EntityAnnotator::QueryMiniNameTable(const std::set<int>& collection_ids) {
  CHECK(sharded_table_);
  return sharded_table_->QueryMiniNameTable(collection_ids);
}

std::unordered_set<uint64_t> EntityAnnotator::GetMidsInModel() {
  CHECK(sharded_table_);
  return sharded_table_->GetMidsInModel();
}

}  // namespace lumenta_vexil
