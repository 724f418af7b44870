// The LSTM annotator on a hand-made model whose outputs can be worked out by hand: the graph
// adds every fed embedding into a recurrent state and outputs that state, so the k-th
// end-of-input step outputs the sum of all embeddings fed so far. Letters add 1 to the value
// of label 1 and a space adds 0.25, so the score of label 1 counts exactly what was fed;
// "<EOI>" adds 2 to label 2, so later tokens turn to label 2. Also files that leave the
// annotator without a model, and the refusals at construction.

#include "annotation/messaging/lstm-annotator.h"

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "annotation/messaging/lstm-annotator-utils_testing.h"
#include "annotation/messaging/lstm-annotator_testing.h"
#include "gtest/gtest.h"
#include "learning/tarvex/test_kit.h"
#include "util/testing/hang_guard.h"
#include "util/testing/literal_pattern.h"
#include "util/testing/log_capture.h"
#include "util/testing/open_hook.h"
#include "util/testing/scratch_dir.h"

namespace lumenta_vexil {
namespace messaging {
namespace {

using lumenta_test::AddEmbedding;
using lumenta_test::ExpectAnnotations;
using lumenta_test::Expected;
using lumenta_test::kSumGraph;
using lumenta_test::Literal;
using lumenta_test::ScratchDir;
using lumenta_test::WriteFile;
using okalune::tarvex::test_kit::GraphFromText;

// Letters a-e add 1 to label 1, " " adds 0.25 to label 1, "<EOI>" adds eoi.
EntityEmbeddings SumEmbeddings(const std::vector<float>& eoi) {
  EntityEmbeddings embeddings;
  for (char c = 'a'; c <= 'e'; ++c) AddEmbedding(std::string(1, c), {0, 1, 0, 0}, &embeddings);
  AddEmbedding(" ", {0, 0.25f, 0, 0}, &embeddings);
  AddEmbedding("<EOI>", eoi, &embeddings);
  return embeddings;
}

CollectionConfig Collections() {
  CollectionConfig config;
  const struct {
    const char* name;
    int label;  // -1: unset
  } kCollections[] = {{"ones", 1}, {"twos", 2}, {"unlabelled", -1}, {"also_twos", 2}};
  for (const auto& c : kCollections) {
    CollectionConfig::Collection* collection = config.add_collections();
    collection->set_name(c.name);
    if (c.label >= 0) collection->set_lstm_label_id(c.label);
  }
  // Label 0 collects the unlabelled collection but is never reported.
  return config;
}

class LstmAnnotatorTest : public ::testing::Test {
 protected:
  // Writes the files and returns parameters naming them.
  LstmAnnotatorParams Write(const EntityEmbeddings& embeddings,
                            const std::string& graph_text = kSumGraph) {
    return lumenta_test::WriteLstmModel(embeddings_file_, embeddings, graph_file_, graph_text);
  }

  ScratchDir dir_;
  const std::string embeddings_file_ = dir_.Path("embeddings");
  const std::string graph_file_ = dir_.Path("graph");
};

TEST_F(LstmAnnotatorTest, FeedsTheTokensThenReadsOneLabelPerEndOfInput) {
  LstmAnnotator annotator(Write(SumEmbeddings({0, 0, 2, 0})), Collections());
  const std::vector<std::string> twos = {"twos", "also_twos"};
  const struct {
    std::string text;
    std::vector<Expected> want;
  } kCases[] = {
      // a, b, one space for two, c: label 1 reads 3.25; the second <EOI> makes label 2 read 4.
      {"Ab  c", {{{"ones"}, 0, 1, 0, 2, 3.25f, "ab"}, {twos, 1, 2, 4, 5, 4.0f, "c"}}},
      // No space before the first token or after the last.
      {"  abc", {{{"ones"}, 0, 1, 2, 5, 3.0f, "abc"}}},
      // Each byte of the two-byte letter and the "!" without an embedding is fed as a space.
      {"ab\xc3\xa9!", {{{"ones"}, 0, 1, 0, 5, 2.75f, "ab\xc3\xa9"}}},
      // Whitespace at either end is not fed and makes no token: two <EOI>s, as for "ab cd".
      {"ab cd ", {{{"ones"}, 0, 2, 0, 5, 4.25f, "ab cd"}}},
      {"\n ab cd\t\r\n", {{{"ones"}, 0, 2, 2, 7, 4.25f, "ab cd"}}},
      {"ab cd", {{{"ones"}, 0, 2, 0, 5, 4.25f, "ab cd"}}},
      // Whitespace only: nothing fed, nothing read.
      {"   ", {}},
      {" \t\n\v\f\r", {}},
      // Label 1 and label 2 both read 2: the first largest value wins.
      {"AB", {{{"ones"}, 0, 1, 0, 2, 2.0f, "ab"}}},
      {"", {}},
  };
  // Twice over: no state survives from one text to the next.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.text);
      ExpectAnnotations(annotator.Annotate(c.text), c.want);
    }
  }
}

TEST_F(LstmAnnotatorTest, DropsRunsBelowTheThresholdAndLabelZero) {
  LstmAnnotatorParams params = Write(SumEmbeddings({0, 0, 2, 0}));
  params.set_score_threshold(3.5f);
  LstmAnnotator strict(params, Collections());
  ExpectAnnotations(strict.Annotate("Ab  c"), {{{"twos", "also_twos"}, 1, 2, 4, 5, 4.0f, "c"}});

  // Every value at or below 0 reads as label 0 with score 0: nothing is reported.
  LstmAnnotator negative(Write(SumEmbeddings({0, -8, 0, 0})), Collections());
  ExpectAnnotations(negative.Annotate("ab c"), {});
}

TEST_F(LstmAnnotatorTest, DefaultThresholdDropsScoresBelowOneFifth) {
  EntityEmbeddings embeddings;
  AddEmbedding(" ", {0, 0.125f, 0, 0}, &embeddings);
  AddEmbedding("<EOI>", {0, 0, 0, 0.0625f}, &embeddings);
  LstmAnnotator annotator(Write(embeddings), Collections());
  // "x y": x, space, y all fed as spaces: label 1 reads 0.375 at the first <EOI>, 0.375 at
  // the second; label 3 (not configured) reads 0.0625 and 0.125.
  ExpectAnnotations(annotator.Annotate("x y"), {{{"ones"}, 0, 2, 0, 3, 0.375f, "x y"}});
  // One byte: 0.125 on label 1 is below 0.2.
  ExpectAnnotations(annotator.Annotate("x"), {});
}

// The ERROR records logged while f runs, by their message.
template <typename F>
std::vector<std::string> ErrorsOf(F f) {
  lumenta_test::LogCapture log;
  f();
  std::vector<std::string> errors;
  for (const auto& r : log.records()) {
    if (r.prio == ANDROID_LOG_ERROR) errors.push_back(lumenta_test::LogCapture::Message(r));
  }
  return errors;
}

// A file that cannot be opened, is no regular file or is empty: the annotator is built (never
// waiting at a FIFO), one ERROR record names the file, and every text gives nothing.
TEST_F(LstmAnnotatorTest, UnreadableFilesLeaveAnAnnotatorThatAnnotatesNothing) {
  const LstmAnnotatorParams good = Write(SumEmbeddings({0, 0, 2, 0}));
  const std::string missing = dir_.Path("missing");
  const std::string empty = dir_.Path("empty");
  const std::string fifo = dir_.Path("fifo");
  const std::string directory = dir_.Path("");
  WriteFile(empty, "");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string kMissing = "\" cannot be opened (No such file or directory)";
  const std::string kNotRegular = "\" is not a regular file";
  const std::string kEmbeddings = "the LSTM annotator's embeddings file \"";
  const std::string kGraph = "the LSTM annotator's model graph file \"";
  const std::string kNothing = "; the LSTM annotator annotates nothing";

  const struct {
    std::string embeddings, graph;
    std::vector<std::string> errors;
  } kCases[] = {
      {missing, graph_file_, {kEmbeddings + missing + kMissing + kNothing}},
      {"", graph_file_, {kEmbeddings + kMissing + kNothing}},
      {empty, graph_file_, {kEmbeddings + empty + "\" is empty" + kNothing}},
      {fifo, graph_file_, {kEmbeddings + fifo + kNotRegular + kNothing}},
      {directory, graph_file_, {kEmbeddings + directory + kNotRegular + kNothing}},
      {embeddings_file_, missing, {kGraph + missing + kMissing + kNothing}},
      {embeddings_file_, empty, {kGraph + empty + "\" is empty" + kNothing}},
      {embeddings_file_, fifo, {kGraph + fifo + kNotRegular + kNothing}},
      {embeddings_file_, "/dev/null", {kGraph + "/dev/null" + kNotRegular + kNothing}},
      // A name with a control byte, a newline and a byte above 0x7F is logged C-escaped.
      {dir_.Path("no\x01\nsuch\xff"),
       graph_file_,
       {kEmbeddings + dir_.Path("no\\001\\nsuch\\377") + kMissing + kNothing}},
      // Each file is named once.
      {fifo,
       empty,
       {kEmbeddings + fifo + kNotRegular + kNothing, kGraph + empty + "\" is empty" + kNothing}},
  };
  lumenta_test::HangGuard guard("building the LSTM annotator");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.embeddings + " / " + c.graph);
    LstmAnnotatorParams params = good;
    params.set_embeddings_file(c.embeddings);
    params.set_compute_graph_file(c.graph);
    std::unique_ptr<LstmAnnotator> annotator;
    EXPECT_EQ(ErrorsOf([&] { annotator = std::make_unique<LstmAnnotator>(params, Collections()); }),
              c.errors);
    // Texts the good model annotates: nothing here, and nothing more is logged.
    EXPECT_EQ(ErrorsOf([&] {
                for (const char* text : {"Ab  c", "   ", "", "ab cd "}) {
                  ExpectAnnotations(annotator->Annotate(text), {});
                }
              }),
              std::vector<std::string>{});
  }
  // The good files still make a working annotator afterwards.
  EXPECT_FALSE(LstmAnnotator(good, Collections()).Annotate("Ab  c").empty());
}

// An app switches its model to a new version by writing it into a new folder and renaming a
// new symbolic link over the old one. A switch that lands between the opens of the two files
// still gives both files of one version: here version 2 has another embedding width, so the
// graph of one with the embeddings of the other would end the process when the annotator is
// built (as it did before the files were opened in one descriptor of their folder).
TEST_F(LstmAnnotatorTest, GraphAndEmbeddingsComeFromOneVersionOfTheirFolder) {
  // Version 1 adds letters to label 1 in four values; version 2 to label 2, in six.
  ASSERT_EQ(mkdir(dir_.Path("v1").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir_.Path("v2").c_str(), 0700), 0);
  lumenta_test::WriteLstmModel(dir_.Path("v1/embeddings"), SumEmbeddings({0, 0, 2, 0}),
                               dir_.Path("v1/graph"));
  EntityEmbeddings wide;
  for (char c = 'a'; c <= 'e'; ++c) AddEmbedding(std::string(1, c), {0, 0, 1, 0, 0, 0}, &wide);
  AddEmbedding(" ", {0, 0, 0.25f, 0, 0, 0}, &wide);
  AddEmbedding("<EOI>", {0, 0, 0, 0, 0, 0}, &wide);
  std::string wide_graph = kSumGraph;
  wide_graph.replace(wide_graph.find("depth: 4"), 8, "depth: 6");
  lumenta_test::WriteLstmModel(dir_.Path("v2/embeddings"), wide, dir_.Path("v2/graph"), wide_graph);

  const std::string current = dir_.Path("current");
  LstmAnnotatorParams params;
  params.set_embeddings_file(current + "/embeddings");
  params.set_compute_graph_file(current + "/graph");
  const Expected v1 = {{"ones"}, 0, 2, 0, 5, 4.25f, "ab cd"};
  const Expected v2 = {{"twos", "also_twos"}, 0, 2, 0, 5, 4.25f, "ab cd"};
  lumenta_test::SwitchLink(current, "v1");
  std::unique_ptr<LstmAnnotator> annotator;
  {
    // The embeddings are opened first; the switch lands right after.
    lumenta_test::ScopedOpenHook hook("embeddings", lumenta_test::ScopedOpenHook::kAfter,
                                      [&] { lumenta_test::SwitchLink(current, "v2"); });
    annotator = std::make_unique<LstmAnnotator>(params, Collections());
    ASSERT_TRUE(hook.fired());
  }
  ExpectAnnotations(annotator->Annotate("ab cd"), {v1});
  // An annotator built after the switch reads version 2 whole.
  ExpectAnnotations(LstmAnnotator(params, Collections()).Annotate("ab cd"), {v2});
}

using LstmAnnotatorDeathTest = LstmAnnotatorTest;

TEST_F(LstmAnnotatorDeathTest, RefusesBadFilesWhenBuilt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const LstmAnnotatorParams good = Write(SumEmbeddings({0, 0, 2, 0}));
  const std::string missing = dir_.Path("missing");
  const std::string garbage = dir_.Path("garbage");
  const std::string unknown_field = dir_.Path("unknown_field");
  WriteFile(garbage, "\xff\xff\xff");
  WriteFile(unknown_field, std::string("\x10\x01", 2));  // field 2, varint 1
  EntityEmbeddings twice = SumEmbeddings({0, 0, 2, 0});
  AddEmbedding("c", {1, 0, 0, 0}, &twice);
  EntityEmbeddings odd_twice = SumEmbeddings({0, 0, 2, 0});
  AddEmbedding("\x01\n\xff", {1, 0, 0, 0}, &odd_twice);
  AddEmbedding("\x01\n\xff", {1, 0, 0, 0}, &odd_twice);
  const std::string odd_twice_file = dir_.Path("odd_twice");
  WriteFile(odd_twice_file, odd_twice.SerializeAsString());
  const std::string odd_garbage = dir_.Path("garbage\n\x7f\xff");
  WriteFile(odd_garbage, "\xff\xff\xff");
  const std::string twice_file = dir_.Path("twice");
  WriteFile(twice_file, twice.SerializeAsString());
  EntityEmbeddings no_space;
  AddEmbedding("a", {0, 1, 0, 0}, &no_space);
  AddEmbedding("<EOI>", {0, 0, 1, 0}, &no_space);
  const std::string no_space_file = dir_.Path("no_space");
  WriteFile(no_space_file, no_space.SerializeAsString());
  const std::string no_output_file = dir_.Path("no_output");
  WriteFile(no_output_file, GraphFromText(R"(input: "x")").SerializeAsString());

  const std::string kEmbeddingsDoNotParse =
      "Check failed: PortableReadFileToProto(file, &embeddings_proto) file \"";
  const std::string kNotEmbeddings = "\" does not parse as lumenta_vexil.EntityEmbeddings";
  const std::string kGraphDoesNotParse =
      "Check failed: PortableReadFileToProto(params.compute_graph_file(), &graph_proto) file \"";
  const std::string kNotGraph = "\" does not parse as okalune.tarvex.ComputeGraphProto";
  // A record about bytes that do not parse names the annotator and both files, C-escaped.
  auto building = [](const std::string& embeddings, const std::string& graph) {
    return "; while building the LSTM annotator (model graph file \"" + graph +
           "\", embeddings file \"" + embeddings + "\")\n";
  };
  const std::string logged_odd_garbage = dir_.Path("garbage\\n\\177\\377");
  const struct {
    std::string embeddings, graph, message;
  } kCases[] = {
      // Bytes that parse to no embedding at all (a field the message does not have).
      {unknown_field, graph_file_,
       "the LSTM annotator's embeddings file \"" + unknown_field + "\" holds no embedding"},
      // Bytes that do not parse: the record names the file and the message type.
      {garbage, graph_file_,
       kEmbeddingsDoNotParse + garbage + kNotEmbeddings + building(garbage, graph_file_)},
      {odd_garbage, graph_file_,
       kEmbeddingsDoNotParse + logged_odd_garbage + kNotEmbeddings +
           building(logged_odd_garbage, graph_file_)},
      {twice_file, graph_file_,
       "Check failed: entries->insert(std::make_pair(embedding.entity(), embedding)).second "
       "the LSTM annotator's embeddings file \"" +
           twice_file + "\" holds more than one embedding for \"c\"\n"},
      {odd_twice_file, graph_file_,
       "the LSTM annotator's embeddings file \"" + odd_twice_file +
           "\" holds more than one embedding for \"\\001\\n\\377\"\n"},
      {no_space_file, graph_file_,
       "the LSTM annotator's embeddings file \"" + no_space_file + "\" has no embedding for \" \""},
      {embeddings_file_, garbage,
       kGraphDoesNotParse + garbage + kNotGraph + building(embeddings_file_, garbage)},
      {embeddings_file_, odd_garbage,
       kGraphDoesNotParse + logged_odd_garbage + kNotGraph +
           building(embeddings_file_, logged_odd_garbage)},
      // A file that is read is checked even when the other one leaves no model.
      {missing, garbage, kGraphDoesNotParse + garbage + kNotGraph + building(missing, garbage)},
      {garbage, missing,
       kEmbeddingsDoNotParse + garbage + kNotEmbeddings + building(garbage, missing)},
      {embeddings_file_, no_output_file,
       "the LSTM annotator's model graph file \"" + no_output_file + "\" has no output"},
  };
  // A threadsafe death test runs the fixture again in a temporary directory of its own: the
  // pattern lets the directory vary.
  const std::string dir = dir_.Path("");
  auto pattern = [&dir](const std::string& message) {
    std::string out;
    size_t from = 0;
    for (size_t at; (at = message.find(dir, from)) != std::string::npos; from = at + dir.size()) {
      out += Literal(message.substr(from, at - from)) + "[^\"]*/";
    }
    return out + Literal(message.substr(from));
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    LstmAnnotatorParams params = good;
    params.set_embeddings_file(c.embeddings);
    params.set_compute_graph_file(c.graph);
    EXPECT_DEATH(LstmAnnotator(params, Collections()), pattern(c.message));
  }
}

}  // namespace
}  // namespace messaging
}  // namespace lumenta_vexil
