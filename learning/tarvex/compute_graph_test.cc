// The compute graph: name checks and use counts of graphs written as text and encoded by
// protoc, recurrent initial states, and parameters loaded inline or from a tensor pack.

#include "learning/tarvex/compute_graph.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "learning/tarvex/compute_context.h"
#include "learning/tarvex/tensor_pack.h"
#include "learning/tarvex/test_kit.h"
#include "util/testing/literal_pattern.h"
#include "util/testing/log_capture.h"
#include "util/testing/scratch_dir.h"

namespace okalune {
namespace tarvex {
namespace {

using lumenta_test::Literal;
using lumenta_test::ScratchDir;
using test_kit::GraphFromText;
using test_kit::MakeTensor;
using test_kit::Shape;
using test_kit::ShapeOf;
using test_kit::Values;

// Each operator input slot that names a tensor adds one to its count, so x, read twice by the
// first operator, counts 2. Graph outputs and recurrent states get kPersistentUseCount instead,
// whatever reads them. The input "unread" is read by no operator, so it has no entry at all.
TEST(ComputeGraph, CountsTheReadersOfEveryTensor) {
  ComputeGraph graph(GraphFromText(R"(
    input: "x"  input: "x"  input: "unread"
    parameter: "w"
    parameter_source: INLINE
    parameter_tensors { name: "w" batch: 1 height: 1 width: 1 depth: 1 data: 2 }
    rnn_init_states { name: "s" batch: 1 height: 1 width: 1 depth: 1 }
    ops { type: "TestAdd" input: "x" input: "x" input: "w" output: "h" }
    ops { type: "TestAdd" input: "h" input: "w" output: "y" }
    ops { type: "TestAdd" input: "y" input: "h" output: "z" }
    ops { type: "TestAccumulate" input: "z" input: "s" output: "s" }
    output: "y"
  )"));
  // Traced from the operators: x 2 (both slots of the first), w 2 (first and second), h 2 (second
  // and third), z 1 (fourth). y is read once but is a graph output, and s is read once but is a
  // recurrent state, so both get 2147483647.
  const std::unordered_map<std::string, int32_t> expected = {
      {"x", 2}, {"w", 2}, {"h", 2}, {"y", 2147483647}, {"z", 1}, {"s", 2147483647}};
  // The maps are compared whole, so an extra key, such as one for "unread", would fail here as
  // surely as a wrong count.
  EXPECT_EQ(graph.tensor_use_counts(), expected);
  // Input names are kept in message order, including the repeated "x" and the input no operator
  // reads.
  EXPECT_EQ(graph.input_names(), (std::vector<std::string>{"x", "x", "unread"}));
  EXPECT_EQ(graph.output_names(), std::vector<std::string>{"y"});
  EXPECT_FALSE(graph.release_after_last_use());
  // With the INLINE source the parameters come from the message, and no tensor pack reader is
  // made.
  EXPECT_EQ(graph.tensor_pack_reader(), nullptr);
  EXPECT_EQ(Values(*ComputeGraph::FindTensorByName(graph.parameter_map(), "w")),
            std::vector<float>{2});
  // Graph inputs are data tensors, not parameters; FindTensorByName answers null for an absent
  // name instead of failing.
  EXPECT_EQ(ComputeGraph::FindTensorByName(graph.parameter_map(), "x"), nullptr);
  // A state declared without data starts as zeros: here one value, since its shape is 1x1x1x1.
  EXPECT_EQ(Values(*ComputeGraph::FindTensorByName(graph.rnn_init_states(), "s")),
            std::vector<float>{0});
}

TEST(ComputeGraph, RecurrentStatesStartFromTheirValuesOrZeros) {
  ComputeGraph graph(GraphFromText(R"(
    input: "x"
    rnn_init_states { name: "a" batch: 1 height: 1 width: 2 depth: 1 data: 3 data: 4 }
    rnn_init_states { name: "b" batch: 1 height: 2 width: 1 depth: 2 }
    rnn_init_states { name: "c" batch: 1 height: 1 width: 1 depth: 1
                      compress_mode: INT8 compressed_data: "\x05" }
  )"));
  // Plain data values fill the state in the order the message lists them.
  EXPECT_EQ(Values(*graph.rnn_init_states().at("a")), (std::vector<float>{3, 4}));
  // b is 1x2x1x2, so 4 values, all zero since it lists none.
  EXPECT_EQ(Values(*graph.rnn_init_states().at("b")), (std::vector<float>{0, 0, 0, 0}));
  // Only the plain values are read: a compressed state starts as zeros.
  EXPECT_EQ(Values(*graph.rnn_init_states().at("c")), std::vector<float>{0});
}

// With no parameter declared the source is never opened: the pack path points nowhere, yet the
// graph is built and no reader is made.
TEST(ComputeGraph, WithoutParametersTheSourceIsNotLookedAt) {
  ComputeGraph graph(GraphFromText(R"(
    input: "x"
    parameter_source: TENSOR_PACK tensor_pack_file: "/nonexistent/pack"
    ops { type: "TestAdd" input: "x" output: "y" }
    output: "y"
  )"));
  // No reader means the missing pack file was never opened.
  EXPECT_EQ(graph.tensor_pack_reader(), nullptr);
}

TEST(ComputeGraph, LoadsParametersFromATensorPack) {
  ScratchDir dir;
  // w holds plain floats and b FLOAT16 compressed bytes, so loading from the pack is checked for
  // both forms.
  ComputeGraphProto proto = GraphFromText(R"(
    input: "x"  parameter: "w"  parameter: "b"
    parameter_source: INLINE
    parameter_tensors { name: "w" batch: 1 height: 1 width: 1 depth: 2 data: 10 data: 20 }
    parameter_tensors { name: "b" batch: 1 height: 1 width: 1 depth: 2
                        compress_mode: FLOAT16 compressed_data: "\x00\x3c\x00\xc0" }
    ops { type: "TestAdd" input: "x" input: "w" input: "b" output: "y" }
    output: "y"
  )");
  // Built before the conversion, this graph keeps the inline parameters and serves as the
  // reference for the pack-loaded one.
  ComputeGraph inline_graph(proto);
  // The conversion writes the pack file and changes proto itself, so the graph built from it next
  // loads its parameters from the pack.
  ASSERT_TRUE(ConvertToTensorPack(dir.Path("w.pack"), &proto));
  // Held by a unique_ptr so that its destruction can be placed at the end, after the default
  // context has run.
  auto graph = std::make_unique<ComputeGraph>(proto);
  ASSERT_NE(graph->tensor_pack_reader(), nullptr);
  const TensorStorage<float>& w = *graph->parameter_map().at("w")->Get<float>();
  EXPECT_FALSE(w.owns_data());  // a view of the mapped file
  // The parameter shares the reader's memory: its data pointer is the one the reader hands out, so
  // nothing was copied.
  EXPECT_EQ(w.data(), graph->tensor_pack_reader()->GetTensor("w")->data());

  // One batch item of shape 1x1x1x2 holding 1 and 2.
  auto x = test_kit::MakeTensor({1, 1, 1, 2}, {1, 2});
  // Both graphs must give the same output, so converting to a pack changes no parameter value,
  // compressed ones included.
  for (ComputeGraph* g : {&inline_graph, graph.get()}) {
    // Each context is deleted at the end of its iteration, before either graph, as the header
    // requires.
    std::unique_ptr<ComputeContext> context = g->CreateContext();
    context->ComputeWithTensor({x.get()});
    EXPECT_EQ(Values(*context->GetOutput(0)), (std::vector<float>{12, 20}));
  }
  // The default context, the parameter views and the mapping go together with the graph,
  // each before what it points into.
  graph->GetDefaultContext()->ComputeWithTensor({x.get()});
  // Destroying the graph here, just after its default context has run, exercises the destructor's
  // order: the context goes before the parameter views it reads, and those go before the mapping
  // they point into.
  graph.reset();
}

// The initial recurrent states of a graph hold at most kMaxRecurrentStateBytes together; a
// graph declaring more is refused when it is built, before the state that passes the bound is
// allocated (states of 2^31 - 1 bytes each would otherwise take gigabytes).
TEST(ComputeGraphDeathTest, RecurrentStatesAreBoundedTogether) {
  // The byte figures in the cases below assume this bound of 2^26 bytes.
  ASSERT_EQ(ComputeGraph::kMaxRecurrentStateBytes, 67108864);
  // Exactly the bound, in two states.
  ComputeGraph at_bound(GraphFromText(R"(
    rnn_init_states { name: "a" batch: 1 height: 1 width: 2 depth: 4194304 }
    rnn_init_states { name: "b" batch: 1 height: 4 width: 1 depth: 2097152 }
  )"));
  // a is 1x1x2x4194304 and b is 1x4x1x2097152, 8388608 floats each. Together that is 16777216
  // floats, 4 bytes each, 67108864 bytes: exactly the bound, which is accepted.
  EXPECT_EQ(at_bound.rnn_init_states().at("a")->Get<float>()->count() +
                at_bound.rnn_init_states().at("b")->Get<float>()->count(),
            16777216);

  // Makes count states named s0, s1, ... with the same shape, each with batch 1.
  auto states = [](int count, const std::string& shape) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      text += "rnn_init_states { name: \"s" + std::to_string(i) + "\" batch: 1 " + shape + " }\n";
    }
    return text;
  };
  // Traced in floats of 4 bytes: 16777217 floats are 67108868 bytes, 4 over. A state of
  // 2x1x1048576 holds 8388608 bytes, so eight reach 67108864 and the ninth brings 75497472.
  // 536870911 floats are 2147483644 bytes, over the bound alone, so s0 is refused. Twice that is
  // 4294967288 bytes, past what one tensor may hold, so the tensor refuses it first.
  const struct {
    std::string graph, message;
  } kCases[] = {
      {states(1, "height: 1 width: 1 depth: 16777217"),
       "Check failed: state_bytes <= kMaxRecurrentStateBytes Rnn state s0 \\(1x1x16777217\\) "
       "brings the recurrent states to 67108868 bytes, more than the 67108864 a graph may hold\\."},
      // Eight states of 8 MiB fill the bound; the ninth passes it.
      {states(9, "height: 2 width: 1 depth: 1048576"),
       "Rnn state s8 \\(2x1x1048576\\) brings the recurrent states to 75497472 bytes"},
      // States of 2^31 - 1 bytes: the first is refused before it is allocated.
      {states(50, "height: 1 width: 1 depth: 536870911"),
       "Rnn state s0 \\(1x1x536870911\\) brings the recurrent states to 2147483644 bytes"},
      // One state past what any tensor may hold is the tensor's own refusal.
      {states(1, "height: 2 width: 1 depth: 536870911"), "would hold more than 2147483647 bytes"},
  };
  // Each case must end the process with a record matching its pattern; the graph text is printed
  // if it does not.
  for (const auto& c : kCases) {
    EXPECT_DEATH(ComputeGraph graph(GraphFromText(c.graph)), c.message) << c.graph;
  }
}

TEST(ComputeGraphDeathTest, RefusesInconsistentGraphs) {
  ScratchDir dir;
  {
    // The pack holds w and also "stray", a tensor some cases below do not declare.
    TensorPackWriter writer(dir.Path("extra.pack"));
    writer.AddTensor("w", TensorStorage<float>(1, 1, 1, 1));
    writer.AddTensor("stray", TensorStorage<float>(1, 1, 1, 1));
    writer.Write();
  }
  // The pack-file field, appended to the cases that load from this pack.
  const std::string pack = "tensor_pack_file: \"" + dir.Path("extra.pack") + "\"";
  // In order: an operator reading a name defined nowhere before it; an operator writing a name
  // that exists and is no recurrent state; two operators writing h; a graph output that is a
  // parameter; a parameter that is also an input or a state; duplicates; a state with batch 2, too
  // little data or a negative depth; parameters without a source or with SSTABLE; an inline tensor
  // never declared, given twice or unnamed; parameters left unfilled; a pack tensor not declared;
  // inline data of the wrong size.
  struct {
    std::string graph;
    std::string message;
  } cases[] = {
      {R"(input: "x" ops { type: "TestAdd" input: "y" output: "y" })",
       "Check failed: data_tensors_.count\\(input_str\\) == 1 \\|\\| "
       "parameter_map_.count\\(input_str\\) == 1 Input y does not exist."},
      {R"(input: "x" ops { type: "TestAdd" input: "x" output: "x" })",
       "Check failed: data_tensors_.count\\(output_str\\) == 0 \\|\\| "
       "rnn_init_states_.count\\(output_str\\) == 1 Output x already exists, and is not an RNN "
       "state."},
      {R"(input: "x" ops { type: "TestAdd" input: "x" output: "h" }
          ops { type: "TestAdd" input: "x" output: "h" })",
       "Output h already exists, and is not an RNN state."},
      {R"(input: "x" parameter: "w" parameter_source: INLINE
          parameter_tensors { name: "w" } output: "w")",
       "Check failed: 1 == data_tensors_.count\\(output_str\\) Output not found: w"},
      {R"(input: "x" parameter: "x")",
       "Check failed: 0 == data_tensors_.count\\(param_str\\) Parameter x also defined as a "
       "normal data tensor. This should not happen: a tensor can only be defined once."},
      {R"(rnn_init_states { name: "s" batch: 1 } parameter: "s")",
       "Parameter s also defined as a normal data tensor."},
      {R"(parameter: "w" parameter: "w")",
       "Check failed: 0 == parameter_map_.count\\(param_str\\) Parameter w defined twice."},
      {R"(rnn_init_states { name: "s" batch: 1 } rnn_init_states { name: "s" batch: 1 })",
       "Check failed: 0 == rnn_init_states_.count\\(name\\) Rnn state s defined twice."},
      {R"(rnn_init_states { name: "s" batch: 2 })",
       "Check failed: src_state.batch\\(\\) == 1 The initialization state has to have batch "
       "size 1."},
      {R"(rnn_init_states { name: "s" batch: 1 depth: 2 data: 1 })",
       "Check failed: float_state->count\\(\\) == src_state.data_size\\(\\) Source state has "
       "incorrect size of data."},
      {R"(rnn_init_states { name: "s" batch: 1 depth: -2 })", "Check failed: depth >= 0 "},
      {R"(parameter: "w")",
       "The compute graph has parameters, but no source provided.*Check failed: "
       "LoadParamsFromSource\\(proto\\) "},
      {R"(parameter: "w" parameter_source: SSTABLE)",
       "Android does not support sstable source yet.*LoadParamsFromSource"},
      {R"(parameter: "w" parameter_source: INLINE parameter_tensors { name: "z" })",
       "Found unused or duplicate parameter: z"},
      {R"(parameter: "w" parameter_source: INLINE parameter_tensors { name: "w" }
          parameter_tensors { name: "w" })",
       "Found unused or duplicate parameter: w"},
      {R"(parameter: "w" parameter_source: INLINE parameter_tensors { batch: 1 })",
       "Check failed: tensor.has_name\\(\\) "},
      {R"(parameter: "w2" parameter: "w1" parameter: "w0" parameter_source: INLINE
          parameter_tensors { name: "w1" })",
       "Some parameters are not initialized from sources:.*\tw0.*\tw2.*"
       "Check failed: LoadParamsFromSource"},
      {R"(parameter: "w" parameter_source: TENSOR_PACK )" + pack,
       "Check failed: 1 == parameter_map_.count\\(key\\) "},
      {R"(parameter: "w" parameter: "stray" parameter: "v" parameter_source: TENSOR_PACK )" + pack,
       "Some parameters are not initialized from sources:.*\tv.*LoadParamsFromSource"},
      {R"(parameter: "w" parameter_source: INLINE
          parameter_tensors { name: "w" batch: 1 depth: 2 data: 1 })",
       "Check failed: tensor_proto.data_size\\(\\) == count\\(\\) "},
  };
  // In the unfilled case the pattern expects w0 before w2, though w2 is declared first. With the
  // pack, "stray" undeclared fails, and declaring it moves the failure to the missing v.
  for (const auto& c : cases) {
    const ComputeGraphProto proto = GraphFromText(c.graph);
    EXPECT_DEATH(ComputeGraph graph(proto), c.message) << c.graph;
  }
}

// Names from a graph (tensor names, operator types) reach the records C-escaped: a control
// byte, a newline or a byte above 0x7F in a name is never written to the log as it is.
TEST(ComputeGraphDeathTest, WritesNamesFromTheGraphCEscaped) {
  // kOdd holds a control byte, a newline and a byte above 0x7F. kEscaped is its C-escaped form:
  // octal for the two bytes, \n for the newline.
  const std::string kOdd = "n\x01\n\xff";
  const std::string kEscaped = "n\\001\\n\\377";
  // Each graph is parsed from readable text, then setters put kOdd into the names, so the odd
  // bytes reach the graph unchanged.
  ComputeGraphProto no_output = GraphFromText(R"(input: "x" output: "o")");
  no_output.set_output(0, kOdd);
  ComputeGraphProto no_input = GraphFromText(R"(input: "x" ops { type: "TestAdd" input: "i" })");
  no_input.mutable_ops(0)->set_input(0, kOdd);
  ComputeGraphProto output_twice =
      GraphFromText(R"(input: "x" ops { type: "TestAdd" input: "x" output: "x" })");
  // The graph input, the operator's input and its output all become kOdd. The input check passes,
  // so only the output clash fails.
  output_twice.set_input(0, kOdd);
  output_twice.mutable_ops(0)->set_input(0, kOdd);
  output_twice.mutable_ops(0)->set_output(0, kOdd);
  ComputeGraphProto state_twice = GraphFromText(
      R"(rnn_init_states { name: "s" batch: 1 } rnn_init_states { name: "s" batch: 1 })");
  // Both states get kOdd, so the duplicate is still found.
  state_twice.mutable_rnn_init_states(0)->set_name(kOdd);
  state_twice.mutable_rnn_init_states(1)->set_name(kOdd);
  ComputeGraphProto parameter_twice = GraphFromText(R"(parameter: "w" parameter: "w")");
  parameter_twice.set_parameter(0, kOdd);
  parameter_twice.set_parameter(1, kOdd);
  ComputeGraphProto data_parameter = GraphFromText(R"(input: "x" parameter: "x")");
  // The input and the parameter share kOdd, so the parameter clashes with a data tensor.
  data_parameter.set_input(0, kOdd);
  data_parameter.set_parameter(0, kOdd);
  ComputeGraphProto unused =
      GraphFromText(R"(parameter: "w" parameter_source: INLINE parameter_tensors { name: "z" })");
  // The inline tensor's name matches no declared parameter.
  unused.mutable_parameter_tensors(0)->set_name(kOdd);
  ComputeGraphProto pending = GraphFromText(
      R"(parameter: "w" parameter: "v" parameter_source: INLINE parameter_tensors { name: "w" })");
  // v becomes kOdd and no inline tensor has that name, so it is reported as not filled.
  pending.set_parameter(1, kOdd);
  const struct {
    ComputeGraphProto graph;
    std::string pattern;
  } kCases[] = {
      {no_output, Literal("Output not found: " + kEscaped + "\n")},
      {no_input, Literal("Input " + kEscaped + " does not exist.")},
      {output_twice, Literal("Output " + kEscaped + " already exists, and is not an RNN state.")},
      {state_twice, Literal("Rnn state " + kEscaped + " defined twice.")},
      {parameter_twice, Literal("Parameter " + kEscaped + " defined twice.")},
      {data_parameter, Literal("Parameter " + kEscaped + " also defined as a normal data tensor.")},
      {unused, Literal("Found unused or duplicate parameter: " + kEscaped + "\n")},
      {pending,
       "Some parameters are not initialized from sources:\n.*\t" + Literal(kEscaped) + "\n"},
  };
  for (const auto& c : kCases) {
    EXPECT_DEATH(ComputeGraph graph(c.graph), c.pattern) << c.graph.ShortDebugString();
  }

  // An operator type the registry does not know; the name of an input without a tensor.
  ComputeGraphProto unknown = GraphFromText(R"(input: "x" ops { type: "T" input: "x" })");
  unknown.mutable_ops(0)->set_type(kOdd);
  // An unknown operator type does not stop the graph from being built. The failure comes when a
  // context is made.
  ComputeGraph unknown_graph(unknown);
  EXPECT_DEATH(unknown_graph.CreateContext(), Literal("Key " + kEscaped + " not found.\n"));
  ComputeGraphProto recurrent = GraphFromText(R"(
    input: "x"
    rnn_init_states { name: "s" batch: 1 height: 1 width: 1 depth: 2 }
    ops { type: "TestAdd" input: "x" output: "copy" }
  )");
  recurrent.set_input(0, kOdd);
  recurrent.mutable_ops(0)->set_input(0, kOdd);
  // The recurrent state gives the graph enough to build a context; the operator reads the kOdd
  // input.
  ComputeGraph recurrent_graph(recurrent);
  std::unique_ptr<ComputeContext> context = recurrent_graph.CreateContext();
  GenericTensor empty;
  // Feeding a GenericTensor that holds nothing ends the run with a record naming the input,
  // escaped.
  EXPECT_DEATH(context->ComputeWithTensor({&empty}),
               Literal("Input " + kEscaped + " holds no tensor;"));
}

// Windowed layers whose window the geometry cannot take (a pad of 2^30, a window as large as
// an int): building the graph ends with a record naming the layer and what is out of range,
// for what the operator's message sets when the context is made, for a window whose size a
// filter input gives at the first step (an annotator's build trial). The bounds themselves are
// taken.
TEST(ComputeGraphDeathTest, WindowsOutOfRangeEndTheBuildNamingTheLayer) {
  // Two placeholders: the operator type and the fields of its Local2DConnection extension.
  const std::string kPool = R"(input: "x" output: "y" ops { type: "%s" input: "x" output: "y"
      [okalune.tarvex.Local2DConnection.ext] { %s } })";
  // Four placeholders: the filter tensor's fields, the operator type, an extra input, and the
  // extension fields.
  const std::string kFiltered = R"(input: "x" output: "y" parameter: "f" parameter_source: INLINE
      parameter_tensors { name: "f" %s }
      ops { type: "%s" input: "x" input: "f" %s output: "y"
            [okalune.tarvex.Local2DConnection.ext] { %s } })";
  // Replaces the placeholders from left to right, one per part.
  auto fill = [](std::string text, std::initializer_list<const char*> parts) {
    for (const char* part : parts) text.replace(text.find("%s"), 2, part);
    return text;
  };
  // A 1x1x1x1 filter with one value.
  const char kOneFilter[] = "batch: 1 height: 1 width: 1 depth: 1 data: 1";
  const struct {
    std::string graph;
    Shape input;  // fed at the first step, when the context is made without a fatal record
    const char* record;
  } kCases[] = {
      {fill(kPool, {"MaxPool", "ksize: 3 padding: EXPLICIT pad: 1073741824"}),
       {},
       "MaxPool: window pad 1073741824 is out of range (at most 16777216 in magnitude)"},
      {fill(kPool, {"AveragePool", "ksize: 2147483647 padding: SAME"}),
       {},
       "AveragePool: window height 2147483647 is out of range (at most 16777216)"},
      {fill(kPool, {"L2Pool", "kheight: 3 kwidth: 3 stride: 16777217"}),
       {},
       "L2Pool: window stride 16777217 is out of range (at most 16777216)"},
      {fill(kFiltered, {kOneFilter, "Conv", "", "padding: EXPLICIT pad: -1073741824"}),
       {},
       "Conv: window pad -1073741824 is out of range (at most 16777216 in magnitude)"},
      // Filters without values may have any height and width.
      {fill(kFiltered,
            {"batch: 0 height: 2147483647 width: 1 depth: 1", "Conv", "", "padding: SAME"}),
       {1, 5, 5, 1},
       "Conv: window height 2147483647 is out of range (at most 16777216)"},
      {fill(kFiltered,
            {"batch: 1 height: 1 width: 2147483647 depth: 0", "DepthwiseConv", "", "stride: 1"}),
       {1, 5, 5, 0},
       "DepthwiseConv: window width 2147483647 is out of range (at most 16777216)"},
      {fill(kFiltered,
            {kOneFilter, "LocallyConnected", R"(input: "f")", "padding: EXPLICIT pad: 16777217"}),
       {},
       "LocallyConnected: window pad 16777217 is out of range (at most 16777216 in magnitude)"},
  };
  // Building, making the context and running the first step all happen inside the death check, so
  // the record may come at whichever step finds the window out of range.
  for (const auto& c : kCases) {
    const ComputeGraphProto proto = GraphFromText(c.graph);
    EXPECT_DEATH(
        {
          ComputeGraph graph(proto);
          std::unique_ptr<ComputeContext> context = graph.CreateContext();
          std::unique_ptr<GenericTensor> x = MakeTensor(c.input);
          context->ComputeWithTensor({x.get()});
        },
        Literal(c.record))
        << c.graph;
  }

  // At the bounds: a 2^24 window with a stride and a pad of 2^24 over one value gives 2 x 2
  // windows, each holding the value or nothing.
  ComputeGraph at_bounds(GraphFromText(fill(
      kPool, {"MaxPool", "ksize: 16777216 stride: 16777216 padding: EXPLICIT pad: 16777216"})));
  std::unique_ptr<ComputeContext> context = at_bounds.CreateContext();
  std::unique_ptr<GenericTensor> x = MakeTensor({1, 1, 1, 1}, {7});
  context->ComputeWithTensor({x.get()});
  // The padded width is 1 + 2 x 16777216 = 33554433. With a 16777216 window and stride that gives
  // (33554433 - 16777216) / 16777216 + 1 = 2 positions per side, so the output is 2x2.
  EXPECT_EQ(ShapeOf(*context->GetOutput(0)), (Shape{1, 2, 2, 1}));
}

}  // namespace
}  // namespace tarvex
}  // namespace okalune
