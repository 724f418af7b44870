#include "learning/tarvex/tarvex_util.h"

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "base/logging.h"
#include "base/port/regular_file.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "strings/escaping.h"

namespace okalune {
namespace tarvex {
namespace {

// A protobuf input stream over an open file descriptor, which it closes. Made before it is
// given the descriptor (making it allocates), so that the descriptor always has an owner.
class FileCopyingInputStream : public google::protobuf::io::CopyingInputStream {
 public:
  FileCopyingInputStream() = default;
  ~FileCopyingInputStream() override {
    if (fd_ >= 0) close(fd_);
  }

  void Adopt(int fd) { fd_ = fd; }

  // The bytes read, 0 at the end of the file, -1 on a read error (an interrupted read is
  // retried).
  int Read(void* buffer, int size) override {
    if (fd_ < 0) return 0;
    ssize_t n;
    do {
      n = read(fd_, buffer, static_cast<size_t>(size));
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int>(n);
  }

 private:
  int fd_ = -1;  // -1: no file, no bytes
};

// Parses everything *file supplies into *proto, input cut off after 1 GiB, and closes the file
// (whatever throws). The parse must consume every byte: protobuf's stream parse stops without
// an error at a 0 tag or an end-group tag, so a file of zeros (space allocated for a download
// that never came) or a message followed by a 0 byte and anything else would otherwise read
// as a message.
bool ParseFromStream(std::unique_ptr<FileCopyingInputStream> file,
                     google::protobuf::MessageLite* proto) {
  google::protobuf::io::CopyingInputStreamAdaptor adaptor(file.get());
  adaptor.SetOwnsCopyingStream(true);
  file.release();  // the adaptor's now
  google::protobuf::io::CodedInputStream coded_stream(&adaptor);
  coded_stream.SetTotalBytesLimit(1073741824);
  return proto->ParseFromCodedStream(&coded_stream) && coded_stream.ConsumedEntireMessage();
}

}  // namespace

bool PortableReadFileToProto(const std::string& file_name, google::protobuf::MessageLite* proto) {
  auto file = std::make_unique<FileCopyingInputStream>();
  // Opened without waiting, and only a regular file: a FIFO or a device supplies no bytes.
  std::string why;
  const int fd = base::OpenRegularFileForReading(file_name, nullptr, &why);
  if (fd < 0) {
    LOG(WARNING) << "Could not open '" << ::strings::CEscape(file_name) << "' (it " << why
                 << "); read as an empty message.";
  }
  file->Adopt(fd);
  return ParseFromStream(std::move(file), proto);
}

std::string FileDoesNotParse(const std::string& file_name,
                             const google::protobuf::MessageLite& proto) {
  return "file \"" + ::strings::CEscape(file_name) + "\" does not parse as " + proto.GetTypeName();
}

ModelFile::ModelFile(const std::string& file) : ModelFile(base::FolderOfFiles(), file) {}

ModelFile::ModelFile(const base::FolderOfFiles& folder, const std::string& file) {
  int64_t size = 0;
  fd_ = base::OpenRegularFileForReadingAt(folder.dir_fd(), folder.NameOf(file), &size, &problem_);
  if (fd_ >= 0 && size == 0) {
    // Nothing to parse: closed before the text is set, which may allocate.
    close(fd_);
    fd_ = -1;
    problem_ = "is empty";
  }
}

ModelFile::~ModelFile() {
  if (fd_ >= 0) close(fd_);
}

bool ModelFile::Parse(google::protobuf::MessageLite* proto) {
  CHECK(problem_.empty() && fd_ >= 0) << "a model file is parsed once, and only when usable";
  auto file = std::make_unique<FileCopyingInputStream>();
  file->Adopt(fd_);
  fd_ = -1;  // the stream's now
  return ParseFromStream(std::move(file), proto);
}

void NormalizeConnection(Local2DConnection* conn) {
  if (conn->has_ksize()) {
    if (!conn->has_kheight() && !conn->has_kwidth()) {
      conn->set_kheight(conn->ksize());
      conn->set_kwidth(conn->ksize());
      return;
    }
    CHECK(conn->has_kheight());
    CHECK(conn->has_kwidth());
    CHECK(conn->ksize() == conn->kheight());
    CHECK(conn->ksize() == conn->kwidth());
    return;
  }
  if (conn->has_kheight() && conn->has_kwidth() && conn->kheight() == conn->kwidth()) {
    conn->set_ksize(conn->kheight());
  }
}

void CheckWindowRange(const char* op_type, const Local2DConnection& conn, bool kernel) {
  const auto at_most = [&op_type](const char* field, int value) {
    CHECK(value <= kMaxWindowGeometry) << op_type << ": window " << field << " " << value
                                       << " is out of range (at most " << kMaxWindowGeometry << ")";
  };
  at_most("stride", conn.stride());
  if (kernel) {
    at_most("height", conn.kheight());
    at_most("width", conn.kwidth());
  }
  if (conn.padding() == Local2DConnection::EXPLICIT) {
    const int pad = conn.pad();
    CHECK(pad >= -kMaxWindowGeometry && pad <= kMaxWindowGeometry)
        << op_type << ": window pad " << pad << " is out of range (at most " << kMaxWindowGeometry
        << " in magnitude)";
  }
}

void GetOutputSizeAndPadding(int in_height, int in_width, const Local2DConnection& conn,
                             int* out_height, int* out_width, int* pad_height, int* pad_width) {
  const int kheight = conn.kheight();
  const int kwidth = conn.kwidth();
  const int stride = conn.stride();
  CHECK(kheight > 0);
  CHECK(kwidth > 0);
  CHECK(stride > 0);
  // In 64 bits: a window, a stride, a pad or an input as large as an int does not overflow
  // the arithmetic, and a result that does not fit an int is refused.
  int64_t oh, ow, ph, pw;
  switch (conn.padding()) {
    case Local2DConnection::VALID:
    case Local2DConnection::SAME: {
      const bool valid = conn.padding() == Local2DConnection::VALID;
      const float rows = valid ? static_cast<float>(int64_t{in_height} - kheight) + 1 : in_height;
      const float cols = valid ? static_cast<float>(int64_t{in_width} - kwidth) + 1 : in_width;
      // Quotients of at most 2^31 in magnitude: int64 holds them.
      oh = static_cast<int64_t>(ceilf(rows / static_cast<float>(stride)));
      ow = static_cast<int64_t>(ceilf(cols / static_cast<float>(stride)));
      ph = (kheight + stride * (oh - 1) - in_height) / 2;
      pw = (kwidth + stride * (ow - 1) - in_width) / 2;
      break;
    }
    case Local2DConnection::EXPLICIT:
      ph = pw = conn.pad();
      oh = (in_height + 2 * int64_t{conn.pad()} - kheight) / stride + 1;
      ow = (in_width + 2 * int64_t{conn.pad()} - kwidth) / stride + 1;
      break;
    default:
      return;
  }
  const auto fits_int = [](int64_t v) { return v >= INT_MIN && v <= INT_MAX; };
  CHECK(fits_int(oh) && fits_int(ow) && fits_int(ph) && fits_int(pw))
      << "A " << kheight << " x " << kwidth << " window, stride " << stride
      << (conn.padding() == Local2DConnection::EXPLICIT ? ", pad " + std::to_string(conn.pad())
                                                        : std::string())
      << ", over a " << in_height << " x " << in_width << " input gives an output of " << oh
      << " x " << ow << " with pads " << ph << " x " << pw << ", beyond an int.";
  *out_height = static_cast<int>(oh);
  *out_width = static_cast<int>(ow);
  *pad_height = static_cast<int>(ph);
  *pad_width = static_cast<int>(pw);
}

void SaveTensorAsPpm(const std::string& file_name, const GenericTensor& tensor, bool rgb) {
  const std::string full_name = file_name + ".ppm";
  std::ofstream out(full_name, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!out.is_open()) {
    LOG(ERROR) << "Failed to open '" << ::strings::CEscape(full_name) << "' for writing.";
    return;
  }
  const TensorStorage<float>& t = *tensor.Get<float>();
  const int batch = t.batch();
  const int height = t.height();
  const int width = t.width();
  const int depth = t.depth();
  const bool colour = rgb && depth <= 3;
  // A tensor without elements may have other dimensions as large as an int: its row count
  // saturates rather than overflow, and it has no pixels to write.
  int64_t rows = static_cast<int64_t>(batch) * height;
  if (!colour && __builtin_mul_overflow(rows, static_cast<int64_t>(depth), &rows)) {
    rows = INT64_MAX;
  }
  float min = 0, max = 0;
  FindMinMax(t.data(), t.count(), &min, &max);

  out << "P3\n"
      << "# CREATOR: tarvex debug output\n"
      << "# TENSOR_BATCH: " << batch << "\n"
      << "# TENSOR_HEIGHT: " << height << "\n"
      << "# TENSOR_WIDTH: " << width << "\n"
      << "# TENSOR_DEPTH: " << depth << "\n"
      << "# TENSOR_MIN: " << static_cast<double>(min) << "\n"
      << "# TENSOR_MAX: " << static_cast<double>(max) << "\n"
      << width << " " << rows << "\n"
      << "255\n";

  const float* data = t.data();
  auto pixel = [&](float v) {
    const float scaled = ((v - min) / (max - min)) * 255.0f;
    // A tensor of one value (0 / 0) or a NaN has no defined level; such pixels are black.
    return scaled >= 0.0f && scaled <= 255.0f ? static_cast<int>(scaled) : 0;
  };
  if (t.count() == 0) return;
  if (colour) {
    for (int n = 0; n < batch; ++n) {
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const float* element =
              data + ((static_cast<int64_t>(n) * height + y) * width + x) * depth;
          for (int k = 0; k < 3; ++k) {
            const int p = pixel(element[std::min(k, depth - 1)]);
            out << p << " ";
          }
        }
        out << "\n";
      }
    }
  } else {
    for (int n = 0; n < batch; ++n) {
      for (int d = 0; d < depth; ++d) {
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x) {
            const int p =
                pixel(data[((static_cast<int64_t>(n) * height + y) * width + x) * depth + d]);
            out << p << " " << p << " " << p << " ";
          }
          out << "\n";
        }
      }
    }
  }
}

void LoadTensorFromFile(const std::string& file_name, GenericTensor* tensor) {
  TensorProto input_image_proto;
  // clang-format off
  CHECK(okalune::tarvex::PortableReadFileToProto( file_name, &input_image_proto))
      << FileDoesNotParse(file_name, input_image_proto);
  // clang-format on
  if (tensor->empty()) tensor->set_tensor(std::make_unique<TensorStorage<float>>());
  tensor->tensor()->FromProto(input_image_proto);
}

void SaveTensorToFile(const std::string& file_name, const GenericTensor& tensor) {
  TensorProto proto;
  tensor.tensor()->ToProto(&proto);
  const std::string bytes = proto.SerializeAsString();
  std::ofstream out(file_name, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!out.is_open()) {
    LOG(ERROR) << "Failed to open '" << ::strings::CEscape(file_name) << "' for writing.";
    return;
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tarvex
}  // namespace okalune
