// Compute contexts run graphs written as text: early release of intermediates, recurrent
// state across runs and ResetStates, the three ways of loading inputs, the layer selection
// and focus settings, debug text and output errors, and the eight-bit range step and range
// export.

#include "learning/tarvex/compute_context.h"

#include <math.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/test_kit.h"
#include "util/testing/log_capture.h"

namespace okalune {
namespace tarvex {
namespace {

using test_kit::GraphFromText;
using test_kit::MakeTensor;
using test_kit::OpEvents;
using test_kit::Values;

// x -> h = x + x + w -> y = h + w -> z = y + h, outputs z and y.
const char kChain[] = R"(
  input: "x"
  parameter: "w"
  parameter_source: INLINE
  parameter_tensors { name: "w" batch: 1 height: 1 width: 1 depth: 2 data: 1 data: 2 }
  ops { type: "TestAdd" input: "x" input: "x" input: "w" output: "h" }
  ops { type: "TestAdd" input: "h" input: "w" output: "y" }
  ops { type: "TestAdd" input: "y" input: "h" output: "z" }
  output: "z"
  output: "y"
)";

// Each pass builds the chain once with release and once without. For x = (s, 2s): h = (2s + 1, 4s
// + 2), y = h + (1, 2) and z = y + h, so at s = 1 the outputs are z = (7, 14) and y = (4, 8).
TEST(ComputeContext, ReleasesIntermediatesAfterTheirLastReader) {
  for (bool release : {true, false}) {
    SCOPED_TRACE(release);
    ComputeGraphProto proto = GraphFromText(kChain);
    proto.set_release_after_last_use(release);
    ComputeGraph graph(proto);
    std::unique_ptr<ComputeContext> context = graph.CreateContext();
    // Two runs on one context: the second reloads x and recomputes h into tensors the first run
    // dropped, so releasing storage does not stop a later run.
    for (float scale : {1.0f, 10.0f}) {
      auto x = MakeTensor({1, 1, 1, 2}, {scale, 2 * scale});
      context->ComputeWithTensor({x.get()});
      const float h0 = 2 * scale + 1, h1 = 4 * scale + 2;
      EXPECT_EQ(Values(*context->GetOutput(0)), (std::vector<float>{2 * h0 + 1, 2 * h1 + 2}));
      EXPECT_EQ(Values(*context->GetOutput(1)), (std::vector<float>{h0 + 1, h1 + 2}));
      // x (read twice, both times by the first operator) and h (last read by the third)
      // are dropped; outputs never are.
      EXPECT_EQ(context->GetTensor("x")->empty(), release);
      EXPECT_EQ(context->GetTensor("h")->empty(), release);
      // y is graph output 1, so it has the persistent use count and keeps its storage even though
      // the third operator is its last reader.
      EXPECT_FALSE(context->GetTensor("y")->empty());
      EXPECT_EQ(Values(*x), (std::vector<float>{scale, 2 * scale}));  // the caller's copy
    }
    // The parameter is shared, never released.
    EXPECT_EQ(Values(*graph.parameter_map().at("w")), (std::vector<float>{1, 2}));
  }
}

// s starts as (1, 2) for every batch item; each run adds x to it.
const char kRecurrent[] = R"(
  input: "x"
  rnn_init_states { name: "s" batch: 1 height: 1 width: 1 depth: 2 data: 1 data: 2 }
  ops { type: "TestAccumulate" input: "x" input: "s" output: "s" }
  ops { type: "TestAdd" input: "s" output: "copy" }
  output: "copy"
  release_after_last_use: true
)";

// The state starts at (1, 2) in each batch item and each run adds x. With x = (10, 20) and (30,
// 40) in two items, the first run gives (11, 22, 31, 42), and the second adds x again to get (21,
// 42, 61, 82).
TEST(ComputeContext, RecurrentStateCarriesOverUntilReset) {
  ComputeGraph graph(GraphFromText(kRecurrent));
  std::unique_ptr<ComputeContext> context = graph.CreateContext();
  auto x = MakeTensor({2, 1, 1, 2}, {10, 20, 30, 40});
  context->ComputeWithTensor({x.get()});
  EXPECT_EQ(Values(*context->GetOutput(0)), (std::vector<float>{11, 22, 31, 42}));
  context->ComputeWithTensor({x.get()});
  EXPECT_EQ(Values(*context->GetOutput(0)), (std::vector<float>{21, 42, 61, 82}));
  // ResetStates only clears the prepared flag. The next run shapes s to its first input's batch of
  // 1 and refills it, so 5 + 1 and 5 + 2 give (6, 7).
  context->ResetStates();
  auto one = MakeTensor({1, 1, 1, 2}, {5, 5});
  context->ComputeWithTensor({one.get()});  // the batch comes from the first input again
  EXPECT_EQ(Values(*context->GetOutput(0)), (std::vector<float>{6, 7}));

  // Another context starts its own sequence; the graph's initial value is untouched.
  std::unique_ptr<ComputeContext> other = graph.CreateContext();
  other->ComputeWithTensor({one.get()});
  EXPECT_EQ(Values(*other->GetOutput(0)), (std::vector<float>{6, 7}));
  // After runs on two contexts the initial value is still (1, 2), because each context fills its
  // own state tensor from it.
  EXPECT_EQ(Values(*graph.rnn_init_states().at("s")), (std::vector<float>{1, 2}));

  // A state without elements, its other dimensions as large as they come.
  ComputeGraph empty_state(GraphFromText(R"(
    input: "x"
    rnn_init_states { name: "e" batch: 1 height: 2147483647 width: 2147483647 depth: 0 }
    output: "e"
  )"));
  // With depth 0 the state has no elements: the graph builds despite the huge height and width,
  // and the state still takes batch 2 from x, with count 0.
  std::unique_ptr<ComputeContext> empty_context = empty_state.CreateContext();
  empty_context->ComputeWithTensor({x.get()});
  EXPECT_EQ(empty_context->GetOutput(0)->Get<float>()->batch(), 2);
  EXPECT_EQ(empty_context->GetOutput(0)->Get<float>()->count(), 0);
}

TEST(ComputeContext, LoadsInputsFromMessagesAndStrings) {
  ComputeGraph graph(GraphFromText(R"(
    input: "a"  input: "b"
    ops { type: "TestAdd" input: "a" input: "b" output: "y" }
    output: "y"
  )"));
  std::unique_ptr<ComputeContext> context = graph.CreateContext();
  TensorProto a, b;
  a.set_batch(1), a.set_height(1), a.set_width(1), a.set_depth(2);
  a.add_data(1), a.add_data(2);
  b = a;
  // b has a's shape but holds eight-bit codes with scale 0.5. Since a = (1, 2) and the expected
  // sum is (3, 1), b must decode to (2, -1).
  b.set_compress_mode(TensorProto::INT8);
  b.set_scale(0.5f);
  b.set_compressed_data(std::string("\x04\xfe", 2));
  context->ComputeWithTensorProto({a, b});
  EXPECT_EQ(Values(*context->GetOutput(0)), (std::vector<float>{3, 1}));
  TensorStorageBase* kept = context->GetTensor("a")->tensor();
  // The strings swap the inputs (b's message goes to a, a's to b); the sum is unchanged, and a
  // keeps the same storage pointer.
  context->ComputeWithString({b.SerializeAsString(), a.SerializeAsString()});
  EXPECT_EQ(Values(*context->GetOutput(0)), (std::vector<float>{3, 1}));
  EXPECT_EQ(context->GetTensor("a")->tensor(), kept);  // decoded into the storage it had

  // A storage of another element type is kept as well.
  ComputeGraph no_ops(GraphFromText(R"(input: "a")"));
  std::unique_ptr<ComputeContext> bytes = no_ops.CreateContext();
  // This gives a a byte storage before any load. Decoding the message keeps that element type, and
  // item 1 reads back as the code 0xfe itself.
  bytes->GetTensor("a")->GetMutable<uint8_t>();
  TensorProto codes = b;
  bytes->ComputeWithTensorProto({codes});
  EXPECT_TRUE(bytes->GetTensor("a")->tensor()->IsOfType<uint8_t>());
  EXPECT_EQ(bytes->GetTensor("a")->Get<uint8_t>()->data()[1], 0xfe);
}

TEST(ComputeContextDeathTest, RefusesWrongInputs) {
  ComputeGraph graph(GraphFromText(kChain));
  std::unique_ptr<ComputeContext> context = graph.CreateContext();
  auto x = MakeTensor({1, 1, 1, 2}, {1, 2});
  GenericTensor empty;
  // Two inputs where kChain declares one.
  EXPECT_DEATH(context->ComputeWithTensor({x.get(), x.get()}),
               "Check failed: inputs.size\\(\\) == inputs_.size\\(\\) ");
  // An empty list fails the same count check.
  EXPECT_DEATH(context->ComputeWithTensorProto({}), "Check failed: inputs.size\\(\\) == ");
  // A one-byte string that does not parse as a TensorProto.
  EXPECT_DEATH(context->ComputeWithString({"\x0a"}),
               "Check failed: tensor_proto.ParseFromString\\(inputs\\[i\\]\\) ");
  // An input without storage reaches the first operator that reads it.
  EXPECT_DEATH(context->ComputeWithTensor({&empty}),
               "Check failed: tensor_ != nullptr Tensor not initialized.");

  ComputeGraph recurrent(GraphFromText(kRecurrent));
  std::unique_ptr<ComputeContext> state_context = recurrent.CreateContext();
  // With recurrent states, the empty input fails earlier, while the states are prepared, because
  // their batch size comes from the first input.
  EXPECT_DEATH(state_context->ComputeWithTensor({&empty}),
               "Input x holds no tensor; the recurrent states take their batch size from it.");
  ComputeGraph no_inputs(GraphFromText(R"(rnn_init_states { name: "s" batch: 1 depth: 1 })"));
  std::unique_ptr<ComputeContext> no_input_context = no_inputs.CreateContext();
  // A graph with states but no inputs builds fine and fails only on its first run.
  EXPECT_DEATH(no_input_context->ComputeWithTensor({}),
               "The graph has recurrent states but no input to take their batch size from.");
  ComputeGraph unknown(GraphFromText(R"(input: "x" ops { type: "Softmax" input: "x" })"));
  // The unknown type is fatal when the context creates its operators, not when the graph is built.
  EXPECT_DEATH(unknown.CreateContext(),
               "Check failed: registry_.count\\(key\\) != 0 Key Softmax not found.");
}

TEST(ComputeContext, DebugTextListsEveryOperator) {
  ComputeGraph graph(GraphFromText(kChain));
  std::unique_ptr<ComputeContext> context = graph.CreateContext();
  // Before any run only the parameter w has storage, so every data tensor prints "[null]"; x
  // appears twice because the first operator reads it twice.
  const std::string before =
      "ComputeGraph: 3layers\n"
      "[null] [null] w=[1x1x1x2] \n     v\n(TestAdd)\n[null] \n     v\n"
      "[null] w=[1x1x1x2] \n     v\n(TestAdd)\n[null] \n     v\n"
      "[null] [null] \n     v\n(TestAdd)\n[null] \n     v\n";
  EXPECT_EQ(context->DebugString(), before);
  auto x = MakeTensor({3, 1, 1, 2});
  // After a run on a batch of 3, each tensor prints its shape. Nothing is dropped because kChain
  // leaves release_after_last_use unset.
  context->ComputeWithTensor({x.get()});
  EXPECT_EQ(context->DebugString(),
            "ComputeGraph: 3layers\n"
            "x=[3x1x1x2] x=[3x1x1x2] w=[1x1x1x2] \n     v\n(TestAdd)\nh=[3x1x1x2] \n     v\n"
            "h=[3x1x1x2] w=[1x1x1x2] \n     v\n(TestAdd)\ny=[3x1x1x2] \n     v\n"
            "y=[3x1x1x2] h=[3x1x1x2] \n     v\n(TestAdd)\nz=[3x1x1x2] \n     v\n");
  // The graph's text is that of its default context.
  EXPECT_EQ(graph.DebugString(), before);
  // The default context is created on first use and reused afterwards.
  EXPECT_EQ(graph.GetDefaultContext(), graph.GetDefaultContext());

  ComputeGraph empty(GraphFromText(R"(input: "x" output: "x")"));
  // With no operators only the header line is printed.
  EXPECT_EQ(empty.DebugString(), "ComputeGraph: 0layers\n");
  std::unique_ptr<ComputeContext> load_only = empty.CreateContext();
  load_only->ComputeWithTensor({x.get()});
  // With no operators a run only loads the input, and output 0 is that input tensor.
  EXPECT_EQ(Values(*load_only->GetOutput(0)), Values(*x));
}

TEST(ComputeContext, GetOutputOutOfRangeIsAnError) {
  ComputeGraph graph(GraphFromText(kChain));
  std::unique_ptr<ComputeContext> context = graph.CreateContext();
  lumenta_test::LogCapture log;
  // -1 and 2 both fall outside the two outputs, and each writes one record with the same text.
  EXPECT_EQ(context->GetOutput(-1), nullptr);
  EXPECT_EQ(context->GetOutput(2), nullptr);
  // Index 1, which is y, is the last valid output.
  EXPECT_NE(context->GetOutput(1), nullptr);
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"Index exceeds output size.", "Index exceeds output size."}));
  EXPECT_EQ(log.records()[0].prio, 6);
  EXPECT_EQ(context->GetTensor("w"), nullptr);  // parameters are the graph's
  EXPECT_EQ(context->GetTensor("nothing"), nullptr);
}

TEST(ComputeContext, LogsComputeTimeOnlyWhenAsked) {
  ComputeGraph graph(GraphFromText(kChain));
  std::unique_ptr<ComputeContext> context = graph.CreateContext();
  auto x = MakeTensor({1, 1, 1, 2}, {1, 2});
  lumenta_test::LogCapture log;
  context->ComputeWithTensor({x.get()});
  // Timing is off by default, so a run writes no record.
  EXPECT_TRUE(log.records().empty());
  g_log_compute_time = true;
  context->ComputeWithTensor({x.get()});
  // An empty string parses as a message with no fields set, so this call passes the parse check
  // and writes its own timing record.
  context->ComputeWithString({std::string()});
  // The flag is reset before the ASSERT, so a failing check, which returns early, does not leave
  // timing on for later tests.
  g_log_compute_time = false;
  ASSERT_EQ(log.records().size(), 2u);
  // rfind at position 0 tests for a prefix; each record names the entry point that was called.
  EXPECT_EQ(log.messages()[0].rfind("ComputeContext::ComputeWithTensor took ", 0), 0u);
  EXPECT_EQ(log.messages()[1].rfind("ComputeContext::ComputeWithString took ", 0), 0u);
  EXPECT_EQ(log.messages()[1].substr(log.messages()[1].size() - 3), "ms.");
  EXPECT_EQ(log.records()[0].prio, 4);
}

TEST(SlicedRangeLayers, ParsesIndicesUpToTheFirstBadPiece) {
  struct {
    const char* text;
    std::set<int> layers;
  } cases[] = {
      {"", {}},         {"1, 3", {1, 3}},   {"1,,3", {1}}, {"abc", {}}, {"all", {}},
      {" 2 ,x,4", {2}}, {"-1,+5", {-1, 5}}, {"7", {7}},    {"3,", {3}}, {"99999999999", {}},
  };
  // Parsing stops at the first piece that is not a base-10 int. "1,,3" stops at the empty piece
  // and "3," at the trailing one, while "99999999999" does not fit an int, so nothing of it
  // counts. Spaces around a number and a leading sign are accepted.
  for (const auto& c : cases) {
    g_sliced_range_layers = c.text;
    EXPECT_EQ(ParseSlicedRangeLayers(), c.layers) << c.text;
  }
  // Cleared so later tests see the default, which selects no operator.
  g_sliced_range_layers.clear();
}

// Runs "Conv" operators as probes, so that the sliced-range calls can be watched.
class ProbedLayers : public ::testing::Test {
 protected:
  // The context marks operators by the type name "Conv", so pointing that name at the probe's
  // creator makes probes receive the sliced-range calls; any creator already registered is saved
  // for TearDown.
  void SetUp() override {
    auto& registry = TensorOpRegistry::Get();
    if (registry.count("Conv")) saved_conv_ = registry["Conv"];
    registry["Conv"] = registry["TestProbe"];
    OpEvents().clear();
  }
  void TearDown() override {
    auto& registry = TensorOpRegistry::Get();
    // Puts the registry back as SetUp found it, erasing "Conv" when it had not been registered.
    if (saved_conv_ != nullptr) {
      registry["Conv"] = saved_conv_;
    } else {
      registry.erase("Conv");
    }
    g_sliced_range_layers.clear();
    // Resets every global the tests change, so later tests run with no selection, no focus and
    // float mode.
    g_focus_layer_index = -1.0;
    SetComputeMode(kComputeFloat);
  }

  // Runs probes a -> b -> c -> d, of the types given, once; returns the events as text.
  std::vector<std::string> Run(const std::vector<std::string>& types) {
    std::string text = "input: \"x\"\n";
    const char* names[] = {"x", "a", "b", "c", "d"};
    for (size_t i = 0; i < types.size(); ++i) {
      text += "ops { type: \"" + types[i] + "\" input: \"" + names[i] + "\" output: \"" +
              names[i + 1] + "\" }\n";
    }
    ComputeGraph graph(GraphFromText(text));
    std::unique_ptr<ComputeContext> context = graph.CreateContext();
    auto x = MakeTensor({1, 1, 1, 1}, {1});
    // Cleared on each run, because one test calls Run several times.
    OpEvents().clear();
    context->ComputeWithTensor({x.get()});
    std::vector<std::string> events;
    for (const auto& e : OpEvents()) {
      // Events read "<label> <what> <mode>", labelled by the operator's output name, as the
      // expected lists show.
      events.push_back(e.op + " " + e.what + " " + std::to_string(e.compute_mode));
    }
    return events;
  }

 private:
  TensorOpCreator saved_conv_ = nullptr;
};

TEST_F(ProbedLayers, SlicedRangesOnlyForSelectedConvOperators) {
  // Indices 0, 2 and 3 are "Conv"; index 1 is a plain probe.
  const std::vector<std::string> types = {"Conv", "TestProbe", "Conv", "Conv"};
  // With no selection there are no sliced-range calls.
  EXPECT_EQ(Run(types),
            (std::vector<std::string>{"a compute 0", "b compute 0", "c compute 0", "d compute 0"}));
  g_sliced_range_layers = "1, 3";  // 1 is no "Conv"
  // Only d, at index 3, is both selected and a "Conv", so only its compute is bracketed by sliced
  // on and off.
  EXPECT_EQ(Run(types),
            (std::vector<std::string>{"a compute 0", "b compute 0", "c compute 0", "d sliced on 0",
                                      "d compute 0", "d sliced off 0"}));
  g_sliced_range_layers = "all";
  // "all" parses to the empty set, yet the operator loop selects every "Conv"; b is not a "Conv"
  // and still gets none.
  EXPECT_EQ(Run(types), (std::vector<std::string>{"a sliced on 0", "a compute 0", "a sliced off 0",
                                                  "b compute 0", "c sliced on 0", "c compute 0",
                                                  "c sliced off 0", "d sliced on 0", "d compute 0",
                                                  "d sliced off 0"}));
}

TEST_F(ProbedLayers, FocusLayerRunsTheOthersInTheOtherFloatMode) {
  const std::vector<std::string> types(4, "TestProbe");
  SetComputeMode(kComputeFloatSimple);
  // Index 2 is c: it runs in a different compute mode from the three others, as the mode numbers
  // in the events show.
  g_focus_layer_index = 2.0;
  EXPECT_EQ(Run(types),
            (std::vector<std::string>{"a compute 3", "b compute 3", "c compute 1", "d compute 3"}));
  EXPECT_EQ(g_compute_mode.load(), kComputeFloatSimple);  // restored after each operator
  // 2.5 matches no index, so no operator is focused, and all four run in the mode the unfocused
  // ones got at 2.0.
  g_focus_layer_index = 2.5;
  EXPECT_EQ(Run(types),
            (std::vector<std::string>{"a compute 3", "b compute 3", "c compute 3", "d compute 3"}));
  EXPECT_EQ(g_compute_mode.load(), kComputeFloatSimple);
}

class RangeStep : public ::testing::Test {
 protected:
  // Each test counts events from zero.
  void SetUp() override { OpEvents().clear(); }
  // Tests switch to eight-bit modes, so float is restored for later tests.
  void TearDown() override { SetComputeMode(kComputeFloat); }
};

TEST_F(RangeStep, FloatModesNeverCalibrate) {
  ComputeGraph graph(
      GraphFromText(R"(input: "x" ops { type: "TestRanges" input: "x" output: "y" })"));
  std::unique_ptr<ComputeContext> context = graph.CreateContext();
  auto x = MakeTensor({1, 1, 1, 1}, {1});
  lumenta_test::LogCapture log;
  context->ComputeWithTensor({x.get()});
  EXPECT_TRUE(log.records().empty());
  EXPECT_FALSE(context->eight_bit_ranges_ready());
  // One event: the TestRanges operator ran once, and it reports no ranges.
  EXPECT_EQ(OpEvents().size(), 1u);
  EXPECT_FALSE(context->HasMinMax());
}

TEST_F(RangeStep, KnownRangesNeedNoCalibration) {
  ComputeGraph graph(GraphFromText(R"(
    input: "x"
    ops { type: "TestProbe" input: "x" output: "p" }
    ops { type: "TestRanges" input: "p" output: "y" input_mins: 0 input_maxs: 1 }
  )"));
  std::unique_ptr<ComputeContext> context = graph.CreateContext();
  auto x = MakeTensor({1, 1, 1, 1}, {1});
  SetComputeMode(kComputeEightBit);
  lumenta_test::LogCapture log;
  // The second operator declares input ranges, so HasMinMax holds and the range step skips the
  // float run.
  context->ComputeWithTensor({x.get()});
  EXPECT_TRUE(log.records().empty());
  EXPECT_TRUE(context->eight_bit_ranges_ready());
  ASSERT_EQ(OpEvents().size(), 2u);  // one run, in the caller's mode
  EXPECT_EQ(OpEvents()[0].compute_mode, kComputeEightBit);
}

TEST_F(RangeStep, FirstEightBitRunCalibratesInFloat) {
  ComputeGraph graph(GraphFromText(R"(
    input: "x"
    rnn_init_states { name: "s" batch: 1 height: 1 width: 1 depth: 1 data: 100 }
    ops { type: "TestAccumulate" input: "x" input: "s" output: "s" }
    ops { type: "TestRanges" input: "s" output: "y" }
    output: "y"
  )"));
  std::unique_ptr<ComputeContext> context = graph.CreateContext();
  auto x = MakeTensor({1, 1, 1, 1}, {5});
  SetComputeMode(kComputeEightBitReduced);
  lumenta_test::LogCapture log;
  // The state starts at 100 and each run adds 5: the float calibration run leaves 105, and the
  // regular run leaves 110.
  context->ComputeWithTensor({x.get()});
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{
                "Tarvex - Dynamically calculating min/max ranges on the first compute run. "
                "This path is only intended for initial speed evaluations of eight bit on "
                "existing models."});
  // Both events come from the TestRanges operator: the first in float with calibration on, the
  // second in the caller's mode.
  ASSERT_EQ(OpEvents().size(), 2u);
  EXPECT_EQ(OpEvents()[0].compute_mode, kComputeFloat);
  EXPECT_TRUE(OpEvents()[0].calibrating);
  EXPECT_EQ(OpEvents()[1].compute_mode, kComputeEightBitReduced);
  EXPECT_FALSE(OpEvents()[1].calibrating);
  // Both globals are back to what the caller had.
  EXPECT_EQ(g_compute_mode.load(), kComputeEightBitReduced);
  EXPECT_FALSE(g_calibrating_min_max.load());
  // The regular run continued from the state the calibration run left.
  EXPECT_EQ(Values(*context->GetOutput(0)), std::vector<float>{110});
  EXPECT_TRUE(context->eight_bit_ranges_ready());

  // Later calls neither ask nor calibrate; the message path never runs the step.
  context->ComputeWithTensor({x.get()});
  TensorProto proto;
  x->tensor()->ToProto(&proto);
  // The second call gives 115, and this message-path call gives 120.
  context->ComputeWithTensorProto({proto});
  // Still one record, because the range step ran only in the first call.
  EXPECT_EQ(log.records().size(), 1u);
  EXPECT_EQ(Values(*context->GetOutput(0)), std::vector<float>{120});

  std::unique_ptr<ComputeContext> by_proto = graph.CreateContext();
  // A fresh context loaded through messages never takes the range step, so its ranges stay unready
  // even in an eight-bit mode.
  by_proto->ComputeWithTensorProto({proto});
  EXPECT_FALSE(by_proto->eight_bit_ranges_ready());
  EXPECT_EQ(log.records().size(), 1u);
}

TEST_F(RangeStep, CalibrationWithoutMeasuringOperatorsIsFatal) {
  ComputeGraph graph(GraphFromText(R"(input: "x" ops { type: "TestAdd" input: "x" output: "y" })"));
  std::unique_ptr<ComputeContext> context = graph.CreateContext();
  auto x = MakeTensor({1, 1, 1, 1}, {1});
  SetComputeMode(kComputeEightBit);
  // TestAdd measures no ranges, so HasMinMax is still false after the float run and the step fails
  // after writing its message.
  EXPECT_DEATH(context->ComputeWithTensor({x.get()}),
               "Tarvex - Dynamically calculating.*Check failed: HasMinMax\\(\\) ");
}

// (lo, hi) widened or narrowed about its centre by factor, as one fused multiply-add each.
std::pair<float, float> Rescaled(float lo, float hi, float factor) {
  // Example: (1, 3) by 2 gives c = 4 and d = 2, so (0, 4); by 0, d = 0 and both ends are 2.
  const float c = hi + lo;
  const float d = (hi - lo) * (factor * 0.5f);
  // EXPECT_EQ compares floats exactly, so these values must round the same way ExportRanges'
  // results do; the fused form rounds once per end.
  return {std::fma(c, 0.5f, -d), std::fma(c, 0.5f, d)};
}

TEST(ExportRanges, WritesScaledRangesAndTables) {
  // The first operator has two input pairs and one output pair. The second has a table of two rows
  // of four, where only the last two entries of each row form a range. The third reports no
  // ranges.
  const char kGraph[] = R"(
    input: "x"
    ops { type: "TestRanges" input: "x" output: "a"
          input_mins: -1.3 input_maxs: 2.7 input_mins: 0.1 input_maxs: 0.35
          output_mins: 1 output_maxs: 3 }
    ops { type: "TestRanges" input: "a" output: "b"
          sliced_ranges { batch: 2 height: 1 width: 1 depth: 4
                          data: [1, 2, 3, 5, -7.25, 9, -0.3, 0.7] } }
    ops { type: "TestAdd" input: "b" output: "c" }
  )";
  // The stale values show which fields ExportRanges replaces and which it leaves.
  const char kTarget[] = R"(
    ops { output_mins: 42 sliced_ranges { name: "stale" batch: 9 } }
    ops { input_mins: 42 }
    ops { output_mins: 42 sliced_ranges { batch: 9 } }
  )";
  ComputeGraph graph(GraphFromText(kGraph));
  std::unique_ptr<ComputeContext> context = graph.CreateContext();
  EXPECT_TRUE(context->HasMinMax());
  for (float factor : {1.0f, 2.0f, 0.0f, 0.7f, 1.3f}) {
    SCOPED_TRACE(factor);
    ComputeGraphProto target = GraphFromText(kTarget);
    context->ExportRanges(&target, factor);
    const OperatorProto& first = target.ops(0);
    const float in[2][2] = {{-1.3f, 2.7f}, {0.1f, 0.35f}};
    ASSERT_EQ(first.input_mins_size(), 2);
    for (int k = 0; k < 2; ++k) {
      // At factor 1 the input pairs come back exactly as given, without scaling; other factors are
      // checked against Rescaled. Outputs are checked against Rescaled at every factor, which
      // gives (1, 3) exactly at 1.
      const auto expected = factor == 1.0f ? std::make_pair(in[k][0], in[k][1])
                                           : Rescaled(in[k][0], in[k][1], factor);
      EXPECT_EQ(first.input_mins(k), expected.first);
      EXPECT_EQ(first.input_maxs(k), expected.second);
    }
    ASSERT_EQ(first.output_mins_size(), 1);
    // The single output pair replaces the stale 42.
    EXPECT_EQ(first.output_mins(0), Rescaled(1, 3, factor).first);
    EXPECT_EQ(first.output_maxs(0), Rescaled(1, 3, factor).second);
    EXPECT_TRUE(first.has_sliced_ranges());  // no table: the message's own stays
    EXPECT_EQ(first.sliced_ranges().name(), "stale");

    const OperatorProto& second = target.ops(1);
    EXPECT_EQ(second.input_mins_size(), 1);  // no ranges: the message's own stay
    ASSERT_EQ(second.sliced_ranges().data_size(), 8);
    EXPECT_EQ(second.sliced_ranges().batch(), 2);
    const float table[8] = {1, 2, 3, 5, -7.25f, 9, -0.3f, 0.7f};
    for (int r = 0; r < 2; ++r) {
      EXPECT_EQ(second.sliced_ranges().data(4 * r), table[4 * r]);  // weights untouched
      EXPECT_EQ(second.sliced_ranges().data(4 * r + 1), table[4 * r + 1]);
      const auto expected = Rescaled(table[4 * r + 2], table[4 * r + 3], factor);
      EXPECT_EQ(second.sliced_ranges().data(4 * r + 2), expected.first);
      EXPECT_EQ(second.sliced_ranges().data(4 * r + 3), expected.second);
    }
    // TestAdd reports no ranges, so the third message stays byte for byte as parsed.
    EXPECT_EQ(target.ops(2).SerializeAsString(), GraphFromText(kTarget).ops(2).SerializeAsString());
  }
  // The documented pairs.
  EXPECT_EQ(Rescaled(1, 3, 2.0f), std::make_pair(0.0f, 4.0f));
  EXPECT_EQ(Rescaled(1, 3, 0.0f), std::make_pair(2.0f, 2.0f));
}

TEST(ExportRangesDeathTest, RefusesMismatchedMessagesAndLists) {
  ComputeGraph graph(GraphFromText(R"(
    input: "x"
    ops { type: "TestRanges" input: "x" output: "a" input_mins: 0 input_maxs: 1 input_mins: 3 }
    ops { type: "TestRanges" input: "a" output: "b" output_mins: 0 }
  )"));
  std::unique_ptr<ComputeContext> context = graph.CreateContext();
  ComputeGraphProto one_op;
  one_op.add_ops();
  // One message against two operators is fatal before anything is written.
  EXPECT_DEATH(context->ExportRanges(&one_op, 1.0f),
               "Check failed: proto->ops_size\\(\\) == operators_.size\\(\\) ");
  ComputeGraphProto two_ops;
  two_ops.add_ops();
  two_ops.add_ops();
  // The first operator's input lists are 2 and 1 long; at factor 1 they are copied as they are.
  context->ExportRanges(&two_ops, 1.0f);  // lengths are compared only when rescaling
  EXPECT_EQ(two_ops.ops(0).input_mins_size(), 2);
  // At factor 2 the length check fails on the first operator's input lists.
  EXPECT_DEATH(context->ExportRanges(&two_ops, 2.0f),
               "Check failed: input_mins.size\\(\\) == input_maxs.size\\(\\) ");

  ComputeGraph outputs(GraphFromText(R"(
    input: "x" ops { type: "TestRanges" input: "x" output: "a" output_mins: 0 }
  )"));
  std::unique_ptr<ComputeContext> output_context = outputs.CreateContext();
  // Clear empties the one message, so only the count of one matters, and it matches
  // output_context's single operator.
  one_op.mutable_ops(0)->Clear();
  EXPECT_DEATH(output_context->ExportRanges(&one_op, 0.5f),
               "Check failed: output_mins.size\\(\\) == output_maxs.size\\(\\) ");
  ComputeGraph none(GraphFromText(R"(input: "x")"));
  ComputeGraphProto empty;
  // No operators against an empty message: the counts match at zero and nothing is written. The
  // temporary context is deleted at the end of the statement, before the graph none.
  none.CreateContext()->ExportRanges(&empty, 2.0f);
  EXPECT_EQ(empty.ops_size(), 0);
}

}  // namespace
}  // namespace tarvex
}  // namespace okalune
