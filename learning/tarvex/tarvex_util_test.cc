// The library's utilities: window geometry, kernel-size normalisation, reading model files,
// and the tensor dumps (exact PPM bytes, TensorProto files).

#include "learning/tarvex/tarvex_util.h"

#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/testing/hang_guard.h"
#include "util/testing/literal_pattern.h"
#include "util/testing/log_capture.h"
#include "util/testing/scratch_dir.h"

namespace okalune {
namespace tarvex {
namespace {

using lumenta_test::Literal;
using lumenta_test::ScratchDir;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

Local2DConnection Conn(int k, int stride, Local2DConnection::Padding padding, int pad = 0) {
  Local2DConnection conn;
  conn.set_kheight(k);
  conn.set_kwidth(k);
  conn.set_stride(stride);
  conn.set_padding(padding);
  conn.set_pad(pad);
  return conn;
}

TEST(GetOutputSizeAndPadding, FollowsThePaddingMode) {
  const auto VALID = Local2DConnection::VALID, SAME = Local2DConnection::SAME,
             EXPLICIT = Local2DConnection::EXPLICIT;
  struct {
    int in, k, stride;
    Local2DConnection::Padding padding;
    int pad;
    int out, out_pad;
  } cases[] = {
      {5, 3, 1, VALID, 0, 3, 0},    {5, 3, 2, SAME, 0, 3, 1},    {4, 3, 2, SAME, 0, 2, 0},
      {5, 3, 2, EXPLICIT, 1, 3, 1}, {10, 1, 5, VALID, 0, 2, -2}, {8, 3, 3, VALID, 0, 2, -1},
      {2, 3, 1, VALID, 0, 0, 0},    {7, 2, 3, SAME, 0, 3, 0},    {1, 5, 1, EXPLICIT, 0, -3, 0},
  };
  for (const auto& c : cases) {
    int oh = -99, ow = -99, ph = -99, pw = -99;
    GetOutputSizeAndPadding(c.in, c.in + 1, Conn(c.k, c.stride, c.padding, c.pad), &oh, &ow, &ph,
                            &pw);
    EXPECT_EQ(oh, c.out) << c.in << " " << c.k << " " << c.stride << " " << c.padding;
    EXPECT_EQ(ph, c.out_pad) << c.in << " " << c.k << " " << c.stride << " " << c.padding;
    // The width is one larger; checked through its own formula in the same table.
    int oh2, ow2, ph2, pw2;
    GetOutputSizeAndPadding(c.in + 1, c.in + 1, Conn(c.k, c.stride, c.padding, c.pad), &oh2, &ow2,
                            &ph2, &pw2);
    EXPECT_EQ(ow, ow2);
    EXPECT_EQ(pw, pw2);
  }
}

TEST(GetOutputSizeAndPaddingDeathTest, WindowAndStrideMustBePositive) {
  int oh, ow, ph, pw;
  EXPECT_DEATH(
      GetOutputSizeAndPadding(5, 5, Conn(0, 1, Local2DConnection::EXPLICIT), &oh, &ow, &ph, &pw),
      "Check failed: kheight > 0 ");
  Local2DConnection wide = Conn(3, 1, Local2DConnection::SAME);
  wide.set_kwidth(-1);
  EXPECT_DEATH(GetOutputSizeAndPadding(5, 5, wide, &oh, &ow, &ph, &pw),
               "Check failed: kwidth > 0 ");
  EXPECT_DEATH(
      GetOutputSizeAndPadding(5, 5, Conn(3, 0, Local2DConnection::SAME), &oh, &ow, &ph, &pw),
      "Check failed: stride > 0 ");
}

// Windows, strides and pads up to the largest int: the results are those of exact arithmetic
// (single precision for the VALID and SAME quotient), without overflowing on the way; results
// beyond an int are fatal.
TEST(GetOutputSizeAndPadding, LargeWindowsAndPadsDoNotOverflow) {
  const auto VALID = Local2DConnection::VALID, SAME = Local2DConnection::SAME,
             EXPLICIT = Local2DConnection::EXPLICIT;
  const struct {
    int in, k, stride;
    Local2DConnection::Padding padding;
    int pad;
    int out, out_pad;
  } cases[] = {
      {5, INT_MAX, 1, SAME, 0, 5, 1073741823},
      // 5 - INT_MAX + 1 is -2^31 in single precision.
      {5, INT_MAX, 1, VALID, 0, INT_MIN, -3},
      {0, INT_MAX, INT_MAX, VALID, 0, -1, -1073741823},
      {5, INT_MAX, 1, EXPLICIT, 1073741823, 5, 1073741823},
      {5, 3, INT_MAX, EXPLICIT, -1073741825, 0, -1073741825},
  };
  for (const auto& c : cases) {
    int oh = -99, ow = -99, ph = -99, pw = -99;
    GetOutputSizeAndPadding(c.in, c.in, Conn(c.k, c.stride, c.padding, c.pad), &oh, &ow, &ph, &pw);
    EXPECT_EQ(oh, c.out) << c.in << " " << c.k << " " << c.stride << " " << c.padding;
    EXPECT_EQ(ph, c.out_pad) << c.in << " " << c.k << " " << c.stride << " " << c.padding;
    EXPECT_EQ(ow, oh);
    EXPECT_EQ(pw, ph);
  }
}

TEST(GetOutputSizeAndPaddingDeathTest, ResultsBeyondAnIntAreFatal) {
  int oh, ow, ph, pw;
  EXPECT_DEATH(GetOutputSizeAndPadding(5, 6, Conn(3, 1, Local2DConnection::EXPLICIT, 1 << 30), &oh,
                                       &ow, &ph, &pw),
               Literal("A 3 x 3 window, stride 1, pad 1073741824, over a 5 x 6 input gives an "
                       "output of 2147483651 x 2147483652 with pads 1073741824 x 1073741824, "
                       "beyond an int."));
  EXPECT_DEATH(
      GetOutputSizeAndPadding(INT_MAX, 1, Conn(1, 1, Local2DConnection::SAME), &oh, &ow, &ph, &pw),
      Literal("A 1 x 1 window, stride 1, over a 2147483647 x 1 input gives an output of "
              "2147483648 x 1 with pads 0 x 0, beyond an int."));
}

TEST(NormalizeConnection, MakesTheKernelSizeConsistent) {
  Local2DConnection only_ksize;
  only_ksize.set_ksize(3);
  NormalizeConnection(&only_ksize);
  EXPECT_TRUE(only_ksize.has_kheight() && only_ksize.has_kwidth());
  EXPECT_EQ(only_ksize.kheight(), 3);
  EXPECT_EQ(only_ksize.kwidth(), 3);

  Local2DConnection equal;
  equal.set_kheight(2);
  equal.set_kwidth(2);
  NormalizeConnection(&equal);
  EXPECT_TRUE(equal.has_ksize());
  EXPECT_EQ(equal.ksize(), 2);

  Local2DConnection unequal;
  unequal.set_kheight(2);
  unequal.set_kwidth(3);
  NormalizeConnection(&unequal);
  EXPECT_FALSE(unequal.has_ksize());

  Local2DConnection all = only_ksize;
  NormalizeConnection(&all);  // consistent already: unchanged
  EXPECT_EQ(all.SerializeAsString(), only_ksize.SerializeAsString());
}

TEST(NormalizeConnectionDeathTest, InconsistentSizesAreFatal) {
  struct {
    int ksize, kheight, kwidth;  // -1: absent
    const char* message;
  } cases[] = {
      {3, 3, -1, "Check failed: conn->has_kwidth\\(\\) "},
      {3, -1, 3, "Check failed: conn->has_kheight\\(\\) "},
      {3, 5, 5, "Check failed: conn->ksize\\(\\) == conn->kheight\\(\\) "},
      {3, 3, 5, "Check failed: conn->ksize\\(\\) == conn->kwidth\\(\\) "},
  };
  for (const auto& c : cases) {
    Local2DConnection conn;
    conn.set_ksize(c.ksize);
    if (c.kheight >= 0) conn.set_kheight(c.kheight);
    if (c.kwidth >= 0) conn.set_kwidth(c.kwidth);
    EXPECT_DEATH(NormalizeConnection(&conn), c.message);
  }
}

TEST(PortableReadFileToProto, ReadsWholeFilesAndReportsTruncation) {
  ScratchDir dir("tarvex_util");
  ComputeGraphProto graph;
  graph.add_input("in");
  graph.add_output("out");
  graph.add_ops()->set_type("Relu");
  const std::string bytes = graph.SerializeAsString();
  WriteAll(dir.Path("graph.pb"), bytes);
  WriteAll(dir.Path("cut.pb"), bytes.substr(0, bytes.size() - 2));

  ComputeGraphProto read;
  EXPECT_TRUE(PortableReadFileToProto(dir.Path("graph.pb"), &read));
  EXPECT_EQ(read.SerializeAsString(), bytes);
  EXPECT_FALSE(PortableReadFileToProto(dir.Path("cut.pb"), &read));

  // A file that cannot be opened, or is no regular file, reads as an empty message, with a
  // warning naming it; a FIFO without a writer is refused at once, not waited on.
  ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.Path("dir").c_str(), 0700), 0);
  const struct {
    std::string file, why;
  } kUnreadable[] = {
      {dir.Path("missing.pb"), "cannot be opened (No such file or directory)"},
      {dir.Path("fifo"), "is not a regular file"},
      {dir.Path("dir"), "is not a regular file"},
      {"/dev/null", "is not a regular file"},
  };
  lumenta_test::HangGuard guard("PortableReadFileToProto");
  // The record names the file C-escaped: a control byte, a newline or a byte above 0x7F never
  // reaches the log as it is.
  {
    lumenta_test::LogCapture log;
    EXPECT_TRUE(PortableReadFileToProto(dir.Path("a\x01\n\xff'b"), &read));
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Could not open '" + dir.Path("a\\001\\n\\377\\'b") +
                                       "' (it cannot be opened (No such file or directory)); "
                                       "read as an empty message."});
  }
  for (const auto& c : kUnreadable) {
    SCOPED_TRACE(c.file);
    lumenta_test::LogCapture log;
    read.add_input("stale");
    EXPECT_TRUE(PortableReadFileToProto(c.file, &read));
    EXPECT_EQ(read.ByteSizeLong(), 0u);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].prio, 5);
    EXPECT_EQ(lumenta_test::LogCapture::Message(log.records()[0]),
              "Could not open '" + c.file + "' (it " + c.why + "); read as an empty message.");
  }
}

// The parse consumes the whole file or fails: protobuf's stream parse stops without an error
// at a 0 tag or an end-group tag, which must not pass a file of zeros, or a message with
// anything after such a byte, as a model. Both readers, the same answers.
TEST(PortableReadFileToProto, OnlyBytesThatAreOneWholeMessageParse) {
  ScratchDir dir("tarvex_util");
  ComputeGraphProto graph;
  graph.add_input("in");
  graph.add_output("out");
  const std::string valid = graph.SerializeAsString();
  const struct {
    const char* name;
    std::string bytes;
    bool parses;
  } kCases[] = {
      {"a message", valid, true},
      {"only an unknown field", std::string("\xa0\x06\x01", 3), true},
      {"a message and an unknown field", valid + std::string("\xa0\x06\x01", 3), true},
      {"4 KiB of zeros", std::string(4096, '\0'), false},
      {"one zero byte", std::string(1, '\0'), false},
      {"a message and a zero byte", valid + std::string(1, '\0'), false},
      {"a message, a zero byte and garbage", valid + std::string("\0\xff\xfe\x01", 4), false},
      {"a message and an end-group tag", valid + "\x0c", false},
      {"a message, an end-group tag and a field", valid + "\x0c\x0a\x01x", false},
      {"an end-group tag alone", "\x0c", false},
      {"a message cut short", valid.substr(0, valid.size() - 1), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Path("model");
    WriteAll(path, c.bytes);
    ComputeGraphProto by_path;
    EXPECT_EQ(PortableReadFileToProto(path, &by_path), c.parses);
    ModelFile file(path);
    ASSERT_EQ(file.problem(), "");
    ComputeGraphProto by_descriptor;
    EXPECT_EQ(file.Parse(&by_descriptor), c.parses);
  }
}

TEST(ModelFile, NamesWhatKeepsAFileFromBeingAModel) {
  ScratchDir dir("tarvex_util");
  WriteAll(dir.Path("one"), "x");
  WriteAll(dir.Path("empty"), "");
  ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  const struct {
    std::string file, problem;
  } kCases[] = {
      {dir.Path("one"), ""},
      {dir.Path("empty"), "is empty"},
      {dir.Path("missing"), "cannot be opened (No such file or directory)"},
      {"", "cannot be opened (No such file or directory)"},
      {dir.Path("fifo"), "is not a regular file"},
      {dir.Path(""), "is not a regular file"},  // the directory
  };
  lumenta_test::HangGuard guard("ModelFile");
  for (const auto& c : kCases) EXPECT_EQ(ModelFile(c.file).problem(), c.problem) << c.file;
}

// The parse reads the file that was looked at, through the descriptor opened then: a file
// removed, or replaced by a FIFO or an empty file, after the look still parses as it was.
// Reading the path again (as PortableReadFileToProto does) meets the replacement instead.
TEST(ModelFile, ParsesTheFileItLookedAt) {
  ScratchDir dir("tarvex_util");
  ComputeGraphProto graph;
  graph.add_input("in");
  graph.add_output("out");
  const std::string bytes = graph.SerializeAsString();
  const std::string path = dir.Path("graph.pb");
  const std::string replacement = dir.Path("replacement");
  const struct {
    const char* name;
    std::function<void()> replace;
  } kCases[] = {
      {"removed", [&] { ASSERT_EQ(unlink(path.c_str()), 0); }},
      {"replaced by a FIFO",
       [&] {
         ASSERT_EQ(mkfifo(replacement.c_str(), 0600), 0);
         ASSERT_EQ(rename(replacement.c_str(), path.c_str()), 0);
       }},
      {"replaced by an empty file",
       [&] {
         WriteAll(replacement, "");
         ASSERT_EQ(rename(replacement.c_str(), path.c_str()), 0);
       }},
  };
  lumenta_test::HangGuard guard("ModelFile");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    unlink(path.c_str());
    WriteAll(path, bytes);
    ModelFile file(path);
    ASSERT_EQ(file.problem(), "");
    c.replace();
    ComputeGraphProto by_path;
    by_path.add_input("stale");
    lumenta_test::LogCapture log;  // the reread's warning, if any
    EXPECT_TRUE(PortableReadFileToProto(path, &by_path));
    EXPECT_EQ(by_path.ByteSizeLong(), 0u);  // the replacement holds nothing
    ComputeGraphProto read;
    EXPECT_TRUE(file.Parse(&read));
    EXPECT_EQ(read.SerializeAsString(), bytes);
  }

  WriteAll(path, bytes.substr(0, bytes.size() - 2));
  ComputeGraphProto read;
  EXPECT_FALSE(ModelFile(path).Parse(&read));
}

GenericTensor Tensor(int b, int h, int w, int d, std::initializer_list<float> values) {
  GenericTensor t;
  TensorStorage<float>* s = t.GetMutable<float>();
  s->Reshape(b, h, w, d, false);
  int i = 0;
  for (float v : values) s->data()[i++] = v;
  return t;
}

std::string Header(int b, int h, int w, int d, const std::string& min, const std::string& max,
                   int cols, int64_t rows) {
  std::ostringstream s;
  s << "P3\n# CREATOR: tarvex debug output\n# TENSOR_BATCH: " << b << "\n# TENSOR_HEIGHT: " << h
    << "\n# TENSOR_WIDTH: " << w << "\n# TENSOR_DEPTH: " << d << "\n# TENSOR_MIN: " << min
    << "\n# TENSOR_MAX: " << max << "\n"
    << cols << " " << rows << "\n255\n";
  return s.str();
}

TEST(SaveTensorAsPpm, WritesTheImageBytes) {
  ScratchDir dir("tarvex_util");
  struct {
    GenericTensor tensor;
    bool rgb;
    std::string expected;
  } cases[] = {
      {Tensor(1, 2, 2, 1, {0, 1, 2, 3}), true,
       Header(1, 2, 2, 1, "0", "3", 2, 2) + "0 0 0 85 85 85 \n170 170 170 255 255 255 \n"},
      // Below zero everywhere: the maximum stays the smallest positive normal float.
      {Tensor(1, 1, 2, 1, {-1, -2}), true,
       Header(1, 1, 2, 1, "-2", "1.17549e-38", 2, 1) + "127 127 127 0 0 0 \n"},
      // Two channels: red and green, green repeated as blue.
      {Tensor(1, 1, 1, 2, {0, 10}), true, Header(1, 1, 1, 2, "0", "10", 1, 1) + "0 255 255 \n"},
      // Planes: one grey image per depth channel.
      {Tensor(1, 1, 2, 2, {0, 4, 2, 8}), false,
       Header(1, 1, 2, 2, "0", "8", 2, 2) + "0 0 0 63 63 63 \n127 127 127 255 255 255 \n"},
      // Colour asked for but more than three channels: planes.
      {Tensor(1, 1, 1, 4, {0, 1, 2, 3}), true,
       Header(1, 1, 1, 4, "0", "3", 1, 4) + "0 0 0 \n85 85 85 \n170 170 170 \n255 255 255 \n"},
      // One value everywhere has no range; its pixels are black.
      {Tensor(1, 1, 2, 1, {5, 5}), true, Header(1, 1, 2, 1, "5", "5", 2, 1) + "0 0 0 0 0 0 \n"},
  };
  for (const auto& c : cases) {
    SaveTensorAsPpm(dir.Path("image"), c.tensor, c.rgb);
    EXPECT_EQ(ReadAll(dir.Path("image.ppm")), c.expected);
  }
  // A tensor without elements has no pixels, whatever its other dimensions.
  GenericTensor nothing;
  nothing.GetMutable<float>()->Reshape(2, 3, 2147483647, 0, false);
  SaveTensorAsPpm(dir.Path("image"), nothing, true);
  EXPECT_EQ(ReadAll(dir.Path("image.ppm")),
            Header(2, 3, 2147483647, 0, "3.40282e+38", "1.17549e-38", 2147483647, 6));
  nothing.GetMutable<float>()->Reshape(2147483647, 2147483647, 0, 2147483647, false);
  SaveTensorAsPpm(dir.Path("image"), nothing, false);
  EXPECT_EQ(ReadAll(dir.Path("image.ppm")),
            Header(2147483647, 2147483647, 0, 2147483647, "3.40282e+38", "1.17549e-38", 0,
                   9223372036854775807));

  lumenta_test::LogCapture log;
  SaveTensorAsPpm(dir.Path("no/such/dir"), cases[0].tensor, true);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0], "Failed to open '" + dir.Path("no/such/dir") + ".ppm' for writing.");
}

TEST(TensorFiles, RoundTripThroughTensorProto) {
  ScratchDir dir("tarvex_util");
  GenericTensor saved = Tensor(2, 1, 1, 4, {1, 2, 3, 4, 5, 6, 7, 8});
  SaveTensorToFile(dir.Path("t.pb"), saved);
  GenericTensor loaded;
  LoadTensorFromFile(dir.Path("t.pb"), &loaded);
  const TensorStorage<float>& t = *loaded.Get<float>();
  EXPECT_EQ(t.batch(), 2);
  EXPECT_EQ(t.depth(), 4);
  EXPECT_EQ(std::vector<float>(t.data(), t.data() + 8),
            (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));

  lumenta_test::LogCapture log;
  SaveTensorToFile(dir.Path("no/such/file"), saved);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0], "Failed to open '" + dir.Path("no/such/file") + "' for writing.");
  // The name is written C-escaped.
  SaveTensorToFile(dir.Path("no\n\xff/file"), saved);
  ASSERT_EQ(log.messages().size(), 2u);
  EXPECT_EQ(log.messages()[1], "Failed to open '" + dir.Path("no\\n\\377/file") + "' for writing.");
}

TEST(TensorFilesDeathTest, EmptyTensorsAndMalformedFilesAreFatal) {
  ScratchDir dir("tarvex_util");
  WriteAll(dir.Path("bad.pb"), "\x0a\x05");
  GenericTensor t;
  EXPECT_DEATH(SaveTensorToFile(dir.Path("t.pb"), t), "'tensor_' Must be non NULL");
  // The record names the file, C-escaped, and the message type it does not parse as.
  WriteAll(dir.Path("bad\n\xff.pb"), "\x0a\x05");
  EXPECT_DEATH(
      LoadTensorFromFile(dir.Path("bad\n\xff.pb"), &t),
      Literal("Check failed: okalune::tarvex::PortableReadFileToProto( "
              "file_name, &input_image_proto) file \"" +
              dir.Path("bad\\n\\377.pb") + "\" does not parse as okalune.tarvex.TensorProto\n"));
}

}  // namespace
}  // namespace tarvex
}  // namespace okalune
