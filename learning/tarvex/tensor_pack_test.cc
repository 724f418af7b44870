// Tensor packs: files written by an independent Python writer (alignment, empty tensors,
// oversized value blocks, duplicates and a set of broken files), the writer and reader
// round trip, conversion of a graph's inline parameters, and the page drop, seen through the
// mapping's resident size.

#include "learning/tarvex/tensor_pack.h"

#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "learning/tarvex/test_kit.h"
#include "util/testing/hang_guard.h"
#include "util/testing/log_capture.h"
#include "util/testing/python_oracle.h"
#include "util/testing/scratch_dir.h"

namespace okalune {
namespace tarvex {
namespace {

using lumenta_test::ScratchDir;
using test_kit::Values;

// Writes the packs with Python's struct module, following the file format and nothing of
// ours. Each file: entries of (name, shape, values, D override or None).
const char kPackWriter[] = R"PY(
import os
root = sys.stdin.read()
def entry(name, shape, values, d=None, magic=0x858a2b79):
    name = name if isinstance(name, bytes) else name.encode()
    body = struct.pack('<IIIiiii', magic, len(name),
                       4 * len(values) if d is None else d, *shape) + name
    return body, struct.pack('<%df' % len(values), *values)
def pack(path, entries, count=None, tail=b'', cut=0, swap=False):
    out = bytearray(struct.pack('>Q' if swap else '<Q', 0xd54d78d841b48d48))
    out += struct.pack('<I', len(entries) if count is None else count)
    for body, values in entries:
        out += body
        out += b'\0' * (-len(out) % 16)
        out += values
    out += tail
    if cut:
        out = out[:-cut]
    with open(os.path.join(root, path), 'wb') as f:
        f.write(out)
# 12 + 28 + 8 = 48: the name "weights1" ends on a 16-byte boundary, so no padding follows.
pack('good', [entry('weights1', (1, 2, 3, 1), [0.5 * i for i in range(6)]),
              entry('empty', (2, 0, 3, 1), []),
              entry('bias', (1, 1, 1, 2), [7, -8]),
              # D larger than the shape needs: the next entry starts after all D bytes.
              entry('wide', (1, 1, 1, 1), [1, 2, 3]),
              entry('bias', (1, 1, 1, 1), [99]),
              entry('last', (1, 1, 1, 3), [4, 5, 6]),
              # No elements, the other dimensions as large as they come.
              entry('void', (0x7fffffff, 0x7fffffff, 0x7fffffff, 0), [])])
pack('none', [])
pack('trailing', [entry('a', (1, 1, 1, 1), [1])], tail=b'\0')
pack('short', [entry('a', (1, 1, 1, 2), [1, 2])], cut=1)
pack('swapped', [entry('a', (1, 1, 1, 1), [1])], swap=True)
pack('huge_count', [entry('a', (1, 1, 1, 1), [1])], count=0xffffffff)
pack('entry_magic', [entry('a', (1, 1, 1, 1), [1], magic=0x792b8a85)])
pack('long_name', [(struct.pack('<IIIiiii', 0x858a2b79, 1000, 0, 1, 1, 1, 1), b'')])
pack('negative', [entry('n', (1, -1, 1, 1), [])])
pack('odd_name', [entry(b'n\x01\n\xff', (1, -1, 1, 1), [])])
pack('small_d', [entry('s', (1, 1, 2, 2), [1, 2, 3], d=12)])
pack('huge_shape', [entry('h', (65536, 65536, 65536, 65536), [0, 0, 0, 0])])
pack('header_only', [], cut=3)
open(os.path.join(root, 'empty_file'), 'wb').close()
os.mkfifo(os.path.join(root, 'fifo'))  # no writer: a blocking open would wait for ever
os.mkdir(os.path.join(root, 'dir'))
)PY";

// Fixture whose every test starts from the packs, special files and directory that kPackWriter
// creates in a fresh scratch directory.
class TensorPackFiles : public ::testing::Test {
 protected:
  // The scratch directory's path goes to the script, which writes every file there before the test
  // body runs; the "missing" names are never written.
  void SetUp() override { lumenta_test::RunPython(kPackWriter, dir_.Path("")); }
  ScratchDir dir_;
};

// Reads "good" and checks each entry's shape, values and place in the mapping, including the
// empty, oversized-D and duplicate entries.
TEST_F(TensorPackFiles, ReaderViewsTheValuesInPlace) {
  TensorPackReader reader(dir_.Path("good"));
  std::vector<std::string> names = reader.GetNames();
  std::sort(names.begin(), names.end());
  // Seven entries give six names, since the second "bias" adds none; sorting keeps the check
  // independent of the order GetNames returns.
  EXPECT_EQ(names, (std::vector<std::string>{"bias", "empty", "last", "void", "weights1", "wide"}));

  // "wide" holds three floats in its 12 value bytes, but its 1x1x1x1 shape exposes only the first.
  struct {
    const char* name;
    int b, h, w, d;
    std::vector<float> values;
  } expected[] = {
      {"weights1", 1, 2, 3, 1, {0, 0.5, 1, 1.5, 2, 2.5}},
      {"empty", 2, 0, 3, 1, {}},
      {"bias", 1, 1, 1, 2, {7, -8}},  // the first of the two entries
      {"wide", 1, 1, 1, 1, {1}},
      {"last", 1, 1, 1, 3, {4, 5, 6}},
      {"void", 2147483647, 2147483647, 2147483647, 0, {}},
  };
  for (const auto& e : expected) {
    const TensorStorage<float>* t = reader.GetTensor(e.name);
    ASSERT_NE(t, nullptr) << e.name;
    // The tensors borrow the mapped file rather than copying it, which is why their addresses are
    // compared below.
    EXPECT_FALSE(t->owns_data());
    // Every value block starts on a 16-byte boundary, empty ones included, because the writer pads
    // after each name.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t->data()) % 16, 0u) << e.name;
    EXPECT_EQ(t->batch(), e.b);
    EXPECT_EQ(t->height(), e.h);
    EXPECT_EQ(t->width(), e.w);
    EXPECT_EQ(t->depth(), e.d);
    EXPECT_EQ(Values(*t), e.values) << e.name;
  }
  // "weights1" ends its name at offset 48: its values follow at once.
  const float* base = reader.GetTensor("weights1")->data();
  // "empty" starts at 72; 28 + 5 bytes later its values are aligned up to 112.
  EXPECT_EQ(reinterpret_cast<const char*>(reader.GetTensor("empty")->data()) -
                reinterpret_cast<const char*>(base),
            64);
  // An unknown name gives null, not a fatal error.
  EXPECT_EQ(reader.GetTensor("nothing"), nullptr);

  // A pack with no entries is just its 12-byte header: an 8-byte magic and a 4-byte count.
  TensorPackReader none(dir_.Path("none"));
  EXPECT_TRUE(none.GetNames().empty());
}

TEST_F(TensorPackFiles, BrokenFilesAreFatal) {
  // Offsets follow the writer's layout of 12 header bytes, then 28 bytes per entry before its
  // name: "a" ends at 41 and its values start at 48, "huge_count" claims a second entry at 52,
  // after four value bytes, and "header_only" keeps 9 of its 12 bytes.
  struct {
    const char* file;
    const char* message;
  } cases[] = {
      {"trailing", "Check failed: p == mmapped_array_ \\+ length_ "},
      {"short", "The values of tensor 'a' \\(8 bytes at offset 48\\) run past the end"},
      {"swapped",
       "Check failed: magic_number == kTensorPackHeaderMagic Magic number incorrect. Are you "
       "reading & writing between architectures with different endianness\\?"},
      {"huge_count", "Entry 1 of 4294967295 of the tensor pack, at offset 52, does not fit"},
      {"entry_magic", "Check failed: magic_number == kTensorHeaderMagic "},
      {"long_name", "The name of tensor-pack entry 0 \\(1000 bytes at offset 40\\) runs past"},
      {"negative",
       "Tensor 'n' has a negative dimension: 1x-1x1x1\\. In tensor pack '.*/negative'\\."},
      // Names from the file, and the file's own name, are written C-escaped.
      {"odd_name",
       "Tensor 'n\\\\001\\\\n\\\\377' has a negative dimension: 1x-1x1x1\\. In tensor pack "
       "'.*/odd_name'\\.\n"},
      {"odd\x01\npath\xff",
       "Check failed: p == mmapped_array_ \\+ length_ In tensor pack "
       "'.*/odd\\\\001\\\\npath\\\\377'\\.\n"},
      {"odd\x01\nmissing\xff",
       "Cannot open tensor pack '.*/odd\\\\001\\\\nmissing\\\\377': it cannot be opened"},
      {"small_d", "Tensor 's' of shape 1x1x2x2 needs more than the 12 value bytes"},
      {"huge_shape", "Tensor 'h' of shape 65536x65536x65536x65536 needs more than the 16"},
      {"header_only", "A tensor pack of 9 bytes is shorter than its 12-byte header"},
      {"empty_file", "Check failed: mmapped_array_ != \\(\\(void \\*\\)-1\\) "},
      {"missing",
       "Check failed: fd_ != -1 Cannot open tensor pack '.*/missing': it cannot be "
       "opened \\(No such file or directory\\)\\."},
      {"fifo",
       "Check failed: fd_ != -1 Cannot open tensor pack '.*/fifo': it is not a regular "
       "file\\."},
      {"dir",
       "Check failed: fd_ != -1 Cannot open tensor pack '.*/dir': it is not a regular "
       "file\\."},
      {"/dev/null",
       "Check failed: fd_ != -1 Cannot open tensor pack '/dev/null': it is not a "
       "regular file\\."},
  };
  // A broken file under a name holding a control byte, a newline and a byte above 0x7F.
  ASSERT_EQ(link(dir_.Path("trailing").c_str(), dir_.Path("odd\x01\npath\xff").c_str()), 0);
  for (const auto& c : cases) {
    // An absolute name such as /dev/null is used as it stands; the others are joined onto the
    // scratch directory.
    const std::string path = c.file[0] == '/' ? c.file : dir_.Path(c.file);
    // A reader that waits in open() fails on the guard's message instead of hanging.
    EXPECT_DEATH(
        {
          lumenta_test::HangGuard guard("TensorPackReader");
          TensorPackReader reader(path);
        },
        c.message)
        << c.file;
  }
}

// Writes six owning tensors and one borrowed view, then reads each back by name and compares the
// values.
TEST(TensorPack, WriterAndReaderRoundTrip) {
  ScratchDir dir;
  const std::string path = dir.Path("pack");
  // 5000 bytes of filler exceed the whole pack, so the size check after Write passes only if the
  // old contents are gone.
  std::ofstream(path) << std::string(5000, 'x');  // replaced, not appended to

  std::map<std::string, std::vector<float>> written;
  TensorPackWriter writer(path);
  // i = 0 gives an empty name with an empty 1x1x0x1 tensor; i = 2 gives "cc" holding 20 and 21.
  for (int i = 0; i < 6; ++i) {
    // Name lengths 0 to 5 and sizes 0 to 5 shift every entry's padding.
    const std::string name(static_cast<size_t>(i), static_cast<char>('a' + i));
    TensorStorage<float> t(1, 1, i, 1);
    for (int k = 0; k < i; ++k) t.data()[k] = i * 10.0f + k;
    writer.AddTensor(name, t);
    written[name] = Values(t);
  }
  std::vector<float> borrowed = {3, 1, 4};
  // A non-owning 3x1x1x1 view of the vector's three floats; the vector stays alive past Write.
  writer.AddTensor("view", TensorStorage<float>(borrowed.data(), 3, 1, 1, 1));
  written["view"] = borrowed;
  writer.Write();

  struct stat sb;
  ASSERT_EQ(stat(path.c_str(), &sb), 0);
  // Seven tiny tensors need far less than 1000 bytes.
  EXPECT_LT(sb.st_size, 1000);  // cut to its real size
  TensorPackReader reader(path);
  EXPECT_EQ(reader.GetNames().size(), written.size());
  for (const auto& w : written) {
    ASSERT_NE(reader.GetTensor(w.first), nullptr) << w.first;
    EXPECT_EQ(Values(*reader.GetTensor(w.first)), w.second) << w.first;
  }
  // The view's shape comes back as written: batch 3, not depth 3.
  EXPECT_EQ(reader.GetTensor("view")->batch(), 3);

  // A second tensor under a name already taken is fatal in AddTensor itself, before any Write.
  TensorPackWriter twice(dir.Path("twice"));
  twice.AddTensor("w", TensorStorage<float>(1, 1, 1, 1));
  EXPECT_DEATH(twice.AddTensor("w", TensorStorage<float>(1, 1, 1, 1)),
               "Check failed: named_tensors_.count\\(name\\) == 0 More than one tensor added "
               "under name 'w'");
}

TEST(TensorPack, ConvertMovesInlineParametersIntoAPack) {
  ScratchDir dir;
  // One uncompressed tensor and one INT8 tensor, both inline.
  ComputeGraphProto graph = test_kit::GraphFromText(R"(
    parameter: "w"  parameter: "b"
    parameter_source: INLINE
    parameter_tensors { name: "w" batch: 1 height: 1 width: 1 depth: 2 data: 1.5 data: -2 }
    parameter_tensors { name: "b" batch: 1 height: 1 width: 1 depth: 2
                        compress_mode: INT8 scale: 0.5 compressed_data: "\x02\xfe" }
  )");
  const std::string path = dir.Path("weights.pack");
  // On success the graph points at the new file, drops its inline tensors and keeps its parameter
  // names.
  ASSERT_TRUE(ConvertToTensorPack(path, &graph));
  EXPECT_EQ(graph.parameter_source(), ComputeGraphProto::TENSOR_PACK);
  EXPECT_EQ(graph.tensor_pack_file(), path);
  EXPECT_EQ(graph.parameter_tensors_size(), 0);
  EXPECT_EQ(graph.parameter_size(), 2);
  TensorPackReader reader(path);
  EXPECT_EQ(Values(*reader.GetTensor("w")), (std::vector<float>{1.5f, -2}));
  // "b" is INT8: bytes 0x02 and 0xfe read as signed codes 2 and -2, times scale 0.5, give 1 and
  // -1.
  EXPECT_EQ(Values(*reader.GetTensor("b")), (std::vector<float>{1, -1}));

  // With no parameter source set, conversion fails with one logged message, writes no file and
  // leaves the source unset.
  ComputeGraphProto unset;
  unset.add_parameter("w");
  lumenta_test::LogCapture log;
  EXPECT_FALSE(ConvertToTensorPack(dir.Path("unset.pack"), &unset));
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"Android does not support sstable source yet."});
  struct stat sb;
  EXPECT_NE(stat(dir.Path("unset.pack").c_str(), &sb), 0);
  EXPECT_FALSE(unset.has_parameter_source());

  // The graph's source is now TENSOR_PACK, which conversion does not accept, so a second
  // conversion is fatal.
  EXPECT_DEATH(ConvertToTensorPack(dir.Path("again.pack"), &graph), "Unknown source type.");
  graph.set_parameter_source(ComputeGraphProto::INLINE);
  // Back to INLINE, with a tensor that has no name: the name check stops the conversion.
  graph.add_parameter_tensors()->set_batch(1);
  EXPECT_DEATH(ConvertToTensorPack(dir.Path("again.pack"), &graph),
               "Check failed: tensor_proto.has_name\\(\\) ");
}

// The resident bytes of the mapping of path in this process, from /proc/self/smaps.
int64_t MappedRssKb(const std::string& path) {
  // Returns the Rss field, in kB, of the first mapping whose header ends in path, or -1 when no
  // mapping matches.
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool in_mapping = false;
  while (std::getline(smaps, line)) {
    const std::string first = line.substr(0, line.find(' '));
    // A header line begins with an address range, which has no trailing colon, while field lines
    // such as "Rss:" do; each header turns matching on or off.
    if (!first.empty() && first.back() != ':') {  // the header line of a mapping
      in_mapping = line.size() >= path.size() &&
                   line.compare(line.size() - path.size(), path.size(), path) == 0;
    } else if (in_mapping && first == "Rss:") {
      // stoll skips the spaces after "Rss:" and stops at the "kB" unit.
      return std::stoll(line.substr(4));
    }
  }
  return -1;
}

// Writes a 4 MiB pack, reads it through the mapping, drops the pages, then checks that the
// resident size falls to 0 and a second read gives the same values.
TEST(TensorPack, DropPagesEmptiesTheResidentMapping) {
  ScratchDir dir;
  const std::string path = dir.Path("big.pack");
  {
    TensorPackWriter writer(path);
    // 1 x 256 x 1024 x 4 = 1,048,576 floats of 4 bytes, cycling through 0 to 999.
    TensorStorage<float> big(1, 256, 1024, 4);  // 4 MiB
    for (int i = 0; i < big.count(); ++i) big.data()[i] = static_cast<float>(i % 1000);
    writer.AddTensor("big", big);
    writer.Write();
  }
  TensorPackReader reader(path);
  const TensorStorage<float>& big = *reader.GetTensor("big");
  double sum = 0;
  // Summing touches every page, so at least 4000 of the mapping's 4096 kB must be resident.
  for (int i = 0; i < big.count(); ++i) sum += big.data()[i];
  EXPECT_GE(MappedRssKb(path), 4000);
  reader.DropPages();
  EXPECT_EQ(MappedRssKb(path), 0);
  // The views stay valid: the pages come back from the file.
  double again = 0;
  for (int i = 0; i < big.count(); ++i) again += big.data()[i];
  // The second pass faults the pages back in from the file, so the sums match exactly.
  EXPECT_EQ(again, sum);
}

}  // namespace
}  // namespace tarvex
}  // namespace okalune
