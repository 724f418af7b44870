// The neural-net model schema: tensors, operators and graphs with their field numbers,
// encodings, defaults and closed enums, and the twelve operator parameter extensions
// under their numbers.

#include "learning/tarvex/tarvex.pb.h"

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/testing/wire_testing.h"

namespace okalune {
namespace tarvex {
namespace {

using lumenta_vexil::wire_testing::Bytes;
using lumenta_vexil::wire_testing::ExpectFieldWireForms;
using lumenta_vexil::wire_testing::ExpectKeptAsUnknown;
using lumenta_vexil::wire_testing::Hex;
using lumenta_vexil::wire_testing::Parsed;
using lumenta_vexil::wire_testing::Wire;

// A negative int32 or int64 is sign-extended to 64 bits before varint encoding, so -1 always takes
// ten bytes: nine carry the continuation bit and the last is 01. Tests of negative fields append
// this after the field's tag byte.
const char kMinusOne[] = "FF FF FF FF FF FF FF FF FF 01";

// GetTypeName reports the full name including the package prefix. Renaming a message, or moving
// the schema to another package, therefore fails this case by name.
TEST(TarvexSchema, TypeNamesFollowThePackage) {
  struct {
    std::string actual;
    const char* expected;
  } cases[] = {
      {TensorProto().GetTypeName(), "okalune.tarvex.TensorProto"},
      {TensorProtos().GetTypeName(), "okalune.tarvex.TensorProtos"},
      {OperatorProto().GetTypeName(), "okalune.tarvex.OperatorProto"},
      {ComputeGraphProto().GetTypeName(), "okalune.tarvex.ComputeGraphProto"},
      {ImageModelProto().GetTypeName(), "okalune.tarvex.ImageModelProto"},
      {ClassificationItem().GetTypeName(), "okalune.tarvex.ClassificationItem"},
      {ClassificationResult().GetTypeName(), "okalune.tarvex.ClassificationResult"},
      {OutputShapeParam().GetTypeName(), "okalune.tarvex.OutputShapeParam"},
      {DepthConcatParam().GetTypeName(), "okalune.tarvex.DepthConcatParam"},
      {DepthSplitParam().GetTypeName(), "okalune.tarvex.DepthSplitParam"},
      {Local2DConnection().GetTypeName(), "okalune.tarvex.Local2DConnection"},
      {LocalRespNormParam().GetTypeName(), "okalune.tarvex.LocalRespNormParam"},
      {SoftmaxActivationParam().GetTypeName(), "okalune.tarvex.SoftmaxActivationParam"},
      {DepthwiseMaxParam().GetTypeName(), "okalune.tarvex.DepthwiseMaxParam"},
      {GemmParam().GetTypeName(), "okalune.tarvex.GemmParam"},
      {LSTMParam().GetTypeName(), "okalune.tarvex.LSTMParam"},
      {InterpParam().GetTypeName(), "okalune.tarvex.InterpParam"},
      {BatchNormalizationParam().GetTypeName(), "okalune.tarvex.BatchNormalizationParam"},
      {DepthwiseConvParam().GetTypeName(), "okalune.tarvex.DepthwiseConvParam"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(TarvexSchema, TensorFieldsHaveTheirNumbersAndEncodings) {
  using T = TensorProto;
  // Each tag byte is the field number shifted left three bits, plus the wire type. For example, 08
  // is field 1 as a varint, 2A is field 5 length-delimited, 3D is field 7 as fixed32 and 4A is
  // field 9. scale set to its default 1.0 is still written, because proto2 tracks presence rather
  // than comparing with the default.
  ExpectFieldWireForms<T>({
      {"shape, data and name",
       [](T* m) {
         m->set_batch(1);
         m->set_height(1);
         m->set_width(2);
         m->set_depth(1);
         // Repeated floats are written packed. The tag 2A and the length 08 are followed by two
         // little-endian IEEE floats: 1.0 is 00 00 80 3F and 2.0 is 00 00 00 40.
         m->add_data(1.0f);
         m->add_data(2.0f);
         // name is field 9, so its bytes come after the data; 78 is the single byte of "x".
         m->set_name("x");
       },
       "08 01 10 01 18 02 20 01 2A 08 00 00 80 3F 00 00 00 40 4A 01 78"},
      {"batch, negative", [](T* m) { m->set_batch(-1); }, std::string("08 ") + kMinusOne},
      {"compress_mode", [](T* m) { m->set_compress_mode(TensorProto::FLOAT16); }, "30 02"},
      {"scale, explicitly its default", [](T* m) { m->set_scale(1.0f); }, "3D 00 00 80 3F"},
      {"compressed_data", [](T* m) { m->set_compressed_data(std::string("\x80\x7F", 2)); },
       "42 02 80 7F"},
  });
  // Each element of the repeated TensorProto at field 1 is a length-prefixed sub-message (0A 03),
  // whose body holds only that element's name field.
  ExpectFieldWireForms<TensorProtos>({
      {"tensors",
       [](TensorProtos* m) {
         m->add_tensors()->set_name("a");
         m->add_tensors()->set_name("b");
       },
       "0A 03 4A 01 61 0A 03 4A 01 62"},
  });
}

// The parser must accept packed floats, unpacked floats and any mix of the two, appending values
// in the order they arrive. Whatever the input, serialization writes one packed run.
TEST(TarvexSchema, TensorDataIsReadInEitherFormAndWrittenPacked) {
  const std::string packed = "2A 08 00 00 80 3F 00 00 00 40";
  // The three inputs are fully unpacked, packed then unpacked, and unpacked then packed. All three
  // must give the same two values.
  for (const char* wire : {"2D 00 00 80 3F 2D 00 00 00 40", "2A 04 00 00 80 3F 2D 00 00 00 40",
                           "2D 00 00 80 3F 2A 04 00 00 00 40"}) {
    SCOPED_TRACE(wire);
    TensorProto parsed = Parsed<TensorProto>(wire);
    ASSERT_EQ(parsed.data_size(), 2);
    EXPECT_EQ(parsed.data(0), 1.0f);
    EXPECT_EQ(parsed.data(1), 2.0f);
    EXPECT_EQ(Wire(parsed), packed);
  }
  // A packed run of 3 bytes cannot hold whole 4-byte floats, so parsing fails instead of dropping
  // the tail.
  TensorProto broken;
  EXPECT_FALSE(broken.ParseFromString(Bytes("2A 03 00 00 00")));
}

TEST(TarvexSchema, UnsetFieldsReadTheirNonZeroDefaults) {
  // Parsing sets scale to 2.0 and compress_mode to 1, so that Clear has present fields to reset.
  TensorProto tensor = Parsed<TensorProto>("3D 00 00 00 40 30 01");
  tensor.Clear();
  // The default instance and the cleared message must agree: scale reads its declared default 1.0,
  // has_scale is false, and nothing is serialized.
  for (const TensorProto* t :
       {&TensorProto::default_instance(), static_cast<const TensorProto*>(&tensor)}) {
    EXPECT_EQ(t->scale(), 1.0f);
    EXPECT_FALSE(t->has_scale());
    EXPECT_EQ(t->compress_mode(), TensorProto::UNCOMPRESSED);
    EXPECT_EQ(Wire(*t), "");
  }
  ComputeGraphProto graph;
  // parameter_source defaults to SSTABLE, whose number is 1. An unset field therefore reads as
  // non-zero while has_parameter_source stays false.
  EXPECT_EQ(graph.parameter_source(), ComputeGraphProto::SSTABLE);
  EXPECT_EQ(static_cast<int>(graph.parameter_source()), 1);
  EXPECT_FALSE(graph.has_parameter_source());
  ImageModelProto image;
  // The declared defaults of ImageModelProto apply while unset: extra6 0.0, extra7 1.0 and extra8
  // 3. None of them is written.
  EXPECT_EQ(image.extra6(), 0.0f);
  EXPECT_EQ(image.extra7(), 1.0f);
  EXPECT_EQ(image.extra8(), 3);
  EXPECT_EQ(Wire(image), "");
}

TEST(TarvexSchema, OperatorFieldsHaveTheirNumbersAndEncodings) {
  using O = OperatorProto;
  // OperatorProto fields 1 to 3 are strings, fields 4 to 7 are repeated floats, and field 8
  // (sliced_ranges) is a nested TensorProto. The nested TensorProto's depth 4 appears as 20 04
  // inside a two-byte body.
  ExpectFieldWireForms<O>({
      {"type", [](O* m) { m->set_type("Conv"); }, "0A 04 43 6F 6E 76"},
      {"input",
       [](O* m) {
         m->add_input("a");
         m->add_input("b");
       },
       "12 01 61 12 01 62"},
      {"output", [](O* m) { m->add_output("c"); }, "1A 01 63"},
      {"input_mins, unpacked",
       [](O* m) {
         // The range fields are not packed on output. Each value gets its own fixed32 tag (25 is
         // field 4 with wire type 5) and four bytes; 00 00 00 3F is 0.5.
         m->add_input_mins(0.5f);
         m->add_input_mins(1.0f);
       },
       "25 00 00 00 3F 25 00 00 80 3F"},
      {"input_maxs", [](O* m) { m->add_input_maxs(0.5f); }, "2D 00 00 00 3F"},
      {"output_mins", [](O* m) { m->add_output_mins(0.5f); }, "35 00 00 00 3F"},
      {"output_maxs", [](O* m) { m->add_output_maxs(0.5f); }, "3D 00 00 00 3F"},
      {"sliced_ranges", [](O* m) { m->mutable_sliced_ranges()->set_depth(4); }, "42 02 20 04"},
  });
}

// The four range fields also accept the packed form on input, with wire type 2 and tags 22, 2A, 32
// and 3A for fields 4 to 7. Nothing lands in unknown fields. Serialization splits each packed run
// into one fixed32 entry per value, as the two-value last case shows.
TEST(TarvexSchema, OperatorRangesAreReadPackedAndWrittenUnpacked) {
  struct {
    const char* packed;
    const char* unpacked;
  } cases[] = {
      {"22 04 00 00 00 3F", "25 00 00 00 3F"},
      {"2A 04 00 00 00 3F", "2D 00 00 00 3F"},
      {"32 04 00 00 00 3F", "35 00 00 00 3F"},
      {"3A 08 00 00 00 3F 00 00 80 3F", "3D 00 00 00 3F 3D 00 00 80 3F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.packed);
    OperatorProto parsed = Parsed<OperatorProto>(c.packed);
    EXPECT_EQ(Hex(parsed.unknown_fields()), "");
    EXPECT_EQ(Wire(parsed), c.unpacked);
  }
}

TEST(TarvexSchema, GraphFieldsHaveTheirNumbersAndEncodings) {
  using G = ComputeGraphProto;
  // In ComputeGraphProto, ops is a repeated OperatorProto at field 7 (tag 3A) and rnn_init_states
  // is a repeated TensorProto at field 8 (tag 42).
  ExpectFieldWireForms<G>({
      {"input", [](G* m) { m->add_input("i"); }, "0A 01 69"},
      {"parameter", [](G* m) { m->add_parameter("p"); }, "12 01 70"},
      {"tensor_pack_file", [](G* m) { m->set_tensor_pack_file("f"); }, "1A 01 66"},
      {"parameter_tensors", [](G* m) { m->add_parameter_tensors()->set_name("w"); },
       "22 03 4A 01 77"},
      {"parameter_source", [](G* m) { m->set_parameter_source(ComputeGraphProto::INLINE); },
       "28 02"},
      {"output", [](G* m) { m->add_output("o"); }, "32 01 6F"},
      {"ops",
       [](G* m) {
         m->add_ops()->set_type("Relu");
         // An op with no fields set still occupies one element of the repeated field, so it is
         // written as tag 3A with length 00.
         m->add_ops();
       },
       "3A 06 0A 04 52 65 6C 75 3A 00"},
      {"rnn_init_states", [](G* m) { m->add_rnn_init_states()->set_batch(1); }, "42 02 08 01"},
      {"release_after_last_use", [](G* m) { m->set_release_after_last_use(true); }, "48 01"},
      {"extra_strings, extra16 and extra17",
       [](G* m) {
         // Field numbers from 16 up need a two-byte tag. extra16, a string, encodes (16 << 3) | 2
         // = 130 as the varint 82 01, and extra17 gives 138 as 8A 01. extra_strings at field 15
         // still fits in the single byte 7A.
         m->add_extra_strings("a");
         m->set_extra16("b");
         m->set_extra17("c");
       },
       "7A 01 61 82 01 01 62 8A 01 01 63"},
  });
}

TEST(TarvexSchema, UnusedMessagesHaveTheirNumbersAndEncodings) {
  using I = ImageModelProto;
  ExpectFieldWireForms<I>({
      {"graph", [](I* m) { m->mutable_graph()->add_input("i"); }, "0A 03 0A 01 69"},
      {"extra2 to extra5",
       [](I* m) {
         m->set_extra2(2);
         m->set_extra3(3);
         m->set_extra4(4);
         // extra5 = -1 is written as the ten bytes of kMinusOne. It is therefore a plain signed
         // varint field, not a zigzag one.
         m->set_extra5(-1);
       },
       std::string("10 02 18 03 20 04 28 ") + kMinusOne},
      {"extra6 and extra7",
       [](I* m) {
         m->set_extra6(0.5f);
         m->set_extra7(1.0f);
       },
       "35 00 00 00 3F 3D 00 00 80 3F"},
      {"extra8", [](I* m) { m->set_extra8(3); }, "40 03"},
      {"extra9", [](I* m) { m->set_extra9(true); }, "48 01"},
      {"extra10, unpacked",
       [](I* m) {
         // extra10 is a repeated integer written unpacked, so each value carries its own tag 50
         // (field 10, varint).
         m->add_extra10(1);
         m->add_extra10(2);
       },
       "50 01 50 02"},
  });
  // The packed form (tag 52, length 02) is still read, and it is written back unpacked.
  EXPECT_EQ(Wire(Parsed<ImageModelProto>("52 02 01 02")), "50 01 50 02");
  // score is a float at field 2, so its tag is 15 (wire type 5) and 0.5 follows as four bytes.
  ExpectFieldWireForms<ClassificationItem>({
      {"label", [](ClassificationItem* m) { m->set_label("l"); }, "0A 01 6C"},
      {"score", [](ClassificationItem* m) { m->set_score(0.5f); }, "15 00 00 00 3F"},
  });
  // items nests ClassificationItem messages at field 1, so the label's own 0A 01 6C forms a
  // three-byte body.
  ExpectFieldWireForms<ClassificationResult>({
      {"items", [](ClassificationResult* m) { m->add_items()->set_label("l"); }, "0A 03 0A 01 6C"},
  });
}

// The enums are closed. A value the schema does not declare is not stored: has_ stays false, and
// the whole tag-and-value pair is kept unchanged as an unknown field.
TEST(TarvexSchema, EnumsKeepOnlyTheirDeclaredValues) {
  struct Case {
    const char* wire;
    bool stored;
  };
  // compress_mode declares 0 to 2, so 3 and 5 fall outside it.
  const std::vector<Case> compress_mode = {
      {"30 00", true}, {"30 01", true}, {"30 02", true}, {"30 03", false}, {"30 05", false}};
  for (const Case& c : compress_mode) {
    SCOPED_TRACE(c.wire);
    TensorProto parsed = Parsed<TensorProto>(c.wire);
    EXPECT_EQ(parsed.has_compress_mode(), c.stored);
    EXPECT_EQ(Hex(parsed.unknown_fields()), c.stored ? "" : Hex(Bytes(c.wire)));
  }
  // parameter_source declares only 1 to 3, so 0 is rejected along with 4.
  const std::vector<Case> parameter_source = {
      {"28 00", false}, {"28 01", true}, {"28 02", true}, {"28 03", true}, {"28 04", false}};
  for (const Case& c : parameter_source) {
    SCOPED_TRACE(c.wire);
    ComputeGraphProto parsed = Parsed<ComputeGraphProto>(c.wire);
    EXPECT_EQ(parsed.has_parameter_source(), c.stored);
    EXPECT_EQ(Hex(parsed.unknown_fields()), c.stored ? "" : Hex(Bytes(c.wire)));
  }
  const std::vector<Case> padding = {
      {"18 00", false}, {"18 01", true}, {"18 02", true}, {"18 03", true}, {"18 04", false}};
  for (const Case& c : padding) {
    SCOPED_TRACE(c.wire);
    Local2DConnection parsed = Parsed<Local2DConnection>(c.wire);
    EXPECT_EQ(parsed.has_padding(), c.stored);
    EXPECT_EQ(Hex(parsed.unknown_fields()), c.stored ? "" : Hex(Bytes(c.wire)));
    // An undeclared padding value leaves the getter at the declared default VALID, not at the
    // number received.
    if (!c.stored) {
      EXPECT_EQ(parsed.padding(), Local2DConnection::VALID);
    }
  }
  // region_type declares only 0 and 1.
  const std::vector<Case> region_type = {{"28 00", true}, {"28 01", true}, {"28 02", false}};
  for (const Case& c : region_type) {
    SCOPED_TRACE(c.wire);
    LocalRespNormParam parsed = Parsed<LocalRespNormParam>(c.wire);
    EXPECT_EQ(parsed.has_region_type(), c.stored);
    EXPECT_EQ(Hex(parsed.unknown_fields()), c.stored ? "" : Hex(Bytes(c.wire)));
  }
  // An unknown enum value survives a round trip but changes position. Known fields are written
  // first and unknown ones after them, so 30 05 ends up behind the name.
  TensorProto tensor = Parsed<TensorProto>("30 05 4A 01 78");
  EXPECT_EQ(Wire(tensor), "4A 01 78 30 05");
}

TEST(TarvexSchema, FreeNumbersAreKept) {
  // OperatorProto: 9 to 999 undeclared; 1000 and up are extensions, none registered here.
  ExpectKeptAsUnknown<OperatorProto>({"48 01", "C0 3E 01", "E8 97 85 FC 01 03"});
  // 50 and 70 are fields 10 and 14, which fall between the declared fields 9 and 15.
  ExpectKeptAsUnknown<ComputeGraphProto>({"50 01", "70 01"});
  ExpectKeptAsUnknown<ImageModelProto>({"C0 3E 01", "80 A4 E8 03 01"});
  // Unknown fields are written after known ones, so the unknown field that was read first comes
  // back second.
  OperatorProto op = Parsed<OperatorProto>("C0 3E 01 0A 01 74");
  EXPECT_EQ(Wire(op), "0A 01 74 C0 3E 01");
}

TEST(TarvexSchema, ParameterFieldsHaveTheirNumbersAndEncodings) {
  // Each parameter message numbers its own fields from 1. The large numbers tested further down
  // only say where a parameter sits inside OperatorProto.
  ExpectFieldWireForms<OutputShapeParam>({
      {"height, width, depth",
       [](OutputShapeParam* m) {
         m->set_height(2);
         m->set_width(3);
         m->set_depth(-1);
       },
       std::string("08 02 10 03 18 ") + kMinusOne},
  });
  ExpectFieldWireForms<DepthConcatParam>({
      {"flatten", [](DepthConcatParam* m) { m->set_flatten(true); }, "08 01"},
  });
  ExpectFieldWireForms<DepthSplitParam>({
      {"groups, explicitly its default", [](DepthSplitParam* m) { m->set_groups(1); }, "08 01"},
  });
  using L = Local2DConnection;
  ExpectFieldWireForms<L>({
      {"ksize, stride, padding",
       [](L* m) {
         m->set_ksize(3);
         m->set_stride(2);
         // SAME travels as value 2 at field 3, giving 18 02.
         m->set_padding(Local2DConnection::SAME);
       },
       "08 03 10 02 18 02"},
      {"ksize, negative", [](L* m) { m->set_ksize(-1); }, std::string("08 ") + kMinusOne},
      {"pad", [](L* m) { m->set_pad(1); }, "20 01"},
      {"kheight and kwidth",
       [](L* m) {
         m->set_kheight(5);
         m->set_kwidth(6);
       },
       "28 05 30 06"},
      {"extra7 and extra8",
       [](L* m) {
         m->set_extra7(7);
         m->set_extra8(8);
       },
       "38 07 40 08"},
  });
  using N = LocalRespNormParam;
  ExpectFieldWireForms<N>({
      {"range, bias, alpha, beta, region_type",
       [](N* m) {
         m->set_range(2);
         m->set_bias(1.0f);
         m->set_alpha(0.5f);
         m->set_beta(2.0f);
         // bias, alpha and beta are floats (tags 15, 1D and 25), with 2.0 written as 00 00 00 40.
         // WITHIN_DEPTH is value 1 at field 5.
         m->set_region_type(LocalRespNormParam::WITHIN_DEPTH);
       },
       "08 02 15 00 00 80 3F 1D 00 00 00 3F 25 00 00 00 40 28 01"},
  });
  ExpectFieldWireForms<SoftmaxActivationParam>({
      {"beta", [](SoftmaxActivationParam* m) { m->set_beta(0.5f); }, "0D 00 00 00 3F"},
  });
  ExpectFieldWireForms<DepthwiseMaxParam>({
      {"pool_size", [](DepthwiseMaxParam* m) { m->set_pool_size(3); }, "08 03"},
  });
  ExpectFieldWireForms<GemmParam>({
      {"reorder_input", [](GemmParam* m) { m->set_reorder_input(true); }, "08 01"},
  });
  ExpectFieldWireForms<LSTMParam>({
      {"clip_lstm_c", [](LSTMParam* m) { m->set_clip_lstm_c(50.0f); }, "0D 00 00 48 42"},
      {"extra2, empty", [](LSTMParam* m) { m->set_extra2(""); }, "12 00"},
  });
  ExpectFieldWireForms<InterpParam>({
      {"zoom_factor", [](InterpParam* m) { m->set_zoom_factor(2); }, "08 02"},
  });
  ExpectFieldWireForms<BatchNormalizationParam>({
      {"per_depth", [](BatchNormalizationParam* m) { m->set_per_depth(true); }, "08 01"},
  });
  ExpectFieldWireForms<DepthwiseConvParam>({
      {"depth_multiplier", [](DepthwiseConvParam* m) { m->set_depth_multiplier(2); }, "08 02"},
  });
}

TEST(TarvexSchema, ParameterDefaults) {
  Local2DConnection connection;
  // Unset, Local2DConnection reads ksize 0, stride 1, padding VALID and pad 0. has_ stays false
  // for the fields with non-zero defaults.
  EXPECT_EQ(connection.ksize(), 0);
  EXPECT_EQ(connection.stride(), 1);
  EXPECT_EQ(connection.padding(), Local2DConnection::VALID);
  EXPECT_EQ(connection.pad(), 0);
  EXPECT_FALSE(connection.has_stride() || connection.has_padding());
  EXPECT_EQ(DepthSplitParam().groups(), 1);
  EXPECT_EQ(LocalRespNormParam().region_type(), LocalRespNormParam::ACROSS_DEPTH);
  EXPECT_EQ(SoftmaxActivationParam().beta(), 1.0f);
  EXPECT_EQ(DepthwiseMaxParam().pool_size(), 2);
  EXPECT_FALSE(GemmParam().reorder_input());
  EXPECT_EQ(LSTMParam().clip_lstm_c(), 0.0f);
  EXPECT_EQ(InterpParam().zoom_factor(), 1);
  EXPECT_FALSE(BatchNormalizationParam().per_depth());
  EXPECT_EQ(DepthwiseConvParam().depth_multiplier(), 1);
  // beta arriving as a varint is not the float field.
  SoftmaxActivationParam softmax = Parsed<SoftmaxActivationParam>("08 05");
  // Tag 08 means field 1 with varint type, but beta is a float at field 1 (tag 0D). The mismatched
  // pair is therefore kept as unknown, beta keeps its default 1.0, and the bytes are written back
  // unchanged.
  EXPECT_FALSE(softmax.has_beta());
  EXPECT_EQ(softmax.beta(), 1.0f);
  EXPECT_EQ(Wire(softmax), "08 05");
}

// Each tag is the varint of (number << 3) | 2. For Local2DConnection, 66070909 * 8 + 2 =
// 528567274. Its low seven bits are 0x6A, which with the continuation bit set gives the first byte
// EA.
TEST(TarvexSchema, ParametersTravelAsOperatorExtensionsUnderTheirNumbers) {
  // Tag bytes of each extension number with wire type 2, then an empty payload.
  struct {
    const char* message;
    int number;
    const char* tag;
    std::function<bool(const OperatorProto&)> has;
    // identifier_number comes from the generated extension identifier, so a listed number that
    // disagrees with the schema fails the case.
    int identifier_number;
  } cases[] = {
      {"OutputShapeParam", 76096650, "D2 C8 A4 A2 02",
       [](const OperatorProto& op) { return op.HasExtension(OutputShapeParam::ext); },
       OutputShapeParam::ext.number()},
      {"DepthConcatParam", 76197318, "B2 DC D5 A2 02",
       [](const OperatorProto& op) { return op.HasExtension(DepthConcatParam::ext); },
       DepthConcatParam::ext.number()},
      {"DepthSplitParam", 85919150, "F2 DA E0 C7 02",
       [](const OperatorProto& op) { return op.HasExtension(DepthSplitParam::ext); },
       DepthSplitParam::ext.number()},
      {"Local2DConnection", 66070909, "EA 97 85 FC 01",
       [](const OperatorProto& op) { return op.HasExtension(Local2DConnection::ext); },
       Local2DConnection::ext.number()},
      {"LocalRespNormParam", 66070951, "BA 9A 85 FC 01",
       [](const OperatorProto& op) { return op.HasExtension(LocalRespNormParam::ext); },
       LocalRespNormParam::ext.number()},
      {"SoftmaxActivationParam", 74101090, "92 96 D6 9A 02",
       [](const OperatorProto& op) { return op.HasExtension(SoftmaxActivationParam::ext); },
       SoftmaxActivationParam::ext.number()},
      {"DepthwiseMaxParam", 74877767, "BA B4 D1 9D 02",
       [](const OperatorProto& op) { return op.HasExtension(DepthwiseMaxParam::ext); },
       DepthwiseMaxParam::ext.number()},
      {"GemmParam", 85355879, "BA D6 CD C5 02",
       [](const OperatorProto& op) { return op.HasExtension(GemmParam::ext); },
       GemmParam::ext.number()},
      {"LSTMParam", 78123273, "CA 90 82 AA 02",
       [](const OperatorProto& op) { return op.HasExtension(LSTMParam::ext); },
       LSTMParam::ext.number()},
      {"InterpParam", 79077767, "BA 98 D4 AD 02",
       [](const OperatorProto& op) { return op.HasExtension(InterpParam::ext); },
       InterpParam::ext.number()},
      {"BatchNormalizationParam", 93265411, "9A E0 E3 E3 02",
       [](const OperatorProto& op) { return op.HasExtension(BatchNormalizationParam::ext); },
       BatchNormalizationParam::ext.number()},
      {"DepthwiseConvParam", 37961023, "FA D3 E7 90 01",
       [](const OperatorProto& op) { return op.HasExtension(DepthwiseConvParam::ext); },
       DepthwiseConvParam::ext.number()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The payload length 00 makes a parameter message that is present but empty.
    const std::string wire = std::string(c.tag) + " 00";
    OperatorProto op = Parsed<OperatorProto>(wire);
    EXPECT_EQ(c.identifier_number, c.number);
    EXPECT_TRUE(c.has(op));
    EXPECT_EQ(Hex(op.unknown_fields()), "");
    // The round trip must reproduce the tag exactly, so the extension is written back under the
    // same number and wire type.
    EXPECT_EQ(Wire(op), wire);
    // No other parameter kind claims these bytes.
    int claimed = 0;
    // Counts how many of the twelve identifiers report the extension. A count other than 1 means
    // two parameter kinds share a number, or none matched.
    for (const auto& other : cases) claimed += other.has(op) ? 1 : 0;
    EXPECT_EQ(claimed, 1);
  }
}

TEST(TarvexSchema, ExtensionPayloadIsTheParameterMessage) {
  // The input is type "Conv", followed by the Local2DConnection extension with a six-byte payload
  // holding ksize 3, stride 2 and padding SAME.
  OperatorProto op = Parsed<OperatorProto>("0A 04 43 6F 6E 76 EA 97 85 FC 01 06 08 03 10 02 18 02");
  ASSERT_TRUE(op.HasExtension(Local2DConnection::ext));
  const Local2DConnection& connection = op.GetExtension(Local2DConnection::ext);
  EXPECT_EQ(connection.ksize(), 3);
  EXPECT_EQ(connection.stride(), 2);
  EXPECT_EQ(connection.padding(), Local2DConnection::SAME);
  // The known field and the extension come back in their original order and bytes.
  EXPECT_EQ(Wire(op), "0A 04 43 6F 6E 76 EA 97 85 FC 01 06 08 03 10 02 18 02");

  // The extension number sent as a varint is not the extension.
  OperatorProto varint = Parsed<OperatorProto>("E8 97 85 FC 01 03");
  EXPECT_FALSE(varint.HasExtension(Local2DConnection::ext));
  // GetExtension on an absent extension returns the parameter's defaults rather than failing, here
  // depth_multiplier 1.
  EXPECT_EQ(varint.GetExtension(DepthwiseConvParam::ext).depth_multiplier(), 1);
}

}  // namespace
}  // namespace tarvex
}  // namespace okalune
