// The generated Java classes read what the C++ side writes: a response and a
// configuration pass from C++ to Java and back, with the Java side reporting the
// fields it sees and writing the same bytes the C++ side does.

#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "annotation/entity-annotation-portable-proto.pb.h"
#include "annotation/messaging/pendrix-params-portable-proto.pb.h"
#include "annotation/messaging/pendrix-protos.pb.h"
#include "gtest/gtest.h"
#include "util/testing/run_command.h"
#include "util/testing/scratch_dir.h"
#include "util/testing/wire_testing.h"

namespace lumenta_vexil {
namespace messaging {
namespace {

#if !defined(LUMENTA_JAVA) || !defined(LUMENTA_JAVA_CLASSPATH)
#error "LUMENTA_JAVA and LUMENTA_JAVA_CLASSPATH must name the JVM and the classes to run"
#endif

using wire_testing::Bytes;
using wire_testing::Hex;

struct JavaResult {
  bool ran = false;
  std::string seen;     // what the Java side printed
  std::string written;  // the Java side's re-serialization
};

// Hands the bytes to the Java round trip as a message of the given kind.
JavaResult RunJava(const std::string& kind, const std::string& bytes) {
  JavaResult result;
  lumenta_test::ScratchDir dir("protos_java");
  const std::string in_path = dir.Path("in");
  const std::string out_path = dir.Path("out");
  if (!(std::ofstream(in_path, std::ios::binary) << bytes)) return result;
  lumenta_test::CommandResult run = lumenta_test::RunCommand(
      {LUMENTA_JAVA, "-cp", LUMENTA_JAVA_CLASSPATH, "ProtosRoundTrip", kind, in_path, out_path});
  result.ran = run.exit_status == 0;
  result.seen = std::move(run.output);
  std::ifstream out(out_path, std::ios::binary);
  result.written.assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
  return result;
}

TEST(PendrixProtosJava, JavaReadsAndRewritesTheEnginesResponse) {
  GetQueriesResponse response;
  ScoredQuery* query = response.add_scored_queries();
  query->set_query("ua 1");
  query->set_score(2.0f);
  query->set_source(ScoredQuery::SOURCE_REGEXP);
  query->set_query_type(ScoredQuery::TEXT_QUERY);
  PendrixAnnotation* regexp = response.add_annotations();
  regexp->set_type(PendrixAnnotation::REGEXP);
  EntityAnnotation* entity = regexp->mutable_entity_annotation();
  entity->mutable_entity()->add_collections("flight_number");
  entity->mutable_byte_range()->set_begin(3);
  entity->mutable_byte_range()->set_end(7);
  response.add_annotations()->mutable_emotion_annotation()->set_gif_category("happy");
  // An undeclared field and an out-of-range producer travel along unchanged.
  const std::string bytes = response.SerializeAsString() + Bytes("12 02 08 09 F8 01 05");

  JavaResult java = RunJava("response", bytes);
  ASSERT_TRUE(java.ran) << java.seen;
  EXPECT_EQ(java.seen,
            "query 'ua 1' 2.0 SOURCE_REGEXP TEXT_QUERY\n"
            "annotation REGEXP true ENTITY_ANNOTATION [flight_number] 3-7\n"
            "annotation UNSPECIFIED false EMOTION_ANNOTATION happy\n"
            "annotation UNSPECIFIED false ANNOTATION_NOT_SET\n");
  GetQueriesResponse parsed;
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  EXPECT_EQ(Hex(java.written), Hex(parsed.SerializeAsString()));
}

TEST(PendrixProtosJava, JavaReadsAndRewritesTheConfiguration) {
  // Field 6 packed as 1, 5, 1 (5 out of range), then slices, and nothing else set.
  const std::string bytes = Bytes("32 03 01 05 01 22 04 0A 02 2F 73");

  JavaResult java = RunJava("params", bytes);
  ASSERT_TRUE(java.ran) << java.seen;
  EXPECT_EQ(java.seen,
            "regexp [FLIGHT_NUMBER, FLIGHT_NUMBER]\n"
            "slices [/s]\n"
            "lstm threshold 0.2 false\n"
            "min query score 9.2\n");
  AnnotatorParams parsed;
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  EXPECT_EQ(Hex(java.written), Hex(parsed.SerializeAsString()));
}

}  // namespace
}  // namespace messaging
}  // namespace lumenta_vexil
